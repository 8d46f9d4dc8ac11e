#pragma once
// The origin our own pages are served from, and its scheme.
#include <string_view>

namespace murk::shell {

inline constexpr std::string_view kLocalOrigin = "murkhalls://localhost";
inline constexpr std::string_view kLocalScheme = "murkhalls";

inline bool is_local_origin(std::string_view origin) { return origin == kLocalOrigin; }

} // namespace murk::shell

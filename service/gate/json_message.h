#pragma once
// A client's text frame as JSON, refused before parsing when it nests deeper
// than any Janus request does.
#include <cstddef>
#include <string_view>

#include <nlohmann/json.hpp>

namespace murk::gate {

inline constexpr std::size_t kMaxJsonDepth = 8;

// The deepest nesting of arrays and objects outside strings.
std::size_t json_nesting_depth(std::string_view text);

struct ParsedMessage {
  nlohmann::json request{};   // an object when refusal is empty
  std::string_view refusal{}; // a fixed reason
};
ParsedMessage parse_client_message(std::string_view text);

} // namespace murk::gate

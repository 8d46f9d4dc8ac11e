#pragma once
// The JSON text that crosses to the page, for success and failure answers
// alike: compact, no white space between tokens. Strings escape only the
// quote, the backslash and characters below U+0020; "/" and non-ASCII stay as
// they are, in UTF-8, and a byte that is not UTF-8 becomes U+FFFD instead of
// throwing.
#include <string>

namespace murk {

// For nlohmann::json and nlohmann::ordered_json (whose objects keep their
// member order) alike.
template <typename BasicJson> std::string json_text(const BasicJson &value) {
  return value.dump(-1, ' ', false, BasicJson::error_handler_t::replace);
}

} // namespace murk

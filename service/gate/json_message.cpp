#include "json_message.h"

#include <algorithm>

namespace murk::gate {

std::size_t json_nesting_depth(std::string_view text) {
  std::size_t depth = 0;
  std::size_t deepest = 0;
  bool in_string = false;
  bool escaped = false;
  for (const char c : text) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '{' || c == '[') {
      deepest = std::max(deepest, ++depth);
    } else if ((c == '}' || c == ']') && depth > 0) {
      --depth;
    }
  }
  return deepest;
}

ParsedMessage parse_client_message(std::string_view text) {
  if (json_nesting_depth(text) > kMaxJsonDepth) {
    return {.refusal = "the request nests too deeply"};
  }
  auto parsed = nlohmann::json::parse(text, nullptr, false);
  if (parsed.is_discarded()) {
    return {.refusal = "the request is not JSON"};
  }
  if (!parsed.is_object()) {
    return {.refusal = "a request must be a JSON object"};
  }
  return {.request = std::move(parsed)};
}

} // namespace murk::gate

#include "syntax.h"

#include <algorithm>

namespace murk::gate {
namespace {

bool is_lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

bool all_lower_hex(std::string_view text) { return std::ranges::all_of(text, is_lower_hex); }

bool is_slug_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

bool is_base64url_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

} // namespace

bool is_slug(std::string_view text) {
  return text.size() >= 3 && text.size() <= 48 && std::ranges::all_of(text, is_slug_char) &&
         text.front() != '-' && text.back() != '-';
}

bool is_bucket(std::string_view text) {
  return text.size() == kBucketLength && all_lower_hex(text);
}

bool is_room_id(std::string_view text) { return text.size() == 32 && all_lower_hex(text); }

bool is_pin(std::string_view text) {
  // 22 characters carry 132 bits for 128: the last one holds 2 bits and 4
  // zero bits, so only every sixteenth letter can end a real pin.
  constexpr std::string_view last_chars = "AQgw";
  return text.size() == 22 && std::ranges::all_of(text, is_base64url_char) &&
         last_chars.find(text.back()) != std::string_view::npos;
}

} // namespace murk::gate

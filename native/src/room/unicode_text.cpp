#include "room/unicode_text.h"

#include <algorithm>
#include <cstdint>

#include <unicode/ustring.h>
#include <unicode/utf16.h>

namespace murk::room {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string_view trim_white_space(std::string_view text) {
  std::size_t first_kept = text.size();
  std::size_t end_kept = 0;
  for (std::size_t at = 0; at < text.size();) {
    const DecodedCodePoint decoded = decode_code_point(text, at);
    if (!is_white_space(decoded.value)) {
      first_kept = std::min(first_kept, at);
      end_kept = at + decoded.length;
    }
    at += decoded.length;
  }
  if (first_kept >= end_kept) {
    return {};
  }
  return text.substr(first_kept, end_kept - first_kept);
}

std::u16string utf8_to_utf16(std::string_view text) {
  std::u16string utf16;
  utf16.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const DecodedCodePoint decoded = decode_code_point(text, at);
    if (decoded.value < 0x10000) {
      utf16.push_back(static_cast<char16_t>(decoded.value));
    } else {
      utf16.push_back(static_cast<char16_t>(U16_LEAD(decoded.value)));
      utf16.push_back(static_cast<char16_t>(U16_TRAIL(decoded.value)));
    }
    at += decoded.length;
  }
  return utf16;
}

namespace {

// Keeps every ICU length inside int32_t. In the root locale the only
// context-dependent rule is final sigma, whose two outcomes are both non-ASCII,
// so where a chunk ends cannot change a room name.
constexpr std::size_t kLowerCaseChunk = 1 << 16;

bool append_lower_case(std::u16string_view chunk, std::u16string &out) {
  const auto source_length = static_cast<int32_t>(chunk.size());
  std::u16string lowered(chunk.size() + 16, u'\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    const int32_t needed = u_strToLower(lowered.data(), static_cast<int32_t>(lowered.size()),
                                        chunk.data(), source_length, "", &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      lowered.assign(static_cast<std::size_t>(needed), u'\0');
      continue;
    }
    if (U_FAILURE(status)) {
      return false;
    }
    out.append(lowered.data(), static_cast<std::size_t>(needed));
    return true;
  }
  return false;
}

} // namespace

std::optional<std::u16string> lower_case_full(std::u16string_view text) {
  std::u16string lowered;
  lowered.reserve(text.size());
  while (!text.empty()) {
    std::size_t length = std::min(text.size(), kLowerCaseChunk);
    if (length < text.size() && U16_IS_LEAD(text[length - 1])) {
      --length; // never split a surrogate pair
    }
    if (!append_lower_case(text.substr(0, length), lowered)) {
      return std::nullopt;
    }
    text.remove_prefix(length);
  }
  return lowered;
}

} // namespace murk::room

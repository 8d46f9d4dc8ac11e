#pragma once
// The few Unicode steps room names and server addresses need: UTF-8 decoding
// that never fails, White_Space trimming and ICU's full lower-case mapping.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace murk::room {

// Stands in for each byte that does not start a well-formed UTF-8 sequence.
inline constexpr char32_t kReplacementCharacter = U'\uFFFD';

struct DecodedCodePoint {
  char32_t value;
  std::size_t length; // bytes consumed, at least 1
};

// Decodes the code point starting at byte `at` (< text.size()). An ill-formed
// sequence consumes exactly one byte and decodes to kReplacementCharacter.
DecodedCodePoint decode_code_point(std::string_view text, std::size_t at);

// The Unicode White_Space property, not the C library's locale-dependent idea.
bool is_white_space(char32_t code_point);

// The text without White_Space code points at either end; inner bytes untouched.
std::string_view trim_white_space(std::string_view text);

// UTF-16 for ICU, each ill-formed byte becoming one kReplacementCharacter.
std::u16string utf8_to_utf16(std::string_view text);

// Unicode full lower-case mapping for strings (root locale, special casing
// included). Empty optional only if ICU itself fails.
std::optional<std::u16string> lower_case_full(std::u16string_view text);

} // namespace murk::room

#pragma once
// UTF-8 decoding that never fails: each byte that does not start a well-formed
// sequence stands for one replacement character.
#include <cstddef>
#include <string_view>

namespace murk {

// Stands in for each byte that does not start a well-formed UTF-8 sequence.
inline constexpr char32_t kReplacementCharacter = U'\uFFFD';

struct DecodedCodePoint {
  char32_t value;
  std::size_t length; // bytes consumed, at least 1
};

// Decodes the code point starting at byte `at` (< text.size()). An ill-formed
// sequence consumes exactly one byte and decodes to kReplacementCharacter.
DecodedCodePoint decode_code_point(std::string_view text, std::size_t at);

} // namespace murk

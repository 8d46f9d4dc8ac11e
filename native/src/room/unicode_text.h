#pragma once
// The few Unicode steps room names and server addresses need: White_Space
// trimming, UTF-16 for ICU and ICU's full lower-case mapping.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "support/utf8.h"

namespace murk::room {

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

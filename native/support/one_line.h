#pragma once
// Text shown inside a one-line message: whatever would break the line or hide
// in it is written as an escape instead. Two syntaxes, for the two kinds of
// message that quote outside text.
#include <string>
#include <string_view>

namespace murk {

enum class EscapeSyntax {
  // The shell's refusals, which name the command as the page sent it: a control
  // byte (below 0x20, or 0x7F) as \x1f, U+2028 and U+2029 as \u2028 and \u2029;
  // every other byte as it is.
  hex_bytes,
  // The JSON reader's description of a found string, which stands in double
  // quotes: \0 \t \n \r \" \\, any other C0 or C1 control, DEL, U+2028 and
  // U+2029 as \u{85}; each byte of ill-formed UTF-8 as U+FFFD.
  quoted_code_points,
};

std::string one_line(std::string_view text, EscapeSyntax syntax);

} // namespace murk

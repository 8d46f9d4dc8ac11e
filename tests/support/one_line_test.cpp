// Outside text inside a one-line message, in both escape syntaxes.
#include <string>

#include <gtest/gtest.h>

#include "support/one_line.h"

namespace murk {
namespace {

struct OneLineCase {
  std::string text;
  std::string hex_bytes;
  std::string quoted_code_points;
};

const OneLineCase one_line_cases[] = {
    {"plain", "plain", "plain"},
    {"", "", ""},
    {std::string("a\0b", 3), "a\\x00b", "a\\0b"},
    {"\t\n\r", "\\x09\\x0a\\x0d", "\\t\\n\\r"},
    {"\x01\x1f\x7f", "\\x01\\x1f\\x7f", "\\u{1}\\u{1f}\\u{7f}"},
    {"say \"a\\b\"", "say \"a\\b\"", "say \\\"a\\\\b\\\""},
    {"x\u2028y\u2029", "x\\u2028y\\u2029", "x\\u{2028}y\\u{2029}"},
    {"\xC2\x85", "\xC2\x85", "\\u{85}"},
    {"caf\u00e9 \u65e5\u672c \U0001F600", "caf\u00e9 \u65e5\u672c \U0001F600",
     "caf\u00e9 \u65e5\u672c \U0001F600"},
    {"a\xFF"
     "b",
     "a\xFF"
     "b",
     "a\xEF\xBF\xBD"
     "b"},
    {"\xE2\x80", "\xE2\x80", "\xEF\xBF\xBD\xEF\xBF\xBD"},
    {"\xF0\xE2\x80\xA8", "\xF0\\u2028", "\xEF\xBF\xBD\\u{2028}"},
};

TEST(OneLine, EscapesInEachSyntax) {
  for (const OneLineCase &c : one_line_cases) {
    EXPECT_EQ(one_line(c.text, EscapeSyntax::hex_bytes), c.hex_bytes) << c.hex_bytes;
    EXPECT_EQ(one_line(c.text, EscapeSyntax::quoted_code_points), c.quoted_code_points)
        << c.quoted_code_points;
  }
}

} // namespace
} // namespace murk

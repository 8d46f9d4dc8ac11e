#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "case_label.h"
#include "float_display.h"
#include "found_description.h"

namespace murk::commands {
namespace {

using nlohmann::json;

struct FoundCase {
  const char *json_text;
  const char *expected;
};

void PrintTo(const FoundCase &c, std::ostream *os) { *os << testing::case_label(c.json_text); }

class DescribeFoundTest : public ::testing::TestWithParam<FoundCase> {};

// Names the value as the argument readers do.
TEST_P(DescribeFoundTest, NamesTheValue) {
  EXPECT_EQ(describe_found(json::parse(GetParam().json_text)), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Json, DescribeFoundTest,
    ::testing::Values(
        FoundCase{"null", "null"}, FoundCase{"true", "boolean `true`"},
        FoundCase{"false", "boolean `false`"}, FoundCase{"5", "integer `5`"},
        FoundCase{"-3", "integer `-3`"}, FoundCase{"0", "integer `0`"},
        FoundCase{"18446744073709551615", "integer `18446744073709551615`"},
        FoundCase{"-9223372036854775808", "integer `-9223372036854775808`"},
        FoundCase{"1.5", "floating point `1.5`"}, FoundCase{"5.0", "floating point `5.0`"},
        FoundCase{"-2.25", "floating point `-2.25`"}, FoundCase{"-0.0", "floating point `-0.0`"},
        FoundCase{"0.1", "floating point `0.1`"}, FoundCase{"1e2", "floating point `100.0`"},
        FoundCase{"1e21", "floating point `1000000000000000000000.0`"},
        FoundCase{"1e-7", "floating point `0.0000001`"},
        FoundCase{"123456.789e3", "floating point `123456789.0`"},
        FoundCase{"1.25e-3", "floating point `0.00125`"},
        // Beyond 64 bits the reader gives a float; its shortest digits are kept.
        FoundCase{"18446744073709551616", "floating point `18446744073709552000.0`"},
        FoundCase{"\"abc\"", "string \"abc\""}, FoundCase{"\"\"", "string \"\""},
        FoundCase{R"("say \"hi\"")", R"(string "say \"hi\"")"},
        FoundCase{R"("a\\b")", R"(string "a\\b")"},
        FoundCase{R"("l1\nl2\rl3\tend")", R"(string "l1\nl2\rl3\tend")"},
        FoundCase{R"("\u0000")", R"(string "\0")"},
        FoundCase{R"("esc\u001b[0m")", R"(string "esc\u{1b}[0m")"},
        FoundCase{R"("\u0008\u000c\u007f\u0085")", R"(string "\u{8}\u{c}\u{7f}\u{85}")"},
        FoundCase{R"("a\u2028b")", R"(string "a\u{2028}b")"},
        FoundCase{R"("it's / é 😀")", R"(string "it's / é 😀")"}, FoundCase{"[]", "sequence"},
        FoundCase{"[1, \"a\"]", "sequence"}, FoundCase{"{}", "map"},
        FoundCase{R"({"k": 1})", "map"}),
    [](const auto &info) { return testing::indexed_label(info.index, info.param.json_text); });

// Each byte that starts no well-formed sequence becomes one U+FFFD.
TEST(DescribeFound, ReplacesBytesThatAreNotUtf8) {
  const std::string r = "\xEF\xBF\xBD";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a\xff"
       "b",
       "a" + r + "b"},
      {"\xe2\x82", r + r},                 // cut short
      {"\xc0\x80", r + r},                 // overlong NUL
      {"\xed\xa0\x80", r + r + r},         // a surrogate
      {"\xf4\x90\x80\x80", r + r + r + r}, // beyond U+10FFFF
      {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"}};
  for (const auto &[bytes, shown] : cases) {
    EXPECT_EQ(describe_found(json(bytes)), "string \"" + shown + "\"")
        << testing::case_label(shown);
  }
}

TEST(DescribeFound, NonFiniteFloatsHaveNoDecimalPoint) {
  EXPECT_EQ(describe_found(json(std::numeric_limits<double>::infinity())), "floating point `inf`");
  EXPECT_EQ(describe_found(json(-std::numeric_limits<double>::infinity())),
            "floating point `-inf`");
  EXPECT_EQ(describe_found(json(std::nan(""))), "floating point `NaN`");
}

struct FloatCase {
  double value;
  std::string expected;
};

void PrintTo(const FloatCase &c, std::ostream *os) { *os << testing::case_label(c.expected); }

class PositionalShortestTest : public ::testing::TestWithParam<FloatCase> {};

// The shortest digits that read back the same, never with an exponent.
TEST_P(PositionalShortestTest, NoExponent) {
  EXPECT_EQ(positional_shortest(GetParam().value), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Floats, PositionalShortestTest,
    ::testing::Values(FloatCase{0.0, "0"}, FloatCase{-0.0, "-0"}, FloatCase{5.0, "5"},
                      FloatCase{0.3, "0.3"}, FloatCase{0.1 + 0.2, "0.30000000000000004"},
                      FloatCase{1e15, "1000000000000000"}, FloatCase{1.5e-5, "0.000015"},
                      FloatCase{12.5, "12.5"}, FloatCase{-1e-7, "-0.0000001"},
                      FloatCase{1.7976931348623157e308,
                                "17976931348623157" + std::string(292, '0')},
                      FloatCase{5e-324, "0." + std::string(323, '0') + "5"}),
    [](const auto &info) { return testing::indexed_label(info.index, info.param.expected); });

} // namespace
} // namespace murk::commands

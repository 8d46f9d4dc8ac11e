// No byte sequence breaks decoding.
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "support/utf8.h"

namespace murk {
namespace {

struct DecodeCase {
  const char *name;
  std::string bytes;
  char32_t value;
  std::size_t length;
};

void PrintTo(const DecodeCase &c, std::ostream *os) { *os << c.name; }

class Decode : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(Decode, FirstCodePoint) {
  const DecodedCodePoint decoded = decode_code_point(GetParam().bytes, 0);
  EXPECT_EQ(decoded.value, GetParam().value);
  EXPECT_EQ(decoded.length, GetParam().length);
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, Decode,
    ::testing::Values(DecodeCase{"Ascii", "a", U'a', 1},
                      DecodeCase{"TwoBytes", "\xC3\xA9", 0xE9, 2},
                      DecodeCase{"ThreeBytes", "\xE2\x84\xAA", 0x212A, 3},
                      DecodeCase{"FourBytes", "\xF0\x9F\x98\x80", 0x1F600, 4},
                      DecodeCase{"HighestScalar", "\xF4\x8F\xBF\xBF", 0x10FFFF, 4},
                      DecodeCase{"LoneContinuation", "\x80", kReplacementCharacter, 1},
                      DecodeCase{"OverlongTwoBytes", "\xC1\xBF", kReplacementCharacter, 1},
                      DecodeCase{"OverlongThreeBytes", "\xE0\x9F\xBF", kReplacementCharacter, 1},
                      DecodeCase{"OverlongFourBytes", "\xF0\x8F\xBF\xBF", kReplacementCharacter, 1},
                      DecodeCase{"Surrogate", "\xED\xA0\x80", kReplacementCharacter, 1},
                      DecodeCase{"BeyondUnicode", "\xF4\x90\x80\x80", kReplacementCharacter, 1},
                      DecodeCase{"InvalidLead", "\xF8\x88\x80\x80\x80", kReplacementCharacter, 1},
                      DecodeCase{"Truncated", "\xE2\x84", kReplacementCharacter, 1},
                      DecodeCase{"BadThirdByte",
                                 "\xE2\x84"
                                 "a",
                                 kReplacementCharacter, 1}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace murk

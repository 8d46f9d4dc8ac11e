// White space is the Unicode property, and ill-formed bytes break nothing.
#include <ostream>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "room/unicode_text.h"

namespace murk::room {
namespace {

std::string utf8(char32_t c) {
  std::string out;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

class WhiteSpace : public ::testing::TestWithParam<char32_t> {};

TEST_P(WhiteSpace, IsTrimmedFromBothEnds) {
  const std::string space = utf8(GetParam());
  EXPECT_EQ(trim_white_space(space + "a" + space + "b" + space), "a" + space + "b");
}

INSTANTIATE_TEST_SUITE_P(UnicodeWhiteSpaceList, WhiteSpace,
                         ::testing::Values(0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0x85, 0xA0, 0x1680,
                                           0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006,
                                           0x2007, 0x2008, 0x2009, 0x200A, 0x2028, 0x2029, 0x202F,
                                           0x205F, 0x3000));

class NotWhiteSpace : public ::testing::TestWithParam<char32_t> {};

TEST_P(NotWhiteSpace, StaysAtTheEnds) {
  const std::string text = utf8(GetParam()) + "a" + utf8(GetParam());
  EXPECT_EQ(trim_white_space(text), text);
}

// Neighbours of the list, characters some libraries count as space (U+001C..
// U+001F, U+180E, U+200B, U+FEFF) and a non-breaking look-alike.
INSTANTIATE_TEST_SUITE_P(Neighbours, NotWhiteSpace,
                         ::testing::Values(0x00, 0x08, 0x0E, 0x1C, 0x1D, 0x1E, 0x1F, 0x21, 0x84,
                                           0x86, 0x9F, 0xA1, 0x180E, 0x1FFF, 0x200B, 0x200C, 0x2027,
                                           0x202A, 0x202E, 0x2030, 0x205E, 0x2060, 0x2FFF, 0x3001,
                                           0xFEFF));

TEST(TrimWhiteSpace, AllSpaceGivesEmpty) {
  EXPECT_EQ(trim_white_space(" \u3000\t\u2029 "), "");
  EXPECT_EQ(trim_white_space(""), "");
}

TEST(TrimWhiteSpace, InvalidBytesAreKept) {
  EXPECT_EQ(trim_white_space(" \xC2 "), "\xC2");
  // A broken lead byte does not swallow the no-break space behind it.
  EXPECT_EQ(trim_white_space("a\xE2\xC2\xA0"), "a\xE2");
}

TEST(LowerCaseFull, ExpandsAndFolds) {
  EXPECT_EQ(lower_case_full(u"\u0130\u212A\u00C9Z"), std::u16string(u"i\u0307k\u00E9z"));
}

TEST(LowerCaseFull, LongTextSplitAcrossChunks) {
  // Longer than one ICU call takes, with astral characters at every position
  // so that some pair straddles a chunk border.
  std::u16string text;
  std::u16string expected;
  for (int i = 0; i < 50000; ++i) {
    text += u"A\U00010400"; // DESERET CAPITAL LONG I
    expected += u"a\U00010428";
  }
  EXPECT_EQ(lower_case_full(text), expected);
}

} // namespace
} // namespace murk::room

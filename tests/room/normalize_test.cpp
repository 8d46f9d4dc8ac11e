// What the user types on the launcher page, and what the room is made from.
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "room/encrypted_room.h"

namespace murk::room {
namespace {

struct SlugCase {
  const char *name;
  std::string input;
  std::string expected; // empty: a random slug will be drawn
};

void PrintTo(const SlugCase &c, std::ostream *os) { *os << c.name; }

std::string repeat(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) {
    out += piece;
  }
  return out;
}

const std::string kFortyEightLetters = repeat("abcdefgh", 6);

class CustomSlug : public ::testing::TestWithParam<SlugCase> {};

TEST_P(CustomSlug, Normalizes) {
  EXPECT_EQ(normalize_custom_slug(GetParam().input), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Names, CustomSlug,
    ::testing::Values(
        SlugCase{"Empty", "", ""}, SlugCase{"WhiteSpaceOnly", " \t\r\n\v\f ", ""},
        SlugCase{"UnicodeWhiteSpaceOnly", "\u3000\u00A0\u2028", ""},
        SlugCase{"OuterSpacesGoInnerBecomeHyphen", "  Velvet Den!  ", "velvet-den"},
        SlugCase{"AccentAndSpaceNotCollapsed", "Caf\u00E9 Noir", "caf--noir"},
        SlugCase{"TwoLeftAfterHyphenTrim", "--ab--", ""},
        SlugCase{"ThreeKeptUnchanged", "a_b", "a_b"},
        SlugCase{"FortyEightLetters", kFortyEightLetters, kFortyEightLetters},
        SlugCase{"FortyNineLetters", kFortyEightLetters + "x", ""},
        SlugCase{"FortyEightAfterTrimming", " -" + kFortyEightLetters + "!\t", kFortyEightLetters},
        SlugCase{"UpperCaseFortyEight", repeat("ABCDEFGH", 6), kFortyEightLetters},
        SlugCase{"UnderscoreKeptAtEnds", "_room_", "_room_"},
        SlugCase{"UnderscoreAndHyphens", "-_x_-", "_x_"}, SlugCase{"KelvinSign", "\u212Aey", "key"},
        SlugCase{"DottedCapitalI", "\u0130stanbul", "i-stanbul"},
        SlugCase{"DottedCapitalIAtEnd", "KAP\u0130", "kapi"},
        // Each U+0130 leaves two characters, so 24 of them reach 47 after
        // the final "-" goes, and 25 reach 49.
        SlugCase{"ExpansionCountsTowardsLimit", repeat("\u0130", 24), repeat("i-", 23) + "i"},
        SlugCase{"ExpansionPastLimit", repeat("\u0130", 25), ""},
        SlugCase{"DigitsAndPunctuation", "Room #42.", "room--42"},
        SlugCase{"IdeographicSpaceTrimmed", "\u3000lounge\u3000", "lounge"},
        SlugCase{"NoBreakSpaceTrimmed", "\u00A0lounge\u00A0", "lounge"},
        SlugCase{"NextLineTrimmed", "\u0085lounge\u0085", "lounge"},
        SlugCase{"InnerNoBreakSpaceBecomesHyphen", "red\u00A0den", "red-den"},
        SlugCase{"ZeroWidthSpaceInsideIsNotSpace", "a\u200Bb", "a-b"},
        SlugCase{"AstralCharacterIsOneHyphen", "a\U0001F600b", "a-b"},
        SlugCase{"FinalSigma", "abc\u03A3", "abc"},
        SlugCase{"InvalidByteIsOneHyphen",
                 "ab\xFF"
                 "cd",
                 "ab-cd"},
        SlugCase{"TruncatedSequence",
                 "ab\xE2\x82"
                 "cd",
                 "ab--cd"},
        SlugCase{"OverlongSlash",
                 "ab\xC0\xAF"
                 "cd",
                 "ab--cd"},
        SlugCase{"EncodedSurrogate",
                 "ab\xED\xA0\x80"
                 "cd",
                 "ab---cd"},
        SlugCase{"LoneContinuationAtEnd", "abc\x80", "abc"},
        SlugCase{"EmbeddedNul", std::string("ab\0cd", 5), "ab-cd"}),
    [](const auto &info) { return std::string(info.param.name); });

struct TierCase {
  const char *name;
  std::string_view input;
  std::string_view expected;
};

void PrintTo(const TierCase &c, std::ostream *os) { *os << c.name; }

class Tier : public ::testing::TestWithParam<TierCase> {};

TEST_P(Tier, Normalizes) { EXPECT_EQ(normalize_tier(GetParam().input), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(
    Keys, Tier,
    ::testing::Values(TierCase{"Extra", "extra", "extra"}, TierCase{"Circle", "circle", "circle"},
                      TierCase{"Reserved", "reserved", "reserved"},
                      TierCase{"Basic", "basic", "basic"}, TierCase{"Empty", "", "basic"},
                      TierCase{"Capitalised", "Extra", "basic"},
                      TierCase{"UpperCase", "RESERVED", "basic"},
                      TierCase{"LeadingSpace", " extra", "basic"},
                      TierCase{"TrailingSpace", "circle ", "basic"},
                      TierCase{"Prefix", "extr", "basic"}, TierCase{"Unknown", "premium", "basic"}),
    [](const auto &info) { return std::string(info.param.name); });

constexpr std::string_view kDefault = "https://default.example";

struct BaseCase {
  const char *name;
  std::optional<std::string> input;
  std::string expected;
};

void PrintTo(const BaseCase &c, std::ostream *os) { *os << c.name; }

class BaseUrl : public ::testing::TestWithParam<BaseCase> {};

TEST_P(BaseUrl, Normalizes) {
  const std::optional<std::string> &input = GetParam().input;
  const std::optional<std::string_view> argument =
      input ? std::optional<std::string_view>(*input) : std::nullopt;
  const std::string result = normalize_base_url(argument, kDefault);
  EXPECT_EQ(result, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, BaseUrl,
    ::testing::Values(
        BaseCase{"Absent", std::nullopt, std::string(kDefault)},
        BaseCase{"Empty", "", std::string(kDefault)},
        BaseCase{"WhiteSpaceOnly", " \t\n\u3000", std::string(kDefault)},
        BaseCase{"SchemeAlone", "https://", std::string(kDefault)},
        BaseCase{"SchemeAndSlash", "https:///", std::string(kDefault)},
        BaseCase{"UpperCaseScheme", "HTTPS://rooms.example", std::string(kDefault)},
        BaseCase{"MixedCaseScheme", "Https://rooms.example", std::string(kDefault)},
        BaseCase{"UpperCaseLoopbackScheme", "HTTP://127.0.0.1", std::string(kDefault)},
        BaseCase{"PlainHttpLocalhost", "http://localhost:8080", std::string(kDefault)},
        BaseCase{"PlainHttpHost", "http://rooms.example", std::string(kDefault)},
        BaseCase{"OtherLoopbackAddress", "http://127.0.0.2", std::string(kDefault)},
        BaseCase{"LoopbackCutShort", "http://127.0.0.", std::string(kDefault)},
        BaseCase{"OtherScheme", "wss://rooms.example", std::string(kDefault)},
        BaseCase{"NoScheme", "rooms.example", std::string(kDefault)},
        BaseCase{"Https", "https://rooms.example", "https://rooms.example"},
        BaseCase{"ShortestHttps", "https://x", "https://x"},
        BaseCase{"TrailingSlashes", "https://rooms.example///", "https://rooms.example"},
        BaseCase{"SurroundingSpace", "  https://rooms.example/ \n", "https://rooms.example"},
        BaseCase{"PathKept", "https://rooms.example/eu/west/", "https://rooms.example/eu/west"},
        BaseCase{"QueryAndFragmentPassThrough", "https://r.example/?a=1#f",
                 "https://r.example/?a=1#f"},
        BaseCase{"InnerSpacePassesThrough", "https://a b.example", "https://a b.example"},
        BaseCase{"SpaceBehindSlashIsNotTrimmedTwice", "https://r.example/ /",
                 "https://r.example/ "},
        BaseCase{"Loopback", "http://127.0.0.1", "http://127.0.0.1"},
        BaseCase{"LoopbackPortAndSlash", "http://127.0.0.1:8443/", "http://127.0.0.1:8443"},
        BaseCase{"LoopbackPrefixOfLongerHost", "http://127.0.0.10", "http://127.0.0.10"},
        BaseCase{"IdeographicSpaceTrimmed", "\u3000https://rooms.example/\u3000",
                 "https://rooms.example"},
        BaseCase{"NoBreakSpaceTrimmed", "\u00A0https://rooms.example\u00A0",
                 "https://rooms.example"},
        BaseCase{"ZeroWidthSpaceKeptAtEnd", "https://rooms.example\u200B",
                 "https://rooms.example\u200B"},
        BaseCase{"ZeroWidthSpaceBlocksPrefix", "\u200Bhttps://rooms.example",
                 std::string(kDefault)},
        BaseCase{"InvalidBytesPassThrough", "https://r\xFF.example", "https://r\xFF.example"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(BaseUrlDefault, AbsentArgumentGivesBuildOrigin) {
  EXPECT_EQ(normalize_base_url(std::nullopt), build_room_defaults().server_origin);
  EXPECT_EQ(normalize_base_url("ftp://x"), build_room_defaults().server_origin);
}

TEST(InviteUrl, JoinsPiecesUnescaped) {
  EXPECT_EQ(room_invite_url("https://r.example/a b", "caf--noir", "extra", "AB9z"),
            "https://r.example/a b/murkhalls/caf--noir?tier=extra#key=AB9z");
}

} // namespace
} // namespace murk::room

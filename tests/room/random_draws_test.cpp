// Random slugs and passphrases: exact results for scripted draws, the order
// of the draws, failures of the source, and uniformity of the real source.
#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "room/encrypted_room.h"
#include "scripted_random.h"

namespace murk::room {
namespace {

using testing::concat;
using testing::counting_passphrase_draws;
using testing::passphrase_bounds;
using testing::Script;
using testing::ScriptedRandom;
using testing::slug_bounds;

std::vector<std::uint32_t> bounds_for_drawn_slug() {
  std::vector<std::uint32_t> bounds = slug_bounds();
  const std::vector<std::uint32_t> passphrase = passphrase_bounds();
  bounds.insert(bounds.end(), passphrase.begin(), passphrase.end());
  return bounds;
}

struct SlugDraws {
  Script draws;
  std::string slug;
};

void PrintTo(const SlugDraws &c, std::ostream *os) { *os << c.slug; }

class RandomSlug : public ::testing::TestWithParam<SlugDraws> {};

TEST_P(RandomSlug, ComesFromDraws) {
  ScriptedRandom random(GetParam().draws);
  const Result<std::string> slug = random_room_slug(random);
  ASSERT_TRUE(slug.ok()) << slug.error();
  EXPECT_EQ(*slug, GetParam().slug);
  EXPECT_EQ(random.bounds(), slug_bounds());
}

// Every adjective and noun once, and both ends of the number range.
INSTANTIATE_TEST_SUITE_P(Lists, RandomSlug,
                         ::testing::Values(SlugDraws{{0, 0, 0}, "velvet-lounge-1000"},
                                           SlugDraws{{1, 1, 1}, "crimson-chamber-1001"},
                                           SlugDraws{{2, 2, 8998}, "midnight-vault-9998"},
                                           SlugDraws{{3, 3, 4321}, "obsidian-suite-5321"},
                                           SlugDraws{{4, 4, 9}, "scarlet-sanctum-1009"},
                                           SlugDraws{{5, 5, 99}, "eclipse-den-1099"},
                                           SlugDraws{{6, 0, 999}, "phantom-lounge-1999"},
                                           SlugDraws{{7, 5, 8000}, "noir-den-9000"}));

struct PassphraseDraws {
  Script draws;
  std::string passphrase;
};

void PrintTo(const PassphraseDraws &c, std::ostream *os) { *os << c.passphrase; }

class Passphrase : public ::testing::TestWithParam<PassphraseDraws> {};

TEST_P(Passphrase, ComesFromDraws) {
  ScriptedRandom random(GetParam().draws);
  const Result<std::string> passphrase = random_passphrase(random);
  ASSERT_TRUE(passphrase.ok()) << passphrase.error();
  EXPECT_EQ(*passphrase, GetParam().passphrase);
  EXPECT_EQ(random.bounds(), passphrase_bounds());
}

INSTANTIATE_TEST_SUITE_P(
    Alphabet, Passphrase,
    ::testing::Values(PassphraseDraws{counting_passphrase_draws(0), "ABCDEFGHJKLMNPQRSTUVWXYZ"},
                      PassphraseDraws{counting_passphrase_draws(24), "abcdefghijkmnopqrstuvwxy"},
                      PassphraseDraws{concat({48, 49, 50, 51, 52, 53, 54, 55, 56},
                                             {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}),
                                      "z23456789ABCDEFGHJKLMNPQ"},
                      PassphraseDraws{Script(24, 56), "999999999999999999999999"}));

constexpr std::string_view kDefault = "https://default.example";
constexpr RoomDefaults kDefaults{kDefault, "MURK-TEST-FINGERPRINT-LABEL-v01:"};
constexpr std::string_view kCountingPassphrase = "ABCDEFGHJKLMNPQRSTUVWXYZ";

struct RoomCase {
  const char *name;
  std::string custom_slug;
  std::string tier;
  std::optional<std::string> base_url;
  Script slug_draws; // empty when the custom name is used
  std::string slug;
  std::string url;
};

void PrintTo(const RoomCase &c, std::ostream *os) { *os << c.name; }

class CreateRoom : public ::testing::TestWithParam<RoomCase> {};

TEST_P(CreateRoom, BuildsDescriptor) {
  const RoomCase &c = GetParam();
  ScriptedRandom random(concat(c.slug_draws, counting_passphrase_draws()));
  const std::optional<std::string_view> base =
      c.base_url ? std::optional<std::string_view>(*c.base_url) : std::nullopt;

  const Result<EncryptedRoom> room =
      create_encrypted_room(c.custom_slug, c.tier, base, random, kDefaults);

  ASSERT_TRUE(room.ok()) << room.error();
  EXPECT_EQ(room->slug, c.slug);
  EXPECT_EQ(room->passphrase, kCountingPassphrase);
  EXPECT_EQ(room->url, c.url);
  EXPECT_EQ(room->fingerprint,
            key_fingerprint(kDefaults.fingerprint_label, c.slug, kCountingPassphrase));
  EXPECT_EQ(random.bounds(), c.slug_draws.empty() ? passphrase_bounds() : bounds_for_drawn_slug());
  EXPECT_TRUE(random.exhausted());
}

INSTANTIATE_TEST_SUITE_P(
    Choices, CreateRoom,
    ::testing::Values(RoomCase{"AllDefaults",
                               "",
                               "basic",
                               std::nullopt,
                               {0, 0, 0},
                               "velvet-lounge-1000",
                               "https://default.example/murkhalls/velvet-lounge-1000?tier=basic"
                               "#key=ABCDEFGHJKLMNPQRSTUVWXYZ"},
                      RoomCase{"SpaceOnlyNameTrailingSlash",
                               "   ",
                               "extra",
                               "https://rooms.example/",
                               {7, 5, 8998},
                               "noir-den-9998",
                               "https://rooms.example/murkhalls/noir-den-9998?tier=extra"
                               "#key=ABCDEFGHJKLMNPQRSTUVWXYZ"},
                      RoomCase{"CustomNameBehindPath",
                               "  Velvet Den!  ",
                               "circle",
                               " https://host.example/base// ",
                               {},
                               "velvet-den",
                               "https://host.example/base/murkhalls/velvet-den?tier=circle"
                               "#key=ABCDEFGHJKLMNPQRSTUVWXYZ"},
                      RoomCase{"ShortNameLoopbackPort",
                               "ab",
                               "reserved",
                               "http://127.0.0.1:8443/",
                               {3, 2, 4321},
                               "obsidian-vault-5321",
                               "http://127.0.0.1:8443/murkhalls/obsidian-vault-5321?tier=reserved"
                               "#key=ABCDEFGHJKLMNPQRSTUVWXYZ"},
                      RoomCase{"UpperCaseSchemeAndTier",
                               "Caf\u00E9 Noir",
                               "EXTRA",
                               "HTTPS://rooms.example",
                               {},
                               "caf--noir",
                               "https://default.example/murkhalls/caf--noir?tier=basic"
                               "#key=ABCDEFGHJKLMNPQRSTUVWXYZ"},
                      RoomCase{"LongNameLocalhost",
                               std::string(49, 'x'),
                               "premium",
                               "http://localhost:8080",
                               {1, 3, 1234},
                               "crimson-suite-2234",
                               "https://default.example/murkhalls/crimson-suite-2234?tier=basic"
                               "#key=ABCDEFGHJKLMNPQRSTUVWXYZ"}),
    [](const auto &info) { return std::string(info.param.name); });

struct BrokenSource {
  const char *name;
  std::string custom_slug;
  Script draws; // ends with the draw that goes wrong
};

void PrintTo(const BrokenSource &c, std::ostream *os) { *os << c.name; }

class BrokenRandomSource : public ::testing::TestWithParam<BrokenSource> {};

// A failing draw fails the call with one line and stops drawing.
TEST_P(BrokenRandomSource, FailsOnce) {
  ScriptedRandom random(GetParam().draws);
  const Result<EncryptedRoom> room =
      create_encrypted_room(GetParam().custom_slug, "basic", std::nullopt, random, kDefaults);
  ASSERT_FALSE(room.ok());
  EXPECT_EQ(room.error(), kRandomSourceFailure);
  EXPECT_EQ(random.bounds().size(), GetParam().draws.size());
}

INSTANTIATE_TEST_SUITE_P(
    Draws, BrokenRandomSource,
    ::testing::Values(BrokenSource{"AdjectiveUnreadable", "", {std::nullopt}},
                      BrokenSource{"NounUnreadable", "", {0, std::nullopt}},
                      BrokenSource{"NumberUnreadable", "", {0, 0, std::nullopt}},
                      BrokenSource{"FirstPassphraseDrawUnreadable", "", {0, 0, 0, std::nullopt}},
                      BrokenSource{"LastPassphraseDrawUnreadable", "",
                                   concat({0, 0, 0}, concat(Script(23, 1), {std::nullopt}))},
                      BrokenSource{"PassphraseForCustomName", "velvet-den", {5, std::nullopt}},
                      BrokenSource{"AdjectiveOutOfRange", "", {8}},
                      BrokenSource{"NumberOutOfRange", "", {0, 0, 8999}},
                      BrokenSource{"PassphraseOutOfRange", "velvet-den", {57}}),
    [](const auto &info) { return std::string(info.param.name); });

// Chi-square statistic of observed counts against expected counts.
double chi_square(const std::vector<double> &observed, const std::vector<double> &expected) {
  double sum = 0;
  for (std::size_t i = 0; i < observed.size(); ++i) {
    const double difference = observed[i] - expected[i];
    sum += difference * difference / expected[i];
  }
  return sum;
}

// The thresholds sit far above the 0.9999 quantiles (56 degrees of freedom:
// about 101; 89: about 147; 7: 29.9; 5: 25.7), so a sound generator does not
// trip them while a dropped or doubled value does.
TEST(SystemRandomUniformity, PassphraseCharacters) {
  constexpr int kPassphrases = 10000;
  SystemRandom random;
  std::map<char, double> counts;
  for (int i = 0; i < kPassphrases; ++i) {
    const Result<std::string> passphrase = random_passphrase(random);
    ASSERT_TRUE(passphrase.ok()) << passphrase.error();
    ASSERT_EQ(passphrase->size(), kPassphraseLength);
    for (char c : *passphrase) {
      ASSERT_NE(kKeyAlphabet.find(c), std::string_view::npos) << c;
      counts[c] += 1;
    }
  }
  std::vector<double> observed;
  for (char c : kKeyAlphabet) {
    observed.push_back(counts[c]);
  }
  const double per_character = double(kPassphrases) * kPassphraseLength / kKeyAlphabet.size();
  EXPECT_LT(chi_square(observed, std::vector<double>(kKeyAlphabet.size(), per_character)), 180);
}

struct SlugParts {
  std::string adjective;
  std::string noun;
  int number;
};

std::optional<SlugParts> split_slug(const std::string &slug) {
  const std::size_t first = slug.find('-');
  const std::size_t second = slug.find('-', first + 1);
  if (first == std::string::npos || second == std::string::npos) {
    return std::nullopt;
  }
  const std::string digits = slug.substr(second + 1);
  if (digits.size() != 4 || digits.find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  return SlugParts{slug.substr(0, first), slug.substr(first + 1, second - first - 1),
                   std::stoi(digits)};
}

// A bound that rejects a quarter of all words: without the rejection the
// first third of the range would come up twice as often as each other third.
// Small bounds check the ends of the range itself.
TEST(SystemRandomUniformity, BoundsThatNeedRejection) {
  constexpr std::uint32_t kBound = 0xC0000000U;
  constexpr int kDraws = 30000;
  SystemRandom random;
  std::vector<double> thirds(3, 0);
  for (int i = 0; i < kDraws; ++i) {
    const Result<std::uint32_t> drawn = random.uniform(kBound);
    ASSERT_TRUE(drawn.ok());
    ASSERT_LT(*drawn, kBound);
    thirds[*drawn / 0x40000000U] += 1;
  }
  EXPECT_LT(chi_square(thirds, std::vector<double>(3, kDraws / 3.0)), 30);
  for (std::uint32_t bound : {1U, 2U}) {
    std::vector<double> seen(bound, 0);
    for (int i = 0; i < 1000; ++i) {
      const Result<std::uint32_t> drawn = random.uniform(bound);
      ASSERT_TRUE(drawn.ok());
      ASSERT_LT(*drawn, bound);
      seen[*drawn] += 1;
    }
    EXPECT_LT(chi_square(seen, std::vector<double>(bound, 1000.0 / bound)), 30) << bound;
  }
}

TEST(SystemRandomUniformity, SlugParts) {
  constexpr int kSlugs = 200000;
  const std::vector<std::string> adjectives{"velvet",  "crimson", "midnight", "obsidian",
                                            "scarlet", "eclipse", "phantom",  "noir"};
  const std::vector<std::string> nouns{"lounge", "chamber", "vault", "suite", "sanctum", "den"};
  // 1000..9998 in buckets of 100; the last one holds 99 values.
  constexpr int kBuckets = 90;
  std::vector<double> number_counts(kBuckets, 0);
  std::vector<double> adjective_counts(adjectives.size(), 0);
  std::vector<double> noun_counts(nouns.size(), 0);

  SystemRandom random;
  for (int i = 0; i < kSlugs; ++i) {
    const Result<std::string> slug = random_room_slug(random);
    ASSERT_TRUE(slug.ok()) << slug.error();
    const std::optional<SlugParts> parts = split_slug(*slug);
    ASSERT_TRUE(parts) << *slug;
    ASSERT_GE(parts->number, 1000) << *slug;
    ASSERT_LE(parts->number, 9998) << *slug;
    const auto adjective = std::find(adjectives.begin(), adjectives.end(), parts->adjective);
    const auto noun = std::find(nouns.begin(), nouns.end(), parts->noun);
    ASSERT_NE(adjective, adjectives.end()) << *slug;
    ASSERT_NE(noun, nouns.end()) << *slug;
    adjective_counts[adjective - adjectives.begin()] += 1;
    noun_counts[noun - nouns.begin()] += 1;
    number_counts[(parts->number - 1000) / 100] += 1;
  }

  std::vector<double> expected_numbers(kBuckets, kSlugs * 100.0 / 8999);
  expected_numbers.back() = kSlugs * 99.0 / 8999;
  EXPECT_LT(chi_square(number_counts, expected_numbers), 250);
  EXPECT_LT(chi_square(adjective_counts,
                       std::vector<double>(adjectives.size(), double(kSlugs) / adjectives.size())),
            60);
  EXPECT_LT(
      chi_square(noun_counts, std::vector<double>(nouns.size(), double(kSlugs) / nouns.size())),
      60);
}

} // namespace
} // namespace murk::room

// SHA-256 and the key fingerprint people compare by eye.
#include <cstdio>
#include <ostream>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "room/encrypted_room.h"
#include "room/sha256.h"
#include "scripted_random.h"

namespace murk::room {
namespace {

std::string to_hex(const Sha256Digest &digest) {
  std::string hex;
  for (std::uint8_t byte : digest) {
    char pair[3];
    std::snprintf(pair, sizeof pair, "%02x", byte);
    hex += pair;
  }
  return hex;
}

struct DigestCase {
  const char *name;
  std::string message;
  std::string_view digest;
};

void PrintTo(const DigestCase &c, std::ostream *os) { *os << c.name; }

class Sha256Examples : public ::testing::TestWithParam<DigestCase> {};

TEST_P(Sha256Examples, MatchesPublishedDigest) {
  EXPECT_EQ(to_hex(sha256(GetParam().message)), GetParam().digest);
}

INSTANTIATE_TEST_SUITE_P(
    Fips180, Sha256Examples,
    ::testing::Values(
        DigestCase{"OneBlock", "abc",
                   "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        DigestCase{"TwoBlocks", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
                   "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        DigestCase{"Empty", "",
                   "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"}),
    [](const auto &info) { return std::string(info.param.name); });

constexpr std::string_view kLabel = "MURK-TEST-FINGERPRINT-LABEL-v01:";

struct FingerprintCase {
  const char *name;
  std::string_view slug;
  std::string_view passphrase;
  std::string_view fingerprint;
};

void PrintTo(const FingerprintCase &c, std::ostream *os) { *os << c.name; }

class Fingerprint : public ::testing::TestWithParam<FingerprintCase> {};

// Expected values from
//   printf '%s' 'MURK-TEST-FINGERPRINT-LABEL-v01:<slug>:<passphrase>' | sha256sum
// taking the first twelve hex digits.
TEST_P(Fingerprint, MatchesIndependentDigest) {
  EXPECT_EQ(key_fingerprint(kLabel, GetParam().slug, GetParam().passphrase),
            GetParam().fingerprint);
}

INSTANTIATE_TEST_SUITE_P(
    FixedLabel, Fingerprint,
    ::testing::Values(FingerprintCase{"CustomSlug", "velvet-den", "ABCDEFGHJKLMNPQRSTUVWXYZ",
                                      "60-F0-BD-6B-D6-6C"},
                      // 0x04 in the third byte needs its leading zero.
                      FingerprintCase{"LeadingZeroByte", "obsidian-vault-5321",
                                      "23456789abcdefghijkmnopq", "11-7D-04-31-87-E1"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(Fingerprint, IgnoresTierAndBaseAddress) {
  using testing::counting_passphrase_draws;
  using testing::ScriptedRandom;
  const RoomDefaults defaults{"https://default.example", kLabel};
  ScriptedRandom first(counting_passphrase_draws());
  ScriptedRandom second(counting_passphrase_draws());
  const Result<EncryptedRoom> a =
      create_encrypted_room("Velvet Den", "extra", "https://a.example", first, defaults);
  const Result<EncryptedRoom> b =
      create_encrypted_room("velvet-den", "circle", "http://127.0.0.1:9", second, defaults);
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(a->fingerprint, "60-F0-BD-6B-D6-6C");
  EXPECT_EQ(b->fingerprint, a->fingerprint);
  EXPECT_NE(b->url, a->url);
}

TEST(Fingerprint, FormatHoldsForDrawnRooms) {
  SystemRandom random;
  for (int i = 0; i < 500; ++i) {
    const Result<EncryptedRoom> room = create_encrypted_room("", "basic", std::nullopt, random);
    ASSERT_TRUE(room.ok()) << room.error();
    const std::string &fingerprint = room->fingerprint;
    ASSERT_EQ(fingerprint.size(), 17u) << fingerprint;
    for (std::size_t at = 0; at < fingerprint.size(); ++at) {
      if (at % 3 == 2) {
        EXPECT_EQ(fingerprint[at], '-') << fingerprint;
      } else {
        EXPECT_NE(std::string_view("0123456789ABCDEF").find(fingerprint[at]),
                  std::string_view::npos)
            << fingerprint;
      }
    }
  }
}

} // namespace
} // namespace murk::room

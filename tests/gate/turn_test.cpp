// TURN for config.json: HMAC-SHA1 against published vectors, the credential
// scheme coturn checks, and which server addresses are accepted.
#include <gtest/gtest.h>
#include <regex>
#include <string>
#include <vector>

#include "config_document.h"
#include "options.h"
#include "turn_credentials.h"
#include "turn_uri.h"

namespace murk::gate {
namespace {

std::string hex(std::span<const unsigned char> bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string text;
  for (const auto byte : bytes) {
    text += digits[byte >> 4];
    text += digits[byte & 15];
  }
  return text;
}

std::string bytes_from(std::initializer_list<int> values) {
  std::string text;
  for (const auto value : values) {
    text += static_cast<char>(value);
  }
  return text;
}

// RFC 2202 (Cheng, Glenn: Test Cases for HMAC-MD5 and HMAC-SHA-1, 1997), section 3.
TEST(Turn, HmacSha1MatchesRfc2202) {
  struct Case {
    std::string key;
    std::string data;
    const char *digest;
  };
  const std::vector<Case> cases = {
      {std::string(20, '\x0b'), "Hi There", "b617318655057264e28bc0b6fb378c8ef146be00"},
      {"Jefe", "what do ya want for nothing?", "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
      {std::string(20, '\xaa'), std::string(50, '\xdd'),
       "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
      {bytes_from({1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13,
                   14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25}),
       std::string(50, '\xcd'), "4c9007f4026250c6bc8414f9bf50c86c2d7235da"},
      {std::string(20, '\x0c'), "Test With Truncation", "4c1a03424b55e07fe7f27be1d58bb9324a9a5a04"},
      {std::string(80, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
       "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
      {std::string(80, '\xaa'),
       "Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data",
       "e8e99d0f45237d786d6bbaa7965c7808bbff1a91"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE("test case " + std::to_string(i + 1));
    EXPECT_EQ(hex(hmac_sha1(cases[i].key, cases[i].data)), cases[i].digest);
  }
}

// RFC 4648 section 10.
TEST(Turn, Base64MatchesRfc4648) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
  };
  for (const auto &[plain, encoded] : cases) {
    SCOPED_TRACE(plain);
    const std::vector<unsigned char> bytes(plain.begin(), plain.end());
    EXPECT_EQ(base64(bytes), encoded);
  }
}

TEST(Turn, ConfigCarriesCredentialsUntilNowPlusTtl) {
  const std::vector<std::string> uris = {"turn:turn.example.org:3478?transport=udp",
                                         "turns:turn.example.org:5349?transport=tcp"};
  const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000));
  struct Case {
    const char *name;
    TurnSettings turn;
    std::string expiry; // empty: no server offered
  };
  const std::vector<Case> cases = {
      {"no secret", {"", {}, std::chrono::seconds(600)}, ""},
      {"ten minutes", {std::string(40, 's'), uris, std::chrono::seconds(600)}, "1800000600"},
      {"default",
       {std::string(40, 't'), uris, std::chrono::seconds(kDefaultTurnTtlSeconds)},
       "1800043200"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const auto config = nlohmann::json::parse(ConfigDocument{"LABEL", c.turn}.render(now));
    EXPECT_EQ(config["fingerprintLabel"], "LABEL");
    const auto &servers = config["iceServers"];
    if (c.expiry.empty()) {
      EXPECT_EQ(servers, nlohmann::json::array());
      continue;
    }
    ASSERT_EQ(servers.size(), 1u);
    EXPECT_EQ(servers[0]["urls"], uris);
    EXPECT_EQ(servers[0]["username"], c.expiry + ":murkhalls");
    const auto credential = servers[0]["credential"].get<std::string>();
    EXPECT_TRUE(std::regex_match(credential, std::regex("[A-Za-z0-9+/]{27}=")));
    // Another secret or another expiry gives another credential.
    auto other = c.turn;
    other.secret.back() = 'x';
    EXPECT_NE(nlohmann::json::parse(
                  ConfigDocument{"LABEL", other}.render(now))["iceServers"][0]["credential"],
              credential);
    EXPECT_NE(nlohmann::json::parse(ConfigDocument{"LABEL", c.turn}.render(
                  now + std::chrono::seconds(1)))["iceServers"][0]["credential"],
              credential);
  }
}

TEST(Turn, ServerAddressesCheckedStrictly) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"turn:turn.example.org", true},
      {"turn:turn.example.org:3478", true},
      {"turn:turn.example.org:3478?transport=udp", true},
      {"turn:turn.example.org:3478?transport=tcp", true},
      {"turns:turn.example.org:5349?transport=tcp", true},
      {"turns:turn.example.org", true},
      {"turn:203.0.113.5:3478", true},
      {"turn:[2001:db8::5]:3478", true},
      {"turn:[2001:db8::5]", true},
      {"turn:a-b.example", true},
      {"turns:turn.example.org:5349?transport=udp", false}, // TLS over UDP
      {"stun:turn.example.org", false},
      {"TURN:turn.example.org", false},
      {"turn://turn.example.org", false},
      {"turn:", false},
      {"turn:Turn.Example.org", false},
      {"turn:user@turn.example.org", false},
      {"turn:turn.example.org:0", false},
      {"turn:turn.example.org:65536", false},
      {"turn:turn.example.org:03478", false},
      {"turn:turn.example.org:", false},
      {"turn:turn.example.org/path", false},
      {"turn:turn.example.org?transport=sctp", false},
      {"turn:turn.example.org?transport=udp&x=1", false},
      {"turn:turn.example.org?", false},
      {"turn:-turn.example.org", false},
      {"turn:turn..example.org", false},
      {"turn:turn.example.org.", false},
      {"turn:999.0.113.5", false},
      {"turn:203.0.113", false},
      {"turn:[2001:db8::5", false},
      {"turn:[2001:db8::g]", false},
      {"turn:[2001:db8::5]x", false},
      {"turn:turn example.org", false},
      {"turn:turn.example.org:3478\n", false},
      {"turn:" + std::string(64, 'a') + ".example", false},
  };
  for (const auto &[uri, accepted] : cases) {
    SCOPED_TRACE(uri);
    EXPECT_EQ(check_turn_uri(uri).ok(), accepted);
  }
}

} // namespace
} // namespace murk::gate

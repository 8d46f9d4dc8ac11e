// Failure texts, the edge cases the room launcher relies on, and what the conformance data does
// not show (host kinds, the scheme accessor, the length limit).
#include <string>

#include <gtest/gtest.h>

#include "url.h"

namespace {

using murk::url::FailureKind;
using murk::url::HostKind;

struct FailureCase {
  const char *input;
  const char *text;
};

const FailureCase failure_cases[] = {
    {"", "relative URL without a base"},
    {"   ", "relative URL without a base"},
    {"example.com/room", "relative URL without a base"},
    {"//example.com/", "relative URL without a base"},
    {"https://", "empty host"},
    {"https://user:pass@/", "empty host"},
    {"https://:443/", "empty host"},
    {"http://?query", "empty host"},
    {"https://example.com:99999/", "invalid port number"},
    {"https://example.com:65536/", "invalid port number"},
    {"https://example.com:8o/", "invalid port number"},
    {"https://example.com:-1/", "invalid port number"},
    {"http://1.2.3.256/", "invalid IPv4 address"},
    {"http://1.2.3.4.5/", "invalid IPv4 address"},
    {"http://0x100000000/", "invalid IPv4 address"},
    {"http://rooms.09/", "invalid IPv4 address"},
    {"http://[1::2::3]/", "invalid IPv6 address"},
    {"http://[::1/", "invalid IPv6 address"},
    {"http://[1:2:3:4:5:6:7:8:9]/", "invalid IPv6 address"},
    {"http://[::127.0.0.256]/", "invalid IPv6 address"},
    {"sc://[::1/", "invalid IPv6 address"},
    {"https://a b/", "invalid domain character"},
    {"https://exa%23mple.org/", "invalid domain character"},
    {"https://a<b/", "invalid domain character"},
    {"sc://a^b/", "invalid domain character"},
    {"https://xn--a.\xC3\x9F/", "invalid international domain name"},
    {"https://\xE2\x80\x8D.example/", "invalid international domain name"},
    {"https://%ff.example/", "invalid international domain name"},
    {"https://\xC2\xAD/", "invalid international domain name"},
};

TEST(UrlFailure, CarriesTheFixedText) {
  for (const auto &[input, text] : failure_cases) {
    const auto parsed = murk::url::parse(input);
    ASSERT_FALSE(parsed.ok()) << input << " parsed as " << parsed->href();
    EXPECT_EQ(parsed.error(), text) << input;
  }
}

TEST(UrlFailure, LengthLimitIsFourGibibytes) {
  constexpr std::uint64_t four_gib = std::uint64_t{4} << 30;
  EXPECT_FALSE(murk::url::detail::exceeds_length_limit(0));
  EXPECT_FALSE(murk::url::detail::exceeds_length_limit(four_gib));
  EXPECT_TRUE(murk::url::detail::exceeds_length_limit(four_gib + 1));
  EXPECT_EQ(murk::url::failure_text(FailureKind::input_too_long),
            "URLs more than 4 GB are not supported");
}

struct ParsedCase {
  const char *input;
  const char *href;
  const char *scheme;
  const char *hostname;
  HostKind host_kind;
};

const ParsedCase parsed_cases[] = {
    {"HTTPS://EXAMPLE.COM/A", "https://example.com/A", "https", "example.com", HostKind::domain},
    {"  https://example.com/r#key=abc  ", "https://example.com/r#key=abc", "https", "example.com",
     HostKind::domain},
    {"http://127.1/", "http://127.0.0.1/", "http", "127.0.0.1", HostKind::ipv4},
    {"http://127.0.0.1:8080", "http://127.0.0.1:8080/", "http", "127.0.0.1", HostKind::ipv4},
    {"https://example.com:443/", "https://example.com/", "https", "example.com", HostKind::domain},
    {"http://[0:0::1]/", "http://[::1]/", "http", "[::1]", HostKind::ipv6},
    {"sc://Opaque.Host/", "sc://Opaque.Host/", "sc", "Opaque.Host", HostKind::opaque},
    {"sc:///path", "sc:///path", "sc", "", HostKind::empty},
    {"file:///tmp/x", "file:///tmp/x", "file", "", HostKind::empty},
    {"mailto:someone@example.com", "mailto:someone@example.com", "mailto", "", HostKind::none},
};

TEST(UrlParse, SerialisesSchemeAndHost) {
  for (const auto &expected : parsed_cases) {
    const auto parsed = murk::url::parse(expected.input);
    ASSERT_TRUE(parsed.ok()) << expected.input << ": " << parsed.error();
    EXPECT_EQ(parsed->href(), expected.href) << expected.input;
    EXPECT_EQ(parsed->scheme(), expected.scheme) << expected.input;
    EXPECT_EQ(parsed->hostname(), expected.hostname) << expected.input;
    EXPECT_EQ(parsed->host_kind(), expected.host_kind) << expected.input;
  }
}

TEST(UrlParse, KeepsNonDefaultPortAsNumber) {
  const auto parsed = murk::url::parse("https://example.com:00444/");
  ASSERT_TRUE(parsed.ok());
  EXPECT_EQ(parsed->port_number(), 444);
  EXPECT_EQ(parsed->port(), "444");
  EXPECT_EQ(murk::url::parse("https://example.com:443/")->port_number(), std::nullopt);
}

TEST(UrlParse, ResolvesAgainstBase) {
  const auto base = murk::url::parse("https://user@example.com/rooms/a?x#y");
  ASSERT_TRUE(base.ok());
  const std::pair<const char *, const char *> cases[] = {
      {"b", "https://user@example.com/rooms/b"},
      {"../c?q", "https://user@example.com/c?q"},
      {"#frag", "https://user@example.com/rooms/a?x#frag"},
      {"//other.org", "https://other.org/"},
      {"", "https://user@example.com/rooms/a?x"},
  };
  for (const auto &[input, href] : cases) {
    const auto parsed = murk::url::parse(input, &base.value());
    ASSERT_TRUE(parsed.ok()) << input << ": " << parsed.error();
    EXPECT_EQ(parsed->href(), href) << input;
  }
}

} // namespace

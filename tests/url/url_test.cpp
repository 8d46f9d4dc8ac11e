// The edge cases the room launcher relies on, and what the conformance data does not show (host
// kinds, the scheme accessor, the length limit, percent-decoding).
#include <string>

#include <gtest/gtest.h>

#include "url/url.h"

namespace {

using murk::url::HostKind;

// Checks the parser and its helpers against literal expected values: absolute addresses from a
// table, port handling, resolving against a base, and percent-decoding. The tests share no state
// and can run in any order. The length limit is tested by passing a number to the detail function,
// so no huge input is built: exactly 2^32 is within the limit and one more exceeds it.
TEST(UrlFailure, LengthLimitIsFourGibibytes) {
  constexpr std::uint64_t four_gib = std::uint64_t{4} << 30;
  EXPECT_FALSE(murk::url::detail::exceeds_length_limit(0));
  EXPECT_FALSE(murk::url::detail::exceeds_length_limit(four_gib));
  EXPECT_TRUE(murk::url::detail::exceeds_length_limit(four_gib + 1));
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
    ASSERT_TRUE(parsed.ok()) << expected.input << ": failure " << int(parsed.error());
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
  // 443 is the default for https, so it is reported as no port, even when the input spells it out.
  EXPECT_EQ(murk::url::parse("https://example.com:443/")->port_number(), std::nullopt);
}

TEST(UrlParse, ResolvesAgainstBase) {
  const auto base = murk::url::parse("https://user@example.com/rooms/a?x#y");
  ASSERT_TRUE(base.ok());
  // A relative path replaces the last segment of the base path, and .. removes one more, so ../c
  // leaves /rooms/a as /c. An empty input keeps the path and query but drops #y. A // input
  // replaces the whole authority, user@ included.
  const std::pair<const char *, const char *> cases[] = {
      {"b", "https://user@example.com/rooms/b"},
      {"../c?q", "https://user@example.com/c?q"},
      {"#frag", "https://user@example.com/rooms/a?x#frag"},
      {"//other.org", "https://other.org/"},
      {"", "https://user@example.com/rooms/a?x"},
  };
  for (const auto &[input, href] : cases) {
    const auto parsed = murk::url::parse(input, &base.value());
    ASSERT_TRUE(parsed.ok()) << input << ": failure " << int(parsed.error());
    EXPECT_EQ(parsed->href(), href) << input;
  }
}

TEST(PercentDecode, DecodesValidEscapesOnly) {
  EXPECT_EQ(murk::url::percent_decode("%69ndex%2Ehtml"), "index.html");
  EXPECT_EQ(murk::url::percent_decode("a%2"), "a%2");
  // A % without two hex digits after it is copied unchanged and decoding carries on: %g1 stays,
  // %41 becomes A.
  EXPECT_EQ(murk::url::percent_decode("%g1%41"), "%g1A");
}

} // namespace

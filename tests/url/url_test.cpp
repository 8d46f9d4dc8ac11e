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
  FailureKind kind;
};

const FailureCase failure_cases[] = {
    {"", FailureKind::relative_url_without_base},
    {"   ", FailureKind::relative_url_without_base},
    {"example.com/room", FailureKind::relative_url_without_base},
    {"//example.com/", FailureKind::relative_url_without_base},
    {"https://", FailureKind::empty_host},
    {"https://user:pass@/", FailureKind::empty_host},
    {"https://:443/", FailureKind::empty_host},
    {"http://?query", FailureKind::empty_host},
    {"https://example.com:99999/", FailureKind::invalid_port_number},
    {"https://example.com:65536/", FailureKind::invalid_port_number},
    {"https://example.com:8o/", FailureKind::invalid_port_number},
    {"https://example.com:-1/", FailureKind::invalid_port_number},
    {"http://1.2.3.256/", FailureKind::invalid_ipv4_address},
    {"http://1.2.3.4.5/", FailureKind::invalid_ipv4_address},
    {"http://0x100000000/", FailureKind::invalid_ipv4_address},
    {"http://rooms.09/", FailureKind::invalid_ipv4_address},
    {"http://[1::2::3]/", FailureKind::invalid_ipv6_address},
    {"http://[::1/", FailureKind::invalid_ipv6_address},
    {"http://[1:2:3:4:5:6:7:8:9]/", FailureKind::invalid_ipv6_address},
    {"http://[::127.0.0.256]/", FailureKind::invalid_ipv6_address},
    {"sc://[::1/", FailureKind::invalid_ipv6_address},
    {"https://a b/", FailureKind::invalid_domain_character},
    {"https://exa%23mple.org/", FailureKind::invalid_domain_character},
    {"https://a<b/", FailureKind::invalid_domain_character},
    {"sc://a^b/", FailureKind::invalid_domain_character},
    {"https://xn--a.\xC3\x9F/", FailureKind::invalid_international_domain_name},
    {"https://\xE2\x80\x8D.example/", FailureKind::invalid_international_domain_name},
    {"https://%ff.example/", FailureKind::invalid_international_domain_name},
    {"https://\xC2\xAD/", FailureKind::invalid_international_domain_name},
};

TEST(UrlFailure, CarriesTheTextOfItsKind) {
  for (const auto &[input, kind] : failure_cases) {
    const auto parsed = murk::url::parse(input);
    ASSERT_FALSE(parsed.ok()) << input << " parsed as " << parsed->href();
    EXPECT_EQ(parsed.error(), murk::url::failure_text(kind)) << input;
  }
}

TEST(UrlFailure, TextsAreTheFixedOnes) {
  const std::pair<FailureKind, const char *> texts[] = {
      {FailureKind::relative_url_without_base, "relative URL without a base"},
      {FailureKind::empty_host, "empty host"},
      {FailureKind::invalid_port_number, "invalid port number"},
      {FailureKind::invalid_ipv4_address, "invalid IPv4 address"},
      {FailureKind::invalid_ipv6_address, "invalid IPv6 address"},
      {FailureKind::invalid_international_domain_name, "invalid international domain name"},
      {FailureKind::invalid_domain_character, "invalid domain character"},
      {FailureKind::input_too_long, "URLs more than 4 GB are not supported"},
  };
  for (const auto &[kind, text] : texts) {
    EXPECT_EQ(murk::url::failure_text(kind), text);
  }
}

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

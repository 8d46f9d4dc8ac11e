// The words the page reads for each way a room address fails to parse.
#include <gtest/gtest.h>

#include "room_window/url_failure_text.h"
#include "url/url.h"

namespace murk::room_window {
namespace {

using murk::url::FailureKind;

// Feeds the URL parser addresses that must fail and checks the exact wording shown for each error.
// A table row pairs an input with its text, so parser and wording are tested together: a wrong
// error kind shows up as the wrong text. The length limit is checked from its enumerator alone,
// with no parse.
struct FailureCase {
  const char *input;
  const char *text;
};

// Several rows sit just past a limit: port 65536 is one above the largest 16-bit value, and
// 0x100000000 is 2^32, one above the largest IPv4 address. In rooms.09 the numeric last label
// makes the host count as IPv4, where 09 then fails as octal.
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
    // Stops the whole test at the first input that parses, so error() is read only from a failed
    // result.
    ASSERT_FALSE(parsed.ok()) << input << " parsed as " << parsed->href();
    EXPECT_EQ(url_failure_text(parsed.error()), text) << input;
  }
}

TEST(UrlFailure, LengthLimitText) {
  EXPECT_EQ(url_failure_text(FailureKind::input_too_long), "URLs more than 4 GB are not supported");
}

} // namespace
} // namespace murk::room_window

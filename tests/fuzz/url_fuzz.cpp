// Fuzzes murk::url::parse: nothing may crash, the components must rebuild the href, and a
// parsed URL's href must parse again to the same href (the URL Standard's idempotence goal).
// No input is exempted: the Standard's former exceptions are closed by its own rules, which the
// parser follows ("/." before a hostless path that starts with "//", so web+demo:/.//x keeps
// its path; "%20" for an opaque path's space before "?" or "#", so no trailing space is lost).
//
// Input: the whole text is parsed without a base; when it holds a newline, the part before the
// first one is also tried as a base for the part after it.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "url/url.h"

namespace {

using murk::url::Url;

[[noreturn]] void report(const char *what, std::string_view input, std::string_view detail) {
  std::fprintf(stderr, "%s\n  input: %.*s\n  detail: %.*s\n", what, int(input.size()), input.data(),
               int(detail.size()), detail.data());
  std::abort();
}

// href must be exactly what the getters describe, so no offset points into the wrong part.
std::string rebuild_href(const Url &url) {
  std::string href(url.protocol());
  if (url.host_kind() != murk::url::HostKind::none) {
    href += "//";
    if (!url.username().empty() || !url.password().empty()) {
      href += url.username();
      if (!url.password().empty()) {
        href += ':';
        href += url.password();
      }
      href += '@';
    }
    href += url.host();
  } else if (!url.has_opaque_path() && url.pathname().substr(0, 2) == "//") {
    href += "/.";
  }
  href += url.pathname();
  if (url.has_query()) {
    href += url.search().empty() ? "?" : url.search();
  }
  if (url.has_fragment()) {
    href += url.hash().empty() ? "#" : url.hash();
  }
  return href;
}

void check(std::string_view input, const Url &url) {
  if (rebuild_href(url) != url.href()) {
    report("components do not rebuild the href", input, url.href());
  }
  (void)url.origin();
  const auto again = murk::url::parse(url.href());
  if (!again.ok()) {
    report("href does not parse again", input, url.href());
  }
  if (again->href() != url.href()) {
    report("href changes when parsed again", input, url.href());
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char *>(data), size);
  if (const auto url = murk::url::parse(input); url.ok()) {
    check(input, *url);
  }
  const std::size_t newline = input.find('\n');
  if (newline == std::string_view::npos) {
    return 0;
  }
  const auto base = murk::url::parse(input.substr(0, newline));
  if (!base.ok()) {
    return 0;
  }
  if (const auto url = murk::url::parse(input.substr(newline + 1), &base.value()); url.ok()) {
    check(input, *url);
  }
  return 0;
}

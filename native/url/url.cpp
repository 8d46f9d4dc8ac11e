#include "url/url.h"

#include <algorithm>

#include "url/chars.h"
#include "url/parser.h"

// Every failure of the URL Standard's parser maps to one FailureKind:
//
//   Standard's failure                                  kind
//   missing-scheme-non-relative-URL                     relative_url_without_base
//   host-missing (after "@", before ":", or a special
//     URL's empty host)                                 empty_host
//   port-out-of-range, port-invalid                     invalid_port_number
//   IPv4-too-many-parts, IPv4-non-numeric-part,
//     IPv4-out-of-range-part (a host that ends in a
//     number but is no IPv4 address)                    invalid_ipv4_address
//   IPv6-unclosed, IPv6-invalid-compression,
//     IPv6-too-many-pieces, IPv6-multiple-compression,
//     IPv6-invalid-code-point, IPv6-too-few-pieces,
//     all IPv4-in-IPv6 failures                         invalid_ipv6_address
//   domain-to-ASCII (ToASCII fails on a non-ASCII
//     domain, or gives the empty string; a
//     percent-encoded byte sequence that is not UTF-8
//     decodes to U+FFFD and fails here as well)        invalid_international_domain_name
//   forbidden domain code point in the ASCII domain,
//     host-invalid-code-point (opaque host)             invalid_domain_character
//   input longer than 4 GiB (our limit)                 input_too_long
//
// The remaining failures of the Standard belong to a state override, which this parser does
// not take.

namespace murk::url {

namespace detail {

bool exceeds_length_limit(std::size_t input_length) {
  constexpr std::uint64_t limit = std::uint64_t{4} << 30;
  return std::uint64_t{input_length} > limit;
}

namespace {

// Leading and trailing C0 controls and spaces go; tabs and newlines go anywhere. Only input that
// holds a tab or newline is copied.
std::string_view clean_input(std::string_view input, std::string &storage) {
  while (!input.empty() && is_c0_control_or_space(input.front())) {
    input.remove_prefix(1);
  }
  while (!input.empty() && is_c0_control_or_space(input.back())) {
    input.remove_suffix(1);
  }
  if (std::none_of(input.begin(), input.end(), [](char c) { return is_tab_or_newline(c); })) {
    return input;
  }
  storage.reserve(input.size());
  for (const char c : input) {
    if (!is_tab_or_newline(c)) {
      storage += c;
    }
  }
  return storage;
}

bool has_tuple_origin(std::string_view scheme) {
  return scheme == "ftp" || scheme == "http" || scheme == "https" || scheme == "ws" ||
         scheme == "wss";
}

} // namespace
} // namespace detail

void percent_decode(std::string_view input, std::string &out) {
  out.clear();
  out.reserve(input.size());
  for (std::size_t i = 0; i < input.size(); ++i) {
    const auto c = static_cast<unsigned char>(input[i]);
    if (c == '%' && i + 2 < input.size() && detail::is_ascii_hex_digit(input[i + 1]) &&
        detail::is_ascii_hex_digit(input[i + 2])) {
      out += char(detail::hex_value(input[i + 1]) * 16 + detail::hex_value(input[i + 2]));
      i += 2;
    } else {
      out += char(c);
    }
  }
}

std::string percent_decode(std::string_view input) {
  std::string out;
  percent_decode(input, out);
  return out;
}

ParseResult parse(std::string_view input, const Url *base) {
  if (detail::exceeds_length_limit(input.size())) {
    return Error{FailureKind::input_too_long};
  }
  std::string storage;
  return detail::Parser(detail::clean_input(input, storage), base).run();
}

std::string_view Url::scheme() const { return std::string_view(href_).substr(0, scheme_end_); }

std::string_view Url::protocol() const {
  return std::string_view(href_).substr(0, scheme_end_ + 1);
}

std::string_view Url::username() const {
  if (host_kind_ == HostKind::none) {
    return {};
  }
  const std::size_t start = scheme_end_ + 3;
  return std::string_view(href_).substr(start, username_end_ - start);
}

std::string_view Url::password() const {
  if (host_kind_ == HostKind::none || username_end_ >= host_start_ || href_[username_end_] != ':') {
    return {};
  }
  const std::size_t start = username_end_ + 1;
  return std::string_view(href_).substr(start, host_start_ - 1 - start);
}

std::string_view Url::host() const {
  if (host_kind_ == HostKind::none) {
    return {};
  }
  return std::string_view(href_).substr(host_start_, path_start_ - host_start_);
}

std::string_view Url::hostname() const {
  return std::string_view(href_).substr(host_start_, host_end_ - host_start_);
}

std::string_view Url::port() const {
  if (!port_) {
    return {};
  }
  return std::string_view(href_).substr(host_end_ + 1, path_start_ - host_end_ - 1);
}

std::string_view Url::pathname() const {
  return std::string_view(href_).substr(path_start_, path_end() - path_start_);
}

std::string_view Url::search() const {
  if (query_start_ == npos || query_end() - query_start_ == 1) {
    return {};
  }
  return std::string_view(href_).substr(query_start_, query_end() - query_start_);
}

std::string_view Url::hash() const {
  if (fragment_start_ == npos || href_.size() - fragment_start_ == 1) {
    return {};
  }
  return std::string_view(href_).substr(fragment_start_);
}

std::string Url::origin() const {
  const std::string_view own_scheme = scheme();
  if (own_scheme == "blob") {
    // A blob URL's origin is that of the http(s) URL in its path; file URLs' origins are
    // opaque, so they serialise as "null" like every other scheme.
    const auto inner = parse(pathname());
    if (inner.ok() && (inner->scheme() == "http" || inner->scheme() == "https")) {
      return inner->origin();
    }
    return "null";
  }
  if (!detail::has_tuple_origin(own_scheme)) {
    return "null";
  }
  std::string serialised(protocol());
  serialised += "//";
  serialised += host();
  return serialised;
}

bool Url::is_special() const { return detail::is_special_scheme(scheme()); }

std::size_t Url::path_end() const {
  if (query_start_ != npos) {
    return query_start_;
  }
  return fragment_start_ != npos ? fragment_start_ : href_.size();
}

std::size_t Url::query_end() const {
  return fragment_start_ != npos ? fragment_start_ : href_.size();
}

std::size_t Url::authority_end() const {
  return host_kind_ == HostKind::none ? scheme_end_ + 1 : path_start_;
}

} // namespace murk::url

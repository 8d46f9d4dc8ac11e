#pragma once
// URL parsing and serialisation following the WHATWG URL Standard (basic URL parser, host parser,
// serialisers, origin). The input is UTF-8; bytes of an ill-formed sequence are percent-encoded
// one by one where the Standard encodes code points, and make a domain fail as U+FFFD would.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "support/result.h"

namespace murk::url {

enum class HostKind { none, domain, ipv4, ipv6, opaque, empty };

// Why a parse failed. The text a user reads is made where the failure reaches them.
enum class FailureKind {
  relative_url_without_base,
  empty_host,
  invalid_port_number,
  invalid_ipv4_address,
  invalid_ipv6_address,
  invalid_international_domain_name,
  invalid_domain_character,
  input_too_long,
};

namespace detail {
class Parser;
// The length limit is checked before any other work; a separate function so that it can be
// tested without a 4 GiB input.
bool exceeds_length_limit(std::size_t input_length);
} // namespace detail

// A parsed URL, kept as its serialisation (href) plus the offsets of its components, so the
// getters are views into one string.
class Url {
public:
  std::string_view href() const { return href_; }
  std::string_view scheme() const; // without ":"
  std::string_view protocol() const;
  std::string_view username() const;
  std::string_view password() const;
  std::string_view host() const; // hostname plus ":" port when there is a port
  std::string_view hostname() const;
  std::string_view port() const;
  std::string_view pathname() const;
  std::string_view search() const; // "?" query, or empty for a null or empty query
  std::string_view hash() const;   // "#" fragment, or empty for a null or empty fragment
  std::string origin() const;      // serialised origin; "null" for an opaque origin

  HostKind host_kind() const { return host_kind_; }
  std::optional<std::uint16_t> port_number() const { return port_; }
  bool is_special() const;
  bool has_opaque_path() const { return opaque_path_; }
  bool has_query() const { return query_start_ != npos; }
  bool has_fragment() const { return fragment_start_ != npos; }

private:
  friend class detail::Parser;
  static constexpr std::size_t npos = std::string::npos;

  Url() = default;
  std::size_t path_end() const;
  std::size_t query_end() const;
  // Where the part before the path ends: after the authority, or after "scheme:" without one.
  std::size_t authority_end() const;

  std::string href_;
  std::size_t scheme_end_ = 0;   // index of the ":" after the scheme
  std::size_t username_end_ = 0; // username is [scheme_end_ + 3, username_end_)
  std::size_t host_start_ = 0;
  std::size_t host_end_ = 0;
  std::size_t path_start_ =
      0; // after the "/." that keeps a hostless "//" path from reading as a host
  std::size_t query_start_ = npos;    // index of "?"
  std::size_t fragment_start_ = npos; // index of "#"
  std::optional<std::uint16_t> port_;
  HostKind host_kind_ = HostKind::none;
  bool opaque_path_ = false;
};

// Percent-decoding as the Standard defines it: "%" and two hex digits become that byte; any
// other "%" stays as it is. The first form writes into `out` (cleared first) to reuse its buffer.
void percent_decode(std::string_view input, std::string &out);
std::string percent_decode(std::string_view input);

// A parsed URL, or why the input is none.
using ParseResult = Result<Url, FailureKind>;

// Parses input, resolved against base when given, as the Standard's basic URL parser does.
ParseResult parse(std::string_view input, const Url *base = nullptr);

} // namespace murk::url

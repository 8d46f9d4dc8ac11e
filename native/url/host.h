#pragma once
// The URL Standard's host parser and host serialiser.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "url/url.h"

namespace murk::url::detail {

using Ipv6Address = std::array<std::uint16_t, 8>;

// Reused buffers, so parsing a host allocates at most once per parse.
struct HostScratch {
  std::string decoded;
  std::string ascii;
};

// Parses input (opaque for a URL that is not special) and appends the serialised host to out.
// Returns the failure, or sets kind.
using HostStatus = Result<Unit, FailureKind>;
HostStatus parse_host(std::string_view input, bool is_opaque, std::string &out, HostKind &kind,
                      HostScratch &scratch);

bool ends_in_a_number(std::string_view domain);
std::optional<std::uint32_t> parse_ipv4(std::string_view input);
std::optional<Ipv6Address> parse_ipv6(std::string_view input);
void serialize_ipv4(std::uint32_t address, std::string &out);
void serialize_ipv6(const Ipv6Address &address, std::string &out);

} // namespace murk::url::detail

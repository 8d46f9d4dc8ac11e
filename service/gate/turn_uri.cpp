#include "turn_uri.h"

#include <algorithm>
#include <charconv>

namespace murk::gate {
namespace {

bool is_lower_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

bool is_digits(std::string_view text) {
  return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

bool is_ipv4(std::string_view host) {
  for (int part = 0; part < 4; ++part) {
    const auto dot = host.find('.');
    const auto octet = host.substr(0, dot);
    unsigned value = 0;
    std::from_chars(octet.data(), octet.data() + octet.size(), value);
    if (!is_digits(octet) || octet.size() > 3 || value > 255 || (part < 3) == (dot == host.npos)) {
      return false;
    }
    host.remove_prefix(part < 3 ? dot + 1 : host.size());
  }
  return true;
}

// A name's last label is never all digits: then it is an IPv4 address.
bool is_dns_name(std::string_view host) {
  if (host.empty() || host.size() > 253) {
    return false;
  }
  if (is_digits(host.substr(host.rfind('.') + 1))) {
    return is_ipv4(host);
  }
  while (true) {
    const auto dot = host.find('.');
    const auto label = host.substr(0, dot);
    const bool fits =
        !label.empty() && label.size() <= 63 && label.front() != '-' && label.back() != '-' &&
        std::ranges::all_of(label, [](char c) { return is_lower_alnum(c) || c == '-'; });
    if (!fits) {
      return false;
    }
    if (dot == std::string_view::npos) {
      return true;
    }
    host.remove_prefix(dot + 1);
  }
}

bool is_ipv6_literal(std::string_view inside) {
  const bool hex_and_colons = std::ranges::all_of(
      inside, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || c == ':'; });
  return inside.size() >= 2 && inside.size() <= 39 && hex_and_colons &&
         inside.find(':') != std::string_view::npos;
}

bool is_port(std::string_view text) {
  unsigned value = 0;
  const auto *end = text.data() + text.size();
  const auto [ptr, error] = std::from_chars(text.data(), end, value);
  return !text.empty() && text.size() <= 5 && text.front() != '0' && error == std::errc{} &&
         ptr == end && value >= 1 && value <= 65535;
}

// host[:port], the host a name, an IPv4 address (a name's shape) or [IPv6].
bool is_host_and_port(std::string_view text) {
  std::string_view host = text;
  std::string_view port;
  bool has_port = false;
  if (text.starts_with('[')) {
    const auto close = text.find(']');
    if (close == std::string_view::npos || !is_ipv6_literal(text.substr(1, close - 1))) {
      return false;
    }
    const auto rest = text.substr(close + 1);
    if (!rest.empty() && !rest.starts_with(':')) {
      return false;
    }
    has_port = !rest.empty();
    port = has_port ? rest.substr(1) : rest;
    return !has_port || is_port(port);
  }
  if (const auto colon = text.find(':'); colon != std::string_view::npos) {
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
    has_port = true;
  }
  return is_dns_name(host) && (!has_port || is_port(port));
}

} // namespace

Status check_turn_uri(std::string_view uri) {
  const Failure refused{"--turn-uri must read turn:HOST[:PORT] or turns:HOST[:PORT], with an "
                        "optional ?transport=udp or ?transport=tcp"};
  const bool tls = uri.starts_with("turns:");
  if (!tls && !uri.starts_with("turn:")) {
    return refused;
  }
  uri.remove_prefix(tls ? 6 : 5);
  const auto question = uri.find('?');
  const auto query = question == std::string_view::npos ? "" : uri.substr(question + 1);
  if (!is_host_and_port(uri.substr(0, question))) {
    return refused;
  }
  if (question == std::string_view::npos) {
    return ok_status();
  }
  // TLS runs over TCP only (browsers offer no DTLS to TURN).
  if (query == "transport=tcp" || (query == "transport=udp" && !tls)) {
    return ok_status();
  }
  return refused;
}

} // namespace murk::gate

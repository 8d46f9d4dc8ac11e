#include "options.h"

#include "turn_uri.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <optional>

namespace murk::gate {
namespace {

std::optional<unsigned> parse_number(std::string_view text, unsigned low, unsigned high) {
  unsigned value = 0;
  const auto *end = text.data() + text.size();
  const auto [ptr, error] = std::from_chars(text.data(), end, value);
  if (text.empty() || error != std::errc{} || ptr != end || value < low || value > high) {
    return std::nullopt;
  }
  return value;
}

std::optional<std::array<unsigned, 4>> ipv4_octets(std::string_view host) {
  std::array<unsigned, 4> octets{};
  for (std::size_t i = 0; i < octets.size(); ++i) {
    const auto dot = host.find('.');
    const bool last = i + 1 == octets.size();
    if (last != (dot == std::string_view::npos)) {
      return std::nullopt;
    }
    const auto part = host.substr(0, dot);
    const auto octet = part.size() <= 3 ? parse_number(part, 0, 255) : std::nullopt;
    if (!octet) {
      return std::nullopt;
    }
    octets[i] = *octet;
    host.remove_prefix(last ? host.size() : dot + 1);
  }
  return octets;
}

Status parse_listen(std::string_view text, GateOptions &options) {
  const auto colon = text.rfind(':');
  if (colon == std::string_view::npos || !ipv4_octets(text.substr(0, colon))) {
    return Failure{"--listen needs an IPv4 address and a port, like 127.0.0.1:8480"};
  }
  const auto port = parse_number(text.substr(colon + 1), 1, 65535);
  if (!port) {
    return Failure{"--listen needs a port from 1 to 65535"};
  }
  options.listen_host = std::string(text.substr(0, colon));
  options.listen_port = static_cast<std::uint16_t>(*port);
  return ok_status();
}

Status parse_janus(std::string_view text, JanusAddress &janus) {
  constexpr std::string_view unix_prefix = "ws+unix:";
  constexpr std::string_view tcp_prefix = "ws://127.0.0.1:";
  if (text.starts_with(unix_prefix) && text.size() > unix_prefix.size() + 1 &&
      text[unix_prefix.size()] == '/') {
    janus.unix_path = std::string(text.substr(unix_prefix.size()));
    return ok_status();
  }
  if (text.starts_with(tcp_prefix)) {
    if (const auto port = parse_number(text.substr(tcp_prefix.size()), 1, 65535)) {
      janus.tcp_port = static_cast<std::uint16_t>(*port);
      return ok_status();
    }
  }
  return Failure{"--janus must be ws+unix:/ABSOLUTE/PATH or ws://127.0.0.1:PORT"};
}

Status add_turn_uri(std::string_view uri, std::vector<std::string> &uris) {
  if (uris.size() >= kMaxTurnUris) {
    return Failure{"at most 4 --turn-uri are accepted"};
  }
  if (auto checked = check_turn_uri(uri); !checked) {
    return checked;
  }
  uris.emplace_back(uri);
  return ok_status();
}

Status check_label(std::string_view label) {
  const bool printable = std::ranges::all_of(label, [](char c) { return c > ' ' && c < 0x7f; });
  if (label.size() != 32 || !printable || label.back() != ':') {
    return Failure{"--fingerprint-label must be 32 printable ASCII bytes ending in \":\""};
  }
  return ok_status();
}

// scheme://host[:port] and nothing after it: the value browsers send as Origin.
Status check_origin(std::string_view origin, bool behind_tls_front) {
  const std::string_view scheme = behind_tls_front ? "https://" : "http://";
  if (!origin.starts_with(scheme)) {
    return Failure{behind_tls_front ? "--origin must be https://HOST behind a TLS front"
                                    : "--origin must be http://HOST:PORT"};
  }
  const auto authority = origin.substr(scheme.size());
  const bool plain = std::ranges::all_of(authority, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == ':' ||
           c == '[' || c == ']';
  });
  if (authority.empty() || !plain) {
    return Failure{"--origin must be a scheme and a lower-case host with an optional port, "
                   "without a path"};
  }
  return ok_status();
}

Status check_whole(const GateOptions &options) {
  if (options.listen_host.empty() || options.page_dir.empty() || options.admin_key_file.empty() ||
      options.fingerprint_label.empty() || options.origin.empty() ||
      (options.janus.unix_path.empty() && options.janus.tcp_port == 0)) {
    return Failure{"--listen, --page-dir, --janus, --admin-key-file, --fingerprint-label and "
                   "--origin are all needed"};
  }
  if (!options.behind_tls_front && !is_loopback_ipv4(options.listen_host)) {
    return Failure{"plain http is accepted only on a loopback address; put an https front before "
                   "the gate and pass --behind-tls-front"};
  }
  if (options.turn_secret_file.empty() != options.turn_uris.empty()) {
    return Failure{"--turn-secret-file and --turn-uri go together"};
  }
  if (auto label = check_label(options.fingerprint_label); !label) {
    return label;
  }
  return check_origin(options.origin, options.behind_tls_front);
}

} // namespace

bool is_loopback_ipv4(std::string_view host) {
  const auto octets = ipv4_octets(host);
  return octets && (*octets)[0] == 127;
}

Result<GateOptions> parse_options(std::span<const std::string_view> arguments) {
  GateOptions options;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const auto name = arguments[i];
    if (name == "--behind-tls-front") {
      options.behind_tls_front = true;
      continue;
    }
    if (i + 1 >= arguments.size()) {
      return Failure{"unknown option or missing value: " + std::string(name)};
    }
    const auto value = arguments[++i];
    Status step = ok_status();
    if (name == "--listen") {
      step = parse_listen(value, options);
    } else if (name == "--janus") {
      step = parse_janus(value, options.janus);
    } else if (name == "--page-dir") {
      options.page_dir = std::string(value);
    } else if (name == "--admin-key-file") {
      options.admin_key_file = std::string(value);
    } else if (name == "--api-secret-file") {
      options.api_secret_file = std::string(value);
    } else if (name == "--turn-secret-file") {
      options.turn_secret_file = std::string(value);
    } else if (name == "--turn-uri") {
      step = add_turn_uri(value, options.turn_uris);
    } else if (name == "--turn-ttl-seconds") {
      const auto seconds = parse_number(value, 60, 7 * 24 * 3600);
      if (!seconds) {
        return Failure{"--turn-ttl-seconds needs a whole number from 60 to 604800"};
      }
      options.turn_ttl_seconds = *seconds;
    } else if (name == "--fingerprint-label") {
      options.fingerprint_label = std::string(value);
    } else if (name == "--origin") {
      options.origin = std::string(value);
    } else if (name == "--room-linger-seconds" || name == "--max-connections") {
      const auto number = parse_number(value, 1, name == "--max-connections" ? 100000 : 600);
      if (!number) {
        return Failure{std::string(name) + " needs a whole number in range"};
      }
      (name == "--max-connections" ? options.max_connections : options.room_linger_seconds) =
          *number;
    } else {
      return Failure{"unknown option: " + std::string(name)};
    }
    if (!step) {
      return Failure{step.error()};
    }
  }
  if (auto whole = check_whole(options); !whole) {
    return Failure{whole.error()};
  }
  return options;
}

} // namespace murk::gate

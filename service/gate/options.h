#pragma once
// The gate's command line, checked whole before anything starts.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.h"

namespace murk::gate {

struct JanusAddress {
  std::string unix_path;      // set for ws+unix:PATH
  std::uint16_t tcp_port = 0; // set for ws://127.0.0.1:PORT
};

// A browser refreshes its TURN allocation with the credential it started
// with, and coturn refuses an expired one: it must outlast the longest call,
// yet end soon enough that a copied one is of little use.
inline constexpr unsigned kDefaultTurnTtlSeconds = 12 * 3600;

struct GateOptions {
  std::string listen_host;
  std::uint16_t listen_port = 0;
  std::string page_dir;
  JanusAddress janus;
  std::string admin_key_file;
  std::string api_secret_file; // optional: Janus's api_secret
  // Optional, together: TURN servers with coturn's use-auth-secret.
  std::string turn_secret_file;
  std::vector<std::string> turn_uris;
  unsigned turn_ttl_seconds = kDefaultTurnTtlSeconds;
  std::string fingerprint_label;
  std::string origin;
  bool behind_tls_front = false;
  unsigned room_linger_seconds = 5;
  unsigned max_connections = 512;
};

inline constexpr std::string_view kUsage =
    "usage: murkhalls-gate --listen 127.0.0.1:8480 --page-dir DIR\n"
    "       --janus ws+unix:PATH|ws://127.0.0.1:PORT --admin-key-file FILE\n"
    "       --fingerprint-label TEXT --origin http://127.0.0.1:8480\n"
    "       [--behind-tls-front] [--room-linger-seconds N] [--max-connections N]\n"
    "       [--api-secret-file FILE]\n"
    "       [--turn-secret-file FILE --turn-uri turn:HOST[:PORT][?transport=udp|tcp]...\n"
    "        [--turn-ttl-seconds N]]\n";

// Arguments without the program name.
Result<GateOptions> parse_options(std::span<const std::string_view> arguments);

bool is_loopback_ipv4(std::string_view host);

} // namespace murk::gate

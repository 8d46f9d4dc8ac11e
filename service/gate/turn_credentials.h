#pragma once
// Short-lived TURN credentials in coturn's use-auth-secret scheme: the
// username is "<unix expiry>:murkhalls" and the credential is
// base64(HMAC-SHA1(secret, username)), so coturn checks them with the shared
// secret alone and refuses them once expired.
#include <array>
#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace murk::gate {

using Sha1Digest = std::array<unsigned char, 20>;

Sha1Digest hmac_sha1(std::string_view key, std::string_view message);
std::string base64(std::span<const unsigned char> bytes);

struct TurnCredential {
  std::string username;
  std::string credential;
};

TurnCredential turn_credential(std::string_view secret, std::int64_t expiry_unix_seconds);

struct TurnSettings {
  std::string secret; // empty: no TURN server offered
  std::vector<std::string> uris;
  std::chrono::seconds ttl;
};

// The RTCPeerConnection iceServers list: empty without a secret, else one
// server with credentials valid until now + ttl.
nlohmann::json ice_servers(const TurnSettings &turn, std::chrono::system_clock::time_point now);

} // namespace murk::gate

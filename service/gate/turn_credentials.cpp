#include "turn_credentials.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace murk::gate {

Sha1Digest hmac_sha1(std::string_view key, std::string_view message) {
  Sha1Digest digest{};
  unsigned int length = 0;
  HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char *>(message.data()), message.size(), digest.data(),
       &length);
  return digest;
}

std::string base64(std::span<const unsigned char> bytes) {
  std::string text(4 * ((bytes.size() + 2) / 3), '\0');
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char *>(text.data()), bytes.data(),
                                      static_cast<int>(bytes.size()));
  text.resize(written > 0 ? static_cast<std::size_t>(written) : 0);
  return text;
}

TurnCredential turn_credential(std::string_view secret, std::int64_t expiry_unix_seconds) {
  auto username = std::to_string(expiry_unix_seconds) + ":murkhalls";
  const auto digest = hmac_sha1(secret, username);
  return {std::move(username), base64(digest)};
}

nlohmann::json ice_servers(const TurnSettings &turn, std::chrono::system_clock::time_point now) {
  if (turn.secret.empty()) {
    return nlohmann::json::array();
  }
  const auto expiry =
      std::chrono::duration_cast<std::chrono::seconds>((now + turn.ttl).time_since_epoch());
  const auto credential = turn_credential(turn.secret, expiry.count());
  return nlohmann::json::array({{{"urls", turn.uris},
                                 {"username", credential.username},
                                 {"credential", credential.credential}}});
}

} // namespace murk::gate

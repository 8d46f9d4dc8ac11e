#include "room_secret.h"

#include <array>
#include <sodium.h>

namespace murk::gate {

std::string room_secret(std::string_view admin_key, std::string_view room_id) {
  constexpr std::string_view context = "murkhalls room secret ";
  crypto_auth_hmacsha256_state state;
  crypto_auth_hmacsha256_init(&state, reinterpret_cast<const unsigned char *>(admin_key.data()),
                              admin_key.size());
  crypto_auth_hmacsha256_update(&state, reinterpret_cast<const unsigned char *>(context.data()),
                                context.size());
  crypto_auth_hmacsha256_update(&state, reinterpret_cast<const unsigned char *>(room_id.data()),
                                room_id.size());
  std::array<unsigned char, crypto_auth_hmacsha256_BYTES> digest{};
  crypto_auth_hmacsha256_final(&state, digest.data());
  std::array<char, crypto_auth_hmacsha256_BYTES * 2 + 1> hex{};
  sodium_bin2hex(hex.data(), hex.size(), digest.data(), digest.size());
  sodium_memzero(&state, sizeof state);
  return std::string(hex.data(), hex.size() - 1);
}

} // namespace murk::gate

#include "sha256.h"

#include <sodium.h>

namespace murk::room {

Sha256Digest sha256(std::string_view bytes) {
  // Idempotent; libsodium asks for it before any use. Hashing itself does not
  // need the random source, so a failure here is not ours to report.
  [[maybe_unused]] const int initialised = sodium_init();
  Sha256Digest digest{};
  crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char *>(bytes.data()),
                     bytes.size());
  return digest;
}

} // namespace murk::room

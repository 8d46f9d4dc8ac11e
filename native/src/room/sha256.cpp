#include "room/sha256.h"

#include <sodium.h>

namespace murk::room {

Sha256Digest sha256(std::string_view bytes) {
  Sha256Digest digest{};
  crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char *>(bytes.data()),
                     bytes.size());
  return digest;
}

} // namespace murk::room

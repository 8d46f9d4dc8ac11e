#include "unguessable_token.h"

#include <sodium.h>

namespace murk::shell {

std::string unguessable_token() {
  unsigned char raw[32];
  randombytes_buf(raw, sizeof raw);
  char hex[sizeof raw * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, raw, sizeof raw);
  sodium_memzero(raw, sizeof raw);
  return hex;
}

} // namespace murk::shell

#include "random.h"

#include <sodium.h>

namespace murk {

Result<std::uint32_t> SystemRandom::uniform(std::uint32_t upper_bound) {
  // sodium_init is idempotent and cheap after the first call; it fails when the
  // operating system's random source cannot be opened.
  if (sodium_init() < 0) {
    return Failure{kRandomSourceFailure};
  }
  return randombytes_uniform(upper_bound);
}

} // namespace murk

#include "support/random.h"

#include <sodium.h>

namespace murk {

Result<std::uint32_t> SystemRandom::uniform(std::uint32_t upper_bound) {
  return randombytes_uniform(upper_bound);
}

} // namespace murk

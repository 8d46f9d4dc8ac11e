#include "support/random.h"

#include <sodium.h>

namespace murk {

SystemRandom::~SystemRandom() { sodium_memzero(pool_.data(), sizeof pool_); }

std::uint32_t SystemRandom::next_word() {
  if (next_ == pool_.size()) {
    randombytes_buf(pool_.data(), sizeof pool_);
    next_ = 0;
  }
  const std::uint32_t word = pool_[next_];
  pool_[next_++] = 0;
  return word;
}

// Rejection sampling: words below 2^32 mod upper_bound are drawn again, so
// every remainder is equally likely.
Result<std::uint32_t> SystemRandom::uniform(std::uint32_t upper_bound) {
  if (upper_bound < 2) {
    return 0U;
  }
  const std::uint32_t lowest = (1U + ~upper_bound) % upper_bound;
  std::uint32_t word = next_word();
  while (word < lowest) {
    word = next_word();
  }
  return word % upper_bound;
}

} // namespace murk

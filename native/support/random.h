#pragma once
// Uniform draws. Passed in everywhere so tests can script them; the program
// uses the libsodium-backed generator below.
#include <array>
#include <cstddef>
#include <cstdint>

#include "support/result.h"

namespace murk {

class RandomSource {
public:
  virtual ~RandomSource() = default;
  // A uniform integer in [0, upper_bound), without modulo bias; upper_bound > 0.
  virtual Result<std::uint32_t> uniform(std::uint32_t upper_bound) = 0;
};

// Seeded by the operating system through libsodium, which must have started
// (start_libsodium) before the first draw. Words are read from the system a
// pool at a time: a room takes some thirty draws, and one system call each
// was most of its cost. A drawn word is wiped from the pool as it is used.
class SystemRandom final : public RandomSource {
public:
  SystemRandom() = default;
  // A copy would hand out the same words twice.
  SystemRandom(const SystemRandom &) = delete;
  SystemRandom &operator=(const SystemRandom &) = delete;
  ~SystemRandom() override;
  Result<std::uint32_t> uniform(std::uint32_t upper_bound) override;

private:
  std::uint32_t next_word();
  std::array<std::uint32_t, 64> pool_{};
  std::size_t next_ = pool_.size();
};

inline constexpr const char *kRandomSourceFailure =
    "could not read the operating system's random source";

} // namespace murk

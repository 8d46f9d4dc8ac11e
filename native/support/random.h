#pragma once
// Uniform draws. Passed in everywhere so tests can script them; the program
// uses the libsodium-backed generator below.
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
// (start_libsodium) before the first draw.
class SystemRandom final : public RandomSource {
public:
  Result<std::uint32_t> uniform(std::uint32_t upper_bound) override;
};

inline constexpr const char *kRandomSourceFailure =
    "could not read the operating system's random source";

} // namespace murk

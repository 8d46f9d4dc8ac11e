#pragma once
// A RandomSource that hands out prepared values and remembers every bound it
// was asked for, so tests can check both the result and the calling order.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/random.h"

namespace murk::room::testing {

// std::nullopt in the script stands for an unreadable random source.
using Script = std::vector<std::optional<std::uint32_t>>;

class ScriptedRandom final : public RandomSource {
public:
  explicit ScriptedRandom(Script script) : script_(std::move(script)) {}

  Result<std::uint32_t> uniform(std::uint32_t upper_bound) override {
    bounds_.push_back(upper_bound);
    if (next_ == script_.size()) {
      ADD_FAILURE() << "more draws than scripted; bound " << upper_bound;
      return Failure{"script exhausted"};
    }
    const std::optional<std::uint32_t> value = script_[next_++];
    if (!value) {
      return Failure{kRandomSourceFailure};
    }
    return *value;
  }

  const std::vector<std::uint32_t> &bounds() const { return bounds_; }
  bool exhausted() const { return next_ == script_.size(); }

private:
  Script script_;
  std::size_t next_ = 0;
  std::vector<std::uint32_t> bounds_;
};

inline Script concat(Script first, const Script &second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

// Draws 0, 1, .. for each passphrase character: "ABCDEFGHJKLMNPQRSTUVWXYZ".
inline Script counting_passphrase_draws(std::uint32_t first = 0) {
  Script draws;
  for (std::uint32_t i = 0; i < 24; ++i) {
    draws.push_back(first + i);
  }
  return draws;
}

inline std::vector<std::uint32_t> slug_bounds() { return {8, 6, 8999}; }
inline std::vector<std::uint32_t> passphrase_bounds() { return std::vector<std::uint32_t>(24, 57); }

} // namespace murk::room::testing

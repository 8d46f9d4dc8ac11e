#include "tiers.h"

#include <array>

namespace murk::gate {
namespace {

constexpr std::array<TierCapacity, 4> kTiers{{
    {"basic", 4, 8},
    {"extra", 16, 35},
    {"circle", 32, 150},
    {"reserved", 50, 500},
}};

} // namespace

std::size_t handles_per_connection(const TierCapacity &tier) { return tier.cameras + 3; }

double signalling_burst(const TierCapacity &tier) {
  return 24 + 12 * static_cast<double>(tier.cameras);
}

TierCapacity tier_capacity(std::string_view tier) {
  for (const auto &known : kTiers) {
    if (known.name == tier) {
      return known;
    }
  }
  return kTiers.front();
}

std::string_view tier_in_query(std::string_view query) {
  while (!query.empty()) {
    const auto end = query.find('&');
    const auto pair = query.substr(0, end);
    if (pair.starts_with("tier=")) {
      return pair.substr(5);
    }
    if (end == std::string_view::npos) {
      break;
    }
    query.remove_prefix(end + 1);
  }
  return {};
}

} // namespace murk::gate

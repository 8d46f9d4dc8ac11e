#pragma once
// The launcher's tiers and what a room of each holds.
#include <cstddef>
#include <string_view>

namespace murk::gate {

struct TierCapacity {
  std::string_view name;
  std::size_t cameras; // publishers in the VideoRoom
  std::size_t viewers; // everyone in the room
};

// A tier the service does not offer (or none) is basic.
TierCapacity tier_capacity(std::string_view tier);

// The value of "tier" in a query string ("a=1&tier=extra"), empty if absent.
std::string_view tier_in_query(std::string_view query);

} // namespace murk::gate

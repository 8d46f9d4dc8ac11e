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

// What one participant's page needs of a full room of the tier: a handle for
// its camera, one for its screen, one for the chat, one for each other camera,
// and one spare while a feed is replaced.
std::size_t handles_per_connection(const TierCapacity &tier);

// The messages a page may send at once: joining a full room is about a dozen
// per other camera (attach, join, start, detach and the candidates).
double signalling_burst(const TierCapacity &tier);

// A tier the service does not offer (or none) is basic.
TierCapacity tier_capacity(std::string_view tier);

// The value of "tier" in a query string ("a=1&tier=extra"), empty if absent.
std::string_view tier_in_query(std::string_view query);

} // namespace murk::gate

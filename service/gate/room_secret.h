#pragma once
// Each room's Janus secret, which no participant knows: without it nobody
// can destroy, edit or moderate a room, not even over TextRoom's data
// channel. Derived from the admin key, so a restarted gate still holds it.
#include <string>
#include <string_view>

namespace murk::gate {

// 64 hex digits: HMAC-SHA-256(admin key, "murkhalls room secret " + room id).
std::string room_secret(std::string_view admin_key, std::string_view room_id);

} // namespace murk::gate

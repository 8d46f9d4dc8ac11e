#pragma once
// The shapes of the names a room address and a join carry. Checked before
// anything else looks at them, so the rest of the gate sees only these.
#include <cstddef>
#include <string_view>

namespace murk::gate {

inline constexpr std::size_t kBucketLength = 4;

// 3 to 48 of [a-z0-9_-], not starting or ending with "-".
bool is_slug(std::string_view text);
// The first 4 lower-case hex digits of a room id.
bool is_bucket(std::string_view text);
// 32 lower-case hex digits (16 bytes from the key).
bool is_room_id(std::string_view text);
// 16 bytes in base64url without padding: 22 characters.
bool is_pin(std::string_view text);

} // namespace murk::gate

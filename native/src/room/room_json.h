#pragma once
// The descriptor as the page receives it: compact JSON, members in order.
#include <string>

#include "room/encrypted_room.h"

namespace murk::room {

// Ill-formed UTF-8 (a base address passes bytes through) becomes U+FFFD
// instead of throwing.
std::string room_to_json(const EncryptedRoom &room);

} // namespace murk::room

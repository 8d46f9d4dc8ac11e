#include "room/room_json.h"

#include <nlohmann/json.hpp>

#include "support/json_text.h"

namespace murk::room {

std::string room_to_json(const EncryptedRoom &room) {
  nlohmann::ordered_json json;
  json["slug"] = room.slug;
  json["passphrase"] = room.passphrase;
  json["fingerprint"] = room.fingerprint;
  json["url"] = room.url;
  return json_text(json);
}

} // namespace murk::room

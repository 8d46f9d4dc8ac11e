#include "room_json.h"

#include <nlohmann/json.hpp>

namespace murk::room {

std::string room_to_json(const EncryptedRoom &room) {
  nlohmann::ordered_json json;
  json["slug"] = room.slug;
  json["passphrase"] = room.passphrase;
  json["fingerprint"] = room.fingerprint;
  json["url"] = room.url;
  return json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

} // namespace murk::room

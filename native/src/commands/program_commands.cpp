#include "program_commands.h"

#include "encrypted_room.h"
#include "room_json.h"

namespace murk::commands {

CreateRoomHandler room_creation(RandomSource &random) {
  return [&random](const CreateRoomRequest &request) -> Result<std::string> {
    std::optional<std::string_view> base_url;
    if (request.base_url) {
      base_url = *request.base_url;
    }
    auto room = room::create_encrypted_room(request.custom_slug, request.tier, base_url, random);
    if (!room) {
      return Failure{room.error()};
    }
    return room::room_to_json(*room);
  };
}

CommandTable program_command_table(ProgramDeps deps) {
  return {{kCreateEncryptedRoom, create_encrypted_room_wrapper(room_creation(deps.random))},
          {kOpenRoomWindow, open_room_window_wrapper(std::move(deps.open_room_window))}};
}

} // namespace murk::commands

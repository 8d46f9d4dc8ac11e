#include "program_commands.h"

#include <optional>
#include <string>

#include "commands/create_encrypted_room_command.h"
#include "commands/open_room_window_command.h"
#include "room/room_json.h"
#include "room_window/open_room_window.h"

namespace murk::app {
namespace {

Result<std::string> create_room(const commands::CreateRoomRequest &request, RandomSource &random) {
  std::optional<std::string_view> base;
  if (request.base_url) {
    base = *request.base_url;
  }
  Result<room::EncryptedRoom> created =
      room::create_encrypted_room(request.custom_slug, request.tier, base, random);
  if (!created) {
    return Failure{created.error()};
  }
  return room::room_to_json(*created);
}

} // namespace

commands::CommandTable program_command_table(RandomSource &random) {
  return {
      {commands::kCreateEncryptedRoom, commands::create_encrypted_room_wrapper(
                                           [&random](const commands::CreateRoomRequest &request) {
                                             return create_room(request, random);
                                           })},
      {commands::kOpenRoomWindow,
       commands::open_room_window_wrapper([&random](shell::Application &app, std::string url,
                                                    std::string title, shell::Answer answer) {
         room_window::open_room_window(app, url, std::move(title), std::move(answer), random);
       })},
  };
}

} // namespace murk::app

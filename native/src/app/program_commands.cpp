#include "app/program_commands.h"

#include "commands/create_encrypted_room_command.h"
#include "commands/open_room_window_command.h"

namespace murk::app {

commands::CommandTable program_command_table(RandomSource &random) {
  return {commands::create_encrypted_room_command(random),
          commands::open_room_window_command(random)};
}

} // namespace murk::app

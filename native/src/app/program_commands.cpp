#include "program_commands.h"

#include "commands/program_commands.h"
#include "room_window/open_room_window.h"

namespace murk::app {

commands::CommandTable program_command_table(RandomSource &random) {
  return commands::program_command_table(commands::ProgramDeps{
      random,
      [&random](shell::Application &app, std::string url, std::string title, shell::Answer answer) {
        room_window::open_room_window(app, url, std::move(title), std::move(answer), random);
      }});
}

} // namespace murk::app

#include "commands/router.h"

#include <algorithm>

namespace murk::commands {
namespace {

const Command *find_command(const CommandTable &table, std::string_view name) {
  const auto found = std::find_if(table.begin(), table.end(),
                                  [name](const Command &command) { return command.name == name; });
  return found == table.end() ? nullptr : &*found;
}

} // namespace

shell::Router make_router(CommandTable table) {
  return [table = std::move(table)](shell::Call &&call) {
    const Command *command = find_command(table, call.command);
    if (command == nullptr) {
      shell::Call discarded = std::move(call);
      return;
    }
    command->wrapper(std::move(call));
  };
}

} // namespace murk::commands

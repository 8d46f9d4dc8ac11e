#pragma once
// Dispatches a call to the table entry whose name matches byte for byte.
#include "commands/command_table.h"
#include "shell/core/call.h"

namespace murk::commands {

// For an unknown name the router drops the call unanswered; the dropped answer
// falls back to the shell's "Command {name} not found".
shell::Router make_router(CommandTable table);

} // namespace murk::commands

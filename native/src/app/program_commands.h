#pragma once
// The program's command table: every page command, each bound to its handler.
// Adding a command is one file pair in commands/ and one line here.
#include "commands/command_table.h"
#include "support/random.h"

namespace murk::app {

// `random` must outlive the table; it serves every draw of every command.
commands::CommandTable program_command_table(RandomSource &random);

} // namespace murk::app

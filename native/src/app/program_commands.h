#pragma once
// The program's command table: both page commands wired to their handlers.
#include "commands/command_table.h"
#include "random.h"

namespace murk::app {

// `random` must outlive the table; it serves every draw of both commands.
commands::CommandTable program_command_table(RandomSource &random);

} // namespace murk::app

#pragma once
// The program's command table: create_encrypted_room backed by room creation,
// open_room_window backed by the room-window handler the caller supplies.
#include "command_table.h"
#include "create_encrypted_room_command.h"
#include "open_room_window_command.h"
#include "random.h"

namespace murk::commands {

struct ProgramDeps {
  RandomSource &random;
  OpenRoomWindowHandler open_room_window;
};

// Room creation with this random source, its room written as the answer JSON.
CreateRoomHandler room_creation(RandomSource &random);

// `deps.random` must outlive the table.
CommandTable program_command_table(ProgramDeps deps);

} // namespace murk::commands

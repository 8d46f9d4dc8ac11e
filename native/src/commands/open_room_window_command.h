#pragma once
// open_room_window: the wrapper reads url, then title, stops at the first
// failure, else hands the application handle, both texts and the answer to
// the handler, which answers once its window exists or has failed. The
// program's handler is the room window's.
#include <functional>
#include <string>
#include <string_view>

#include "commands/command_table.h"
#include "shell/core/call.h"
#include "support/random.h"

namespace murk::commands {

inline constexpr std::string_view kOpenRoomWindow = "open_room_window";

using OpenRoomWindowHandler =
    std::function<void(shell::Application &, std::string url, std::string title, shell::Answer)>;

Wrapper open_room_window_wrapper(OpenRoomWindowHandler handler);

// The table entry: the wrapper over room_window::open_room_window, whose label
// draws come from `random`, which must outlive it.
Command open_room_window_command(RandomSource &random);

} // namespace murk::commands

#pragma once
// The open_room_window wrapper: reads url, then title, stops at the first
// failure, else hands the application handle, both texts and the answer to
// the handler, which answers once its window exists or has failed.
#include <functional>
#include <string>
#include <string_view>

#include "call.h"
#include "command_table.h"

namespace murk::commands {

inline constexpr std::string_view kOpenRoomWindow = "open_room_window";

using OpenRoomWindowHandler =
    std::function<void(shell::Application &, std::string url, std::string title, shell::Answer)>;

Wrapper open_room_window_wrapper(OpenRoomWindowHandler handler);

} // namespace murk::commands

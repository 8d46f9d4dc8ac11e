#pragma once
// Checks a room address and opens it in a private window of its own.
#include <string>
#include <string_view>

#include "shell/core/call.h"
#include "shell/core/room_size.h"
#include "support/random.h"
#include "support/result.h"

namespace murk::room_window {

inline constexpr std::uint32_t kFirstLabelNumber = 10000, kLabelNumberEnd = 99999;

// Parse, scheme check, then the label draw: the window description, or the
// reply text when the address is refused.
Result<shell::WindowSpec> describe_room_window(std::string_view url, std::string title,
                                               RandomSource &random);

// Answers with null once the window exists, or with the failure text.
void open_room_window(shell::Application &app, std::string_view url, std::string title,
                      shell::Answer answer, RandomSource &random);

} // namespace murk::room_window

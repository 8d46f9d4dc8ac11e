#pragma once
// Running a task from the GLib main loop, for the engines that share it.
#include <functional>

namespace murk::shell {

// Runs `task` once from the default main context, ahead of drawing.
void run_from_loop(std::function<void()> task);

} // namespace murk::shell

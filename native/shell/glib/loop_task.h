#pragma once
// Tasks on the GLib main loop, for the engines that share it. Each task is
// owned by its source: freed after it runs, or when the source is removed
// before it could.
#include <glib.h>

#include <functional>
#include <vector>

namespace murk::shell {

// Runs `task` once from the default main context, ahead of drawing.
void run_from_loop(std::function<void()> task);

// Runs `task` once from the loop, at default priority; the source's id.
guint later(std::function<void()> task);

// Runs `task` once, `ms` milliseconds from now; the source's id.
guint after_ms(int ms, std::function<void()> task);

// On SIGTERM or SIGINT, `quit` runs on the loop (for example the engine's
// quit). The two sources' ids, for g_source_remove.
std::vector<guint> quit_on_termination_signals(std::function<void()> quit);

} // namespace murk::shell

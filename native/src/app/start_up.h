#pragma once
// The program's start-up order and exit statuses, whatever the platform:
// libsodium, the builder with the router over the command table, the shell
// configuration on a helper thread, then build and run on this thread. 0 after
// a normal end; 101 after a failed start, with one line on standard error.
#include <cstddef>
#include <functional>
#include <string>

#include "shell/core/config.h"
#include "support/result.h"

namespace murk::app {

inline constexpr int kFailedStart = 101;
inline constexpr std::size_t kConfigThreadStack = 8388608;

// What the platform's helper thread brought back: the configuration, or why
// there is none; `thread_failed` when the thread itself could not be made
// (its text is then the whole line).
struct ConfiguredOnThread {
  Result<shell::Config> config;
  bool thread_failed = false;
};

// Runs the program; `build_config_on_helper_thread` builds the configuration
// on a thread with a kConfigThreadStack stack and waits for it.
int run_program(const std::function<ConfiguredOnThread()> &build_config_on_helper_thread);

} // namespace murk::app

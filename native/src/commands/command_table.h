#pragma once
// The command table: the router's only data. Each entry pairs a command name
// with the wrapper that reads the call's arguments, runs the handler and
// answers the call.
#include <functional>
#include <string_view>
#include <vector>

#include "shell/core/call.h"

namespace murk::commands {

// A wrapper answers the call (or hands its answer on) before returning.
using Wrapper = std::function<void(shell::Call &&)>;

struct Command {
  std::string_view name;
  Wrapper wrapper;
};

using CommandTable = std::vector<Command>;

} // namespace murk::commands

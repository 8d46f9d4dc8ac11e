#pragma once
// The launcher's static shell configuration, built once at start-up.
#include "config.h"
#include "result.h"

namespace murk::config {

Result<shell::Config> build_shell_config();

} // namespace murk::config

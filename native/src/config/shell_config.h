#pragma once
// The launcher's static shell configuration, built once at start-up.
#include "shell/core/config.h"
#include "support/result.h"

namespace murk::config {

Result<shell::Config> build_shell_config();

} // namespace murk::config

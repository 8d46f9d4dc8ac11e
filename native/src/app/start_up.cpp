#include "app/start_up.h"

#include <cstdio>

#include "app/program_commands.h"
#include "commands/router.h"
#include "shell/shell.h"
#include "support/libsodium.h"

namespace murk::app {
namespace {

int fail_start(const std::string &line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr); // a GUI program's standard error is not line-buffered
  return kFailedStart;
}

} // namespace

int run_program(const std::function<ConfiguredOnThread()> &build_config_on_helper_thread) {
  // Before anything draws: the call key, room names and passphrases.
  if (!start_libsodium()) {
    return fail_start("error running Murkhalls desktop client: could not make a call key: the "
                      "operating system's random source is unavailable");
  }
  SystemRandom random;
  shell::Builder builder;
  builder.register_router(commands::make_router(program_command_table(random)));

  ConfiguredOnThread configured = build_config_on_helper_thread();
  if (!configured.config) {
    return fail_start(configured.thread_failed ? configured.config.error()
                                               : "building the shell configuration failed: " +
                                                     configured.config.error());
  }
  Status ran = std::move(builder).build_and_run(*configured.config);
  if (!ran) {
    return fail_start("error running Murkhalls desktop client: " + ran.error());
  }
  return 0;
}

} // namespace murk::app

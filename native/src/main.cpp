// Entry point: builder, router, configuration on an 8 MiB helper thread, then
// the event loop until the last window closes.
#include <pthread.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "app/program_commands.h"
#include "commands/router.h"
#include "config/shell_config.h"
#include "shell/shell.h"
#include "support/libsodium.h"

namespace {

constexpr int kFailedStart = 101;
constexpr std::size_t kConfigThreadStack = 8388608;

struct ConfigJob {
  std::optional<murk::Result<murk::shell::Config>> result;
};

void *build_config_on_thread(void *data) {
  static_cast<ConfigJob *>(data)->result.emplace(murk::config::build_shell_config());
  return nullptr;
}

// Builds the configuration on a thread of its own with an 8 MiB stack; the
// caller waits for it.
murk::Result<murk::shell::Config> build_config_on_helper_thread(bool &thread_failed) {
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  int error = pthread_attr_setstacksize(&attributes, kConfigThreadStack);
  ConfigJob job;
  pthread_t thread;
  if (error == 0) {
    error = pthread_create(&thread, &attributes, build_config_on_thread, &job);
  }
  pthread_attr_destroy(&attributes);
  if (error != 0) {
    thread_failed = true;
    return murk::Failure{std::string("unable to create thread with 8MiB stack: ") +
                         std::strerror(error)};
  }
  pthread_join(thread, nullptr);
  return std::move(*job.result);
}

int fail_start(const std::string &line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  return kFailedStart;
}

} // namespace

int main() {
  // Before anything draws: the call key, room names and passphrases.
  if (!murk::start_libsodium()) {
    return fail_start("error running Murkhalls desktop client: could not make a call key: the "
                      "operating system's random source is unavailable");
  }
  murk::SystemRandom random;
  murk::shell::Builder builder;
  builder.register_router(murk::commands::make_router(murk::app::program_command_table(random)));

  bool thread_failed = false;
  murk::Result<murk::shell::Config> config = build_config_on_helper_thread(thread_failed);
  if (!config) {
    return fail_start(thread_failed ? config.error()
                                    : "building the shell configuration failed: " + config.error());
  }
  murk::Status ran = std::move(builder).build_and_run(*config);
  if (!ran) {
    return fail_start("error running Murkhalls desktop client: " + ran.error());
  }
  return 0;
}

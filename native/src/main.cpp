// Entry point on Linux: the start-up order is the program's own
// (app/start_up.h); what is Linux's is the helper thread with an 8 MiB stack.
#include <pthread.h>

#include <cstring>
#include <optional>
#include <string>

#include "app/start_up.h"
#include "config/shell_config.h"

namespace {

struct ConfigJob {
  std::optional<murk::Result<murk::shell::Config>> result;
};

void *build_config_on_thread(void *data) {
  static_cast<ConfigJob *>(data)->result.emplace(murk::config::build_shell_config());
  return nullptr;
}

murk::app::ConfiguredOnThread build_config_on_helper_thread() {
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  int error = pthread_attr_setstacksize(&attributes, murk::app::kConfigThreadStack);
  ConfigJob job;
  pthread_t thread;
  if (error == 0) {
    error = pthread_create(&thread, &attributes, build_config_on_thread, &job);
  }
  pthread_attr_destroy(&attributes);
  if (error != 0) {
    return {murk::Failure{std::string("unable to create thread with 8MiB stack: ") +
                          std::strerror(error)},
            true};
  }
  pthread_join(thread, nullptr);
  return {std::move(*job.result), false};
}

} // namespace

int main() { return murk::app::run_program(build_config_on_helper_thread); }

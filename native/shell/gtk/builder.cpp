#include "shell.h"

#include <sodium.h>

#include "gtk_shell.h"

namespace murk::shell {

Builder::Builder() : call_key_(sodium_init() >= 0 ? make_call_key() : std::string()) {}

Builder &Builder::register_router(Router router) {
  router_ = std::move(router);
  return *this;
}

Status Builder::build_and_run(const Config &config) && {
  if (call_key_.empty()) {
    return Failure{
        "could not make a call key: the operating system's random source is unavailable"};
  }
  GtkShell shell(config, std::move(call_key_), std::move(router_));
  Status started = shell.start();
  if (!started) {
    return started;
  }
  shell.run();
  return ok_status();
}

} // namespace murk::shell

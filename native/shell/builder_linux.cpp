#include "shell.h"

#include <sodium.h>

#include "gtk_shell.h"
#include "sandbox_records.h"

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
  Status outcome = ok_status();
  {
    GtkShell shell(config, std::move(call_key_), std::move(router_));
    outcome = shell.start();
    if (outcome) {
      shell.run();
    }
  }
  stop_sandbox_bus_proxies();
  return outcome;
}

} // namespace murk::shell

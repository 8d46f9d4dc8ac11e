#include "shell.h"

#include <sodium.h>

#include <cstdio>

#include "chromium_engine.h"
#include "gtk_engine.h"
#include "sandbox_records.h"
#include "shell/core/shell_core.h"

namespace murk::shell {
namespace {

void log_line(const std::string &line) { std::fprintf(stderr, "%s\n", line.c_str()); }

chromium::Options room_browser_options() {
  chromium::Options options;
#ifdef MURKHALLS_TEST_ROOM_FLAGS
  options.extra_flags = {MURKHALLS_TEST_ROOM_FLAGS}; // a test build's flags only
#endif
  return options;
}

} // namespace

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
    // The launcher in GTK + WebKitGTK, each room in a private Chromium.
    GtkEngine launcher_engine;
    ChromiumEngine room_engine(room_browser_options());
    ShellCore shell(config, std::move(call_key_), std::move(router_), log_line, launcher_engine,
                    room_engine);
    outcome = shell.start();
    if (outcome) {
      shell.run();
    }
  }
  stop_sandbox_bus_proxies();
  return outcome;
}

} // namespace murk::shell

// The shell on Linux: the launcher window in GTK + WebKitGTK, which shows
// only our own page, and every room window in a private Debian Chromium of
// its own, which has WebRTC, frame transforms and security support.
#include "shell.h"

#include <cstdio>

#include "chromium_engine.h"
#include "gtk_engine.h"
#include "shell/core/shell_core.h"
#include "shell/core/unguessable_token.h"
#include "shell/glib/loop_task.h"

namespace murk::shell {
namespace {

void log_line(const std::string &line) { std::fprintf(stderr, "%s\n", line.c_str()); }

chromium::Options room_browser_options() {
  chromium::Options options;
#ifdef MURKHALLS_TEST_ROOM_FLAGS
  options.extra_flags = {MURKHALLS_TEST_ROOM_FLAGS}; // a test build's flags only
#endif
#ifdef MURKHALLS_TEST_ROOM_DEVTOOLS
  options.developer_tools = true; // a test build reading its pages over DevTools
#endif
  return options;
}

} // namespace

Builder::Builder() : call_key_(unguessable_token()) {}

Builder &Builder::register_router(Router router) {
  router_ = std::move(router);
  return *this;
}

Status Builder::build_and_run(const Config &config) && {
  Status outcome = ok_status();
  {
    GtkEngine launcher_engine;
    ChromiumEngine room_engine(room_browser_options());
    ShellCore shell(config, std::move(call_key_), std::move(router_), log_line, launcher_engine,
                    room_engine);
    outcome = shell.start();
    if (outcome) {
      // SIGTERM and SIGINT end the loop, so every room's browser and
      // directory goes as on a normal end.
      std::vector<guint> signals =
          quit_on_termination_signals([&launcher_engine] { launcher_engine.quit(); });
      shell.run();
      for (guint source : signals) {
        g_source_remove(source);
      }
    }
  }
  GtkEngine::stop_sandbox_bus_proxies();
  return outcome;
}

} // namespace murk::shell

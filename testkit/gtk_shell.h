#pragma once
// For the in-process tests and benchmarks: the core's rules over one GTK
// engine for every window, room windows included, each window and view
// reached by label. The program never uses it; it runs through Builder
// (native/shell/builder_linux.cpp), with room windows in Chromium.
#include "gtk_engine.h"
#include "shell/core/shell_core.h"

namespace murk::shell {

class GtkShell final : public Application {
public:
  GtkShell(const Config &config, std::string call_key, Router router,
           Dispatcher::LogLine log_line = nullptr); // default: standard error

  // Opens the display and creates the configured windows.
  Status start() { return core_.start(); }
  // Runs the event loop until the last window has closed.
  void run() { core_.run(); }

  void create_window(WindowSpec spec, Done done) override {
    core_.create_window(std::move(spec), std::move(done));
  }

  GtkWindow *window(const std::string &label) const;
  WebKitWebView *web_view(const std::string &label) const;
  std::vector<std::string> labels() const { return core_.labels(); }
  std::size_t open_windows() const { return core_.open_windows(); }
  const Dispatcher &dispatcher() const { return core_.dispatcher(); }

private:
  GtkEngine engine_; // outlives the core, which closes its windows first
  ShellCore core_;
};

} // namespace murk::shell

#include "gtk_shell.h"

#include <cstdio>

namespace murk::shell {
namespace {

void log_line(const std::string &line) { std::fprintf(stderr, "%s\n", line.c_str()); }

} // namespace

GtkShell::GtkShell(const Config &config, std::string call_key, Router router,
                   Dispatcher::LogLine log)
    : core_(config, std::move(call_key), std::move(router), log ? std::move(log) : log_line,
            engine_, engine_) {}

GtkWindow *GtkShell::window(const std::string &label) const {
  std::optional<ViewId> view = core_.view_of(label);
  return view ? engine_.window(*view) : nullptr;
}

WebKitWebView *GtkShell::web_view(const std::string &label) const {
  std::optional<ViewId> view = core_.view_of(label);
  return view ? engine_.web_view(*view) : nullptr;
}

} // namespace murk::shell

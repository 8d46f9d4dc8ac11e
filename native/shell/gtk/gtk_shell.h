#pragma once
// The GTK 3 + WebKitGTK backend of the shell. Tests drive it directly; the
// program reaches it only through Builder.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/call.h"
#include "core/config.h"
#include "core/dispatch.h"

namespace murk::shell {

class GtkShell final : public Application {
public:
  GtkShell(const Config &config, std::string call_key, Router router,
           Dispatcher::LogLine log_line = nullptr); // default: standard error
  ~GtkShell() override;
  GtkShell(const GtkShell &) = delete;
  GtkShell &operator=(const GtkShell &) = delete;

  // Opens the display and creates the configured windows.
  Status start();
  // Runs the event loop until the last window has closed.
  void run();

  void create_window(WindowSpec spec, Done done) override;

  // For tests and diagnostics.
  GtkWindow *window(const std::string &label) const;
  WebKitWebView *web_view(const std::string &label) const;
  std::vector<std::string> labels() const;
  std::size_t open_windows() const { return windows_.size(); }
  const Dispatcher &dispatcher() const { return dispatcher_; }

  struct ShellWindow; // one window and its web view

private:
  // `look.page` is ignored: `uri` says what the window shows.
  Result<ShellWindow *> open_window(const WindowConfig &look, const std::string &uri,
                                    bool local_content);
  void forget_window(ShellWindow *window);
  void load_default_icon();
  WebKitWebContext *context();

  const Config &config_;
  std::string call_key_;
  Dispatcher::LogLine log_;
  Dispatcher dispatcher_;
  WebKitWebContext *context_ = nullptr;
  std::map<std::string, std::unique_ptr<ShellWindow>, std::less<>> windows_;
  bool running_ = false;
};

// The origin ("scheme://host[:port]", or "null") of a web view's current URI.
std::string origin_of_uri(const char *uri);

} // namespace murk::shell

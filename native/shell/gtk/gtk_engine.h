#pragma once
// The GTK 3 + WebKitGTK engine: top-level windows each holding one web view,
// all in one private (ephemeral) web context whose page processes run in
// WebKit's sandbox. It carries out what the shell core decides; two rules
// are its own, as it shows only the program's pages: a page never opens a
// window (new_window_allowed is not asked), and every permission request is
// denied without a prompt.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <map>
#include <memory>

#include "shell/engine.h"

namespace murk::shell {

class GtkEngine final : public Engine {
public:
  GtkEngine();
  ~GtkEngine() override;
  GtkEngine(const GtkEngine &) = delete;
  GtkEngine &operator=(const GtkEngine &) = delete;

  void attach(EngineEvents &events) override { events_ = &events; }
  Status start(const Identity &identity) override;
  Status set_icon(std::span<const unsigned char> png) override;
  void open_view(ViewId view, const ViewSettings &settings,
                 std::function<void(Status)> opened) override;
  void load(ViewId view, const std::string &uri) override;
  void show_notice(ViewId view, const std::string &html) override;
  void close_view(ViewId view) override;
  void defer(std::function<void()> task) override;
  void run() override;
  void quit() override;

  EngineEvents &events();

  // At the program's very end, once every GtkEngine has gone: stops the
  // D-Bus proxies WebKit's sandbox keeps for the whole process and removes
  // their sockets. Nothing of WebKit may run after this.
  static void stop_sandbox_bus_proxies();

  // For tests and diagnostics.
  GtkWindow *window(ViewId view) const;
  WebKitWebView *web_view(ViewId view) const;

  struct View; // one window and its web view

private:
  WebKitWebContext *context();
  void forget(View *view);
  const View *showing(WebKitWebView *web_view) const; // null for a view not ours
  static void on_download_started(WebKitWebContext *, WebKitDownload *download, gpointer engine);

  EngineEvents *events_ = nullptr;
  WebKitWebContext *context_ = nullptr;
  std::map<ViewId, std::unique_ptr<View>> views_;
};

} // namespace murk::shell

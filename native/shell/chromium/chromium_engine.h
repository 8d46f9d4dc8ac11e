#pragma once
// Room windows as an engine of the shell: every view is a private Debian
// Chromium instance of its own (RoomBrowsers). Chromium keeps its own rules
// for what a room page may do; this engine never serves local pages, runs no
// scripts of ours in a page and gets no messages from one.
#include <memory>

#include "room_browsers.h"
#include "shell/engine.h"

namespace murk::shell {

class ChromiumEngine final : public Engine {
public:
  explicit ChromiumEngine(chromium::Options options = {});
  ~ChromiumEngine() override;

  void attach(EngineEvents &events) override { events_ = &events; }
  Status start(const Identity &) override { return ok_status(); }
  Status set_icon(std::span<const unsigned char>) override { return ok_status(); }
  void open_view(ViewId view, const ViewSettings &settings,
                 std::function<void(Status)> opened) override;
  void load(ViewId, const std::string &) override {} // a room is opened once
  void show_notice(ViewId, const std::string &) override {}
  void close_view(ViewId view) override;
  void defer(std::function<void()> task) override;
  void run() override;
  void quit() override;

  // For tests and diagnostics.
  const chromium::RoomBrowsers &browsers() const { return *browsers_; }

private:
  EngineEvents *events_ = nullptr;
  std::unique_ptr<chromium::RoomBrowsers> browsers_;
  GMainLoop *loop_ = nullptr;
};

} // namespace murk::shell

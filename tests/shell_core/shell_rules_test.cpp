// The shell's rules without a display: the core over a fake engine that
// records what it was asked to do.
#include <gtest/gtest.h>

#include <deque>

#include "shell/core/bridge_script.h"
#include "shell/core/room_rules.h"
#include "shell/core/shell_core.h"

namespace murk::shell {
namespace {

class FakeEngine final : public Engine {
public:
  struct View {
    ViewSettings settings;
    std::vector<std::string> scripts, loads, notices;
  };

  void attach(EngineEvents &events) override { events_ = &events; }
  Status start(const Identity &) override { return start_result; }
  Status set_icon(std::span<const unsigned char>) override { return icon_result; }
  void open_view(ViewId id, const ViewSettings &settings,
                 std::function<void(Status)> opened) override {
    if (!open_result) {
      opened(open_result);
      return;
    }
    views[id].settings = settings;
    views[id].scripts = settings.document_start_scripts;
    views[id].loads.push_back(settings.window.url);
    opened(ok_status());
  }
  void load(ViewId id, const std::string &uri) override { views[id].loads.push_back(uri); }
  void show_notice(ViewId id, const std::string &html) override {
    views[id].notices.push_back(html);
  }
  void close_view(ViewId id) override {
    views.erase(id);
    events_->view_closed(id);
  }
  void defer(std::function<void()> task) override { deferred.push_back(std::move(task)); }
  void run() override {
    ++runs;
    while (!deferred.empty()) { // the loop: deferred work, then the user closes windows
      run_deferred();
    }
    for (ViewId id : close_while_running) {
      close_view(id);
    }
  }
  void quit() override { ++quits; }

  void run_deferred() {
    auto task = std::move(deferred.front());
    deferred.pop_front();
    task();
  }
  ViewId id_of(const std::string &label) const {
    for (const auto &[id, view] : views) {
      if (view.settings.window.label == label) {
        return id;
      }
    }
    return 0;
  }
  EngineEvents &events() { return *events_; }

  Status start_result = ok_status(), icon_result = ok_status(), open_result = ok_status();
  std::map<ViewId, View> views;
  std::deque<std::function<void()>> deferred;
  std::vector<ViewId> close_while_running;
  int runs = 0, quits = 0;

private:
  EngineEvents *events_ = nullptr;
};

const unsigned char kIcon[] = {1, 2, 3};

Config launcher_config() {
  Config config;
  config.identity = {"com.quorvane.murkhalls"};
  WindowConfig main;
  main.label = "main";
  main.page = "/index.html";
  main.title = "Launcher";
  main.width = 1280;
  main.height = 840;
  main.min_width = 960;
  main.min_height = 640;
  main.background = Rgba{5, 5, 7, 255};
  main.hardware_acceleration = false;
  config.windows.push_back(main);
  config.grant.windows.push_back(*LabelPattern::compile("main"));
  config.pages.add("/index.html", brotli_compress("<p>launcher</p>"));
  config.icon_png = kIcon;
  config.bridge_script = global_bridge_script();
  return config;
}

class ShellRulesTest : public ::testing::Test {
protected:
  ShellRulesTest()
      : config_(launcher_config()), core_(
                                        config_, "the-key",
                                        [this](Call &&call) {
                                          routed_.push_back(call.command + " from " + call.origin);
                                          call.answer.succeed("\"routed\"");
                                        },
                                        [this](const std::string &line) { log_.push_back(line); },
                                        engine_, engine_, [this] { return now_; }) {}

  ViewId launcher() const { return engine_.id_of("main"); }

  // Opens a room window through the deferred path; the error, if any.
  std::optional<std::string> open_room(const std::string &label, bool private_mode = true) {
    std::vector<std::optional<std::string>> outcomes;
    core_.create_window({label, "https://rooms.example/murkhalls/x#key=k", "Room", 1360, 860, 900,
                         620, private_mode},
                        [&](Status opened) {
                          outcomes.push_back(opened ? std::nullopt
                                                    : std::optional<std::string>(opened.error()));
                        });
    EXPECT_TRUE(outcomes.empty()); // not inside the caller's handling
    engine_.run_deferred();
    EXPECT_EQ(outcomes.size(), 1u);
    return outcomes.empty() ? std::optional<std::string>("no answer") : outcomes.front();
  }

  // The envelope the page would get, or "none".
  std::string post(ViewId view, const std::string &page_uri, const std::string &text) {
    std::string envelope = "none";
    engine_.events().message(view, page_uri, text, [&](std::string reply) { envelope = reply; });
    return envelope;
  }

  Config config_;
  FakeEngine engine_;
  std::vector<std::string> routed_, log_;
  std::chrono::steady_clock::time_point now_{};
  ShellCore core_;
};

TEST_F(ShellRulesTest, StartOpensTheLauncherWithItsLookAndTheBridge) {
  ASSERT_TRUE(core_.start());
  ASSERT_EQ(engine_.views.size(), 1u);
  const FakeEngine::View &view = engine_.views.at(launcher());
  EXPECT_EQ(view.settings.window.title, "Launcher");
  EXPECT_EQ(view.settings.window.width, 1280);
  EXPECT_EQ(view.settings.window.min_height, 640);
  EXPECT_EQ(view.settings.background->blue, 7);
  EXPECT_FALSE(view.settings.hardware_acceleration);
  ASSERT_EQ(view.scripts.size(), 1u);
  EXPECT_NE(view.scripts[0].find("'the-key'"), std::string::npos);
  EXPECT_EQ(view.loads, std::vector<std::string>{"murkhalls://localhost/index.html"});
  EXPECT_TRUE(log_.empty());
}

TEST_F(ShellRulesTest, StartFailuresAndIconWarnings) {
  engine_.start_result = Failure{"no display"};
  EXPECT_EQ(core_.start().error(), "no display");
  EXPECT_TRUE(engine_.views.empty());

  engine_.start_result = ok_status();
  engine_.icon_result = Failure{"not a PNG"};
  ASSERT_TRUE(core_.start());
  EXPECT_EQ(log_, std::vector<std::string>{"murkhalls: warning: the window icon could not be "
                                           "loaded (not a PNG); windows open without one"});
}

TEST_F(ShellRulesTest, RoomWindowsAreMadeFromTheLoopAnsweredOnceWithoutTheBridge) {
  ASSERT_TRUE(core_.start());
  EXPECT_EQ(open_room("murkhall-10001"), std::nullopt);
  const FakeEngine::View &room = engine_.views.at(engine_.id_of("murkhall-10001"));
  EXPECT_TRUE(room.scripts.empty());
  EXPECT_EQ(room.settings.window.title, "Room");
  EXPECT_EQ(room.loads, std::vector<std::string>{"https://rooms.example/murkhalls/x#key=k"});

  EXPECT_EQ(open_room("murkhall-10001"), "a window labelled \"murkhall-10001\" is already open");
  EXPECT_EQ(open_room("murkhall-10002", false), "this shell opens private web views only");
  engine_.open_result = Failure{"the engine said no"};
  EXPECT_EQ(open_room("murkhall-10003"), "the engine said no");
  EXPECT_EQ(core_.labels(), (std::vector<std::string>{"main", "murkhall-10001"}));
}

TEST_F(ShellRulesTest, WhereEachViewMayGo) {
  ASSERT_TRUE(core_.start());
  ASSERT_EQ(open_room("murkhall-10001"), std::nullopt);
  ViewId room = engine_.id_of("murkhall-10001");
  struct Case {
    const char *target;
    bool launcher, room;
  };
  for (const Case &c : {
           Case{"murkhalls://localhost/index.html", true, false},
           Case{"murkhalls://localhost/other?x#y", true, false},
           Case{"murkhalls://localhost:1/", false, false},
           Case{"murkhalls://elsewhere/", false, false},
           Case{"https://rooms.example/murkhalls/x", false, true},
           Case{"http://127.0.0.1:8443/", false, true},
           Case{"javascript:window.pwned=1", false, true},
           Case{"about:blank", false, true},
           Case{"data:text/html,x", false, true},
           Case{"blob:https://rooms.example/1", false, true},
           Case{"file:///etc/hostname", false, false},
           Case{"FILE:///etc/hostname", false, false},
           Case{"", false, false},
       }) {
    EXPECT_EQ(engine_.events().navigation_allowed(launcher(), c.target), c.launcher) << c.target;
    EXPECT_EQ(engine_.events().navigation_allowed(room, c.target), c.room) << c.target;
  }
  for (ViewId view : {launcher(), room}) {
    EXPECT_FALSE(engine_.events().new_window_allowed(view));
    EXPECT_FALSE(engine_.events().download_allowed(view));
    EXPECT_FALSE(engine_.events().drop_allowed(view));
    EXPECT_FALSE(engine_.events().full_screen_allowed(view));
  }
}

TEST_F(ShellRulesTest, RoomWindowsCarryTheRoomRules) {
  ASSERT_TRUE(core_.start());
  ASSERT_EQ(open_room("murkhall-10001"), std::nullopt);
  const ViewSettings &room = engine_.views.at(engine_.id_of("murkhall-10001")).settings;
  ASSERT_TRUE(room.room);
  EXPECT_EQ(room.room->origin, "https://rooms.example");
  EXPECT_FALSE(room.room->new_windows || room.room->downloads || room.room->external_programs ||
               room.room->file_pickers || room.room->printing || room.room->developer_tools ||
               room.room->history);
  EXPECT_TRUE(room.room->capture_prompts_name_origin && room.room->full_screen &&
              room.room->clipboard_write_on_gesture && room.room->reload);
  EXPECT_FALSE(engine_.views.at(launcher()).settings.room);
}

TEST(RoomRules, TheOriginIsTheAddresssOwn) {
  for (auto [address, origin] : {
           std::pair{"https://rooms.example:8443/murkhalls/x?tier=basic#key=k",
                     "https://rooms.example:8443"},
           std::pair{"http://127.0.0.1:9/a", "http://127.0.0.1:9"},
           std::pair{"https://user:pw@Rooms.Example/x", "https://rooms.example"},
           std::pair{"data:text/html,x", "null"},
           std::pair{"not an address", "null"},
       }) {
    EXPECT_EQ(room_rules(address).origin, origin) << address;
  }
}

TEST_F(ShellRulesTest, OnlyTheLauncherGetsLocalPages) {
  ASSERT_TRUE(core_.start());
  ASSERT_EQ(open_room("murkhall-10001"), std::nullopt);
  EngineEvents &events = engine_.events();
  auto page = events.local_page(launcher(), "murkhalls://localhost/index.html");
  ASSERT_TRUE(page);
  EXPECT_EQ(std::string(page->body.begin(), page->body.end()), "<p>launcher</p>");
  const std::string refused = "the local origin is not available to this page";
  EXPECT_EQ(events.local_page(engine_.id_of("murkhall-10001"), "murkhalls://localhost/index.html")
                .error(),
            refused);
  EXPECT_EQ(events.local_page(launcher(), "murkhalls://elsewhere/index.html").error(), refused);
  EXPECT_EQ(events.local_page(999, "murkhalls://localhost/index.html").error(), refused);
}

TEST_F(ShellRulesTest, CallsGoByTheOriginOfThePageThatMadeThem) {
  ASSERT_TRUE(core_.start());
  ASSERT_EQ(open_room("murkhall-10001"), std::nullopt);
  const std::string call = "the-key\nj\"create\"{}";
  EXPECT_EQ(post(launcher(), "murkhalls://localhost/index.html", call), "1\"routed\"");
  EXPECT_EQ(routed_, std::vector<std::string>{"create from murkhalls://localhost"});
  EXPECT_EQ(post(999, "murkhalls://localhost/index.html", call), "none"); // no such view
  EXPECT_EQ(post(engine_.id_of("murkhall-10001"), "https://rooms.example/x", call),
            "0\"Command create not allowed by ACL\"");
  // A launcher view whose page is somewhere else is no longer the launcher.
  EXPECT_EQ(post(launcher(), "https://rooms.example/", call),
            "0\"Command create not allowed by ACL\"");
  EXPECT_EQ(post(launcher(), "murkhalls://localhost/", "forged\nj\"create\"{}"), "none");
  EXPECT_EQ(routed_.size(), 1u);
  EXPECT_EQ(log_.size(), 1u);
  // Back on its own page, it is the launcher again.
  EXPECT_EQ(post(launcher(), "murkhalls://localhost/index.html", call), "1\"routed\"");
  EXPECT_EQ(post(launcher(), "", call), "0\"Command create not allowed by ACL\"");
}

TEST_F(ShellRulesTest, AStoppedPageIsReloadedOrReplacedByANotice) {
  ASSERT_TRUE(core_.start());
  ASSERT_EQ(open_room("murkhall-10001"), std::nullopt);
  ViewId room = engine_.id_of("murkhall-10001");
  engine_.events().content_ended(room, ContentEnd::crashed);
  ASSERT_EQ(engine_.views.at(room).notices.size(), 1u);
  EXPECT_NE(engine_.views.at(room).notices[0].find("This room has ended"), std::string::npos);
  EXPECT_EQ(log_.back(), "murkhalls: the room page in window \"murkhall-10001\" stopped (it "
                         "crashed)");

  for (int reload = 1; reload <= 3; ++reload) {
    engine_.events().content_ended(launcher(), ContentEnd::out_of_memory);
    EXPECT_EQ(engine_.views.at(launcher()).loads.size(), 1u + reload);
  }
  EXPECT_EQ(log_.back(), "murkhalls: the launcher page stopped (it ran out of memory); "
                         "reloading it");
  engine_.events().content_ended(launcher(), ContentEnd::stopped);
  EXPECT_EQ(engine_.views.at(launcher()).loads.size(), 4u);
  ASSERT_EQ(engine_.views.at(launcher()).notices.size(), 1u);
  EXPECT_NE(engine_.views.at(launcher()).notices[0].find("The launcher stopped"),
            std::string::npos);
  EXPECT_EQ(log_.back(), "murkhalls: the launcher page stopped (it was stopped); it stopped too "
                         "often and is not reloaded");
}

// Three reloads in any one minute: a stop is counted for exactly 60 s.
TEST_F(ShellRulesTest, TheLauncherReloadsAtMostThreeTimesInAnyMinute) {
  ASSERT_TRUE(core_.start());
  using std::chrono::seconds;
  const auto start = now_;
  struct Stop {
    seconds at;
    bool reloaded;
  };
  const Stop stops[] = {{seconds(0), true},   {seconds(20), true},  {seconds(40), true},
                        {seconds(59), false}, {seconds(60), false}, {seconds(61), true},
                        {seconds(62), false}, {seconds(81), true},  {seconds(200), true}};
  std::size_t loads = engine_.views.at(launcher()).loads.size();
  for (const Stop &stop : stops) {
    now_ = start + stop.at;
    engine_.events().content_ended(launcher(), ContentEnd::crashed);
    loads += stop.reloaded ? 1 : 0;
    EXPECT_EQ(engine_.views.at(launcher()).loads.size(), loads) << "stop at " << stop.at.count();
  }
}

TEST_F(ShellRulesTest, TheLoopEndsWithTheLastWindowWhicheverItIs) {
  ASSERT_TRUE(core_.start());
  ASSERT_EQ(open_room("murkhall-10001"), std::nullopt);
  engine_.close_while_running = {launcher()};
  core_.run();
  EXPECT_EQ(engine_.quits, 0); // a room is still open
  EXPECT_EQ(core_.labels(), std::vector<std::string>{"murkhall-10001"});
  engine_.close_while_running = {engine_.id_of("murkhall-10001")};
  core_.run();
  EXPECT_EQ(engine_.quits, 1);
  EXPECT_EQ(core_.open_windows(), 0u);
  core_.run(); // nothing open: no loop at all
  EXPECT_EQ(engine_.runs, 2);
}

} // namespace
} // namespace murk::shell

// The real GTK + WebKitGTK shell under Xvfb: launcher window, local origin,
// bridge, call key, access check and the end of the loop.
#include <gtest/gtest.h>

#include "harness.h"

namespace murk::testing {
namespace {

const char *kLauncherPage =
    "<!doctype html><html><head><meta charset='utf-8'><title>Launcher test page</title></head>"
    "<body><p id='marker'>local page</p>"
    "<script>document.body.dataset.inline = 'ran';"
    "if (window.parent !== window) { window.parent.postMessage('local-page-in-frame', '*'); }"
    "</script></body></html>";

struct RoutedCall {
  std::string command, label, origin;
};

class ShellTest : public ::testing::Test {
protected:
  void SetUp() override {
    config_ = test_config(kLauncherPage);
    shell_ = std::make_unique<shell::GtkShell>(
        config_, "test-call-key",
        [this](shell::Call &&call) {
          routed_.push_back({call.command, call.window_label, call.origin});
          if (call.command != "echo") {
            return; // unanswered: the shell's fallback answers
          }
          const auto *json = std::get_if<shell::Json>(&call.body);
          call.answer.succeed(
              json ? json->dump()
                   : "\"bytes:" + std::to_string(std::get<shell::Bytes>(call.body).size()) + "\"");
        },
        [this](const std::string &line) { log_.push_back(line); });
    ASSERT_TRUE(shell_->start());
    ASSERT_TRUE(wait_for_load(launcher()));
  }

  // Before log_ goes: the shell writes its last count of dropped calls as it ends.
  void TearDown() override { shell_.reset(); }

  WebKitWebView *launcher() { return shell_->web_view("main"); }

  // Opens a room-style window on a loopback page and waits for it.
  WebKitWebView *open_remote(const std::string &label, const std::string &url) {
    std::optional<Status> outcome;
    shell::WindowSpec spec{label, url, "remote", 800, 600, 400, 300, true};
    shell_->create_window(spec, [&](Status opened) { outcome = std::move(opened); });
    EXPECT_TRUE(pump_until([&] { return outcome.has_value(); }));
    EXPECT_TRUE(outcome && outcome->ok()) << (outcome ? outcome->error() : "no answer");
    WebKitWebView *view = shell_->web_view(label);
    EXPECT_NE(view, nullptr);
    EXPECT_TRUE(view && wait_for_load(view));
    return view;
  }

  shell::Config config_;
  std::unique_ptr<shell::GtkShell> shell_;
  std::vector<RoutedCall> routed_;
  std::vector<std::string> log_;
  LoopbackServer server_;
};

TEST_F(ShellTest, LauncherWindowHasItsCaptionSizeMinimumAndBackground) {
  GtkWindow *window = shell_->window("main");
  EXPECT_STREQ(gtk_window_get_title(window), "Murkhalls \u2014 Encrypted Multi-Cam Client");
  GtkWidget *view = GTK_WIDGET(launcher());
  ASSERT_TRUE(pump_until([&] { return gtk_widget_get_allocated_width(view) == 1280; }));
  EXPECT_EQ(gtk_widget_get_allocated_height(view), 840);
  EXPECT_EQ(*run_in_page(launcher(), "return [innerWidth, innerHeight];"), "[1280,840]");

  gtk_window_resize(window, 300, 200);
  pump_for(0.5);
  EXPECT_EQ(gtk_widget_get_allocated_width(view), 960);
  EXPECT_EQ(gtk_widget_get_allocated_height(view), 640);
  gtk_window_resize(window, 3000, 2000); // no maximum
  ASSERT_TRUE(pump_until([&] { return gtk_widget_get_allocated_width(view) == 3000; }, 5));

  GdkRGBA colour;
  webkit_web_view_get_background_color(launcher(), &colour);
  EXPECT_EQ(std::lround(colour.red * 255), 5);
  EXPECT_EQ(std::lround(colour.green * 255), 5);
  EXPECT_EQ(std::lround(colour.blue * 255), 7);
  EXPECT_EQ(colour.alpha, 1.0);
  EXPECT_TRUE(webkit_web_view_is_ephemeral(launcher()));
  // The static launcher page is drawn without GL compositing.
  EXPECT_EQ(
      webkit_settings_get_hardware_acceleration_policy(webkit_web_view_get_settings(launcher())),
      WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}

TEST_F(ShellTest, LocalOriginServesTheStoredPageForAnyPathUnchanged) {
  EXPECT_STREQ(webkit_web_view_get_uri(launcher()), "murkhalls://localhost/index.html");
  // The inline script ran: no content security policy was added.
  EXPECT_EQ(*run_in_page(launcher(), "return [document.title, document.body.dataset.inline,"
                                     " document.querySelectorAll('[nonce]').length];"),
            "[\"Launcher test page\",\"ran\",0]");
  for (const char *path : {"/", "/favicon.ico", "/no/such/page"}) {
    std::string uri = std::string("murkhalls://localhost") + path;
    webkit_web_view_load_uri(launcher(), uri.c_str());
    ASSERT_TRUE(wait_for_load(launcher()));
    EXPECT_EQ(*run_in_page(launcher(), "return document.getElementById('marker')?.textContent;"),
              "\"local page\"")
        << path;
  }
}

TEST_F(ShellTest, LauncherCallsAreAnsweredWithValuesOrFailureStrings) {
  EXPECT_EQ(invoke_from_page(launcher(), "'echo'", "{a: 'x/\\u00e9', n: 5}"),
            "{\"ok\":true,\"value\":{\"a\":\"x/\u00e9\",\"n\":5}}");
  EXPECT_EQ(invoke_from_page(launcher(), "'echo'", "new Uint8Array([1,2,3]).buffer"),
            "{\"ok\":true,\"value\":\"bytes:3\"}");
  EXPECT_EQ(invoke_from_page(launcher(), "'echo'", "new Uint16Array(4)"),
            "{\"ok\":true,\"value\":\"bytes:8\"}");
  EXPECT_EQ(invoke_from_page(launcher(), "'Echo'", "{}"),
            "{\"ok\":false,\"error\":\"Command Echo not found\"}");
  EXPECT_EQ(invoke_from_page(launcher(), "'shell|app_name'", "{}"),
            "{\"ok\":true,\"value\":\"Murkhalls\"}");
  EXPECT_EQ(invoke_from_page(launcher(), "'shell|window_label'", "{}"),
            "{\"ok\":true,\"value\":\"main\"}");
  // The rejection value is the failure string itself.
  EXPECT_EQ(*run_in_page(launcher(), "try { await window.__MURKHALLS__.core.invoke('nope', {}); }"
                                     " catch (e) { return typeof e; }"),
            "\"string\"");
  ASSERT_FALSE(routed_.empty());
  EXPECT_EQ(routed_.front().origin, "murkhalls://localhost");
  EXPECT_EQ(routed_.front().label, "main");
}

// The bridge keeps what it uses from before page scripts ran: a page that
// replaces the built-ins sees none of a call's plumbing, key included. The
// page awaits before it replaces them, since its own await would use them.
TEST_F(ShellTest, ReplacedBuiltinsSeeNothingOfACall) {
  Result<std::string> outcome = run_in_page(launcher(), R"JS(
    let finish;
    const finished = new Promise(resolve => { finish = resolve; });
    setTimeout(() => {
      const seen = [], real = {stringify: JSON.stringify, parse: JSON.parse,
                                then: Promise.prototype.then};
      const spy = (name, original) => function (...args) {
        seen.push(name + ':' + String(args[0]));
        return original.apply(this, args);
      };
      JSON.stringify = spy('stringify', real.stringify);
      JSON.parse = spy('parse', real.parse);
      Promise.prototype.then = spy('then', real.then);
      const handler = window.webkit.messageHandlers.murkhalls;
      handler.postMessage = spy('post', handler.postMessage.bind(handler));
      const result = {};
      const settled = () => {
        if (!('a' in result && 'refusal' in result)) { return; }
        Object.assign(JSON, {stringify: real.stringify, parse: real.parse});
        Promise.prototype.then = real.then;
        delete handler.postMessage;
        finish({a: result.a, refusal: result.refusal, seen: seen.join(' | ')});
      };
      const invoke = window.__MURKHALLS__.core.invoke;
      real.then.call(invoke('echo', {a: 1}), value => { result.a = value.a; settled(); });
      real.then.call(invoke('echo', {n: 1n}), null,
                     error => { result.refusal = typeof error; settled(); });
    }, 0);
    return await finished;
  )JS");
  ASSERT_TRUE(outcome.ok()) << outcome.error();
  EXPECT_EQ(*outcome, "{\"a\":1,\"refusal\":\"string\",\"seen\":\"\"}");
}

TEST_F(ShellTest, RemotePageInRoomWindowIsRefusedEveryCommandAndBuiltin) {
  server_.add_page("/room", "<!doctype html><title>room</title><p>remote</p>");
  WebKitWebView *room = open_remote("murkhall-12345", server_.origin() + "/room");
  routed_.clear();
  // No bridge object in a room page; posted by hand, even with the key, every
  // call is refused by its origin.
  EXPECT_FALSE(has_bridge(room));
  EXPECT_TRUE(has_bridge(launcher()));
  for (const char *command : {"echo", "create_encrypted_room", "open_room_window", "shell|app_name",
                              "shell|window_label", "anything"}) {
    EXPECT_EQ(post_by_hand(room, "test-call-key", std::string("'") + command + "'",
                           "{url: 'https://x.example/', title: 't'}"),
              std::string("{\"ok\":false,\"error\":\"Command ") + command +
                  " not allowed by ACL\"}");
  }
  EXPECT_TRUE(routed_.empty());
  EXPECT_TRUE(webkit_web_view_is_ephemeral(room));
}

TEST_F(ShellTest, RoomWindowCannotShowTheLocalOrigin) {
  std::optional<Status> outcome;
  shell_->create_window({"murkhall", "murkhalls://localhost/", "t", 800, 600, 400, 300, true},
                        [&](Status opened) { outcome = std::move(opened); });
  ASSERT_TRUE(pump_until([&] { return outcome.has_value(); }));
  ASSERT_TRUE(outcome->ok()) << outcome->error();
  WebKitWebView *view = shell_->web_view("murkhall");
  ASSERT_TRUE(wait_for_load(view));
  EXPECT_NE(*run_in_page(view, "return document.getElementById('marker')?.textContent ?? null;"),
            "\"local page\"");
}

TEST_F(ShellTest, CallsWithoutTheCallKeyAreDroppedWithTheFirstLoggedThenCounted) {
  routed_.clear();
  // A forged key in the bridge's own format, and a message of another shape.
  std::string result = *run_in_page(
      launcher(), "const post = m => window.webkit.messageHandlers.murkhalls.postMessage(m);"
                  "const replies = [await post('forged\\nj\"echo\"{}'),"
                  " await post({key: 'test-call-key', cmd: 'echo'})];"
                  "return replies.map(r => r === undefined ? 'no reply' : r);");
  EXPECT_EQ(result, "[\"no reply\",\"no reply\"]");
  EXPECT_TRUE(routed_.empty());
  ASSERT_EQ(log_.size(), 1u);
  EXPECT_NE(log_[0].find("dropped a command call without this process's call key"),
            std::string::npos);
  shell_.reset();
  EXPECT_EQ(log_.back(), "murkhalls: dropped 1 more command calls without this process's call key");
}

TEST_F(ShellTest, RemotePageCannotNavigateToOrFrameTheLocalOrigin) {
  server_.add_page("/frame", "<!doctype html><title>frame</title><script>"
                             "window.seen = [];"
                             "addEventListener('message', e => seen.push(String(e.data)));"
                             "</script><iframe id='f' src='murkhalls://localhost/'></iframe>");
  WebKitWebView *room = open_remote("murkhall-22222", server_.origin() + "/frame");
  pump_for(1.0);
  EXPECT_EQ(*run_in_page(room, "return window.seen;"), "[]");

  server_.add_page("/jump", "<!doctype html><title>jump</title>");
  WebKitWebView *jumper = open_remote("murkhall-33333", server_.origin() + "/jump");
  ASSERT_TRUE(run_in_page(jumper, "location.href = 'murkhalls://localhost/index.html'; return 1;"));
  pump_for(1.0);
  EXPECT_EQ(std::string(webkit_web_view_get_uri(jumper)), server_.origin() + "/jump");
}

TEST_F(ShellTest, LabelAlreadyOpenIsRefusedWithItsName) {
  std::optional<Status> outcome;
  shell_->create_window({"main", server_.origin() + "/", "t", 800, 600, 400, 300, true},
                        [&](Status opened) { outcome = std::move(opened); });
  ASSERT_TRUE(pump_until([&] { return outcome.has_value(); }));
  ASSERT_FALSE(outcome->ok());
  EXPECT_NE(outcome->error().find("\"main\""), std::string::npos) << outcome->error();
  EXPECT_EQ(shell_->open_windows(), 1u);
}

TEST_F(ShellTest, LoopRunsWhileAnyWindowIsOpenAndEndsWithTheLast) {
  server_.add_page("/room", "<!doctype html><title>room</title>");
  open_remote("murkhall-44444", server_.origin() + "/room");
  struct Steps {
    shell::GtkShell *shell;
    std::size_t open_after_launcher_closed = 0;
  } steps{shell_.get()};
  g_timeout_add(
      200,
      +[](gpointer data) -> gboolean {
        auto *s = static_cast<Steps *>(data);
        gtk_widget_destroy(GTK_WIDGET(s->shell->window("main")));
        return G_SOURCE_REMOVE;
      },
      &steps);
  g_timeout_add(
      600,
      +[](gpointer data) -> gboolean {
        auto *s = static_cast<Steps *>(data);
        s->open_after_launcher_closed = s->shell->open_windows();
        gtk_widget_destroy(GTK_WIDGET(s->shell->window("murkhall-44444")));
        return G_SOURCE_REMOVE;
      },
      &steps);
  shell_->run(); // returns only once both windows are gone
  EXPECT_EQ(steps.open_after_launcher_closed, 1u);
  EXPECT_EQ(shell_->open_windows(), 0u);
}

// Without a usable icon the shell warns and the windows open all the same.
TEST(ShellIcon, UnreadableIconIsAWarningNotAFailure) {
  const unsigned char not_png[] = {'n', 'o', 't', ' ', 'a', ' ', 'p', 'n', 'g'};
  for (std::span<const unsigned char> icon :
       {std::span<const unsigned char>(not_png), std::span<const unsigned char>()}) {
    shell::Config config = test_config(kLauncherPage);
    config.icon_png = icon;
    std::vector<std::string> log;
    shell::GtkShell shell(
        config, "icon-key", [](shell::Call &&) {},
        [&](const std::string &line) { log.push_back(line); });
    ASSERT_TRUE(shell.start());
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find("murkhalls: warning:"), std::string::npos) << log[0];
    EXPECT_NE(log[0].find("windows open without"), std::string::npos) << log[0];
    ASSERT_NE(shell.window("main"), nullptr);
    EXPECT_TRUE(wait_for_load(shell.web_view("main")));
  }
}

} // namespace
} // namespace murk::testing

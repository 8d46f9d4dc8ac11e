// Room windows through the program's own command table in the real shell:
// address checks and replies, the window made, and what the room page gets.
#include <gtest/gtest.h>

#include <deque>

#include "app/program_commands.h"
#include "commands/router.h"
#include "harness.h"

namespace murk::testing {
namespace {

// Scripted label draws; anything beyond the script comes from the system.
class ScriptedRandom : public RandomSource {
public:
  std::deque<std::uint32_t> script;
  Result<std::uint32_t> uniform(std::uint32_t upper) override {
    if (script.empty()) {
      return system_.uniform(upper);
    }
    std::uint32_t next = script.front();
    script.pop_front();
    return next % upper;
  }

private:
  SystemRandom system_;
};

const char *kRoomPage = "<!doctype html><html><head><meta charset='utf-8'><title>room</title>"
                        "</head><body>room page</body></html>";

class RoomWindowTest : public ::testing::Test {
protected:
  void SetUp() override {
    config_ = test_config("<!doctype html><title>launcher</title><p>launcher</p>");
    shell_ = std::make_unique<shell::GtkShell>(
        config_, "room-window-key", commands::make_router(app::program_command_table(random_)));
    ASSERT_TRUE(shell_->start());
    ASSERT_TRUE(wait_for_load(launcher()));
    server_.add_page("/murkhalls/room", kRoomPage);
  }

  WebKitWebView *launcher() { return shell_->web_view("main"); }
  std::string local(const std::string &path) { return server_.origin() + path; }

  // open_room_window from the launcher page; the JS literal of its arguments.
  std::string open(const std::string &args_js) {
    return invoke_from_page(launcher(), "'open_room_window'", args_js);
  }
  static std::string quoted(const std::string &text) { return shell::Json(text).dump(); }
  static std::string refused(const std::string &text) {
    return "{\"ok\":false,\"error\":" + quoted(text) + "}";
  }
  // Opens the loopback room page under label murkhall-(10000 + draw), loaded.
  WebKitWebView *open_loaded_room(std::uint32_t draw) {
    random_.script = {draw};
    std::string reply = open("{url: " + quoted(local("/murkhalls/room")) + ", title: 'x'}");
    EXPECT_EQ(reply, "{\"ok\":true,\"value\":null}");
    WebKitWebView *room = shell_->web_view("murkhall-" + std::to_string(10000 + draw));
    EXPECT_TRUE(room && wait_for_load(room));
    return room;
  }
  std::vector<std::string> room_labels() const {
    std::vector<std::string> rooms;
    for (const std::string &label : shell_->labels()) {
      if (label != "main") {
        rooms.push_back(label);
      }
    }
    return rooms;
  }

  ScriptedRandom random_;
  shell::Config config_;
  std::unique_ptr<shell::GtkShell> shell_;
  LoopbackServer server_;
};

TEST_F(RoomWindowTest, RefusedAddressesAndArgumentsReplyExactlyAndOpenNothing) {
  std::string port = std::to_string(server_.port());
  const std::pair<std::string, std::string> cases[] = {
      {"{title: 't'}", "invalid args `url` for command `open_room_window`: command "
                       "open_room_window missing required key url"},
      {"{url: 5, title: null}",
       "invalid args `url` for command `open_room_window`: invalid type: integer `5`, expected "
       "a string"},
      {"{url: {}, title: 't'}",
       "invalid args `url` for command `open_room_window`: invalid type: map, expected a string"},
      {"{url: 'https://example.com/'}", "invalid args `title` for command `open_room_window`: "
                                        "command open_room_window missing required key title"},
      {"{url: 'https://example.com/', title: null}",
       "invalid args `title` for command `open_room_window`: invalid type: null, expected a "
       "string"},
      {"{url: '', title: 't'}", "Invalid room URL: relative URL without a base"},
      {"{url: 'https://', title: 't'}", "Invalid room URL: empty host"},
      {"{url: 'https://example.com:99999/', title: 't'}", "Invalid room URL: invalid port number"},
      {"{url: 'https://[1::2::3]/', title: 't'}", "Invalid room URL: invalid IPv6 address"},
      {"{url: 'http://localhost:" + port + "/murkhalls/room', title: 't'}",
       "Only HTTPS Murkhall servers are permitted."},
      {"{url: 'http://[::1]:" + port + "/', title: 't'}",
       "Only HTTPS Murkhall servers are permitted."},
      {"{url: 'http://example.com/', title: 't'}", "Only HTTPS Murkhall servers are permitted."},
      {"{url: 'ftp://127.0.0.1/', title: 't'}", "Only HTTPS Murkhall servers are permitted."},
      {"{url: 'file:///etc/hostname', title: 't'}", "Only HTTPS Murkhall servers are permitted."},
      {"{url: 'wss://127.0.0.1/', title: 't'}", "Only HTTPS Murkhall servers are permitted."},
  };
  for (const auto &[args, reply] : cases) {
    EXPECT_EQ(open(args), refused(reply)) << args;
  }
  pump_for(0.3);
  EXPECT_TRUE(room_labels().empty());
}

TEST_F(RoomWindowTest, OpensTheParsedAddressWithFragmentCaptionAndSizes) {
  random_.script = {7};
  std::string address = local("/murkhalls/room?tier=extra#key=AbCdEf23456789xyzWXYZmnop");
  EXPECT_EQ(open("{url: " + quoted("  \n" + address + " \t") + ", title: 'Murkhall \u2014 r'}"),
            "{\"ok\":true,\"value\":null}");
  ASSERT_EQ(room_labels(), std::vector<std::string>{"murkhall-10007"});
  WebKitWebView *room = shell_->web_view("murkhall-10007");
  ASSERT_TRUE(wait_for_load(room));
  EXPECT_EQ(webkit_web_view_get_uri(room), address);
  EXPECT_EQ(*run_in_page(room, "return location.hash;"), "\"#key=AbCdEf23456789xyzWXYZmnop\"");
  EXPECT_TRUE(webkit_web_view_is_ephemeral(room));

  GtkWindow *window = shell_->window("murkhall-10007");
  EXPECT_STREQ(gtk_window_get_title(window), "Murkhall \u2014 r");
  ASSERT_TRUE(run_in_page(room, "document.title = 'renamed by the page'; return 0;"));
  pump_for(0.3);
  EXPECT_STREQ(gtk_window_get_title(window), "Murkhall \u2014 r");

  GtkWidget *view = GTK_WIDGET(room);
  ASSERT_TRUE(pump_until([&] { return gtk_widget_get_allocated_width(view) == 1360; }));
  EXPECT_EQ(gtk_widget_get_allocated_height(view), 860);
  gtk_window_resize(window, 100, 100);
  pump_for(0.5);
  EXPECT_EQ(gtk_widget_get_allocated_width(view), 900);
  EXPECT_EQ(gtk_widget_get_allocated_height(view), 620);
}

TEST_F(RoomWindowTest, CleanUpOfTheParserDecidesTheHostAndScheme) {
  std::string port = std::to_string(server_.port());
  const std::pair<std::string, std::string> cases[] = {
      {"HTTP://127.1:" + port + "/murkhalls/room", local("/murkhalls/room")},
      {"http://0x7f.0.0.1:" + port + "/murkhalls/room", local("/murkhalls/room")},
      {"HTTPS://EXAMPLE.INVALID/A", "https://example.invalid/A"},
      {"https://example.invalid:443/x", "https://example.invalid/x"},
  };
  std::uint32_t draw = 100;
  for (const auto &[typed, opened] : cases) {
    random_.script = {draw};
    std::string label = "murkhall-" + std::to_string(10000 + draw++);
    EXPECT_EQ(open("{url: " + quoted(typed) + ", title: ''}"), "{\"ok\":true,\"value\":null}")
        << typed;
    WebKitWebView *room = shell_->web_view(label);
    ASSERT_NE(room, nullptr) << typed;
    EXPECT_EQ(webkit_web_view_get_uri(room), opened) << typed;
    EXPECT_STREQ(gtk_window_get_title(shell_->window(label)), "");
  }
}

TEST_F(RoomWindowTest, EveryCallOpensItsOwnWindowAndALabelInUseIsRefused) {
  random_.script = {1, 2, 2};
  std::string args = "{url: " + quoted(local("/murkhalls/room")) + ", title: 'x'}";
  EXPECT_EQ(open(args), "{\"ok\":true,\"value\":null}");
  EXPECT_EQ(open(args), "{\"ok\":true,\"value\":null}");
  EXPECT_EQ(open(args), refused("Could not open Murkhall window: a window labelled "
                                "\"murkhall-10002\" is already open"));
  EXPECT_EQ(room_labels(), (std::vector<std::string>{"murkhall-10001", "murkhall-10002"}));
}

TEST_F(RoomWindowTest, RoomPageCanCallNothingAndOpensNoPopups) {
  WebKitWebView *room = open_loaded_room(3);
  ASSERT_NE(room, nullptr);
  EXPECT_FALSE(has_bridge(room));
  for (const char *command : {"create_encrypted_room", "open_room_window"}) {
    EXPECT_EQ(post_by_hand(room, "room-window-key", std::string("'") + command + "'",
                           "{customSlug: '', tier: 'basic', url: 'https://e.invalid/', "
                           "title: 't'}"),
              refused(std::string("Command ") + command + " not allowed by ACL"));
  }
  EXPECT_EQ(*run_in_page(room, "return window.open('/murkhalls/room', '_blank') === null;"),
            "true");
  pump_for(0.5);
  EXPECT_EQ(room_labels().size(), 1u);
}

TEST_F(RoomWindowTest, NoWindowNavigatesToAFileAsADropWould) {
  ASSERT_TRUE(run_in_page(launcher(), "location.href = 'file:///etc/hostname'; return 0;"));
  pump_for(0.5);
  EXPECT_STREQ(webkit_web_view_get_uri(launcher()), "murkhalls://localhost/index.html");
}

// Full screen would drop the caption and let the page draw anything over
// the desktop, with no notice of how to leave: it is refused.
TEST_F(RoomWindowTest, RoomPageCannotGoFullScreen) {
  WebKitWebView *room = open_loaded_room(6);
  ASSERT_NE(room, nullptr);
  EXPECT_EQ(*run_in_page(room, "try { await document.documentElement.requestFullscreen(); }"
                               "catch (e) { return 'refused'; } return 'entered';"),
            "\"refused\"");
  pump_for(0.5);
  GdkWindow *window = gtk_widget_get_window(GTK_WIDGET(shell_->window("murkhall-10006")));
  EXPECT_FALSE(gdk_window_get_state(window) & GDK_WINDOW_STATE_FULLSCREEN);
}

TEST_F(RoomWindowTest, ACallArrivingWhileAWindowIsMadeIsAnsweredOnce) {
  random_.script = {8};
  std::string both = *run_in_page(launcher(), R"JS(
    const invoke = window.__MURKHALLS__.core.invoke, settled = [];
    const open = invoke('open_room_window', {url: )JS" +
                                                  quoted(local("/murkhalls/room")) + R"JS(,
        title: 'x'}).then(v => settled.push('open ' + v));
    const create = invoke('create_encrypted_room', {customSlug: 'velvet', tier: 'x'})
        .then(room => settled.push('create ' + room.slug));
    await Promise.all([open, create]);
    await new Promise(r => setTimeout(r, 200)); // a second answer would arrive by now
    return settled.sort();)JS");
  EXPECT_EQ(both, "[\"create velvet\",\"open null\"]");
  EXPECT_EQ(room_labels(), std::vector<std::string>{"murkhall-10008"});
}

} // namespace
} // namespace murk::testing

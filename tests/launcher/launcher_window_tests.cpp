// The real launcher page in the real launcher window: create a room on a
// loopback server and see it open.
#include <gtest/gtest.h>

#include <regex>

#include "app/program_commands.h"
#include "commands/router.h"
#include "config/shell_config.h"
#include "harness.h"
#include "shell/core/colour.h"

namespace murk::testing {
namespace {

TEST(LauncherWindow, CreateButtonOpensTheRoomAndShowsSlugAndFingerprint) {
  LoopbackServer server;
  SystemRandom random;
  Result<shell::Config> config = config::build_shell_config();
  ASSERT_TRUE(config) << config.error();
  shell::GtkShell shell(*config, "launcher-key",
                        commands::make_router(app::program_command_table(random)));
  ASSERT_TRUE(shell.start());
  WebKitWebView *launcher = shell.web_view("main");
  ASSERT_TRUE(wait_for_load(launcher));

  std::string set_server =
      "document.getElementById('serverUrl').value = " + shell::Json(server.origin()).dump() +
      "; document.getElementById('createBtn').click(); return 0;";
  ASSERT_TRUE(run_in_page(launcher, set_server));
  ASSERT_TRUE(pump_until([&] { return shell.open_windows() == 2; }));

  std::string status = *run_in_page(launcher, "return [document.getElementById('statusBar')"
                                              ".firstElementChild.textContent,"
                                              " document.getElementById('fpBox').textContent];");
  std::smatch found;
  ASSERT_TRUE(std::regex_match(
      status, found,
      std::regex(R"re(\["Opened encrypted incognito room: ([a-z]+-[a-z]+-[0-9]{4})",)re"
                 R"re("Key Fingerprint: [0-9A-F]{2}(-[0-9A-F]{2}){5}"\])re")))
      << status;
  std::string slug = found[1];

  std::string room_label;
  for (const std::string &label : shell.labels()) {
    if (label != "main") {
      room_label = label;
    }
  }
  EXPECT_TRUE(std::regex_match(room_label, std::regex("murkhall-[1-9][0-9]{4}")));
  EXPECT_EQ(gtk_window_get_title(shell.window(room_label)), "Murkhall \u2014 " + slug + " (E2EE)");
  std::string uri = webkit_web_view_get_uri(shell.web_view(room_label));
  EXPECT_TRUE(std::regex_match(uri, std::regex(server.origin() + "/murkhalls/" + slug +
                                               R"re(\?tier=basic#key=[A-HJ-NP-Za-km-z2-9]{24})re")))
      << uri;
}

// The page's stylesheet writes the colour its window shows before it paints;
// this keeps the two the same.
TEST(LauncherWindow, PageBackgroundIsTheWindowBackground) {
  SystemRandom random;
  Result<shell::Config> config = config::build_shell_config();
  ASSERT_TRUE(config) << config.error();
  ASSERT_TRUE(config->windows.front().background);
  shell::GtkShell shell(*config, "launcher-key",
                        commands::make_router(app::program_command_table(random)));
  ASSERT_TRUE(shell.start());
  WebKitWebView *launcher = shell.web_view("main");
  ASSERT_TRUE(wait_for_load(launcher));
  Result<std::string> colour = run_in_page(
      launcher,
      "return getComputedStyle(document.documentElement).getPropertyValue('--bg').trim();");
  ASSERT_TRUE(colour) << colour.error();
  EXPECT_EQ(*colour, shell::Json(shell::css_colour(*config->windows.front().background)).dump());
}

} // namespace
} // namespace murk::testing

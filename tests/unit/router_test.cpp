#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commands/create_encrypted_room_command.h"
#include "commands/open_room_window_command.h"
#include "commands/router.h"
#include "fake_shell.h"

namespace murk::commands {
namespace {

using murk::testing::FakeShell;
using murk::testing::json_body;

constexpr const char *kRoomJson = R"({"slug":"s","passphrase":"p","fingerprint":"f","url":"u"})";

// The program's two wrappers over handlers that log what reached them.
CommandTable logging_table(std::vector<std::string> &log) {
  auto create = [&log](const CreateRoomRequest &request) -> Result<std::string> {
    log.push_back("create(" + request.custom_slug + "|" + request.tier + "|" +
                  request.base_url.value_or("<not given>") + ")");
    return std::string(kRoomJson);
  };
  auto open = [&log](shell::Application &, std::string url, std::string title,
                     shell::Answer answer) {
    log.push_back("open(" + url + "|" + title + ")");
    answer.succeed("null");
  };
  return {{kCreateEncryptedRoom, create_encrypted_room_wrapper(create)},
          {kOpenRoomWindow, open_room_window_wrapper(open)}};
}

struct RouteCase {
  const char *name;
  std::string command;
  shell::Body body;
  bool handled;
  shell::Reply reply;
  std::vector<std::string> handler_log;
};

void PrintTo(const RouteCase &c, std::ostream *os) { *os << c.name; }

shell::Reply success(const std::string &json) { return {true, json}; }
shell::Reply failure(const std::string &json) { return {false, json}; }

class RouterTest : public ::testing::TestWithParam<RouteCase> {};

// Every call is answered once, with exactly the expected text.
TEST_P(RouterTest, AnswersOnce) {
  const RouteCase &c = GetParam();
  std::vector<std::string> log;
  const shell::Router router = make_router(logging_table(log));
  FakeShell shell;
  router(shell.call(c.command, c.body));
  EXPECT_EQ(!shell.fell_back, c.handled);
  ASSERT_EQ(shell.replies.size(), 1u);
  EXPECT_EQ(shell.replies[0].success, c.reply.success);
  EXPECT_EQ(shell.replies[0].json, c.reply.json);
  EXPECT_EQ(log, c.handler_log);
}

using Log = std::vector<std::string>;

INSTANTIATE_TEST_SUITE_P(
    NotFound, RouterTest,
    ::testing::Values(RouteCase{"UnknownName", "delete_room",
                                json_body(R"({"customSlug":"a","tier":"b"})"), false,
                                failure(R"("Command delete_room not found")"), Log{}},
                      RouteCase{"NameInOtherCase", "Create_Encrypted_Room",
                                json_body(R"({"customSlug":"a","tier":"b"})"), false,
                                failure(R"("Command Create_Encrypted_Room not found")"), Log{}},
                      RouteCase{"NameInUpperCase", "OPEN_ROOM_WINDOW",
                                json_body(R"({"url":"a","title":"b"})"), false,
                                failure(R"("Command OPEN_ROOM_WINDOW not found")"), Log{}},
                      RouteCase{"NameWithTrailingSpace", "open_room_window ",
                                json_body(R"({"url":"a","title":"b"})"), false,
                                failure(R"("Command open_room_window  not found")"), Log{}},
                      RouteCase{"NameWithTrailingNul", std::string("open_room_window\0", 17),
                                json_body(R"({"url":"a","title":"b"})"), false,
                                failure(R"("Command open_room_window\\x00 not found")"), Log{}},
                      RouteCase{"EmptyName", "", json_body("{}"), false,
                                failure(R"("Command  not found")"), Log{}}),
    [](const auto &info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Create, RouterTest,
    ::testing::Values(
        RouteCase{
            "AllArguments", "create_encrypted_room",
            json_body(R"({"customSlug":"team","tier":"extra","baseUrl":"https://r.example"})"),
            true, success(kRoomJson), Log{"create(team|extra|https://r.example)"}},
        RouteCase{"EmptyCustomSlugAccepted", "create_encrypted_room",
                  json_body(R"({"customSlug":"","tier":"basic"})"), true, success(kRoomJson),
                  Log{"create(|basic|<not given>)"}},
        RouteCase{"BaseUrlAbsent", "create_encrypted_room",
                  json_body(R"({"customSlug":"a","tier":"b"})"), true, success(kRoomJson),
                  Log{"create(a|b|<not given>)"}},
        RouteCase{"BaseUrlNull", "create_encrypted_room",
                  json_body(R"({"customSlug":"a","tier":"b","baseUrl":null})"), true,
                  success(kRoomJson), Log{"create(a|b|<not given>)"}},
        RouteCase{"BaseUrlEmpty", "create_encrypted_room",
                  json_body(R"({"customSlug":"a","tier":"b","baseUrl":""})"), true,
                  success(kRoomJson), Log{"create(a|b|)"}},
        RouteCase{"ExtraKeysIgnored", "create_encrypted_room",
                  json_body(R"({"x":[1],"customSlug":"a","CustomSlug":5,"tier":"b","base_url":7})"),
                  true, success(kRoomJson), Log{"create(a|b|<not given>)"}},
        RouteCase{"BaseUrlNumber", "create_encrypted_room",
                  json_body(R"({"customSlug":"a","tier":"b","baseUrl":5})"), true,
                  failure(R"("invalid args `baseUrl` for command `create_encrypted_room`: )"
                          R"(invalid type: integer `5`, expected a string")"),
                  Log{}},
        RouteCase{"CustomSlugNull", "create_encrypted_room",
                  json_body(R"({"customSlug":null,"tier":"b"})"), true,
                  failure(R"("invalid args `customSlug` for command `create_encrypted_room`: )"
                          R"(invalid type: null, expected a string")"),
                  Log{}},
        RouteCase{"CustomSlugInOtherCase", "create_encrypted_room",
                  json_body(R"({"customslug":"a","tier":"b"})"), true,
                  failure(R"("invalid args `customSlug` for command `create_encrypted_room`: )"
                          R"(command create_encrypted_room missing required key customSlug")"),
                  Log{}},
        RouteCase{"BothRequiredMissing", "create_encrypted_room", json_body(R"({"baseUrl":5})"),
                  true,
                  failure(R"("invalid args `customSlug` for command `create_encrypted_room`: )"
                          R"(command create_encrypted_room missing required key customSlug")"),
                  Log{}},
        RouteCase{"TierMissing", "create_encrypted_room", json_body(R"({"customSlug":"a"})"), true,
                  failure(R"("invalid args `tier` for command `create_encrypted_room`: )"
                          R"(command create_encrypted_room missing required key tier")"),
                  Log{}},
        RouteCase{"TierWrongBeforeBaseUrlWrong", "create_encrypted_room",
                  json_body(R"({"customSlug":"a","tier":true,"baseUrl":[]})"), true,
                  failure(R"("invalid args `tier` for command `create_encrypted_room`: )"
                          R"(invalid type: boolean `true`, expected a string")"),
                  Log{}},
        RouteCase{"CustomSlugObject", "create_encrypted_room",
                  json_body(R"({"customSlug":{"a":1},"tier":"b\n\"c\""})"), true,
                  failure(R"("invalid args `customSlug` for command `create_encrypted_room`: )"
                          R"(invalid type: map, expected a string")"),
                  Log{}},
        RouteCase{"TierArray", "create_encrypted_room",
                  json_body(R"({"customSlug":"a","tier":["b\n\"c\""],"baseUrl":"/x"})"), true,
                  failure(R"("invalid args `tier` for command `create_encrypted_room`: )"
                          R"(invalid type: sequence, expected a string")"),
                  Log{}},
        RouteCase{"ArrayBody", "create_encrypted_room", json_body(R"(["a","b"])"), true,
                  failure(R"("invalid args `customSlug` for command `create_encrypted_room`: )"
                          R"(command create_encrypted_room missing required key customSlug")"),
                  Log{}},
        RouteCase{"StringBody", "create_encrypted_room", json_body(R"("customSlug")"), true,
                  failure(R"("invalid args `customSlug` for command `create_encrypted_room`: )"
                          R"(command create_encrypted_room missing required key customSlug")"),
                  Log{}},
        RouteCase{"NumberBody", "create_encrypted_room", json_body("5"), true,
                  failure(R"("invalid args `customSlug` for command `create_encrypted_room`: )"
                          R"(command create_encrypted_room missing required key customSlug")"),
                  Log{}},
        RouteCase{"BytesBody", "create_encrypted_room", shell::Bytes{1, 2, 3}, true,
                  failure(R"("invalid args `customSlug` for command `create_encrypted_room`: )"
                          R"(command create_encrypted_room expected a value for key customSlug )"
                          R"(but the IPC call used a bytes payload")"),
                  Log{}}),
    [](const auto &info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Open, RouterTest,
    ::testing::Values(
        RouteCase{"BothArguments", "open_room_window",
                  json_body(R"({"url":"https://r.example/murkhalls/a?tier=basic#key=K",)"
                            R"("title":"Murkhall — a","extra":1})"),
                  true, success("null"),
                  Log{"open(https://r.example/murkhalls/a?tier=basic#key=K|Murkhall — a)"}},
        RouteCase{"EmptyStringsAccepted", "open_room_window", json_body(R"({"url":"","title":""})"),
                  true, success("null"), Log{"open(|)"}},
        RouteCase{"TitleMissing", "open_room_window", json_body(R"({"url":"https://r.example"})"),
                  true,
                  failure(R"("invalid args `title` for command `open_room_window`: )"
                          R"(command open_room_window missing required key title")"),
                  Log{}},
        RouteCase{"TitleNull", "open_room_window",
                  json_body(R"({"url":"https://r.example","title":null})"), true,
                  failure(R"("invalid args `title` for command `open_room_window`: )"
                          R"(invalid type: null, expected a string")"),
                  Log{}},
        RouteCase{"UrlWrongBeforeTitleMissing", "open_room_window", json_body(R"({"url":-3})"),
                  true,
                  failure(R"("invalid args `url` for command `open_room_window`: )"
                          R"(invalid type: integer `-3`, expected a string")"),
                  Log{}},
        RouteCase{"UrlFloat", "open_room_window", json_body(R"({"url":1e21,"title":"t"})"), true,
                  failure(R"("invalid args `url` for command `open_room_window`: )"
                          R"(invalid type: floating point `1000000000000000000000.0`, )"
                          R"(expected a string")"),
                  Log{}},
        RouteCase{"UrlKeyInUpperCase", "open_room_window",
                  json_body(R"({"URL":"https://r.example","title":"t"})"), true,
                  failure(R"("invalid args `url` for command `open_room_window`: )"
                          R"(command open_room_window missing required key url")"),
                  Log{}},
        RouteCase{"NullBody", "open_room_window", json_body("null"), true,
                  failure(R"("invalid args `url` for command `open_room_window`: )"
                          R"(command open_room_window missing required key url")"),
                  Log{}},
        RouteCase{"BytesBody", "open_room_window", shell::Bytes{}, true,
                  failure(R"("invalid args `url` for command `open_room_window`: )"
                          R"(command open_room_window expected a value for key url )"
                          R"(but the IPC call used a bytes payload")"),
                  Log{}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(Router, HandlerFailureTextIsTheAnswer) {
  CommandTable table;
  table.push_back(
      {kCreateEncryptedRoom,
       create_encrypted_room_wrapper([](const CreateRoomRequest &) -> Result<std::string> {
         return Failure{"could not read the operating system's random source"};
       })});
  table.push_back({kOpenRoomWindow, open_room_window_wrapper([](shell::Application &, std::string,
                                                                std::string, shell::Answer answer) {
                     answer.fail("Invalid room URL: relative URL without a base");
                   })});
  const shell::Router router = make_router(std::move(table));
  FakeShell shell;
  router(shell.call("create_encrypted_room", json_body(R"({"customSlug":"","tier":""})")));
  router(shell.call("open_room_window", json_body(R"({"url":"x","title":"t"})")));
  EXPECT_FALSE(shell.fell_back);
  ASSERT_EQ(shell.replies.size(), 2u);
  EXPECT_EQ(shell.replies[0].json, R"("could not read the operating system's random source")");
  EXPECT_EQ(shell.replies[1].json, R"("Invalid room URL: relative URL without a base")");
  EXPECT_FALSE(shell.replies[0].success || shell.replies[1].success);
}

// Window creation finishes later; the call must settle only when the handler
// answers, and still exactly once.
TEST(Router, OpenRoomWindowHandlerMayAnswerAfterTheRouterReturns) {
  shell::Application *seen_app = nullptr;
  shell::Answer kept;
  CommandTable table;
  table.push_back(
      {kOpenRoomWindow, open_room_window_wrapper([&](shell::Application &app, std::string,
                                                     std::string, shell::Answer answer) {
         seen_app = &app;
         kept = std::move(answer);
       })});
  const shell::Router router = make_router(std::move(table));
  FakeShell shell;
  router(shell.call("open_room_window", json_body(R"({"url":"u","title":"t"})")));
  EXPECT_FALSE(shell.fell_back);
  EXPECT_EQ(seen_app, &shell.app);
  EXPECT_TRUE(shell.replies.empty());
  kept.succeed("null");
  ASSERT_EQ(shell.replies.size(), 1u);
  EXPECT_EQ(shell.replies[0].json, "null");
}

} // namespace
} // namespace murk::commands

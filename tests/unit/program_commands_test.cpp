#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/program_commands.h"
#include "commands/router.h"
#include "fake_shell.h"
#include "room/encrypted_room.h"

namespace murk::commands {
namespace {

using murk::testing::FakeShell;
using murk::testing::json_body;

// Every draw gives 0, or the source is unreadable.
class ConstantRandom final : public RandomSource {
public:
  explicit ConstantRandom(bool readable) : readable_(readable) {}
  Result<std::uint32_t> uniform(std::uint32_t) override {
    if (!readable_) {
      return Failure{kRandomSourceFailure};
    }
    return 0u;
  }

private:
  bool readable_;
};

struct ProgramRouter {
  explicit ProgramRouter(bool random_readable) : random(random_readable) {}

  shell::Reply send(const std::string &command, const std::string &body) {
    router(shell.call(command, json_body(body)));
    EXPECT_FALSE(shell.fell_back);
    EXPECT_EQ(shell.replies.size(), 1u);
    return shell.replies.empty() ? shell::Reply{} : shell.replies.back();
  }

  // The room windows the program asked the shell for, as "url|title".
  std::vector<std::string> windows() const {
    std::vector<std::string> opened;
    for (const shell::WindowSpec &spec : shell.app.requested) {
      opened.push_back(spec.url + "|" + spec.title);
    }
    return opened;
  }

  ConstantRandom random;
  shell::Router router = make_router(app::program_command_table(random));
  FakeShell shell;
};

const std::string kAllA(24, 'A');

TEST(ProgramCommands, CreateEncryptedRoomPassesEveryArgumentToRoomCreation) {
  ProgramRouter program(true);
  const auto reply =
      program.send("create_encrypted_room", R"({"customSlug":"Team-Alpha","tier":"extra",)"
                                            R"("baseUrl":"https://r.example/"})");
  ASSERT_TRUE(reply.success);
  const auto room = nlohmann::ordered_json::parse(reply.json);
  std::vector<std::string> members;
  for (const auto &[key, value] : room.items()) {
    members.push_back(key);
  }
  EXPECT_EQ(members, (std::vector<std::string>{"slug", "passphrase", "fingerprint", "url"}));
  EXPECT_EQ(room["slug"], "team-alpha");
  EXPECT_EQ(room["passphrase"], kAllA);
  EXPECT_EQ(room["url"], "https://r.example/murkhalls/team-alpha?tier=extra#key=" + kAllA);
  EXPECT_EQ(reply.json.find(' '), std::string::npos);
}

TEST(ProgramCommands, BaseUrlNotGivenMeansTheDefaultServer) {
  ProgramRouter program(true);
  const auto reply = program.send("create_encrypted_room",
                                  R"({"customSlug":"abc","tier":"basic","baseUrl":null})");
  ASSERT_TRUE(reply.success);
  EXPECT_EQ(nlohmann::json::parse(reply.json)["url"],
            std::string(room::build_room_defaults().server_origin) +
                "/murkhalls/abc?tier=basic#key=" + kAllA);
}

TEST(ProgramCommands, UnreadableRandomSourceIsTheFailureText) {
  ProgramRouter program(false);
  const auto reply = program.send("create_encrypted_room", R"({"customSlug":"","tier":"basic"})");
  EXPECT_FALSE(reply.success);
  EXPECT_EQ(reply.json, R"("could not read the operating system's random source")");
}

TEST(ProgramCommands, OpenRoomWindowGoesToTheRoomWindowHandler) {
  ProgramRouter program(true);
  const auto reply =
      program.send("open_room_window", R"({"url":"https://r.example/x","title":"T"})");
  EXPECT_TRUE(reply.success);
  EXPECT_EQ(reply.json, "null");
  EXPECT_EQ(program.windows(), std::vector<std::string>{"https://r.example/x|T"});
}

} // namespace
} // namespace murk::commands

// The gate's small rules, each as a table: name syntax, tiers, options, the
// rate bucket, JSON depth, routes, room secrets and the secret files.
#include <array>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

#include "json_message.h"
#include "options.h"
#include "reset_guard.h"
#include "room_secret.h"
#include "routes.h"
#include "secret_file.h"
#include "syntax.h"
#include "tiers.h"
#include "token_bucket.h"

namespace murk::gate {
namespace {

struct SyntaxCase {
  bool (*rule)(std::string_view);
  const char *rule_name;
  std::string text;
  bool accepted;
};

TEST(Syntax, NamesHaveTheirShapes) {
  const std::vector<SyntaxCase> cases = {
      {is_slug, "slug", "brave-otter-1234", true},
      {is_slug, "slug", "abc", true},
      {is_slug, "slug", "a_b", true},
      {is_slug, "slug", std::string(48, 'a'), true},
      {is_slug, "slug", std::string(49, 'a'), false},
      {is_slug, "slug", "ab", false},
      {is_slug, "slug", "-abc", false},
      {is_slug, "slug", "abc-", false},
      {is_slug, "slug", "Abc", false},
      {is_slug, "slug", "a.b", false},
      {is_slug, "slug", "a/b", false},
      {is_slug, "slug", "", false},
      {is_bucket, "bucket", "0a9f", true},
      {is_bucket, "bucket", "0A9F", false},
      {is_bucket, "bucket", "0a9", false},
      {is_bucket, "bucket", "0a9fe", false},
      {is_bucket, "bucket", "zzzz", false},
      {is_room_id, "room", "0123456789abcdef0123456789abcdef", true},
      {is_room_id, "room", "0123456789abcdef0123456789abcde", false},
      {is_room_id, "room", "0123456789abcdef0123456789abcdeg", false},
      {is_room_id, "room", "0123456789ABCDEF0123456789ABCDEF", false},
      {is_pin, "pin", "AAAAAAAAAAAAAAAAAAAAAA", true},
      {is_pin, "pin", "zz-_09AAAAAAAAAAAAAAAw", true},
      {is_pin, "pin", "AAAAAAAAAAAAAAAAAAAAAB", false}, // not a 16-byte value's last letter
      {is_pin, "pin", "AAAAAAAAAAAAAAAAAAAAA", false},
      {is_pin, "pin", "AAAAAAAAAAAAAAAAAAAAAA=", false},
      {is_pin, "pin", "AAAAAAAAAAAAAAAAAAA+/A", false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.rule_name) + ": " + c.text);
    EXPECT_EQ(c.rule(c.text), c.accepted);
  }
}

TEST(Tiers, CapacitiesAndFallback) {
  const std::vector<std::tuple<std::string, std::string, std::size_t, std::size_t>> cases = {
      {"basic", "basic", 4, 8},          {"extra", "extra", 16, 35}, {"circle", "circle", 32, 150},
      {"reserved", "reserved", 50, 500}, {"", "basic", 4, 8},        {"premium", "basic", 4, 8},
      {"Extra", "basic", 4, 8},          {"extra ", "basic", 4, 8},
  };
  for (const auto &[asked, name, cameras, viewers] : cases) {
    SCOPED_TRACE(asked);
    const auto tier = tier_capacity(asked);
    EXPECT_EQ(tier.name, name);
    EXPECT_EQ(tier.cameras, cameras);
    EXPECT_EQ(tier.viewers, viewers);
  }
}

// A page that joins a full room of its tier: its own camera, screen and chat
// (about 20 messages: session, handles, join, publish, candidates, the data
// channel) and, for each other camera, a subscription (attach, join, start,
// up to six candidates and their end: 10). All of it at once must pass, and
// every handle it needs be granted; a flood still meets the bucket.
TEST(Tiers, AFullRoomFitsOnePagesConnection) {
  for (const char *name : {"basic", "extra", "circle", "reserved"}) {
    SCOPED_TRACE(name);
    const auto tier = tier_capacity(name);
    const auto start = TokenBucket::Clock::now();
    TokenBucket bucket(signalling_burst(tier), 20, start);
    const std::size_t joining = 20 + 10 * (tier.cameras - 1);
    std::size_t passed = 0;
    while (passed < 10 * joining && bucket.take(start)) {
      ++passed;
    }
    EXPECT_GE(passed, joining);
    EXPECT_LT(passed, 10 * joining);
    EXPECT_GE(handles_per_connection(tier), 1 + 1 + 1 + (tier.cameras - 1));
  }
}

TEST(Tiers, FoundInQuery) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"tier=extra", "extra"},
      {"a=1&tier=circle", "circle"},
      {"tier=", ""},
      {"", ""},
      {"xtier=extra", ""},
      {"a=1&b=2", ""},
      {"tier=extra&tier=reserved", "extra"},
  };
  for (const auto &[query, tier] : cases) {
    SCOPED_TRACE(query);
    EXPECT_EQ(tier_in_query(query), tier);
  }
}

constexpr const char *kLabel = "QUORVANE-MURKHALLS-KEY-FPRINT-1:";

std::vector<std::string> good_arguments() {
  return {"--listen",
          "127.0.0.1:8480",
          "--page-dir",
          "/page",
          "--janus",
          "ws+unix:/run/j.sock",
          "--admin-key-file",
          "/run/key",
          "--fingerprint-label",
          kLabel,
          "--origin",
          "http://127.0.0.1:8480"};
}

Result<GateOptions> parse(std::vector<std::string> arguments) {
  const std::vector<std::string_view> views(arguments.begin(), arguments.end());
  return parse_options(views);
}

std::vector<std::string> replaced(std::string name, std::string value) {
  auto arguments = good_arguments();
  for (std::size_t i = 0; i + 1 < arguments.size(); i += 2) {
    if (arguments[i] == name) {
      arguments[i + 1] = value;
    }
  }
  return arguments;
}

TEST(Options, Checked) {
  struct Case {
    const char *name;
    std::vector<std::string> arguments;
    std::string error; // empty when accepted
  };
  auto behind_front = replaced("--listen", "0.0.0.0:443");
  behind_front.push_back("--behind-tls-front");
  auto behind_front_https = behind_front;
  behind_front_https[11] = "https://rooms.example.org";
  auto extra = good_arguments();
  extra.insert(extra.end(), {"--room-linger-seconds", "3", "--max-connections", "20",
                             "--api-secret-file", "/run/api-secret"});
  const auto with = [](std::vector<std::string> more) {
    auto arguments = good_arguments();
    arguments.insert(arguments.end(), more.begin(), more.end());
    return arguments;
  };
  const std::string uri = "turn:turn.example.org:3478";
  const std::vector<Case> cases = {
      {"all given", good_arguments(), ""},
      {"janus on tcp", replaced("--janus", "ws://127.0.0.1:8188"), ""},
      {"other loopback", replaced("--listen", "127.0.0.2:80"), ""},
      {"limits", extra, ""},
      {"https front", behind_front_https, ""},
      {"turn", with({"--turn-secret-file", "/s", "--turn-uri", uri, "--turn-ttl-seconds", "60"}),
       ""},
      {"four turn uris",
       with({"--turn-secret-file", "/s", "--turn-uri", uri, "--turn-uri", uri, "--turn-uri", uri,
             "--turn-uri", uri}),
       ""},
      {"five turn uris",
       with({"--turn-secret-file", "/s", "--turn-uri", uri, "--turn-uri", uri, "--turn-uri", uri,
             "--turn-uri", uri, "--turn-uri", uri}),
       "at most 4"},
      {"turn uri without secret", with({"--turn-uri", uri}), "go together"},
      {"turn secret without uri", with({"--turn-secret-file", "/s"}), "go together"},
      {"bad turn uri", with({"--turn-secret-file", "/s", "--turn-uri", "stun:x.example"}),
       "--turn-uri"},
      {"turn ttl too short",
       with({"--turn-secret-file", "/s", "--turn-uri", uri, "--turn-ttl-seconds", "59"}),
       "--turn-ttl-seconds"},
      {"turn ttl too long",
       with({"--turn-secret-file", "/s", "--turn-uri", uri, "--turn-ttl-seconds", "604801"}),
       "--turn-ttl-seconds"},
      {"off loopback", replaced("--listen", "0.0.0.0:8480"), "plain http is accepted only"},
      {"lan address", replaced("--listen", "192.168.1.2:8480"), "plain http is accepted only"},
      {"front needs https", behind_front, "https://"},
      {"no port", replaced("--listen", "127.0.0.1"), "--listen"},
      {"port zero", replaced("--listen", "127.0.0.1:0"), "port"},
      {"port too big", replaced("--listen", "127.0.0.1:65536"), "port"},
      {"host name", replaced("--listen", "localhost:8480"), "--listen"},
      {"bad octet", replaced("--listen", "127.0.0.256:8480"), "--listen"},
      {"janus remote", replaced("--janus", "ws://10.0.0.1:8188"), "--janus"},
      {"janus relative", replaced("--janus", "ws+unix:run/j.sock"), "--janus"},
      {"janus wss", replaced("--janus", "wss://127.0.0.1:8989"), "--janus"},
      {"label short", replaced("--fingerprint-label", "SHORT:"), "--fingerprint-label"},
      {"label no colon", replaced("--fingerprint-label", std::string(32, 'A')),
       "--fingerprint-label"},
      {"label space", replaced("--fingerprint-label", "QUORVANE MURKHALLS KEY FPRINT 1:"),
       "--fingerprint-label"},
      {"origin with path", replaced("--origin", "http://127.0.0.1:8480/murkhalls"), "--origin"},
      {"origin https on loopback", replaced("--origin", "https://127.0.0.1:8480"), "--origin"},
      {"origin upper case", replaced("--origin", "http://Rooms.example"), "--origin"},
      {"unknown option",
       [] {
         auto a = good_arguments();
         a.push_back("--debug");
         return a;
       }(),
       "--debug"},
      {"missing value",
       [] {
         auto a = good_arguments();
         a.pop_back();
         return a;
       }(),
       "missing value"},
      {"missing option",
       [] {
         auto a = good_arguments();
         a.resize(10);
         return a;
       }(),
       "are all needed"},
      {"linger zero",
       [] {
         auto a = good_arguments();
         a.insert(a.end(), {"--room-linger-seconds", "0"});
         return a;
       }(),
       "whole number"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const auto parsed = parse(c.arguments);
    if (c.error.empty()) {
      EXPECT_TRUE(parsed.ok()) << parsed.error();
    } else {
      ASSERT_FALSE(parsed.ok());
      EXPECT_NE(parsed.error().find(c.error), std::string::npos) << parsed.error();
    }
  }
}

TEST(Options, ValuesKept) {
  const auto parsed = parse(replaced("--janus", "ws://127.0.0.1:8188"));
  ASSERT_TRUE(parsed.ok());
  EXPECT_EQ(parsed->listen_host, "127.0.0.1");
  EXPECT_EQ(parsed->listen_port, 8480);
  EXPECT_EQ(parsed->janus.tcp_port, 8188);
  EXPECT_TRUE(parsed->janus.unix_path.empty());
  EXPECT_EQ(parsed->fingerprint_label, kLabel);
  EXPECT_TRUE(parsed->api_secret_file.empty());
  EXPECT_TRUE(parsed->turn_uris.empty());
  EXPECT_EQ(parsed->turn_ttl_seconds, kDefaultTurnTtlSeconds);
  auto turn = good_arguments();
  turn.insert(turn.end(),
              {"--turn-secret-file", "/s", "--turn-uri", "turn:a.example", "--turn-uri",
               "turns:b.example", "--turn-ttl-seconds", "900", "--api-secret-file", "/a"});
  const auto with_turn = parse(turn);
  ASSERT_TRUE(with_turn.ok()) << with_turn.error();
  EXPECT_EQ(with_turn->turn_secret_file, "/s");
  EXPECT_EQ(with_turn->turn_uris, (std::vector<std::string>{"turn:a.example", "turns:b.example"}));
  EXPECT_EQ(with_turn->turn_ttl_seconds, 900u);
  EXPECT_EQ(with_turn->api_secret_file, "/a");
  const auto on_unix = parse(good_arguments());
  ASSERT_TRUE(on_unix.ok());
  EXPECT_EQ(on_unix->janus.unix_path, "/run/j.sock");
}

TEST(TokenBucket, BurstThenRefill) {
  const auto start = TokenBucket::Clock::now();
  TokenBucket bucket(3, 2, start);
  // (milliseconds after start, taken?)
  const std::vector<std::pair<int, bool>> steps = {
      {0, true},    {0, true},     {0, true},     {0, false},    {100, false},   {500, true},
      {500, false}, {10000, true}, {10000, true}, {10000, true}, {10000, false},
  };
  for (std::size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(i);
    const auto [ms, taken] = steps[i];
    EXPECT_EQ(bucket.take(start + std::chrono::milliseconds(ms)), taken);
  }
}

TEST(ResetGuard, OncePerBucketPerInterval) {
  const auto start = ResetGuard::Clock::now();
  ResetGuard guard(std::chrono::seconds(5));
  // (bucket, milliseconds after start, allowed?)
  const std::vector<std::tuple<std::string, int, bool>> steps = {
      {"0a9f", 0, true},     {"0a9f", 0, false},    {"0a9f", 4999, false}, {"0aa0", 4999, true},
      {"0a9f", 5000, true},  {"0a9f", 6000, false}, {"0aa0", 9998, false}, {"0aa0", 9999, true},
      {"0a9f", 60000, true}, {"0aa0", 60000, true},
  };
  for (std::size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(i);
    const auto &[bucket, ms, allowed] = steps[i];
    EXPECT_EQ(guard.allow(bucket, start + std::chrono::milliseconds(ms)), allowed);
  }
}

TEST(JsonMessage, DepthAndShape) {
  const std::vector<std::tuple<std::string, std::size_t, std::string>> cases = {
      {R"({"janus":"create","transaction":"t"})", 1, ""},
      {R"({"a":{"b":[1,{"c":2}]}})", 4, ""},
      {R"({"a":"{{{{{{{{{{{{"})", 1, ""},
      {R"({"a":"\"{{{{{{{{{{{{"})", 1, ""},
      {R"({"a":"\\"})", 1, ""},
      {std::string(9, '[') + std::string(9, ']'), 9, "nests too deeply"},
      {std::string(100000, '['), 100000, "nests too deeply"},
      {"[1,2]", 1, "a JSON object"},
      {"\"text\"", 0, "a JSON object"},
      {"{oops", 1, "not JSON"},
      {"", 0, "not JSON"},
  };
  for (const auto &[text, depth, refusal] : cases) {
    SCOPED_TRACE(text.substr(0, 40));
    EXPECT_EQ(json_nesting_depth(text), depth);
    const auto parsed = parse_client_message(text);
    EXPECT_NE(std::string(parsed.refusal).find(refusal), std::string::npos) << parsed.refusal;
    EXPECT_EQ(parsed.refusal.empty(), refusal.empty());
  }
}

TEST(Routes, EachTargetNamesOneRoute) {
  const std::vector<std::tuple<std::string, RouteKind, std::string>> cases = {
      {"/murkhalls/brave-otter-1234", RouteKind::page, ""},
      {"/murkhalls/brave-otter-1234?tier=extra", RouteKind::page, ""},
      {"/murkhalls/config.json", RouteKind::config, ""},
      {"/murkhalls/assets/room.js", RouteKind::asset, "room.js"},
      {"/murkhalls/assets/room.js?v=2", RouteKind::asset, "room.js"},
      {"/murkhalls/signal/ab12?tier=circle", RouteKind::signal, "circle"},
      {"/murkhalls/signal/ab12", RouteKind::signal, ""},
      {"/murkhalls/signal/AB12", RouteKind::not_found, ""},
      {"/murkhalls/signal/ab12/x", RouteKind::not_found, ""},
      {"/murkhalls/assets/../index.html", RouteKind::not_found, ""},
      {"/murkhalls/assets/", RouteKind::not_found, ""},
      {"/murkhalls/assets", RouteKind::not_found, ""},
      {"/murkhalls/signal", RouteKind::not_found, ""},
      {"/murkhalls/", RouteKind::not_found, ""},
      {"/murkhalls/Room", RouteKind::not_found, ""},
      {"/murkhalls/a/b", RouteKind::not_found, ""},
      {"/other/abc", RouteKind::not_found, ""},
      {"murkhalls/abc", RouteKind::not_found, ""},
      {"", RouteKind::not_found, ""},
  };
  for (const auto &[target, kind, detail] : cases) {
    SCOPED_TRACE(target);
    const auto route = route_target(target);
    EXPECT_EQ(route.kind, kind);
    EXPECT_EQ(kind == RouteKind::signal ? route.tier : route.asset, detail);
    EXPECT_EQ(route.bucket, kind == RouteKind::signal ? "ab12" : "");
  }
}

TEST(RoomSecret, OnePerRoomAndKey) {
  const std::string key_a(40, 'a');
  const std::string key_b(40, 'b');
  const std::string room_a = "0123456789abcdef0123456789abcdef";
  const std::string room_b = "fedcba9876543210fedcba9876543210";
  std::set<std::string> seen;
  for (const auto &key : {key_a, key_b}) {
    for (const auto &room : {room_a, room_b}) {
      const auto secret = room_secret(key, room);
      EXPECT_EQ(secret.size(), 64u);
      EXPECT_EQ(secret, room_secret(key, room));
      EXPECT_EQ(secret.find(key), std::string::npos);
      seen.insert(secret);
    }
  }
  EXPECT_EQ(seen.size(), 4u);
}

class SecretFile : public ::testing::Test {
protected:
  void SetUp() override {
    std::string pattern = ::testing::TempDir() + "gate-key-XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string write(const std::string &name, const std::string &text, mode_t mode) {
    const auto path = dir_ + "/" + name;
    std::ofstream(path) << text;
    chmod(path.c_str(), mode);
    return path;
  }
  std::string dir_;
};

TEST_F(SecretFile, OnlyAPrivateWellFormedFile) {
  const std::string key(43, 'k');
  const auto good = write("good", key + "\n", 0600);
  const auto link = dir_ + "/link";
  ASSERT_EQ(symlink(good.c_str(), link.c_str()), 0);
  struct Case {
    const char *name;
    std::string path;
    std::string error; // empty when read
  };
  const std::vector<Case> cases = {
      {"private file", good, ""},
      {"no newline", write("bare", key, 0600), ""},
      {"group readable", write("group", key, 0640), "mode 0600"},
      {"world readable", write("world", key, 0644), "mode 0600"},
      {"owner only but executable", write("exec", key, 0700), "mode 0600"},
      {"symbolic link", link, "symbolic link"},
      {"missing", dir_ + "/none", "cannot open"},
      {"folder", dir_, "regular file"},
      {"too short", write("short", "abc", 0600), "32 to 128"},
      {"odd characters", write("odd", std::string(40, 'k') + "!", 0600), "32 to 128"},
      {"two lines", write("lines", key + "\n" + key, 0600), "32 to 128"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const auto read = read_secret_file(c.path, "TURN secret");
    if (c.error.empty()) {
      ASSERT_TRUE(read.ok()) << read.error();
      EXPECT_EQ(*read, key);
    } else {
      ASSERT_FALSE(read.ok());
      EXPECT_NE(read.error().find(c.error), std::string::npos) << read.error();
      EXPECT_NE(read.error().find("TURN secret"), std::string::npos) << read.error();
    }
    // A secret that may be left out is read with the same checks when given.
    const auto optional = read_optional_secret_file(c.path, "API secret");
    EXPECT_EQ(optional.ok(), read.ok());
  }
  const auto left_out = read_optional_secret_file("", "API secret");
  ASSERT_TRUE(left_out.ok());
  EXPECT_TRUE(left_out->empty());
}

} // namespace
} // namespace murk::gate

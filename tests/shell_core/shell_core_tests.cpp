// The GTK-free half of the shell: page store lookup, Brotli, label patterns,
// and the dispatch path (call key, built-ins, access check, router).
#include <gtest/gtest.h>

#include "bridge_message.h"
#include "bridge_script.h"
#include "config.h"
#include "dispatch.h"
#include "page_store.h"
#include "shell/core/unguessable_token.h"

namespace murk::shell {
namespace {

TEST(PageStore, EveryPathResolvesToAStoredPage) {
  PageStore store;
  store.add("/index.html", brotli_compress("launcher"));
  store.add("about.html", brotli_compress("about"));
  store.add("/docs/index.html", brotli_compress("docs"));
  const std::pair<const char *, const char *> cases[] = {
      {"", "/index.html"},
      {"/", "/index.html"},
      {"/index.html", "/index.html"},
      {"index.html", "/index.html"},
      {"/%69ndex.html", "/index.html"},
      {"/favicon.ico", "/index.html"},
      {"/about", "/about.html"},
      {"/about/", "/about.html"},
      {"/about.html", "/about.html"},
      {"/docs", "/docs/index.html"},
      {"/docs/", "/docs/index.html"},
      {"//", "/index.html"},
      {"/%2", "/index.html"},
      {"/%zz", "/index.html"},
  };
  for (const auto &[path, key] : cases) {
    EXPECT_EQ(store.resolve(path), key) << path;
  }
  Result<ServedPage> page = store.serve("/no/such/thing");
  ASSERT_TRUE(page);
  EXPECT_EQ(std::string(page->body.begin(), page->body.end()), "launcher");
  EXPECT_EQ(page->mime_type, "text/html");
}

TEST(PageStore, EmptyStoreAndCorruptStreamsFailClearly) {
  PageStore empty;
  EXPECT_FALSE(empty.serve("/"));
  PageStore broken;
  broken.add("/index.html", Bytes{1, 2, 3, 4, 5});
  Result<ServedPage> page = broken.serve("/");
  ASSERT_FALSE(page);
  EXPECT_EQ(page.error(), "a stored page is not a valid Brotli stream");
}

TEST(Brotli, RoundTripsTextOfEverySize) {
  for (std::size_t size : {0u, 1u, 100u, 70000u}) {
    std::string text;
    for (std::size_t i = 0; i < size; ++i) {
      text.push_back(static_cast<char>("<html>\u2014 é\n"[i % 14]));
    }
    Result<Bytes> back = brotli_decompress(brotli_compress(text));
    ASSERT_TRUE(back) << size;
    EXPECT_EQ(std::string(back->begin(), back->end()), text) << size;
  }
  Bytes stream = brotli_compress("a longer text that is cut short");
  stream.resize(stream.size() / 2);
  EXPECT_FALSE(brotli_decompress(stream));
}

TEST(LabelPattern, StarMatchesAnyRunIncludingTheEmptyOne) {
  auto room = *LabelPattern::compile("murkhall-*");
  auto main = *LabelPattern::compile("main");
  auto middle = *LabelPattern::compile("a*b*c");
  const std::tuple<const LabelPattern *, const char *, bool> cases[] = {
      {&room, "murkhall-12345", true}, {&room, "murkhall-", true},
      {&room, "murkhall", false},      {&room, "Murkhall-1", false},
      {&room, "xmurkhall-1", false},   {&main, "main", true},
      {&main, "main2", false},         {&main, "", false},
      {&middle, "abc", true},          {&middle, "aXbYc", true},
      {&middle, "acb", false},         {&middle, "abcb", false},
  };
  for (const auto &[pattern, label, expected] : cases) {
    EXPECT_EQ(pattern->matches(label), expected) << pattern->text() << " ~ " << label;
  }
  EXPECT_FALSE(LabelPattern::compile(""));
}

TEST(SemanticVersion, ParsesPlainVersionsOnly) {
  Result<SemanticVersion> version = parse_semantic_version("1.0.0");
  ASSERT_TRUE(version);
  EXPECT_EQ(version->major, 1u);
  EXPECT_EQ(version->minor + version->patch, 0u);
  for (const char *bad : {"", "1.0", "1.0.0-rc1", "01.0.0", "1..0", "a.b.c", "1.0.0."}) {
    EXPECT_FALSE(parse_semantic_version(bad)) << bad;
  }
  for (const char *text : {"0.0.0", "1.0.0", "12.305.7"}) {
    EXPECT_EQ(version_text(*parse_semantic_version(text)), text);
  }
}

class NoWindows : public Application {
public:
  void create_window(WindowSpec, Done done) override { done(Failure{"not here"}); }
};

// Dispatch as the bridge drives it, with a router that answers "echo".
class DispatchTest : public ::testing::Test {
protected:
  DispatchTest()
      : dispatcher_(config_, "good-key", router(), app_,
                    [this](const std::string &line) { log_.push_back(line); }) {
    config_.identity = {"com.quorvane.murkhalls"};
    config_.package.name = "Murkhalls";
    config_.package.version = {2, 10, 0};
    config_.grant.windows.push_back(*LabelPattern::compile("main"));
    config_.grant.windows.push_back(*LabelPattern::compile("murkhall-*"));
  }

  Router router() {
    return [this](Call &&call) {
      routed_.push_back(call.command);
      if (call.command != "echo") {
        return; // unanswered: the shell's fallback answers
      }
      const Json *body = std::get_if<Json>(&call.body);
      call.answer.succeed(body ? body->dump() : "\"bytes\"");
    };
  }

  // Every reply the call got, as "ok <json>" or "fail <json>".
  std::vector<std::string> send(const std::string &command, const std::string &payload,
                                const std::string &label = "main",
                                const std::string &origin = "murkhalls://localhost",
                                const std::string &key = "good-key",
                                const std::string &kind = "json") {
    std::vector<std::string> replies;
    dispatcher_.dispatch({key, command, kind, payload}, {label, origin}, [&](Reply reply) {
      replies.push_back((reply.success ? "ok " : "fail ") + reply.json);
    });
    return replies;
  }

  Config config_;
  NoWindows app_;
  std::vector<std::string> routed_, log_;
  Dispatcher dispatcher_;
};

using Replies = std::vector<std::string>;

TEST_F(DispatchTest, LocalCallsReachTheRouterAndUnknownNamesAreNotFound) {
  EXPECT_EQ(send("echo", "{\"a\":1}"), Replies{"ok {\"a\":1}"});
  EXPECT_EQ(send("echo", "AQID", "main", "murkhalls://localhost", "good-key", "bytes"),
            Replies{"ok \"bytes\""});
  EXPECT_EQ(send("ECHO", "{}"), Replies{"fail \"Command ECHO not found\""});
  EXPECT_EQ(send("echo", "{not json"),
            Replies{"fail \"command echo received arguments that are not valid JSON\""});
  // The commands need no grant from the local origin, whatever the window.
  EXPECT_EQ(send("echo", "{}", "other-window"), Replies{"ok {}"});
}

TEST_F(DispatchTest, RefusalsStayOneLineWhateverTheName) {
  EXPECT_EQ(send("a\nb\r\x7f", "{}"),
            Replies{"fail \"Command a\\\\x0ab\\\\x0d\\\\x7f not found\""});
  EXPECT_EQ(send("x\u2028y\u2029", "{}", "murkhall-1", "https://e.example"),
            Replies{"fail \"Command x\\\\u2028y\\\\u2029 not allowed by ACL\""});
  EXPECT_EQ(send("caf\u00e9", "{}"), Replies{"fail \"Command caf\u00e9 not found\""});
}

TEST_F(DispatchTest, OtherOriginsAreRefusedBeforeTheRouter) {
  for (const char *origin : {"https://rooms.example", "http://127.0.0.1:8080", "null",
                             "murkhalls://elsewhere", "murkhalls://localhost:1"}) {
    EXPECT_EQ(send("echo", "{}", "murkhall-12345", origin),
              Replies{"fail \"Command echo not allowed by ACL\""})
        << origin;
    EXPECT_EQ(send("shell|app_name", "{}", "murkhall-12345", origin),
              Replies{"fail \"Command shell|app_name not allowed by ACL\""});
  }
  EXPECT_TRUE(routed_.empty());
}

TEST_F(DispatchTest, BuiltinsFollowTheGrantsWindowPatterns) {
  EXPECT_EQ(send("shell|app_name", "{}"), Replies{"ok \"Murkhalls\""});
  EXPECT_EQ(send("shell|app_version", "{}"), Replies{"ok \"2.10.0\""});
  EXPECT_EQ(send("shell|app_identifier", "{}"), Replies{"ok \"com.quorvane.murkhalls\""});
  EXPECT_EQ(send("shell|window_label", "{}", "murkhall-"), Replies{"ok \"murkhall-\""});
  EXPECT_EQ(send("shell|window_label", "{}", "murkhall"),
            Replies{"fail \"Command shell|window_label not allowed by ACL\""});
  EXPECT_EQ(send("shell|nothing", "{}"), Replies{"fail \"Command shell|nothing not found\""});
  EXPECT_TRUE(routed_.empty());
}

TEST_F(DispatchTest, CallsWithoutTheKeyAreDroppedUnansweredAndLoggedOnce) {
  for (const char *key : {"", "bad-key", "good-ke", "good-key "}) {
    EXPECT_TRUE(send("echo", "{}", "main", "murkhalls://localhost", key).empty()) << key;
  }
  EXPECT_EQ(log_, std::vector<std::string>{"murkhalls: dropped a command call without this "
                                           "process's call key (window \"main\")"});
  EXPECT_TRUE(routed_.empty());
}

// A flood of dropped calls: the first is written, then one line of count per
// interval, and the rest when the log ends.
TEST(DroppedCallLog, WritesTheFirstThenACountPerInterval) {
  std::vector<std::string> lines;
  auto now = std::chrono::steady_clock::time_point{};
  {
    DroppedCallLog log([&](const std::string &line) { lines.push_back(line); }, [&] { return now; },
                       std::chrono::seconds(10));
    for (int i = 0; i < 100000; ++i) {
      log.dropped("murkhall-12345");
      now += std::chrono::microseconds(150); // 15 s for the whole flood
    }
    EXPECT_EQ(lines.size(), 2u);
  }
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "murkhalls: dropped a command call without this process's call key "
                       "(window \"murkhall-12345\")",
                       "murkhalls: dropped 66667 more command calls without this process's "
                       "call key",
                       "murkhalls: dropped 33332 more command calls without this process's "
                       "call key"}));
}

TEST(DroppedCallLog, OneDropIsOneLine) {
  std::vector<std::string> lines;
  {
    DroppedCallLog(([&](const std::string &line) { lines.push_back(line); })).dropped("main");
  }
  EXPECT_EQ(lines.size(), 1u);
}

TEST(BridgeMessage, SplitsKeyKindNameAndPayload) {
  struct Case {
    std::string text;
    IncomingMessage expected;
  };
  const Case cases[] = {
      {"k\nj\"echo\"{\"a\":1}", {"k", "echo", "json", "{\"a\":1}"}},
      {"k\nb\"up\"AQID", {"k", "up", "bytes", "AQID"}},
      {"k\nj\"a\\\"b\\n\"null", {"k", "a\"b\n", "json", "null"}},
      {"k\nj\"\\ud800\"{}", {"k", "\\ud800", "json", "{}"}}, // kept as written
      // Not escaped: read as it stands, whether JSON would take it or not.
      {"k\nj\"caf\xc3\xa9\"{}", {"k", "caf\xc3\xa9", "json", "{}"}},
      {"k\nj\"a\x01"
       "b\xff\"{}",
       {"k",
        "a\x01"
        "b\xff",
        "json", "{}"}},
      {"k\nj\"\"", {"k", "", "json", ""}},
      {"k\nx\"echo\"{}", {}},
      {"k\nj\"unterminated", {}},
      {"k\nj", {}},
      {"no newline", {}},
      {"", {}},
  };
  for (const Case &c : cases) {
    IncomingMessage got = parse_bridge_message(c.text);
    EXPECT_EQ(std::tie(got.key, got.command, got.kind, got.payload),
              std::tie(c.expected.key, c.expected.command, c.expected.kind, c.expected.payload))
        << c.text;
  }
}

TEST(CallKey, IsFreshRandomHexPerProcess) {
  std::string first = unguessable_token(), second = unguessable_token();
  EXPECT_EQ(first.size(), 64u);
  EXPECT_EQ(first.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(first, second);
  std::string script = bridge_script_with_key(global_bridge_script(), first);
  EXPECT_NE(script.find("'" + first + "'"), std::string::npos);
  EXPECT_EQ(script.find("@CALL_KEY@"), std::string::npos);
}

TEST(Answer, SettlesOnceAndFallsBackWhenDropped) {
  std::vector<std::string> sent;
  {
    Answer answer([&](Reply r) { sent.push_back(r.json); }, [] { return Reply{false, "\"x\""}; });
    answer.succeed("1");
    answer.fail("again");
  }
  {
    Answer dropped([&](Reply r) { sent.push_back(r.json); }, [] { return Reply{false, "\"x\""}; });
    Answer moved = std::move(dropped);
  }
  EXPECT_EQ(sent, (std::vector<std::string>{"1", "\"x\""}));
}

} // namespace
} // namespace murk::shell

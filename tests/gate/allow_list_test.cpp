// The allow-list: each request a page may send, and each it may not, judged
// against what its connection holds.
#include <gtest/gtest.h>

#include "allow_list.h"
#include "tiers.h"

namespace murk::gate {
namespace {

using nlohmann::json;

constexpr std::uint64_t kSession = 1001;
constexpr std::uint64_t kVideoHandle = 2002;
constexpr std::uint64_t kTextHandle = 3003;
const std::string kRoom = "0123456789abcdef0123456789abcdef";
const std::string kOtherRoom = "fedcba9876543210fedcba9876543210";
const std::string kPin = "AAAAAAAAAAAAAAAAAAAAAQ";

ConnectionView fresh() { return {}; }

ConnectionView with_handles(std::string room = {}) {
  ConnectionView view;
  view.session_id = kSession;
  view.handles = {{kVideoHandle, Plugin::videoroom}, {kTextHandle, Plugin::textroom}};
  view.max_handles = handles_per_connection(tier_capacity("basic"));
  view.room = std::move(room);
  return view;
}

json message(std::uint64_t handle, json body) {
  return {{"janus", "message"},
          {"transaction", "t"},
          {"session_id", kSession},
          {"handle_id", handle},
          {"body", std::move(body)}};
}

json video(json body) { return message(kVideoHandle, std::move(body)); }
json text(json body) { return message(kTextHandle, std::move(body)); }

json join(std::string room, json pin, std::string ptype = "publisher") {
  return video({{"request", "join"}, {"ptype", ptype}, {"room", room}, {"pin", pin}});
}

json with_jsep(json request, json jsep) {
  request["jsep"] = std::move(jsep);
  return request;
}

struct Case {
  const char *name;
  ConnectionView view;
  json request;
  // Empty when the request passes; else a part of the refusal.
  std::string refused_with;
  Effect effect = Effect::none;
};

std::vector<Case> cases() {
  const json offer_e2ee = {{"type", "offer"}, {"sdp", "v=0"}, {"e2ee", true}};
  const json offer_plain = {{"type", "offer"}, {"sdp", "v=0"}};
  const json answer = {{"type", "answer"}, {"sdp", "v=0"}};
  return {
      // Passes
      {"create", fresh(), {{"janus", "create"}, {"transaction", "t"}}, "", Effect::create_session},
      {"keepalive",
       with_handles(),
       {{"janus", "keepalive"}, {"transaction", "t"}, {"session_id", kSession}},
       ""},
      {"destroy own session",
       with_handles(),
       {{"janus", "destroy"}, {"transaction", "t"}, {"session_id", kSession}},
       ""},
      {"attach videoroom",
       with_handles(),
       {{"janus", "attach"},
        {"transaction", "t"},
        {"session_id", kSession},
        {"plugin", "janus.plugin.videoroom"}},
       "",
       Effect::attach},
      {"attach textroom",
       with_handles(),
       {{"janus", "attach"},
        {"transaction", "t"},
        {"session_id", kSession},
        {"plugin", "janus.plugin.textroom"}},
       "",
       Effect::attach},
      {"join publisher", with_handles(), join(kRoom, kPin), "", Effect::join},
      {"join subscriber", with_handles(), join(kRoom, kPin, "subscriber"), "", Effect::join},
      {"join again same room", with_handles(kRoom), join(kRoom, kPin, "subscriber"), "",
       Effect::join},
      {"publish e2ee", with_handles(kRoom), with_jsep(video({{"request", "publish"}}), offer_e2ee),
       ""},
      {"configure", with_handles(kRoom), video({{"request", "configure"}, {"audio", true}}), ""},
      {"start with answer", with_handles(kRoom), with_jsep(video({{"request", "start"}}), answer),
       ""},
      {"videoroom verbs", with_handles(kRoom), video({{"request", "unpublish"}}), ""},
      {"leave", with_handles(kRoom), video({{"request", "leave"}}), ""},
      {"switch", with_handles(kRoom), video({{"request", "switch"}, {"streams", json::array()}}),
       ""},
      {"textroom setup", with_handles(), text({{"request", "setup"}}), ""},
      {"textroom ack", with_handles(), with_jsep(text({{"request", "ack"}}), answer), ""},
      {"trickle",
       with_handles(),
       {{"janus", "trickle"},
        {"transaction", "t"},
        {"session_id", kSession},
        {"handle_id", kVideoHandle},
        {"candidate", {{"completed", true}}}},
       ""},
      {"hangup",
       with_handles(),
       {{"janus", "hangup"},
        {"transaction", "t"},
        {"session_id", kSession},
        {"handle_id", kVideoHandle}},
       ""},
      // Shape
      {"not an object", fresh(), json::array({1}), "a JSON object"},
      {"no verb", fresh(), {{"transaction", "t"}}, "\"janus\" verb"},
      {"no transaction", fresh(), {{"janus", "create"}}, "transaction of 1 to 64"},
      {"long transaction",
       fresh(),
       {{"janus", "create"}, {"transaction", std::string(65, 'x')}},
       "transaction of 1 to 64"},
      {"numeric transaction",
       fresh(),
       {{"janus", "create"}, {"transaction", 5}},
       "transaction of 1 to 64"},
      {"unknown field",
       fresh(),
       {{"janus", "create"}, {"transaction", "t"}, {"id", 7}},
       "a field a participant does not need"},
      {"admin_key field",
       fresh(),
       {{"janus", "create"}, {"transaction", "t"}, {"admin_key", "k"}},
       "admin_key"},
      {"apisecret field",
       fresh(),
       {{"janus", "create"}, {"transaction", "t"}, {"apisecret", "k"}},
       "apisecret"},
      // Sessions and handles
      {"second session",
       with_handles(),
       {{"janus", "create"}, {"transaction", "t"}},
       "one session per connection"},
      {"session pending",
       [] {
         auto v = fresh();
         v.session_pending = true;
         return v;
       }(),
       {{"janus", "create"}, {"transaction", "t"}},
       "one session per connection"},
      {"no session yet",
       fresh(),
       {{"janus", "keepalive"}, {"transaction", "t"}, {"session_id", kSession}},
       "no session yet"},
      {"foreign session",
       with_handles(),
       {{"janus", "keepalive"}, {"transaction", "t"}, {"session_id", kSession + 1}},
       "not this connection's"},
      {"session as text",
       with_handles(),
       {{"janus", "keepalive"}, {"transaction", "t"}, {"session_id", "1001"}},
       "not this connection's"},
      {"foreign handle", with_handles(), message(kVideoHandle + 1, {{"request", "leave"}}),
       "handle is not this connection's"},
      {"foreign handle trickle",
       with_handles(),
       {{"janus", "trickle"},
        {"transaction", "t"},
        {"session_id", kSession},
        {"handle_id", 9},
        {"candidate", json::object()}},
       "handle is not this connection's"},
      {"other plugin",
       with_handles(),
       {{"janus", "attach"},
        {"transaction", "t"},
        {"session_id", kSession},
        {"plugin", "janus.plugin.streaming"}},
       "only the VideoRoom and TextRoom"},
      {"too many handles",
       [] {
         auto v = with_handles();
         v.pending_attaches = v.max_handles - v.handles.size();
         return v;
       }(),
       {{"janus", "attach"},
        {"transaction", "t"},
        {"session_id", kSession},
        {"plugin", "janus.plugin.videoroom"}},
       "too many handles"},
      {"info verb",
       with_handles(),
       {{"janus", "info"}, {"transaction", "t"}},
       "not one a participant needs"},
      {"claim verb",
       with_handles(),
       {{"janus", "claim"}, {"transaction", "t"}, {"session_id", kSession}},
       "not one a participant needs"},
      {"trickle without candidate",
       with_handles(),
       {{"janus", "trickle"},
        {"transaction", "t"},
        {"session_id", kSession},
        {"handle_id", kVideoHandle}},
       "needs a candidate"},
      {"body not object", with_handles(), message(kVideoHandle, "join"), "needs a body object"},
      // Room management
      {"videoroom create", with_handles(), video({{"request", "create"}, {"room", kRoom}}),
       "creating rooms is reserved"},
      {"videoroom destroy", with_handles(kRoom), video({{"request", "destroy"}, {"room", kRoom}}),
       "destroying rooms is reserved"},
      {"edit", with_handles(kRoom), video({{"request", "edit"}}), "editing rooms"},
      {"list", with_handles(), video({{"request", "list"}}), "listing rooms"},
      {"exists", with_handles(), video({{"request", "exists"}, {"room", kRoom}}),
       "looking rooms up"},
      {"listparticipants", with_handles(kRoom), video({{"request", "listparticipants"}}),
       "listing participants"},
      {"kick", with_handles(kRoom), video({{"request", "kick"}}), "moderation"},
      {"moderate", with_handles(kRoom), video({{"request", "moderate"}}), "moderation"},
      {"rtp_forward", with_handles(kRoom), video({{"request", "rtp_forward"}}), "forwarding media"},
      {"stop_rtp_forward", with_handles(kRoom), video({{"request", "stop_rtp_forward"}}),
       "forwarding media"},
      {"enable_recording", with_handles(kRoom), video({{"request", "enable_recording"}}),
       "recording"},
      {"record field", with_handles(kRoom), video({{"request", "configure"}, {"record", true}}),
       "recording"},
      {"filename field", with_handles(kRoom),
       video({{"request", "configure"}, {"filename", "/tmp/x"}}), "recording"},
      {"secret field", with_handles(kRoom), video({{"request", "configure"}, {"secret", "s"}}),
       "room secrets"},
      {"admin_key in body", with_handles(), video({{"request", "join"}, {"admin_key", "k"}}),
       "admin_key"},
      {"unknown videoroom request", with_handles(kRoom), video({{"request", "joinandconfigure"}}),
       "not one a participant needs"},
      {"no request name", with_handles(kRoom), video({{"room", kRoom}}),
       "not one a participant needs"},
      {"textroom create", with_handles(), text({{"request", "create"}}), "creating rooms"},
      {"textroom by textroom key", with_handles(), text({{"textroom", "announcement"}}),
       "announcements"},
      {"textroom allowed list", with_handles(), text({{"request", "allowed"}}), "allowed list"},
      // Joins
      {"join without pin", with_handles(),
       video({{"request", "join"}, {"ptype", "publisher"}, {"room", kRoom}}), "needs a pin"},
      {"join short pin", with_handles(), join(kRoom, "AAAA"), "needs a pin"},
      {"join pin wrong tail", with_handles(), join(kRoom, "AAAAAAAAAAAAAAAAAAAAAB"), "needs a pin"},
      {"join numeric pin", with_handles(), join(kRoom, 5), "needs a pin"},
      {"join upper-case room", with_handles(), join("0123456789ABCDEF0123456789ABCDEF", kPin),
       "room id of 32"},
      {"join short room", with_handles(), join("0123", kPin), "room id of 32"},
      {"join bad ptype", with_handles(), join(kRoom, kPin, "admin"), "ptype"},
      {"second room", with_handles(kRoom), join(kOtherRoom, kPin), "one room per connection"},
      {"room in its bucket",
       [] {
         auto v = with_handles();
         v.bucket = "0123";
         return v;
       }(),
       join(kRoom, kPin), "", Effect::join},
      {"room in another bucket",
       [] {
         auto v = with_handles();
         v.bucket = "fedc";
         return v;
       }(),
       join(kRoom, kPin), "not in this socket's bucket"},
      {"pin outside join", with_handles(kRoom), video({{"request", "configure"}, {"pin", kPin}}),
       "a pin belongs in a join"},
      {"room before join", with_handles(), video({{"request", "configure"}, {"room", kRoom}}),
       "join a room first"},
      {"other room in request", with_handles(kRoom),
       video({{"request", "configure"}, {"room", kOtherRoom}}), "one room per connection"},
      // E2EE and jsep
      {"offer without e2ee", with_handles(kRoom),
       with_jsep(video({{"request", "publish"}}), offer_plain), "marked e2ee"},
      {"offer e2ee false", with_handles(kRoom),
       with_jsep(video({{"request", "configure"}}),
                 {{"type", "offer"}, {"sdp", "v=0"}, {"e2ee", false}}),
       "marked e2ee"},
      {"jsep not object", with_handles(kRoom), with_jsep(video({{"request", "publish"}}), "sdp"),
       "an object with an sdp"},
      {"jsep odd type", with_handles(kRoom),
       with_jsep(video({{"request", "start"}}), {{"type", "pranswer"}, {"sdp", "v=0"}}),
       "an offer or an answer"},
  };
}

TEST(AllowList, JudgesEachRequest) {
  for (const auto &c : cases()) {
    SCOPED_TRACE(c.name);
    const auto verdict = judge_request(c.request, c.view);
    if (c.refused_with.empty()) {
      EXPECT_TRUE(verdict.allowed()) << verdict.refusal;
      EXPECT_EQ(verdict.effect, c.effect);
    } else {
      ASSERT_FALSE(verdict.allowed());
      EXPECT_NE(std::string(verdict.refusal).find(c.refused_with), std::string::npos)
          << verdict.refusal;
    }
  }
}

TEST(AllowList, JoinCarriesRoomAndPin) {
  const auto verdict = judge_request(join(kRoom, kPin), with_handles());
  ASSERT_TRUE(verdict.allowed());
  EXPECT_EQ(verdict.room, kRoom);
  EXPECT_EQ(verdict.pin, kPin);
  EXPECT_EQ(verdict.plugin, Plugin::videoroom);
}

TEST(AllowList, RefusalIsJanusShaped) {
  for (const std::string transaction : {"t-1", ""}) {
    SCOPED_TRACE(transaction);
    const auto answer = json::parse(refusal_text(transaction, "no"));
    EXPECT_EQ(answer["janus"], "error");
    EXPECT_EQ(answer["error"]["code"], 403);
    EXPECT_EQ(answer["error"]["reason"], "no");
    EXPECT_EQ(answer["transaction"], transaction.empty() ? json(nullptr) : json(transaction));
  }
}

TEST(AllowList, TransactionOfKeepsOnlyUsableOnes) {
  EXPECT_EQ(transaction_of({{"transaction", "abc"}}), "abc");
  EXPECT_EQ(transaction_of({{"transaction", 5}}), "");
  EXPECT_EQ(transaction_of({{"transaction", std::string(65, 'x')}}), "");
  EXPECT_EQ(transaction_of(json::array()), "");
}

} // namespace
} // namespace murk::gate

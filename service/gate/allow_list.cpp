#include "allow_list.h"

#include <algorithm>
#include <array>
#include <span>
#include <utility>

#include "syntax.h"

namespace murk::gate {
namespace {

using nlohmann::json;
using Reason = std::string_view;

constexpr std::string_view kVideoRoom = "janus.plugin.videoroom";
constexpr std::string_view kTextRoom = "janus.plugin.textroom";

// Fields a participant never sends; each named so the refusal says which.
constexpr std::array<std::pair<std::string_view, Reason>, 4> kForbiddenTopFields{{
    {"admin_key", "admin_key is not accepted from participants"},
    {"admin_secret", "admin_secret is not accepted from participants"},
    {"apisecret", "apisecret is not accepted from participants"},
    {"token", "tokens are not accepted from participants"},
}};
constexpr std::array<std::string_view, 9> kTopFields{"janus",     "transaction", "session_id",
                                                     "handle_id", "plugin",      "body",
                                                     "jsep",      "candidate",   "candidates"};

constexpr std::array<std::pair<std::string_view, Reason>, 7> kForbiddenBodyFields{{
    {"admin_key", "admin_key is not accepted from participants"},
    {"secret", "room secrets are not accepted from participants"},
    {"new_secret", "room secrets are not accepted from participants"},
    {"new_pin", "changing a room's pin is not offered"},
    {"record", "recording is not offered"},
    {"filename", "recording is not offered"},
    {"rec_dir", "recording is not offered"},
}};

// Plugin requests that manage rooms rather than take part in one.
constexpr std::array<std::pair<std::string_view, Reason>, 15> kServiceRequests{{
    {"create", "creating rooms is reserved to the service"},
    {"destroy", "destroying rooms is reserved to the service"},
    {"edit", "editing rooms is reserved to the service"},
    {"list", "listing rooms is not offered"},
    {"exists", "looking rooms up is not offered"},
    {"listparticipants", "listing participants is not offered"},
    {"allowed", "changing a room's allowed list is not offered"},
    {"kick", "moderation is not offered"},
    {"moderate", "moderation is not offered"},
    {"announcement", "announcements are not offered"},
    {"rtp_forward", "forwarding media is not offered"},
    {"stop_rtp_forward", "forwarding media is not offered"},
    {"listforwarders", "forwarding media is not offered"},
    {"enable_recording", "recording is not offered"},
    {"record", "recording is not offered"},
}};

constexpr std::array<std::string_view, 11> kVideoRoomRequests{
    "join",   "configure", "publish",   "unpublish",   "start", "pause",
    "switch", "update",    "subscribe", "unsubscribe", "leave"};
constexpr std::array<std::string_view, 6> kTextRoomRequests{"setup", "ack",   "restart",
                                                            "join",  "leave", "message"};

template <typename Table>
std::optional<Reason> reason_in(const Table &table, std::string_view key) {
  const auto found = std::ranges::find(table, key, &Table::value_type::first);
  if (found == table.end()) {
    return std::nullopt;
  }
  return found->second;
}

bool listed(std::span<const std::string_view> names, std::string_view name) {
  return std::ranges::find(names, name) != names.end();
}

std::optional<std::uint64_t> id_field(const json &object, const char *name) {
  const auto found = object.find(name);
  if (found == object.end() || !found->is_number_unsigned()) {
    return std::nullopt;
  }
  return found->get<std::uint64_t>();
}

std::string_view string_field(const json &object, const char *name) {
  const auto found = object.find(name);
  if (found == object.end() || !found->is_string()) {
    return {};
  }
  return found->get_ref<const std::string &>();
}

Verdict refuse(Reason reason) { return Verdict{.refusal = reason}; }

Reason check_top_fields(const json &request) {
  for (const auto &[key, value] : request.items()) {
    if (const auto reason = reason_in(kForbiddenTopFields, key)) {
      return *reason;
    }
    if (!listed(kTopFields, key)) {
      return "the request has a field a participant does not need";
    }
  }
  const auto transaction = string_field(request, "transaction");
  if (transaction.empty() || transaction.size() > kMaxTransaction) {
    return "a request needs a transaction of 1 to 64 characters";
  }
  return {};
}

Reason check_session(const json &request, const ConnectionView &view) {
  const auto session = id_field(request, "session_id");
  if (!view.session_id) {
    return "this connection has no session yet";
  }
  if (!session || *session != *view.session_id) {
    return "the session is not this connection's";
  }
  return {};
}

std::optional<Plugin> handle_plugin(const json &request, const ConnectionView &view) {
  const auto handle = id_field(request, "handle_id");
  if (!handle) {
    return std::nullopt;
  }
  const auto found = view.handles.find(*handle);
  if (found == view.handles.end()) {
    return std::nullopt;
  }
  return found->second;
}

Verdict judge_attach(const json &request, const ConnectionView &view) {
  const auto plugin = string_field(request, "plugin");
  if (plugin != kVideoRoom && plugin != kTextRoom) {
    return refuse("only the VideoRoom and TextRoom plugins are offered");
  }
  if (view.handles.size() + view.pending_attaches >= view.max_handles) {
    return refuse("too many handles on one connection");
  }
  return Verdict{.effect = Effect::attach,
                 .plugin = plugin == kVideoRoom ? Plugin::videoroom : Plugin::textroom};
}

// A publisher's offer must say it is end-to-end encrypted: Janus's require_e2ee
// reads the flag from the jsep.
Reason check_jsep(const json &request, Plugin plugin) {
  const auto jsep = request.find("jsep");
  if (jsep == request.end()) {
    return {};
  }
  if (!jsep->is_object() || string_field(*jsep, "sdp").empty()) {
    return "a jsep must be an object with an sdp";
  }
  const auto type = string_field(*jsep, "type");
  if (type != "offer" && type != "answer") {
    return "a jsep must be an offer or an answer";
  }
  const auto e2ee = jsep->find("e2ee");
  const bool marked = e2ee != jsep->end() && e2ee->is_boolean() && e2ee->get<bool>();
  if (plugin == Plugin::videoroom && type == "offer" && !marked) {
    return "a publisher's offer must be marked e2ee";
  }
  return {};
}

std::string_view request_name(const json &body, Plugin plugin) {
  const auto request = string_field(body, "request");
  if (!request.empty() || plugin == Plugin::videoroom) {
    return request;
  }
  return string_field(body, "textroom");
}

Verdict judge_join(const json &body, Plugin plugin, const ConnectionView &view) {
  if (plugin == Plugin::videoroom) {
    const auto ptype = string_field(body, "ptype");
    if (ptype != "publisher" && ptype != "subscriber") {
      return refuse("a join's ptype must be publisher or subscriber");
    }
  }
  const auto room = string_field(body, "room");
  const auto pin = string_field(body, "pin");
  if (!is_room_id(room)) {
    return refuse("a join needs a room id of 32 lower-case hex digits");
  }
  if (!is_pin(pin)) {
    return refuse("a join needs a pin of 22 base64url characters");
  }
  if (!view.room.empty() && view.room != room) {
    return refuse("one room per connection");
  }
  if (!room.starts_with(view.bucket)) {
    return refuse("the room is not in this socket's bucket");
  }
  return Verdict{
      .effect = Effect::join, .plugin = plugin, .room = std::string(room), .pin = std::string(pin)};
}

Verdict judge_body(const json &body, Plugin plugin, const ConnectionView &view) {
  for (const auto &[key, value] : body.items()) {
    if (const auto reason = reason_in(kForbiddenBodyFields, key)) {
      return refuse(*reason);
    }
  }
  const auto name = request_name(body, plugin);
  if (const auto reason = reason_in(kServiceRequests, name)) {
    return refuse(*reason);
  }
  const bool known = plugin == Plugin::videoroom ? listed(kVideoRoomRequests, name)
                                                 : listed(kTextRoomRequests, name);
  if (!known) {
    return refuse("the request is not one a participant needs");
  }
  if (name == "join") {
    return judge_join(body, plugin, view);
  }
  if (body.contains("pin")) {
    return refuse("a pin belongs in a join only");
  }
  if (body.contains("room")) {
    if (view.room.empty()) {
      return refuse("join a room first");
    }
    if (string_field(body, "room") != view.room) {
      return refuse("one room per connection");
    }
  }
  return {};
}

Verdict judge_message(const json &request, const ConnectionView &view) {
  const auto plugin = handle_plugin(request, view);
  if (!plugin) {
    return refuse("the handle is not this connection's");
  }
  const auto body = request.find("body");
  if (body == request.end() || !body->is_object()) {
    return refuse("a message needs a body object");
  }
  if (const auto reason = check_jsep(request, *plugin); !reason.empty()) {
    return refuse(reason);
  }
  return judge_body(*body, *plugin, view);
}

Verdict judge_verb(std::string_view verb, const json &request, const ConnectionView &view) {
  if (verb == "create") {
    if (view.session_id || view.session_pending) {
      return refuse("one session per connection");
    }
    return Verdict{.effect = Effect::create_session};
  }
  if (verb != "attach" && verb != "message" && verb != "trickle" && verb != "keepalive" &&
      verb != "detach" && verb != "hangup" && verb != "destroy") {
    return refuse("the request is not one a participant needs");
  }
  if (const auto reason = check_session(request, view); !reason.empty()) {
    return refuse(reason);
  }
  if (verb == "keepalive" || verb == "destroy") {
    return {};
  }
  if (verb == "attach") {
    return judge_attach(request, view);
  }
  if (verb == "message") {
    return judge_message(request, view);
  }
  if (!handle_plugin(request, view)) {
    return refuse("the handle is not this connection's");
  }
  if (verb == "trickle" && !request.contains("candidate") && !request.contains("candidates")) {
    return refuse("a trickle needs a candidate");
  }
  return {};
}

} // namespace

Verdict judge_request(const json &request, const ConnectionView &view) {
  if (!request.is_object()) {
    return refuse("a request must be a JSON object");
  }
  if (const auto reason = check_top_fields(request); !reason.empty()) {
    return refuse(reason);
  }
  const auto verb = string_field(request, "janus");
  if (verb.empty()) {
    return refuse("a request needs a \"janus\" verb");
  }
  return judge_verb(verb, request, view);
}

std::string transaction_of(const json &request) {
  const auto transaction = request.is_object() ? string_field(request, "transaction") : "";
  return transaction.size() <= kMaxTransaction ? std::string(transaction) : std::string();
}

std::string refusal_text(const std::string &transaction, std::string_view reason) {
  json answer{{"janus", "error"}, {"error", {{"code", 403}, {"reason", reason}}}};
  answer["transaction"] = transaction.empty() ? json(nullptr) : json(transaction);
  return answer.dump();
}

} // namespace murk::gate

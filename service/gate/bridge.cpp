#include "bridge.h"

#include "json_message.h"

namespace murk::gate {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace http = beast::http;
using boost::system::error_code;
using nlohmann::json;

namespace {

constexpr unsigned kRefusalsBeforeClose = 20;
constexpr std::size_t kMaxHeld = 64;
constexpr std::size_t kMaxPending = 64;
// A page that reads less than this much behind is too slow to keep.
constexpr std::size_t kMaxOutgoingBytes = 4 * 1024 * 1024;
constexpr double kPerSecond = 20;
// Janus's answers to a join of a room it does not have.
constexpr int kVideoRoomNoSuchRoom = 426;
constexpr int kTextRoomNoSuchRoom = 417;

const json *plugin_data(const json &answer) {
  const auto plugin = answer.find("plugindata");
  if (plugin == answer.end() || !plugin->is_object()) {
    return nullptr;
  }
  const auto data = plugin->find("data");
  return data != plugin->end() && data->is_object() ? &*data : nullptr;
}

bool is_no_such_room(const json &data, Plugin plugin) {
  const auto code = data.find("error_code");
  return code != data.end() && code->is_number_integer() &&
         code->get<int>() ==
             (plugin == Plugin::videoroom ? kVideoRoomNoSuchRoom : kTextRoomNoSuchRoom);
}

} // namespace

Bridge::Bridge(beast::tcp_stream stream, GateContext &context, TierCapacity tier,
               std::string bucket, std::unique_ptr<ConnectionSlot> slot)
    : context_(context), tier_(tier), slot_(std::move(slot)), ws_(std::move(stream)),
      bucket_(signalling_burst(tier), kPerSecond, TokenBucket::Clock::now()) {
  view_.bucket = std::move(bucket);
  view_.max_handles = handles_per_connection(tier);
}

Bridge::~Bridge() {
  context_.connections.erase(this);
  if (!member_of_.empty()) {
    context_.rooms.leave(member_of_, member_generation_);
  }
}

void Bridge::start(Request request) {
  context_.connections[this] = {
      .bucket = view_.bucket,
      .close = [weak = std::weak_ptr<Bridge>(shared_from_this())](Closing why) {
        if (auto self = weak.lock()) {
          self->close_for(why);
        }
      }};
  beast::get_lowest_layer(ws_).expires_never();
  ws_.set_option(
      websocket::stream_base::timeout{std::chrono::seconds(10), std::chrono::seconds(60), true});
  ws_.set_option(websocket::stream_base::decorator([](websocket::response_type &response) {
    response.set(http::field::sec_websocket_protocol, "janus-protocol");
    response.set(http::field::server, "murkhalls-gate");
  }));
  ws_.read_message_max(kMaxClientMessage);
  ws_.async_accept(request,
                   [self = shared_from_this()](error_code error) { self->on_accepted(error); });
}

void Bridge::close_for(Closing why) {
  switch (why) {
  case Closing::at_once:
    return end();
  case Closing::gate_stopping:
    return close_client(websocket::close_code::going_away, "the gate is restarting");
  case Closing::bucket_reset:
    return close_client(websocket::close_code::try_again_later,
                        "the room moves to one room server; join again");
  }
}

void Bridge::on_accepted(error_code error) {
  if (error) {
    context_.stats.refused("a WebSocket handshake failed");
    return end();
  }
  std::weak_ptr<Bridge> weak = shared_from_this();
  janus_ = std::make_shared<JanusLink>(
      context_.io, context_.janus, view_.bucket,
      JanusLink::Handlers{.on_open =
                              [weak] {
                                if (auto self = weak.lock())
                                  self->resume();
                              },
                          .on_message =
                              [weak](std::string text) {
                                if (auto self = weak.lock())
                                  self->on_janus_text(std::move(text));
                              },
                          .on_closed =
                              [weak] {
                                if (auto self = weak.lock()) {
                                  self->context_.stats.refused(
                                      "the room server went away during a call");
                                  self->close_client(websocket::close_code::try_again_later,
                                                     "the room server is not reachable");
                                }
                              }});
  janus_->start();
  read_next();
}

void Bridge::read_next() {
  ws_.async_read(buffer_, [self = shared_from_this()](error_code error, std::size_t) {
    if (error == websocket::error::message_too_big) {
      // Beast has already closed with 1009 (message too big).
      self->context_.stats.refused("a message over 64 KiB");
      return self->end();
    }
    if (error) {
      if (error == beast::error::timeout) {
        self->context_.stats.refused("an idle connection timed out");
      }
      return self->end();
    }
    std::string text = beast::buffers_to_string(self->buffer_.data());
    self->buffer_.consume(self->buffer_.size());
    if (!self->ws_.got_text()) {
      self->refuse({}, "binary frames are not accepted");
    } else {
      self->on_client_text(std::move(text));
    }
    if (!self->ended_) {
      self->read_next();
    }
  });
}

void Bridge::on_client_text(std::string text) {
  if (closing_) {
    return;
  }
  if (!bucket_.take(TokenBucket::Clock::now())) {
    return refuse({}, "too many requests; slow down");
  }
  if (paused_) {
    if (held_.size() >= kMaxHeld) {
      return refuse({}, "too many requests while the room opens");
    }
    held_.push_back(std::move(text));
    return;
  }
  judge_and_relay(std::move(text));
}

void Bridge::judge_and_relay(std::string text) {
  const auto parsed = parse_client_message(text);
  if (!parsed.refusal.empty()) {
    return refuse({}, parsed.refusal);
  }
  const auto &request = parsed.request;
  const auto transaction = transaction_of(request);
  const auto verdict = judge_request(request, view_);
  if (!verdict.allowed()) {
    return refuse(transaction, verdict.refusal);
  }
  if (verdict.effect != Effect::none && verdict.effect != Effect::join) {
    if (pending_.size() >= kMaxPending || pending_.contains(transaction)) {
      return refuse(transaction, "too many requests waiting for an answer");
    }
    pending_.emplace(transaction, Pending{verdict.effect, verdict.plugin});
    if (verdict.effect == Effect::create_session) {
      view_.session_pending = true;
    } else {
      ++view_.pending_attaches;
    }
  }
  if (verdict.effect == Effect::join && member_of_.empty()) {
    return join(verdict, transaction, request);
  }
  janus_->send(request);
}

// The connection's first join: the room is counted (and created if new)
// before Janus sees the request.
void Bridge::join(const Verdict &verdict, const std::string &transaction, json request) {
  paused_ = true;
  view_.room = verdict.room;
  member_of_ = verdict.room;
  join_plugin_ = verdict.plugin;
  std::weak_ptr<Bridge> weak = shared_from_this();
  member_generation_ = context_.rooms.enter(
      RoomSettings{verdict.room, verdict.pin, tier_},
      [weak, transaction, request = std::move(request)](std::string_view refusal) mutable {
        auto self = weak.lock();
        if (!self) {
          return;
        }
        if (!refusal.empty()) {
          self->member_of_.clear();
          self->view_.room.clear();
          self->refuse(transaction, refusal);
        } else {
          self->join_transaction_ = transaction;
          self->janus_->send(std::move(request));
        }
        self->resume();
      });
}

void Bridge::resume() {
  paused_ = false;
  while (!paused_ && !held_.empty() && !ended_) {
    auto text = std::move(held_.front());
    held_.pop_front();
    judge_and_relay(std::move(text));
  }
}

void Bridge::on_janus_text(std::string text) {
  const auto answer = json::parse(text, nullptr, false);
  if (answer.is_object()) {
    learn_from(answer);
  }
  send_to_client(std::move(text));
}

// Session and handle ids come only from Janus's answers to this connection.
void Bridge::learn_from(const json &answer) {
  const auto verb = answer.value("janus", "");
  if (verb == "detached") {
    view_.handles.erase(answer.value("sender", std::uint64_t{0}));
    return;
  }
  if (verb == "timeout") {
    view_.session_id.reset();
    view_.handles.clear();
    return;
  }
  if (verb == "ack") {
    return;
  }
  learn_join_answer(answer);
  const auto found = pending_.find(answer.value("transaction", ""));
  if (found == pending_.end()) {
    return;
  }
  const auto [effect, plugin] = found->second;
  pending_.erase(found);
  const auto id = verb == "success" && answer.contains("data") && answer["data"].is_object()
                      ? answer["data"].value("id", std::uint64_t{0})
                      : 0;
  if (effect == Effect::create_session) {
    view_.session_pending = false;
    if (id != 0) {
      view_.session_id = id;
    }
  } else if (effect == Effect::attach) {
    --view_.pending_attaches;
    if (id != 0) {
      view_.handles[id] = plugin;
    }
  }
}

// A first join Janus turns down (a wrong pin) gives its place in the room back.
void Bridge::learn_join_answer(const json &answer) {
  if (join_transaction_.empty() || answer.value("transaction", "") != join_transaction_) {
    return;
  }
  join_transaction_.clear();
  const auto *data = plugin_data(answer);
  const bool refused =
      answer.value("janus", "") == "error" || (data && data->contains("error_code"));
  if (data && is_no_such_room(*data, join_plugin_) && !member_of_.empty()) {
    context_.rooms.missing_in_janus(member_of_, member_generation_);
  }
  if (refused && !member_of_.empty()) {
    context_.stats.refused("a join Janus turned down");
    context_.rooms.leave(member_of_, member_generation_);
    member_of_.clear();
    view_.room.clear();
  }
}

void Bridge::refuse(const std::string &transaction, std::string_view reason) {
  context_.stats.refused(reason);
  send_to_client(refusal_text(transaction, reason));
  if (++refusals_ >= kRefusalsBeforeClose) {
    context_.stats.refused("too many refused requests on one connection");
    close_client(websocket::close_code::policy_error, "too many refused requests");
  }
}

void Bridge::send_to_client(std::string text) {
  if (closing_ || ended_) {
    return;
  }
  outgoing_bytes_ += text.size();
  outgoing_.push_back(std::move(text));
  if (outgoing_bytes_ > kMaxOutgoingBytes) {
    context_.stats.refused("a client too slow to read");
    return close_client(websocket::close_code::policy_error, "too slow to read");
  }
  write_next();
}

void Bridge::write_next() {
  if (writing_ || outgoing_.empty() || ended_) {
    return;
  }
  writing_ = true;
  ws_.text(true);
  ws_.async_write(boost::asio::buffer(outgoing_.front()),
                  [self = shared_from_this()](error_code error, std::size_t) {
                    self->writing_ = false;
                    if (error) {
                      return self->end();
                    }
                    self->outgoing_bytes_ -= self->outgoing_.front().size();
                    self->outgoing_.pop_front();
                    if (self->closing_ && self->outgoing_.empty()) {
                      return;
                    }
                    self->write_next();
                  });
}

void Bridge::close_client(websocket::close_code code, std::string_view reason) {
  if (closing_ || ended_) {
    return;
  }
  closing_ = true;
  if (janus_) {
    janus_->close();
  }
  // Frames already queued are dropped: the close says why.
  if (!writing_) {
    outgoing_.clear();
  } else {
    outgoing_.resize(1);
  }
  // Beast lets a close run beside the one write in flight.
  ws_.async_close(websocket::close_reason(code, std::string(reason)),
                  [self = shared_from_this()](error_code) { self->end(); });
}

void Bridge::end() {
  if (ended_) {
    return;
  }
  ended_ = true;
  if (janus_) {
    janus_->close();
  }
  error_code ignored;
  beast::get_lowest_layer(ws_).socket().close(ignored);
}

} // namespace murk::gate

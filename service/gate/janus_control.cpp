#include "janus_control.h"

#include "room_secret.h"

namespace murk::gate {

using boost::system::error_code;
using nlohmann::json;

namespace {

constexpr auto kKeepAlive = std::chrono::seconds(20);
// Janus's "room already exists" answers.
constexpr int kVideoRoomExists = 427;
constexpr int kTextRoomExists = 418;

const json &plugin_data(const json &answer) {
  static const json empty = json::object();
  const auto data = answer.find("plugindata");
  if (data == answer.end() || !data->is_object() || !data->contains("data")) {
    return empty;
  }
  return (*data)["data"];
}

bool created_or_exists(const json &answer, const char *plugin, int exists_code) {
  const auto &data = plugin_data(answer);
  if (data.value(plugin, "") == "created") {
    return true;
  }
  return data.value("error_code", 0) == exists_code;
}

// Janus's answer to a request without its API secret, or with a wrong one.
bool is_unauthorized(const json &answer) {
  const auto error = answer.find("error");
  return error != answer.end() && error->is_object() && error->value("code", 0) == 403;
}

} // namespace

JanusControl::JanusControl(boost::asio::io_context &context, const JanusUpstream &upstream,
                           std::string bucket, const std::string &admin_key)
    : context_(context), upstream_(upstream), bucket_(std::move(bucket)), admin_key_(admin_key),
      timer_(context) {}

void JanusControl::start() { connect(); }

void JanusControl::stop() {
  stopped_ = true;
  ready_ = false;
  timer_.cancel();
  waiting_.clear();
  if (auto link = std::move(link_)) {
    link->close();
  }
}

void JanusControl::connect() {
  std::weak_ptr<JanusControl> weak = shared_from_this();
  link_ = std::make_shared<JanusLink>(context_, upstream_, bucket_,
                                      JanusLink::Handlers{.on_open =
                                                              [weak] {
                                                                if (auto self = weak.lock())
                                                                  self->open_session();
                                                              },
                                                          .on_message =
                                                              [weak](std::string text) {
                                                                if (auto self = weak.lock())
                                                                  self->on_message(text);
                                                              },
                                                          .on_closed =
                                                              [weak] {
                                                                if (auto self = weak.lock())
                                                                  self->lost();
                                                              }});
  link_->start();
}

void JanusControl::open_session() {
  request({{"janus", "create"}}, [this](const json &answer) {
    if (answer.value("janus", "") != "success") {
      refused_api_secret_ = is_unauthorized(answer);
      return lost();
    }
    session_ = answer["data"].value("id", std::uint64_t{0});
    attach("janus.plugin.videoroom", videoroom_, [this] {
      attach("janus.plugin.textroom", textroom_, [this] {
        ready_ = true;
        keep_alive();
        if (on_ready) {
          on_ready();
        }
      });
    });
  });
}

void JanusControl::attach(const char *plugin, std::uint64_t &handle, std::function<void()> next) {
  request({{"janus", "attach"}, {"session_id", session_}, {"plugin", plugin}},
          [this, &handle, next = std::move(next)](const json &answer) {
            if (answer.value("janus", "") != "success") {
              return lost();
            }
            handle = answer["data"].value("id", std::uint64_t{0});
            next();
          });
}

void JanusControl::keep_alive() {
  timer_.expires_after(kKeepAlive);
  timer_.async_wait([weak = std::weak_ptr<JanusControl>(shared_from_this())](error_code error) {
    auto self = weak.lock();
    if (error || !self || !self->ready_) {
      return;
    }
    self->request({{"janus", "keepalive"}, {"session_id", self->session_}}, [](const json &) {});
    self->keep_alive();
  });
}

void JanusControl::request(json message, Answer answer) {
  const auto transaction = "g" + std::to_string(++next_transaction_);
  message["transaction"] = transaction;
  waiting_.emplace(transaction, std::move(answer));
  link_->send(std::move(message));
}

void JanusControl::plugin_request(std::uint64_t handle, json body, Answer answer) {
  request({{"janus", "message"}, {"session_id", session_}, {"handle_id", handle}, {"body", body}},
          std::move(answer));
}

void JanusControl::on_message(const std::string &text) {
  const auto answer = json::parse(text, nullptr, false);
  if (!answer.is_object() || answer.value("janus", "") == "ack") {
    return;
  }
  const auto found = waiting_.find(answer.value("transaction", ""));
  if (found == waiting_.end()) {
    return;
  }
  auto handler = std::move(found->second);
  waiting_.erase(found);
  handler(answer);
}

void JanusControl::create_room(const RoomSettings &settings, std::function<void(bool)> done) {
  if (!ready_) {
    return done(false);
  }
  const auto secret = room_secret(admin_key_, settings.room);
  json videoroom{{"request", "create"},     {"room", settings.room},
                 {"admin_key", admin_key_}, {"secret", secret},
                 {"pin", settings.pin},     {"is_private", true},
                 {"permanent", false},      {"publishers", settings.tier.cameras},
                 {"require_e2ee", true},    {"record", false},
                 {"lock_record", true},     {"description", "murkhalls"}};
  json textroom{{"request", "create"}, {"room", settings.room}, {"admin_key", admin_key_},
                {"secret", secret},    {"pin", settings.pin},   {"is_private", true},
                {"permanent", false},  {"history", 0},          {"description", "murkhalls"}};
  plugin_request(videoroom_, std::move(videoroom),
                 [this, textroom = std::move(textroom), done](const json &answer) mutable {
                   if (!created_or_exists(answer, "videoroom", kVideoRoomExists)) {
                     return done(false);
                   }
                   plugin_request(textroom_, std::move(textroom), [done](const json &answer) {
                     done(created_or_exists(answer, "textroom", kTextRoomExists));
                   });
                 });
}

void JanusControl::destroy_room(const std::string &room, std::function<void()> done) {
  if (!ready_) {
    return done();
  }
  const auto secret = room_secret(admin_key_, room);
  const json body{{"request", "destroy"}, {"room", room}, {"secret", secret}, {"permanent", false}};
  plugin_request(videoroom_, body, [this, body, done = std::move(done)](const json &) {
    if (!ready_) {
      return done();
    }
    plugin_request(textroom_, body, [done](const json &) { done(); });
  });
}

void JanusControl::lost() {
  if (!link_ || stopped_) {
    return; // already lost: an answer below was the failure itself
  }
  stopped_ = true;
  auto link = std::move(link_);
  link_.reset();
  link->close();
  ready_ = false;
  timer_.cancel();
  // Answers that will never come: each learns the room server is gone.
  auto waiting = std::move(waiting_);
  waiting_.clear();
  for (auto &[transaction, answer] : waiting) {
    answer(json{{"janus", "error"}});
  }
  if (auto handler = std::move(on_lost)) {
    handler();
  }
}

} // namespace murk::gate

#pragma once
// One page's signalling socket bridged to its own Janus connection: each
// request judged by the allow-list, each answer passed back.
#include <deque>
#include <map>
#include <memory>
#include <string>

#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "allow_list.h"
#include "gate_context.h"
#include "janus_link.h"
#include "tiers.h"
#include "token_bucket.h"

namespace murk::gate {

inline constexpr std::size_t kMaxClientMessage = 64 * 1024;

class Bridge : public std::enable_shared_from_this<Bridge> {
public:
  using Request = boost::beast::http::request<boost::beast::http::empty_body>;
  Bridge(boost::beast::tcp_stream stream, GateContext &context, TierCapacity tier,
         std::string bucket, std::unique_ptr<ConnectionSlot> slot);
  ~Bridge();
  void start(Request request);

private:
  struct Pending {
    Effect effect;
    Plugin plugin;
  };
  void close_for(Closing why);
  void on_accepted(boost::system::error_code error);
  void read_next();
  void on_client_text(std::string text);
  void judge_and_relay(std::string text);
  void join(const Verdict &verdict, const std::string &transaction, nlohmann::json request);
  void on_janus_text(std::string text);
  void learn_from(const nlohmann::json &answer);
  void learn_join_answer(const nlohmann::json &answer);
  void refuse(const std::string &transaction, std::string_view reason);
  void send_to_client(std::string text);
  void write_next();
  void close_client(boost::beast::websocket::close_code code, std::string_view reason);
  void end();
  void resume();

  GateContext &context_;
  TierCapacity tier_;
  std::unique_ptr<ConnectionSlot> slot_;
  boost::beast::websocket::stream<boost::beast::tcp_stream> ws_;
  boost::beast::flat_buffer buffer_;
  std::shared_ptr<JanusLink> janus_;
  ConnectionView view_;
  std::map<std::string, Pending, std::less<>> pending_;
  std::string member_of_; // the room counted in Rooms
  std::uint64_t member_generation_ = 0;
  std::string join_transaction_; // the first join, until Janus answers it
  Plugin join_plugin_ = Plugin::videoroom;
  TokenBucket bucket_;
  unsigned refusals_ = 0;
  // Requests read while Janus's link opens or the room is created.
  std::deque<std::string> held_;
  bool paused_ = true;
  std::deque<std::string> outgoing_;
  std::size_t outgoing_bytes_ = 0;
  bool writing_ = false;
  bool closing_ = false;
  bool ended_ = false;
};

} // namespace murk::gate

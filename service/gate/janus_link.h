#pragma once
// One WebSocket client connection to Janus's API, over its Unix socket or
// loopback TCP, asking for the path of a room bucket so that a balancer
// hashing the path sends every link of a room to one Janus. Messages go out
// in order, each with Janus's API secret; whatever Janus sends is handed on.
#include <deque>
#include <functional>
#include <memory>
#include <string>

#include <boost/asio/generic/stream_protocol.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

#include "options.h"

namespace murk::gate {

struct JanusUpstream {
  JanusAddress address;
  std::string api_secret; // empty when Janus has none
};

// The path every link of a bucket's rooms asks for.
std::string signal_path(std::string_view bucket);

class JanusLink : public std::enable_shared_from_this<JanusLink> {
public:
  struct Handlers {
    std::function<void()> on_open;
    std::function<void(std::string)> on_message;
    // Once, when the link fails to open or ends for any reason but close().
    std::function<void()> on_closed;
  };
  JanusLink(boost::asio::io_context &context, const JanusUpstream &upstream,
            std::string_view bucket, Handlers handlers);
  void start();
  void send(nlohmann::json message);
  // Ends the link without calling on_closed.
  void close();

private:
  void on_connected(boost::system::error_code error);
  void on_handshake(boost::system::error_code error);
  void read_next();
  void write_next();
  void fail();

  JanusUpstream upstream_;
  std::string path_;
  Handlers handlers_;
  boost::beast::websocket::stream<boost::asio::generic::stream_protocol::socket> ws_;
  boost::asio::steady_timer open_timer_;
  boost::beast::flat_buffer buffer_;
  std::deque<std::string> outgoing_;
  bool open_ = false;
  bool writing_ = false;
  bool ended_ = false;
};

} // namespace murk::gate

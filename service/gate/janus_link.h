#pragma once
// One WebSocket client connection to Janus's API, over its Unix socket or
// loopback TCP. Messages go out in order; whatever Janus sends is handed on.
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

#include "options.h"

namespace murk::gate {

class JanusLink : public std::enable_shared_from_this<JanusLink> {
public:
  struct Handlers {
    std::function<void()> on_open;
    std::function<void(std::string)> on_message;
    // Once, when the link fails to open or ends for any reason but close().
    std::function<void()> on_closed;
  };
  JanusLink(boost::asio::io_context &context, JanusAddress address, Handlers handlers);
  void start();
  void send(std::string text);
  // Ends the link without calling on_closed.
  void close();

private:
  void on_connected(boost::system::error_code error);
  void on_handshake(boost::system::error_code error);
  void read_next();
  void write_next();
  void fail();

  JanusAddress address_;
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

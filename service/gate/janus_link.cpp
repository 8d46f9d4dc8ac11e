#include "janus_link.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/local/stream_protocol.hpp>

namespace murk::gate {

namespace asio = boost::asio;
namespace websocket = boost::beast::websocket;
namespace http = boost::beast::http;
using boost::system::error_code;

namespace {

// Janus's answers carry SDP; a few hundred KiB is plenty.
constexpr std::size_t kMaxJanusMessage = 1024 * 1024;

asio::generic::stream_protocol::endpoint endpoint_of(const JanusAddress &address) {
  if (!address.unix_path.empty()) {
    return asio::local::stream_protocol::endpoint(address.unix_path);
  }
  return asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), address.tcp_port);
}

} // namespace

std::string signal_path(std::string_view bucket) {
  return "/murkhalls/signal/" + std::string(bucket);
}

JanusLink::JanusLink(asio::io_context &context, const JanusUpstream &upstream,
                     std::string_view bucket, Handlers handlers)
    : upstream_(upstream), path_(signal_path(bucket)), handlers_(std::move(handlers)), ws_(context),
      open_timer_(context) {}

void JanusLink::start() {
  open_timer_.expires_after(std::chrono::seconds(5));
  open_timer_.async_wait([self = shared_from_this()](error_code error) {
    if (!error && !self->open_) {
      self->fail();
    }
  });
  ws_.read_message_max(kMaxJanusMessage);
  ws_.next_layer().async_connect(
      endpoint_of(upstream_.address),
      [self = shared_from_this()](error_code error) { self->on_connected(error); });
}

void JanusLink::on_connected(error_code error) {
  if (error || ended_) {
    return fail();
  }
  ws_.set_option(websocket::stream_base::decorator([](websocket::request_type &request) {
    request.set(http::field::sec_websocket_protocol, "janus-protocol");
  }));
  ws_.async_handshake("localhost", path_,
                      [self = shared_from_this()](error_code error) { self->on_handshake(error); });
}

void JanusLink::on_handshake(error_code error) {
  if (error || ended_) {
    return fail();
  }
  open_ = true;
  open_timer_.cancel();
  ws_.set_option(websocket::stream_base::timeout{std::chrono::seconds(5),
                                                 websocket::stream_base::none(), false});
  ws_.text(true);
  if (auto handler = handlers_.on_open) {
    handler();
  }
  read_next();
  write_next();
}

void JanusLink::read_next() {
  ws_.async_read(buffer_, [self = shared_from_this()](error_code error, std::size_t) {
    if (error || self->ended_) {
      return self->fail();
    }
    std::string text = boost::beast::buffers_to_string(self->buffer_.data());
    self->buffer_.consume(self->buffer_.size());
    // A copy: the handler may close the link, which drops the handlers.
    if (auto handler = self->handlers_.on_message) {
      handler(std::move(text));
    }
    if (!self->ended_) {
      self->read_next();
    }
  });
}

void JanusLink::send(nlohmann::json message) {
  if (ended_) {
    return;
  }
  if (!upstream_.api_secret.empty()) {
    message["apisecret"] = upstream_.api_secret;
  }
  outgoing_.push_back(message.dump());
  write_next();
}

void JanusLink::write_next() {
  if (!open_ || writing_ || outgoing_.empty() || ended_) {
    return;
  }
  writing_ = true;
  ws_.async_write(asio::buffer(outgoing_.front()),
                  [self = shared_from_this()](error_code error, std::size_t) {
                    self->writing_ = false;
                    if (error) {
                      return self->fail();
                    }
                    self->outgoing_.pop_front();
                    self->write_next();
                  });
}

void JanusLink::fail() {
  if (ended_) {
    return;
  }
  ended_ = true;
  open_timer_.cancel();
  error_code ignored;
  ws_.next_layer().close(ignored);
  auto on_closed = std::move(handlers_.on_closed);
  handlers_ = {};
  if (on_closed) {
    on_closed();
  }
}

void JanusLink::close() {
  handlers_ = {};
  fail();
}

} // namespace murk::gate

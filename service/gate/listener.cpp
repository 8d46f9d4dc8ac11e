#include "listener.h"

#include "http_session.h"

namespace murk::gate {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

Listener::Listener(GateContext &context) : context_(context), acceptor_(context.io) {}

Status Listener::open() {
  error_code error;
  const auto address = asio::ip::make_address_v4(context_.options.listen_host, error);
  const tcp::endpoint endpoint(address, context_.options.listen_port);
  if (!error)
    acceptor_.open(endpoint.protocol(), error);
  if (!error)
    acceptor_.set_option(asio::socket_base::reuse_address(true), error);
  if (!error)
    acceptor_.bind(endpoint, error);
  if (!error)
    acceptor_.listen(asio::socket_base::max_listen_connections, error);
  if (error) {
    return Failure{"cannot listen on the --listen address: " + error.message()};
  }
  return ok_status();
}

void Listener::accept_next() {
  acceptor_.async_accept([this](error_code error, tcp::socket socket) {
    if (!error) {
      const bool busy = context_.stats.open() >= context_.options.max_connections;
      auto session = std::make_shared<HttpSession>(std::move(socket), context_);
      busy ? session->refuse_busy() : session->start();
    } else if (error == asio::error::operation_aborted) {
      return;
    }
    // Out of descriptors and the like: keep serving those already in.
    accept_next();
  });
}

} // namespace murk::gate

namespace murk::gate {

void Listener::close() {
  error_code ignored;
  acceptor_.close(ignored);
}

} // namespace murk::gate

#pragma once
// Accepts client connections on the gate's address, up to the limit.
#include <boost/asio/ip/tcp.hpp>

#include "gate_context.h"
#include "support/result.h"

namespace murk::gate {

class Listener {
public:
  explicit Listener(GateContext &context);
  Status open();
  void accept_next();
  void close();

private:
  GateContext &context_;
  boost::asio::ip::tcp::acceptor acceptor_;
};

} // namespace murk::gate

#pragma once
// Whether Janus answers, told in the log: a standing session of the gate's
// own (it proves the API secret and both plugins), opened again a second
// after it drops. Rooms never use it; they have their bucket's control link.
#include <memory>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include "janus_control.h"

namespace murk::gate {

class JanusWatch {
public:
  JanusWatch(boost::asio::io_context &context, const JanusUpstream &upstream,
             const std::string &admin_key);
  JanusWatch(const JanusWatch &) = delete;
  JanusWatch &operator=(const JanusWatch &) = delete;
  void start();
  void stop();

private:
  void lost();

  boost::asio::io_context &context_;
  const JanusUpstream &upstream_;
  const std::string &admin_key_;
  std::shared_ptr<JanusControl> control_;
  boost::asio::steady_timer retry_;
  bool reported_lost_ = false;
};

} // namespace murk::gate

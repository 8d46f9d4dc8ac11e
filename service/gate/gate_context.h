#pragma once
// What every connection shares: one io_context thread, so no locks.
#include <functional>
#include <map>
#include <memory>
#include <string>

#include <boost/asio/io_context.hpp>

#include "config_document.h"
#include "janus_link.h"
#include "options.h"
#include "page_files.h"
#include "rooms.h"
#include "stats.h"

namespace murk::gate {

struct GateContext {
  boost::asio::io_context &io;
  const GateOptions &options;
  const JanusUpstream &janus;
  const PageFiles &page;
  const ConfigDocument &config;
  Rooms &rooms;
  Stats &stats;
  // Every open client connection, with how to close it when the gate stops:
  // politely (a WebSocket close) or at once.
  std::map<const void *, std::function<void(bool at_once)>> closers{};
};

// Counts a client connection for as long as it lives.
class ConnectionSlot {
public:
  explicit ConnectionSlot(Stats &stats) : stats_(stats) { stats_.opened(); }
  ConnectionSlot(const ConnectionSlot &) = delete;
  ConnectionSlot &operator=(const ConnectionSlot &) = delete;
  ~ConnectionSlot() { stats_.closed(); }

private:
  Stats &stats_;
};

} // namespace murk::gate

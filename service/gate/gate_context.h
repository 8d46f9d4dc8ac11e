#pragma once
// What every connection shares: one io_context thread, so no locks.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/io_context.hpp>

#include "config_document.h"
#include "janus_link.h"
#include "options.h"
#include "page_files.h"
#include "rooms.h"
#include "stats.h"

namespace murk::gate {

// Why the gate closes a connection: it is stopping (pages are told so, and
// reconnect), it has stopped (at once), or the connection's room bucket must
// gather its links on one Janus host again (pages reconnect).
enum class Closing { gate_stopping, at_once, bucket_reset };

struct OpenConnection {
  std::string bucket; // a signalling socket's room bucket; empty for page requests
  std::function<void(Closing)> close;
};

struct GateContext {
  boost::asio::io_context &io;
  const GateOptions &options;
  const JanusUpstream &janus;
  const PageFiles &page;
  const ConfigDocument &config;
  Rooms &rooms;
  Stats &stats;
  // Every open client connection, with how to close it.
  std::map<const void *, OpenConnection> connections{};
};

// Closes every open connection, or only those of one bucket.
void close_connections(GateContext &context, Closing why, std::string_view bucket = {});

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

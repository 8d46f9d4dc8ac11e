// murkhalls-gate: serves the room page and bridges its signalling to Janus.
#include <iostream>
#include <map>
#include <string_view>
#include <vector>

#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>

#include "control_links.h"
#include "janus_watch.h"
#include "listener.h"
#include "options.h"
#include "page_files.h"
#include "rooms.h"
#include "secret_file.h"
#include "stats.h"
#include "support/libsodium.h"

namespace {

using namespace murk::gate;

constexpr std::size_t kMaxRooms = 2000;

int fail(std::string_view text) {
  std::cerr << "murkhalls-gate: " << text << "\n";
  return 2;
}

void report_every(boost::asio::steady_timer &timer, Stats &stats, const Rooms &rooms) {
  timer.expires_after(std::chrono::seconds(10));
  timer.async_wait([&timer, &stats, &rooms](boost::system::error_code error) {
    if (error) {
      return;
    }
    stats.rooms(rooms.count());
    stats.report();
    report_every(timer, stats, rooms);
  });
}

int serve(const GateOptions &options, const JanusUpstream &janus, std::string admin_key,
          const ConfigDocument &config, const PageFiles &page) {
  boost::asio::io_context io(1);
  Stats stats;
  ControlLinks links(io, janus, admin_key);
  JanusWatch watch(io, janus, admin_key);
  Rooms rooms(io, links, std::chrono::seconds(options.room_linger_seconds), kMaxRooms);
  links.on_lost = [&rooms](const std::string &bucket) { rooms.forget_bucket(bucket); };
  GateContext context{io, options, janus, page, config, rooms, stats};
  rooms.on_bucket_reset = [&context](const std::string &bucket) {
    log_line("a room's links reached two Janus hosts; its pages reconnect to meet on one");
    close_connections(context, Closing::bucket_reset, bucket);
  };
  Listener listener(context);
  if (auto opened = listener.open(); !opened) {
    return fail(opened.error());
  }
  watch.start();
  listener.accept_next();
  boost::asio::signal_set signals(io, SIGINT, SIGTERM);
  boost::asio::steady_timer stop_timer(io);
  boost::asio::steady_timer report_timer(io);
  signals.async_wait([&](boost::system::error_code, int) {
    // Pages are told the gate is going (1001) so they reconnect; a second
    // later everything stops.
    listener.close();
    close_connections(context, Closing::gate_stopping);
    stop_timer.expires_after(std::chrono::seconds(1));
    stop_timer.async_wait([&io](boost::system::error_code) { io.stop(); });
  });
  report_every(report_timer, stats, rooms);
  log_line("serving the room page and signalling");
  io.run();
  // Every connection and timer ends here, while what they use still exists.
  io.restart();
  close_connections(context, Closing::at_once);
  watch.stop();
  links.close_all();
  rooms.forget_all();
  report_timer.cancel();
  signals.cancel();
  io.run_for(std::chrono::seconds(2));
  stats.rooms(rooms.count());
  stats.report();
  log_line("stopped");
  return 0;
}

} // namespace

int main(int argc, char **argv) {
  const std::vector<std::string_view> arguments(argv + 1, argv + argc);
  auto options = parse_options(arguments);
  if (!options) {
    std::cerr << kUsage;
    return fail(options.error());
  }
  if (!murk::start_libsodium()) {
    return fail("libsodium could not start");
  }
  auto admin_key = read_secret_file(options->admin_key_file, "admin key");
  auto api_secret = read_optional_secret_file(options->api_secret_file, "API secret");
  auto turn_secret = read_optional_secret_file(options->turn_secret_file, "TURN secret");
  for (const auto *secret : {&admin_key, &api_secret, &turn_secret}) {
    if (!*secret) {
      return fail(secret->error());
    }
  }
  auto page = load_page_files(options->page_dir);
  if (!page) {
    return fail(page.error());
  }
  const JanusUpstream janus{options->janus, std::move(*api_secret)};
  const ConfigDocument config{options->fingerprint_label,
                              {std::move(*turn_secret), options->turn_uris,
                               std::chrono::seconds(options->turn_ttl_seconds)}};
  return serve(*options, janus, std::move(*admin_key), config, *page);
}

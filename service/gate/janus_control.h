#pragma once
// The gate's own Janus session for one room bucket: the only one that creates
// and destroys that bucket's rooms (with the admin key). It ends for good when
// its link drops; the next join of the bucket opens a new one, which a
// balancer may send to another Janus.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <nlohmann/json.hpp>

#include "janus_link.h"
#include "options.h"
#include "tiers.h"

namespace murk::gate {

struct RoomSettings {
  std::string room;
  std::string pin;
  TierCapacity tier;
};

class JanusControl : public std::enable_shared_from_this<JanusControl> {
public:
  JanusControl(boost::asio::io_context &context, const JanusUpstream &upstream, std::string bucket,
               const std::string &admin_key);
  void start();
  // Ends the link without calling on_lost.
  void stop();
  bool ready() const { return ready_; }
  // Janus turned the session down for a missing or wrong API secret.
  bool refused_api_secret() const { return refused_api_secret_; }
  // Creates the room in VideoRoom and TextRoom; a room Janus already has counts.
  void create_room(const RoomSettings &settings, std::function<void(bool created)> done);
  // done runs once the destroy is answered, or at once when there is no link.
  void destroy_room(const std::string &room, std::function<void()> done);
  // Called once when the link fails to open or drops: every room it held is
  // gone or unknown.
  std::function<void()> on_lost;
  std::function<void()> on_ready;

private:
  using Answer = std::function<void(const nlohmann::json &)>;
  void connect();
  void open_session();
  void attach(const char *plugin, std::uint64_t &handle, std::function<void()> next);
  void request(nlohmann::json message, Answer answer);
  void plugin_request(std::uint64_t handle, nlohmann::json body, Answer answer);
  void on_message(const std::string &text);
  void lost();
  void keep_alive();

  boost::asio::io_context &context_;
  const JanusUpstream &upstream_;
  std::string bucket_;
  const std::string &admin_key_;
  std::shared_ptr<JanusLink> link_;
  boost::asio::steady_timer timer_;
  std::map<std::string, Answer> waiting_;
  std::uint64_t next_transaction_ = 0;
  std::uint64_t session_ = 0;
  std::uint64_t videoroom_ = 0;
  std::uint64_t textroom_ = 0;
  bool ready_ = false;
  bool refused_api_secret_ = false;
  bool stopped_ = false;
};

} // namespace murk::gate

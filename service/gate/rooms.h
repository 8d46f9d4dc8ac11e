#pragma once
// The rooms this gate has opened in Janus: who is in each, each created on
// its first join and destroyed a little after its last participant leaves.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include "control_links.h"
#include "reset_guard.h"
#include "tiers.h"

namespace murk::gate {

class Rooms {
public:
  // An empty refusal means the caller is now in the room and must leave() it.
  using Entered = std::function<void(std::string_view refusal)>;
  Rooms(boost::asio::io_context &context, ControlLinks &links, std::chrono::seconds linger,
        std::size_t max_rooms);
  // Returns the room's generation, which leave() takes: a room forgotten
  // and opened again is a new one, which its old members cannot leave.
  std::uint64_t enter(const RoomSettings &settings, Entered entered);
  void leave(const std::string &room, std::uint64_t generation);
  // The bucket's Janus went away and took its rooms with it.
  void forget_bucket(const std::string &bucket);
  // A join of the room was answered "No such room". When the gate holds it
  // as created, the bucket's links reach two Janus hosts (a balancer took a
  // host back): its rooms are forgotten and destroyed, its control link
  // closed and on_bucket_reset told, at most once per bucket in a few seconds.
  void missing_in_janus(const std::string &room, std::uint64_t generation);
  // Every link of the bucket must end, so that they all meet again on one host.
  std::function<void(const std::string &bucket)> on_bucket_reset;
  void forget_all();
  std::size_t count() const { return rooms_.size(); }

private:
  struct Room {
    std::uint64_t generation = 0;
    std::size_t members = 0;
    std::size_t viewers = 0;
    bool ready = false;
    std::vector<Entered> waiting{};
    std::unique_ptr<boost::asio::steady_timer> linger{};
  };
  void create(const RoomSettings &settings);
  void created(const std::string &room, std::string_view refusal);
  void start_linger(const std::string &name, Room &room);
  void destroy(const std::string &name);
  bool bucket_in_use(const std::string &bucket) const;
  std::vector<std::string> created_in(const std::string &bucket) const;

  boost::asio::io_context &context_;
  ControlLinks &links_;
  std::chrono::seconds linger_;
  std::size_t max_rooms_;
  std::map<std::string, Room, std::less<>> rooms_;
  std::uint64_t last_generation_ = 0;
  ResetGuard resets_;
};

} // namespace murk::gate

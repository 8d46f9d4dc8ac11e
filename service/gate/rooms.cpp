#include "rooms.h"

namespace murk::gate {

Rooms::Rooms(boost::asio::io_context &context, std::shared_ptr<JanusControl> control,
             std::chrono::seconds linger, std::size_t max_rooms)
    : context_(context), control_(std::move(control)), linger_(linger), max_rooms_(max_rooms) {}

void Rooms::enter(const RoomSettings &settings, Entered entered) {
  auto found = rooms_.find(settings.room);
  if (found == rooms_.end()) {
    if (!control_->ready()) {
      return entered("the room server is not reachable");
    }
    if (rooms_.size() >= max_rooms_) {
      return entered("the service holds as many rooms as it can");
    }
    found = rooms_.emplace(settings.room, Room{.viewers = settings.tier.viewers}).first;
    found->second.waiting.push_back(std::move(entered));
    found->second.members = 1;
    control_->create_room(settings, [this, room = settings.room](bool ok) { created(room, ok); });
    return;
  }
  auto &room = found->second;
  if (room.members >= room.viewers) {
    return entered("the room is full");
  }
  ++room.members;
  room.linger.reset();
  if (room.ready) {
    return entered({});
  }
  room.waiting.push_back(std::move(entered));
}

void Rooms::created(const std::string &name, bool ok) {
  const auto found = rooms_.find(name);
  if (found == rooms_.end()) {
    return;
  }
  auto waiting = std::move(found->second.waiting);
  found->second.waiting.clear();
  found->second.ready = ok;
  if (!ok) {
    rooms_.erase(found);
  } else if (found->second.members == 0) {
    start_linger(name, found->second); // everyone left while it opened
  }
  for (auto &entered : waiting) {
    entered(ok ? std::string_view{} : "the room server could not open the room");
  }
}

void Rooms::leave(const std::string &name) {
  const auto found = rooms_.find(name);
  if (found == rooms_.end() || found->second.members == 0) {
    return;
  }
  auto &room = found->second;
  if (--room.members == 0 && room.ready) {
    start_linger(name, room);
  }
}

void Rooms::start_linger(const std::string &name, Room &room) {
  room.linger = std::make_unique<boost::asio::steady_timer>(context_, linger_);
  room.linger->async_wait([this, name](boost::system::error_code error) {
    const auto still = rooms_.find(name);
    if (error || still == rooms_.end() || still->second.members > 0) {
      return;
    }
    rooms_.erase(still);
    control_->destroy_room(name);
  });
}

void Rooms::forget_all() {
  auto rooms = std::move(rooms_);
  rooms_.clear();
  for (auto &[name, room] : rooms) {
    for (auto &entered : room.waiting) {
      entered("the room server restarted");
    }
  }
}

} // namespace murk::gate

#include "rooms.h"

#include "syntax.h"

namespace murk::gate {

namespace {

// Long enough for a bucket's pages to reconnect and join again.
constexpr auto kMinTimeBetweenResets = std::chrono::seconds(5);

std::string bucket_of(const std::string &room) { return room.substr(0, kBucketLength); }

} // namespace

Rooms::Rooms(boost::asio::io_context &context, ControlLinks &links, std::chrono::seconds linger,
             std::size_t max_rooms)
    : context_(context), links_(links), linger_(linger), max_rooms_(max_rooms),
      resets_(kMinTimeBetweenResets) {}

std::uint64_t Rooms::enter(const RoomSettings &settings, Entered entered) {
  auto found = rooms_.find(settings.room);
  if (found == rooms_.end()) {
    if (rooms_.size() >= max_rooms_) {
      entered("the service holds as many rooms as it can");
      return 0;
    }
    found = rooms_
                .emplace(settings.room,
                         Room{.generation = ++last_generation_, .viewers = settings.tier.viewers})
                .first;
    found->second.waiting.push_back(std::move(entered));
    found->second.members = 1;
    create(settings);
    return last_generation_;
  }
  auto &room = found->second;
  const auto generation = room.generation;
  if (room.members >= room.viewers) {
    entered("the room is full");
    return 0;
  }
  ++room.members;
  room.linger.reset();
  if (room.ready) {
    entered({});
  } else {
    room.waiting.push_back(std::move(entered));
  }
  return generation;
}

void Rooms::create(const RoomSettings &settings) {
  links_.when_ready(bucket_of(settings.room), [this, settings](JanusControl *control) {
    if (!control) {
      return created(settings.room, "the room server is not reachable");
    }
    control->create_room(settings, [this, room = settings.room](bool ok) {
      created(room, ok ? std::string_view{} : "the room server could not open the room");
    });
  });
}

void Rooms::created(const std::string &name, std::string_view refusal) {
  const auto found = rooms_.find(name);
  if (found == rooms_.end()) {
    return;
  }
  auto waiting = std::move(found->second.waiting);
  found->second.waiting.clear();
  found->second.ready = refusal.empty();
  if (!refusal.empty()) {
    rooms_.erase(found);
    if (!bucket_in_use(bucket_of(name))) {
      links_.close(bucket_of(name));
    }
  } else if (found->second.members == 0) {
    start_linger(name, found->second); // everyone left while it opened
  }
  for (auto &entered : waiting) {
    entered(refusal);
  }
}

void Rooms::leave(const std::string &name, std::uint64_t generation) {
  const auto found = rooms_.find(name);
  if (found == rooms_.end() || found->second.generation != generation ||
      found->second.members == 0) {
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
    destroy(name);
  });
}

// The bucket's link closes once its last room is destroyed, unless a new
// room of the bucket came meanwhile.
void Rooms::destroy(const std::string &name) {
  auto *control = links_.ready_link(bucket_of(name));
  if (!control) {
    return;
  }
  control->destroy_room(name, [this, bucket = bucket_of(name)] {
    if (!bucket_in_use(bucket)) {
      links_.close(bucket);
    }
  });
}

bool Rooms::bucket_in_use(const std::string &bucket) const {
  const auto next = rooms_.lower_bound(bucket);
  return next != rooms_.end() && next->first.starts_with(bucket);
}

std::vector<std::string> Rooms::created_in(const std::string &bucket) const {
  std::vector<std::string> names;
  for (auto next = rooms_.lower_bound(bucket);
       next != rooms_.end() && next->first.starts_with(bucket); ++next) {
    if (next->second.ready) {
      names.push_back(next->first);
    }
  }
  return names;
}

void Rooms::forget_bucket(const std::string &bucket) {
  auto next = rooms_.lower_bound(bucket);
  while (next != rooms_.end() && next->first.starts_with(bucket)) {
    auto waiting = std::move(next->second.waiting);
    next = rooms_.erase(next);
    for (auto &entered : waiting) {
      entered("the room server restarted");
    }
  }
}

void Rooms::missing_in_janus(const std::string &name, std::uint64_t generation) {
  const auto found = rooms_.find(name);
  if (found == rooms_.end() || found->second.generation != generation || !found->second.ready) {
    return;
  }
  const auto bucket = bucket_of(name);
  if (!resets_.allow(bucket, ResetGuard::Clock::now())) {
    return;
  }
  auto created = created_in(bucket);
  forget_bucket(bucket);
  links_.retire(bucket, std::move(created));
  if (on_bucket_reset) {
    on_bucket_reset(bucket);
  }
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

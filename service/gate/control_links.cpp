#include "control_links.h"

namespace murk::gate {

namespace {

// The link is held by its own pending answers until the last one ends it.
void destroy_then_stop(std::shared_ptr<JanusControl> control, std::vector<std::string> rooms) {
  if (rooms.empty()) {
    return control->stop();
  }
  const auto room = std::move(rooms.back());
  rooms.pop_back();
  auto *link = control.get();
  link->destroy_room(room, [control = std::move(control), rooms = std::move(rooms)]() mutable {
    destroy_then_stop(std::move(control), std::move(rooms));
  });
}

} // namespace

ControlLinks::ControlLinks(boost::asio::io_context &context, const JanusUpstream &upstream,
                           const std::string &admin_key)
    : context_(context), upstream_(upstream), admin_key_(admin_key) {}

void ControlLinks::when_ready(const std::string &bucket, Ready ready) {
  if (auto *control = ready_link(bucket)) {
    return ready(control);
  }
  if (const auto found = links_.find(bucket); found != links_.end()) {
    found->second.waiting.push_back(std::move(ready));
    return;
  }
  auto control = std::make_shared<JanusControl>(context_, upstream_, bucket, admin_key_);
  control->on_ready = [this, bucket] { opened(bucket); };
  control->on_lost = [this, bucket] { lost(bucket); };
  links_.emplace(bucket, Link{control, {std::move(ready)}});
  control->start();
}

JanusControl *ControlLinks::ready_link(const std::string &bucket) const {
  const auto found = links_.find(bucket);
  return found != links_.end() && found->second.control->ready() ? found->second.control.get()
                                                                 : nullptr;
}

void ControlLinks::opened(const std::string &bucket) {
  const auto found = links_.find(bucket);
  if (found == links_.end()) {
    return;
  }
  auto waiting = std::move(found->second.waiting);
  found->second.waiting.clear();
  auto control = found->second.control; // a waiter may close the link
  for (auto &ready : waiting) {
    ready(control->ready() ? control.get() : nullptr);
  }
}

void ControlLinks::lost(const std::string &bucket) {
  const auto found = links_.find(bucket);
  if (found == links_.end()) {
    return;
  }
  auto link = std::move(found->second);
  links_.erase(found);
  const bool was_ready = link.waiting.empty(); // a link still opening has waiters
  for (auto &ready : link.waiting) {
    ready(nullptr);
  }
  if (was_ready && on_lost) {
    on_lost(bucket);
  }
}

void ControlLinks::close(const std::string &bucket) {
  const auto found = links_.find(bucket);
  if (found == links_.end()) {
    return;
  }
  auto link = std::move(found->second);
  links_.erase(found);
  link.control->stop();
  for (auto &ready : link.waiting) {
    ready(nullptr);
  }
}

void ControlLinks::retire(const std::string &bucket, std::vector<std::string> rooms) {
  const auto found = links_.find(bucket);
  if (found == links_.end()) {
    return;
  }
  auto link = std::move(found->second);
  links_.erase(found);
  // Its end must not touch the bucket's next link.
  link.control->on_lost = nullptr;
  link.control->on_ready = nullptr;
  for (auto &ready : link.waiting) {
    ready(nullptr);
  }
  destroy_then_stop(std::move(link.control), std::move(rooms));
}

void ControlLinks::close_all() {
  while (!links_.empty()) {
    close(links_.begin()->first);
  }
}

} // namespace murk::gate

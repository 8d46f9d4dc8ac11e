#pragma once
// At most one reset of a room bucket per interval, so that a balancer that
// keeps splitting a bucket cannot keep its pages reconnecting. Time is passed
// in so tests can script it.
#include <chrono>
#include <map>
#include <string>

namespace murk::gate {

class ResetGuard {
public:
  using Clock = std::chrono::steady_clock;
  explicit ResetGuard(Clock::duration interval) : interval_(interval) {}
  // Whether the bucket may be reset now; if so, the reset is counted.
  bool allow(const std::string &bucket, Clock::time_point now);

private:
  Clock::duration interval_;
  std::map<std::string, Clock::time_point> last_reset_;
};

} // namespace murk::gate

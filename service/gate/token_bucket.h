#pragma once
// A per-connection rate limit: a burst of `capacity` messages, refilled at
// `per_second`. Time is passed in so tests can script it.
#include <chrono>

namespace murk::gate {

class TokenBucket {
public:
  using Clock = std::chrono::steady_clock;
  TokenBucket(double capacity, double per_second, Clock::time_point now);
  // Takes one token if there is one.
  bool take(Clock::time_point now);

private:
  double capacity_;
  double per_second_;
  double tokens_;
  Clock::time_point last_;
};

} // namespace murk::gate

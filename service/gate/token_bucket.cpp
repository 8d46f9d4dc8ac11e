#include "token_bucket.h"

#include <algorithm>

namespace murk::gate {

TokenBucket::TokenBucket(double capacity, double per_second, Clock::time_point now)
    : capacity_(capacity), per_second_(per_second), tokens_(capacity), last_(now) {}

bool TokenBucket::take(Clock::time_point now) {
  if (now > last_) {
    const std::chrono::duration<double> elapsed = now - last_;
    tokens_ = std::min(capacity_, tokens_ + elapsed.count() * per_second_);
    last_ = now;
  }
  if (tokens_ < 1.0) {
    return false;
  }
  tokens_ -= 1.0;
  return true;
}

} // namespace murk::gate

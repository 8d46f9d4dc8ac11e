#include "reset_guard.h"

namespace murk::gate {

bool ResetGuard::allow(const std::string &bucket, Clock::time_point now) {
  // Resets older than the interval no longer count: only recent ones are kept.
  std::erase_if(last_reset_, [&](const auto &entry) { return now - entry.second >= interval_; });
  return last_reset_.emplace(bucket, now).second;
}

} // namespace murk::gate

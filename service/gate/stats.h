#pragma once
// Counts and fixed reasons, printed now and then: the gate's only log. No
// address, room id, pin, key or message text ever reaches it.
#include <cstdint>
#include <map>
#include <string_view>

namespace murk::gate {

class Stats {
public:
  // reason must be a string literal (a fixed text).
  void refused(std::string_view reason) { ++refusals_[reason]; }
  void opened() { ++open_, ++total_; }
  void closed() { --open_; }
  std::uint64_t open() const { return open_; }
  void rooms(std::size_t count) { rooms_ = count; }
  // Prints one summary line when something changed since the last one.
  void report();

private:
  std::map<std::string_view, std::uint64_t> refusals_;
  std::uint64_t open_ = 0;
  std::uint64_t total_ = 0;
  std::size_t rooms_ = 0;
  std::uint64_t last_signature_ = ~0ULL;
};

// One fixed line on standard error.
void log_line(std::string_view text);

} // namespace murk::gate

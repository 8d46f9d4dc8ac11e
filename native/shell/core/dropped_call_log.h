#pragma once
// Lines for calls dropped for want of the call key. A page can post without
// end, so the first drop is written out and later ones are counted, one line
// of count at most every `interval`, and what is left when the log ends.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace murk::shell {

class DroppedCallLog {
public:
  using LogLine = std::function<void(const std::string &)>;
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  explicit DroppedCallLog(LogLine log_line, Clock clock = std::chrono::steady_clock::now,
                          std::chrono::seconds interval = std::chrono::seconds(10));
  ~DroppedCallLog();
  DroppedCallLog(const DroppedCallLog &) = delete;
  DroppedCallLog &operator=(const DroppedCallLog &) = delete;

  void dropped(const std::string &window_label);

private:
  void write_count();

  LogLine log_line_;
  Clock clock_;
  std::chrono::seconds interval_;
  bool wrote_first_ = false;
  std::uint64_t unwritten_ = 0;
  std::chrono::steady_clock::time_point last_line_{};
};

} // namespace murk::shell

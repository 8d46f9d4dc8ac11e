#include "dropped_call_log.h"

namespace murk::shell {

DroppedCallLog::DroppedCallLog(LogLine log_line, Clock clock, std::chrono::seconds interval)
    : log_line_(std::move(log_line)), clock_(std::move(clock)), interval_(interval) {}

DroppedCallLog::~DroppedCallLog() {
  if (unwritten_ > 0) {
    write_count();
  }
}

void DroppedCallLog::dropped(const std::string &window_label) {
  if (!wrote_first_) {
    wrote_first_ = true;
    last_line_ = clock_();
    log_line_("murkhalls: dropped a command call without this process's call key (window \"" +
              window_label + "\")");
    return;
  }
  ++unwritten_;
  if (clock_() - last_line_ >= interval_) {
    write_count();
  }
}

void DroppedCallLog::write_count() {
  log_line_("murkhalls: dropped " + std::to_string(unwritten_) +
            " more command calls without this process's call key");
  unwritten_ = 0;
  last_line_ = clock_();
}

} // namespace murk::shell

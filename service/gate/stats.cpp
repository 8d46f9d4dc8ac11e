#include "stats.h"

#include <iostream>
#include <sstream>

namespace murk::gate {

void log_line(std::string_view text) { std::cerr << "murkhalls-gate: " << text << std::endl; }

void Stats::report() {
  std::uint64_t signature = open_ * 1000003 + total_ * 31 + rooms_;
  for (const auto &[reason, count] : refusals_) {
    signature = signature * 131 + count;
  }
  if (signature == last_signature_) {
    return;
  }
  last_signature_ = signature;
  std::ostringstream line;
  line << "connections open " << open_ << ", accepted " << total_ << ", rooms " << rooms_;
  for (const auto &[reason, count] : refusals_) {
    line << "; refused " << count << "x: " << reason;
  }
  log_line(line.str());
}

} // namespace murk::gate

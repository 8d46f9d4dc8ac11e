#pragma once
// What /proc/PID/stat says of a process, for the Linux engines and the
// benchmarks that look at their process trees.
#include <optional>

namespace murk::shell {

// Field 4: the parent's pid. None if the process is gone.
std::optional<long> parent_process(long pid);

// Field 22: when the process started, in clock ticks after boot; with the pid
// it names one process even after the pid is reused. None if it is gone.
std::optional<unsigned long long> process_start_time(long pid);

} // namespace murk::shell

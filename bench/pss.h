#pragma once
// Proportional set size of a process and all its descendants, from /proc.
#include <sys/types.h>

#include <string>
#include <vector>

namespace murk::bench {

std::vector<pid_t> process_tree(pid_t root); // root first
long pss_kib(pid_t pid);                     // 0 when the process is gone
long tree_pss_kib(pid_t root);
std::string process_name(pid_t pid);
// "name:KiB,..." per process, for the report's breakdown.
std::string tree_breakdown(pid_t root);
double monotonic_ms();

} // namespace murk::bench

#include "pss.h"

#include "shell/glib/process_stat.h"

#include <dirent.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>

namespace murk::bench {

std::vector<pid_t> process_tree(pid_t root) {
  std::multimap<pid_t, pid_t> children;
  if (DIR *proc = opendir("/proc")) {
    while (dirent *entry = readdir(proc)) {
      pid_t pid = static_cast<pid_t>(std::atol(entry->d_name));
      if (pid > 0) {
        children.emplace(static_cast<pid_t>(shell::parent_process(pid).value_or(-1)), pid);
      }
    }
    closedir(proc);
  }
  std::vector<pid_t> tree{root};
  for (std::size_t i = 0; i < tree.size() && i < 4096; ++i) {
    auto [first, last] = children.equal_range(tree[i]);
    for (auto it = first; it != last; ++it) {
      tree.push_back(it->second);
    }
  }
  return tree;
}

long pss_kib(pid_t pid) {
  std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string line;
  while (std::getline(rollup, line)) {
    if (line.rfind("Pss:", 0) == 0) {
      return std::atol(line.c_str() + 4);
    }
  }
  return 0;
}

long tree_pss_kib(pid_t root) {
  long total = 0;
  for (pid_t pid : process_tree(root)) {
    total += pss_kib(pid);
  }
  return total;
}

std::string process_name(pid_t pid) {
  std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

std::string tree_breakdown(pid_t root) {
  std::string out;
  for (pid_t pid : process_tree(root)) {
    long kib = pss_kib(pid);
    if (kib > 0) {
      if (!out.empty()) {
        out += ',';
      }
      out += process_name(pid);
      out += ':';
      out += std::to_string(kib);
    }
  }
  return out;
}

double monotonic_ms() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

} // namespace murk::bench

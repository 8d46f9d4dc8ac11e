#pragma once
// A fresh, empty HOME with its XDG directories for one test process, and a
// report of every file that appeared in it. The runtime folder is in RAM
// where /dev/shm is, as systemd's /run/user/UID is on a desktop; there dconf
// may keep its two-byte change flag (dconf/user), the one file allowed.
#include <string>
#include <vector>

namespace murk::testing {

class PrivateHome {
public:
  PrivateHome();  // sets HOME, XDG_* and TMPDIR; call before GTK starts
  ~PrivateHome(); // removes the directory
  std::vector<std::string> written_files() const;
  // Prints the files found; true when there are none.
  bool report_written_files() const;
  const std::string &root() const { return root_; }
  const std::string &runtime() const { return runtime_; }

private:
  std::string root_;
  std::string runtime_;
};

} // namespace murk::testing

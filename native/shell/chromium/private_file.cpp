#include "private_file.h"

#include <fcntl.h>
#include <unistd.h>

namespace murk::shell::chromium {

Status write_private_file(const std::string &path, const std::string &text) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    return Failure{"cannot write " + path};
  }
  bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return written ? ok_status() : Status(Failure{"cannot write " + path});
}

} // namespace murk::shell::chromium

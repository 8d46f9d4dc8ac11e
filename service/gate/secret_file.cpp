#include "secret_file.h"

#include <algorithm>
#include <array>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace murk::gate {
namespace {

bool is_key_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

Status check_file(int fd, const std::string &file) {
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    return Failure{file + " must be a regular file"};
  }
  if ((info.st_mode & 07777) != 0600) {
    return Failure{file + " must have mode 0600"};
  }
  if (info.st_uid != geteuid()) {
    return Failure{file + " must be owned by the user running the gate"};
  }
  return ok_status();
}

} // namespace

Result<std::string> read_secret_file(const std::string &path, std::string_view what) {
  const auto file = "the " + std::string(what) + " file";
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    return Failure{"cannot open " + file + " (missing, or a symbolic link)"};
  }
  auto checked = check_file(fd, file);
  std::array<char, 256> buffer{};
  const auto count = checked ? read(fd, buffer.data(), buffer.size()) : 0;
  close(fd);
  if (!checked) {
    return Failure{checked.error()};
  }
  std::string key(buffer.data(), count > 0 ? static_cast<std::size_t>(count) : 0);
  std::fill(buffer.begin(), buffer.end(), '\0');
  if (key.ends_with('\n')) {
    key.pop_back();
  }
  if (key.size() < 32 || key.size() > 128 || !std::ranges::all_of(key, is_key_char)) {
    return Failure{"the " + std::string(what) + " must be 32 to 128 characters of [A-Za-z0-9_-]"};
  }
  return key;
}

Result<std::string> read_optional_secret_file(const std::string &path, std::string_view what) {
  if (path.empty()) {
    return std::string();
  }
  return read_secret_file(path, what);
}

} // namespace murk::gate

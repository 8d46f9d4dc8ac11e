#include "private_home.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace murk::testing {

namespace fs = std::filesystem;

PrivateHome::PrivateHome() {
  char pattern[] = "/tmp/murkhalls-home-XXXXXX";
  const char *made = mkdtemp(pattern);
  root_ = made ? made : "";
  const std::pair<const char *, const char *> layout[] = {
      {"HOME", "home"},          {"XDG_CONFIG_HOME", "config"}, {"XDG_CACHE_HOME", "cache"},
      {"XDG_DATA_HOME", "data"}, {"XDG_STATE_HOME", "state"},   {"XDG_RUNTIME_DIR", "runtime"},
      {"TMPDIR", "tmp"}};
  for (const auto &[variable, folder] : layout) {
    fs::path path = fs::path(root_) / folder;
    fs::create_directories(path);
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::replace);
    setenv(variable, path.c_str(), 1);
  }
}

PrivateHome::~PrivateHome() {
  std::error_code ignored;
  fs::remove_all(root_, ignored);
}

std::vector<std::string> PrivateHome::written_files() const {
  std::vector<std::string> files;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(root_, error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    if (!it->is_directory()) {
      files.push_back(it->path().string());
    }
  }
  return files;
}

bool PrivateHome::report_written_files() const {
  std::vector<std::string> files = written_files();
  for (const std::string &file : files) {
    std::fprintf(stderr, "written during the run: %s\n", file.c_str());
  }
  return files.empty();
}

} // namespace murk::testing

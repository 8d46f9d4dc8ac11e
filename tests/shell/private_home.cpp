#include "private_home.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "desktop_settings.h"

namespace murk::testing {

namespace fs = std::filesystem;

namespace {

std::string made_folder(std::string pattern) {
  const char *made = mkdtemp(pattern.data());
  return made ? made : "";
}

// dconf's change flag in the RAM runtime folder: no settings in it, and
// nothing of it reaches the disk.
bool is_dconf_flag(const fs::path &file, const std::string &runtime) {
  std::error_code error;
  return file == fs::path(runtime) / "dconf" / "user" && fs::file_size(file, error) <= 2 &&
         shell::folder_is_in_ram(runtime.c_str());
}

void collect_files(const std::string &folder, std::vector<std::string> &files,
                   const std::string &runtime) {
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(folder, error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    if (!it->is_directory() && !is_dconf_flag(it->path(), runtime)) {
      files.push_back(it->path().string());
    }
  }
}

} // namespace

PrivateHome::PrivateHome() {
  root_ = made_folder("/tmp/murkhalls-home-XXXXXX");
  const std::pair<const char *, const char *> layout[] = {
      {"HOME", "home"},          {"XDG_CONFIG_HOME", "config"}, {"XDG_CACHE_HOME", "cache"},
      {"XDG_DATA_HOME", "data"}, {"XDG_STATE_HOME", "state"},   {"TMPDIR", "tmp"}};
  for (const auto &[variable, folder] : layout) {
    fs::path path = fs::path(root_) / folder;
    fs::create_directories(path);
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::replace);
    setenv(variable, path.c_str(), 1);
  }
  runtime_ = shell::folder_is_in_ram("/dev/shm") ? made_folder("/dev/shm/murkhalls-runtime-XXXXXX")
                                                 : (fs::path(root_) / "runtime").string();
  fs::create_directories(runtime_);
  fs::permissions(runtime_, fs::perms::owner_all, fs::perm_options::replace);
  setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
}

PrivateHome::~PrivateHome() {
  std::error_code ignored;
  fs::remove_all(root_, ignored);
  fs::remove_all(runtime_, ignored);
}

std::vector<std::string> PrivateHome::written_files() const {
  std::vector<std::string> files;
  collect_files(root_, files, runtime_);
  if (!runtime_.starts_with(root_ + "/")) {
    collect_files(runtime_, files, runtime_);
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

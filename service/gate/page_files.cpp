#include "page_files.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>

namespace murk::gate {
namespace {

namespace fs = std::filesystem;
constexpr std::uintmax_t kMaxFileBytes = 8 * 1024 * 1024;

constexpr std::array<std::pair<std::string_view, std::string_view>, 10> kTypes{{
    {".html", "text/html; charset=utf-8"},
    {".js", "text/javascript; charset=utf-8"},
    {".mjs", "text/javascript; charset=utf-8"},
    {".css", "text/css; charset=utf-8"},
    {".json", "application/json"},
    {".svg", "image/svg+xml"},
    {".png", "image/png"},
    {".ico", "image/x-icon"},
    {".woff2", "font/woff2"},
    {".wasm", "application/wasm"},
}};

std::string content_type(const std::string &name) {
  for (const auto &[suffix, type] : kTypes) {
    if (name.ends_with(suffix)) {
      return std::string(type);
    }
  }
  return "application/octet-stream";
}

bool is_asset_name(const std::string &name) {
  return !name.empty() && name.front() != '.' && std::ranges::all_of(name, [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '-';
  });
}

Result<PageFile> read_file(const fs::path &path) {
  std::error_code error;
  if (!fs::is_regular_file(fs::symlink_status(path, error)) ||
      fs::file_size(path, error) > kMaxFileBytes) {
    return Failure{"not a regular file of at most 8 MiB: " + path.string()};
  }
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  if (!in) {
    return Failure{"cannot read " + path.string()};
  }
  return PageFile{text.str(), content_type(path.filename().string())};
}

} // namespace

Result<PageFiles> load_page_files(const std::string &dir) {
  PageFiles files;
  auto index = read_file(fs::path(dir) / "index.html");
  if (!index) {
    return Failure{"the page folder needs index.html: " + index.error()};
  }
  files.index = std::move(*index);
  std::error_code error;
  for (const auto &entry : fs::directory_iterator(dir, error)) {
    const auto name = entry.path().filename().string();
    if (name == "index.html" || !is_asset_name(name) || !entry.is_regular_file(error) ||
        entry.is_symlink(error)) {
      continue;
    }
    auto file = read_file(entry.path());
    if (!file) {
      return Failure{file.error()};
    }
    files.assets.emplace(name, std::move(*file));
  }
  return files;
}

} // namespace murk::gate

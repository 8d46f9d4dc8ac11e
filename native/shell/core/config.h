#pragma once
// The static record the shell is built from. Built once before the event loop
// and only read afterwards.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "label_pattern.h"
#include "page_store.h"

namespace murk::shell {

// What the desktop knows the program's windows by; name and version are the
// package record's.
struct Identity {
  std::string identifier;
};

struct SemanticVersion {
  unsigned major = 0, minor = 0, patch = 0;
};

struct PackageRecord {
  std::string name;
  SemanticVersion version;
  std::string package_name;
  std::string authors;
  std::string description;
};

struct Rgba {
  std::uint8_t red = 0, green = 0, blue = 0, alpha = 255;
};

struct WindowConfig {
  std::string label;
  std::string page; // path on the local origin
  std::string title;
  int width = 0, height = 0;
  int min_width = 0, min_height = 0;
  std::optional<Rgba> background; // shown before the page paints
  // Off suits a static page: no GL compositing, far less memory, faster start.
  bool hardware_acceleration = true;
};

// Which windows and origins may use the shell's own operations.
struct Grant {
  std::vector<LabelPattern> windows;
  bool local_origin_only = true;
};

struct Config {
  Identity identity;
  PackageRecord package;
  std::vector<WindowConfig> windows; // created when the application starts
  Grant grant;
  PageStore pages;
  std::span<const unsigned char> icon_png; // empty: windows get no icon
  std::string bridge_script;               // installed in every page
};

Result<SemanticVersion> parse_semantic_version(std::string_view text);
std::string version_text(const SemanticVersion &version); // "major.minor.patch"

} // namespace murk::shell

#include "config/shell_config.h"

#include "build_settings.h"
#include "config/embedded_page.h"
#include "icons/window_icon.h"
#include "shell/core/bridge_script.h"
#include "shell/core/colour.h"

namespace murk::config {
namespace {

using namespace murk::settings;

shell::WindowConfig launcher_window() {
  shell::WindowConfig window;
  window.label = "main";
  window.page = "/index.html";
  window.title = "Murkhalls \u2014 Encrypted Multi-Cam Client";
  window.width = 1280;
  window.height = 840;
  window.min_width = 960;
  window.min_height = 640;
  window.background = shell::kLauncherBackground;
  window.hardware_acceleration = false; // one static page; see docs/performance.md
  return window;
}

Result<shell::Grant> window_grant() {
  shell::Grant grant;
  for (const char *pattern : {"main", "murkhall-*"}) {
    auto compiled = shell::LabelPattern::compile(pattern);
    if (!compiled) {
      return Failure{compiled.error()};
    }
    grant.windows.push_back(std::move(compiled).value());
  }
  grant.local_origin_only = true;
  return grant;
}

shell::PackageRecord package_record(shell::SemanticVersion version) {
  return shell::PackageRecord{kProductName, version, kPackageName, kCompany,
                              std::string("Murkhalls \u2014 Encrypted Anonymous Multi-Cam Video & "
                                          "Ephemeral Chat Client by ") +
                                  kCompany};
}

} // namespace

Result<shell::Config> build_shell_config() {
  shell::Config config;
  config.identity = shell::Identity{kAppId};
  config.windows.push_back(launcher_window());

  Result<shell::Grant> grant = window_grant();
  if (!grant) {
    return Failure{"the window permission grant does not compile: " + grant.error()};
  }
  config.grant = std::move(grant).value();

  Result<shell::SemanticVersion> version = shell::parse_semantic_version(kVersion);
  if (!version) {
    return Failure{version.error()};
  }
  config.package = package_record(*version);

  config.icon_png = icon::window_icon_png();
  std::span<const unsigned char> page = murk_embedded_index_html();
  config.pages.add("/index.html", shell::Bytes(page.begin(), page.end()));
  config.bridge_script = shell::global_bridge_script();
  return config;
}

} // namespace murk::config

#include "room_profile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "private_file.h"
#include "url/url.h"

namespace murk::shell::chromium {
namespace {

// Chromium's preference values for a policy-like setting.
constexpr int kDevToolsDisallowed = 2, kDevToolsAllowed = 1;
constexpr int kIncognitoForced = 2; // 1 (disabled) would make it ignore --incognito
constexpr int kBlockAllDownloads = 3;

// "https://rooms.example" -> "https://.rooms.example:443": a leading dot is
// the filter's "this host only", and a missing port would mean every port.
std::string exact_origin_pattern(const std::string &origin) {
  auto parsed = url::parse(origin);
  if (!parsed || parsed->hostname().empty()) {
    return {};
  }
  std::string scheme(parsed->scheme());
  std::string port(parsed->port());
  if (port.empty()) {
    port = scheme == "https" ? "443" : "80";
  }
  return scheme + "://." + std::string(parsed->hostname()) + ":" + port;
}

nlohmann::json preferences(const std::string &room_dir, const RoomRules &rules,
                           const std::string &bounce_uri) {
  const std::string tmp = room_dir + "/tmp";
  return {
      // The window manager draws the caption, so it is the held X property,
      // not a title bar drawn by the browser from the page's title.
      {"browser",
       {{"custom_chrome_frame", false},
        {"enable_spellchecking", false},
        {"has_seen_welcome_page", true}}},
      // Nothing fetched for spelling, translation, safe browsing, search or
      // error-page suggestions; nothing filled in or signed in.
      {"spellcheck", {{"dictionaries", nlohmann::json::array()}, {"use_spelling_service", false}}},
      {"translate", {{"enabled", false}}},
      {"safebrowsing", {{"enabled", false}}},
      {"search", {{"suggest_enabled", false}}},
      {"alternate_error_pages", {{"enabled", false}}},
      {"credentials_enable_service", false},
      {"autofill", {{"profile_enabled", false}, {"credit_card_enabled", false}}},
      {"signin", {{"allowed", false}}},
      {"profile", {{"exit_type", "Normal"}}},
      // Were a download to start anyway, it would land in the room's RAM
      // directory, never in ~/Downloads.
      {"download_restrictions", rules.downloads ? 0 : kBlockAllDownloads},
      {"download", {{"default_directory", tmp}, {"prompt_for_download", false}}},
      {"savefile", {{"default_directory", tmp}}},
      {"devtools",
       {{"availability", rules.developer_tools ? kDevToolsAllowed : kDevToolsDisallowed}}},
      {"incognito", {{"mode_availability", rules.history ? 0 : kIncognitoForced}}},
      {"history", {{"saving_disabled", !rules.history}}},
      {"printing", {{"enabled", rules.printing}}},
      {"custom_handlers", {{"enabled", rules.external_programs}}},
      // The one origin: mailto:, unknown schemes, chrome:, file: and
      // view-source: are "blocked" pages, no external program is asked.
      {"policy",
       {{"url_blocklist", nlohmann::json::array({"*"})},
        {"url_allowlist", room_url_allowlist(rules, bounce_uri)}}},
  };
}

nlohmann::json local_state(const RoomRules &rules) {
  return {
      {"user_experience_metrics", {{"reporting_enabled", false}}},
      {"browser", {{"has_seen_welcome_page", true}}},
      {"select_file_dialogs", {{"allowed", rules.file_pickers}}},
  };
}

} // namespace

std::vector<std::string> room_url_allowlist(const RoomRules &rules, const std::string &bounce_uri) {
  std::vector<std::string> allowed;
  if (std::string origin = exact_origin_pattern(rules.origin); !origin.empty()) {
    allowed.push_back(std::move(origin));
  }
  allowed.push_back(bounce_uri);
  return allowed;
}

std::vector<std::string> room_rule_flags(const RoomRules &rules) {
  if (rules.history) {
    return {};
  }
  return {"--incognito"};
}

Status seed_room_profile(const std::string &room_dir, const RoomRules &rules,
                         const std::string &bounce_uri) {
  const std::string profile = room_dir + "/profile";
  if (mkdir((profile + "/Default").c_str(), 0700) != 0) {
    return Failure{"cannot make the browser profile in " + profile};
  }
  std::string preferences_text, local_state_text;
  try {
    // Strict: text that is not UTF-8 is refused here, not passed on mangled.
    preferences_text = preferences(room_dir, rules, bounce_uri).dump();
    local_state_text = local_state(rules).dump();
  } catch (const nlohmann::json::exception &) {
    return Failure{"the browser profile cannot name the room's directory: its path is not UTF-8 "
                   "text"};
  }
  if (Status written = write_private_file(profile + "/Default/Preferences", preferences_text);
      !written) {
    return written;
  }
  return write_private_file(profile + "/Local State", local_state_text);
}

std::vector<std::string> room_browser_flags(const std::string &user_data_dir,
                                            const std::string &window_class, int width,
                                            int height) {
  std::vector<std::string> flags = {
      // Its own browser instance, profile in the room's private directory.
      "--user-data-dir=" + user_data_dir,
      // X11 even in a Wayland session (XWayland), so the caption can be held.
      "--ozone-platform=x11",
      "--window-size=" + std::to_string(width) + "," + std::to_string(height),
      // A fresh profile: no welcome, no questions.
      "--no-first-run",
      "--no-default-browser-check",
      "--disable-search-engine-choice-screen",
      "--hide-crash-restore-bubble",
      "--noerrdialogs",
      // No traffic but the room page's (README.md here lists what each stops).
      "--disable-background-networking",
      "--disable-component-update",
      "--component-updater=url-source=http://127.0.0.1:9/", // a dead loopback port
      "--disable-features=AutomationControlled,NetworkTimeServiceQuerying,Translate,"
      "OptimizationHints,"
      "OptimizationGuideModelDownloading,OptimizationHintsFetching,MediaRouter,"
      "DialMediaRouteProvider,"
      "AutofillServerCommunication,CertificateTransparencyComponentUpdater,SafeBrowsingSurveys,"
      "InterestFeedContentSuggestions,PrivacySandboxSettings4,SpareRendererForSitePerProcess",
      "--disable-sync",
      "--disable-domain-reliability",
      "--disable-client-side-phishing-detection",
      "--safebrowsing-disable-auto-update",
      "--no-pings",
      "--metrics-recording-only",
      "--disable-breakpad",
      "--disable-default-apps",
      "--disable-extensions",
      "--no-service-autorun",
      // No keyring (GNOME Keyring, KWallet) for a profile that is thrown away.
      "--password-store=basic",
  };
  if (!window_class.empty())
    flags.push_back("--class=" + window_class);
  return flags;
}

} // namespace murk::shell::chromium

#pragma once
// The application configuration: identity, the one window, the page's
// content-security policy, the build and bundle settings and the updater
// settings. Every value is fixed when the program is built.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/json.hpp"

namespace brisel::manifest {

struct WindowConfig {
  std::string label;
  bool create = true;
  std::string url;  // a page of the embedded front end
  std::string title;
  double width = 0;
  double height = 0;
  bool center = false;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool fullscreen = false;
  bool maximized = false;
  bool transparent = false;
  bool always_on_top = false;
  bool always_on_bottom = false;
  bool skip_taskbar = false;
  bool visible = true;
  bool decorations = true;
  bool shadow = true;
  bool focus = true;
  bool drag_drop = true;  // dropped files reach the page as host events
  bool incognito = false;
  bool zoom_hotkeys = false;
  bool browser_extensions = false;
  bool https_scheme = false;
  bool javascript = true;
};

struct SecurityConfig {
  std::optional<std::string> csp;  // one text, not a map of directives
  std::optional<std::string> dev_csp;
  bool freeze_prototype = false;
  bool disable_csp_modification = false;
  bool asset_protocol_enabled = false;
  std::vector<std::string> asset_protocol_scope;
  std::vector<std::string> capabilities;
};

struct BuildConfig {
  std::string dev_url;
  std::string frontend_dist;
};

struct BundleConfig {
  std::vector<std::string> icons;
  std::string macos_minimum_system_version;
  std::string ios_minimum_system_version;
  std::string rpm_release;
  std::string package_kind;
};

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::string pre, build;
};

struct PackageInfo {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string crate_name;  // the short package name
};

struct AppConfig {
  std::string product_name;
  std::string main_binary_name;
  std::string version;
  std::string identifier;
  std::vector<WindowConfig> windows;
  SecurityConfig security;
  bool with_global_script_object = false;
  BuildConfig build;
  BundleConfig bundle;
  Json plugins;  // {"updater": {"endpoints": [...], "pubkey": "..."}}
};

AppConfig build_app_config();
PackageInfo build_package_info();

// "2610.1.0" -> {2610, 1, 0}; nothing for a text that is no semantic version.
std::optional<SemVer> parse_semver(const std::string& text);
std::string semver_text(const SemVer& v);

}  // namespace brisel::manifest

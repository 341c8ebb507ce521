#pragma once
// The application context: everything the window host needs before it can
// open the window. Built once per process, then owned by the host.
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "assets.hpp"
#include "config.hpp"
#include "permissions.hpp"

namespace brisel::manifest {

// The default icon of the host's windows, used in place (never copied).
struct WindowIcon {
  std::span<const unsigned char> rgba;
  int width = 0;
  int height = 0;
};

// Page scripts reach the command bridge directly, with no isolation frame.
struct PlainPattern {};

struct AppContext {
  AppConfig config;
  std::unique_ptr<AssetTable> assets;
  std::optional<WindowIcon> default_window_icon;
  std::optional<WindowIcon> app_icon;
  PackageInfo package_info;
  PlainPattern pattern;
  Authority authority;
  std::vector<std::string> plugin_global_scripts;
};

AppContext build_app_context(const AssetTables& tables);

// Runs `build_app_context` on its own thread with an 8 MiB stack and waits
// for it. A failure inside has gone through the crash handling and been
// reported on standard error; the caller ends the process with code 101.
// `builder` replaces the builder in tests.
using ContextBuilder = AppContext (*)(const AssetTables&);
Result<AppContext> build_app_context_on_thread(const AssetTables& tables, ContextBuilder builder = build_app_context);

inline constexpr std::size_t kContextThreadStack = 8u * 1024u * 1024u;

}  // namespace brisel::manifest

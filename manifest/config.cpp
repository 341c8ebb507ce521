/*
 * Supplies the built-in application settings and package data and converts version texts to and
 * from their parts. build_package_info() runs its version through parse_semver(), while
 * build_app_config() stores the same version as plain text, so the two literals have to be changed
 * together.
 */
#include "config.hpp"

#include <charconv>

namespace brisel::manifest {

AppConfig build_app_config() {
  AppConfig c;
  c.product_name = "BRISEL";
  c.main_binary_name = "brisel";
  c.version = "2610.1.0";
  c.identifier = "com.brisel.app";

  WindowConfig w;
  w.label = "main";
  w.url = "index.html";
  w.title = "BRISEL";
  w.width = 1100;
  w.height = 750;
  c.windows.push_back(std::move(w));

  // The loopback origin is where a web view without a message channel would
  // reach an IPC handler; this host has none listening there.
  c.security.csp =
      "default-src 'self'; script-src 'self' 'wasm-unsafe-eval'; style-src 'self' 'unsafe-inline'; "
      "img-src 'self' data:; connect-src 'self' ipc: http://ipc.localhost https: wss: ws:; font-src 'self'; "
      "object-src 'none'; base-uri 'self'; form-action 'self'; frame-ancestors 'none'";

  c.build.dev_url = "http://localhost:1420/";
  c.build.frontend_dist = "../dist";

  c.bundle.icons = {"icons/icon.png",        "icons/32x32.png", "icons/128x128.png",
                    "icons/128x128@2x.png", "icons/icon.icns", "icons/icon.ico"};
  c.bundle.macos_minimum_system_version = "10.13";
  c.bundle.ios_minimum_system_version = "14.0";
  c.bundle.rpm_release = "1";
  c.bundle.package_kind = "nsis";

  // The update server and key are deployment settings; the key below only
  // has the form and length of a minisign public-key file in Base64.
  c.plugins = Json::object();
  c.plugins["updater"] = Json{
      {"endpoints", Json::array({"https://updates.brisel.example/brisel/update.json"})},
      {"pubkey",
       "RmFrZVZlcmlmeUtleUZvclVwZGF0ZVNpZ25hdHVyZXNPbmx5SW5TcGVjVGV4dDAxMjM0NTY3ODlBQkNERUZHSElKS0xNTk9QUVJTVFVW"
       "V1hZWmFiY2RlZmdoaWprbG1ub3BxcnN0dXZ3eHl6MDEyMzQ1"}};
  return c;
}

std::optional<SemVer> parse_semver(const std::string& text) {
  SemVer v;
  std::string core = text;
  // The build part is cut off first because it may contain hyphens: "1.0.0+a-b" has the build
  // "a-b" and no pre-release part.
  if (auto plus = core.find('+'); plus != std::string::npos) {
    v.build = core.substr(plus + 1);
    core.resize(plus);
  }
  if (auto dash = core.find('-'); dash != std::string::npos) {
    v.pre = core.substr(dash + 1);
    core.resize(dash);
  }
  std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
  const char* p = core.data();
  const char* end = core.data() + core.size();
  for (int i = 0; i < 3; ++i) {
    // Refuses an empty number and leading zeros: "01.2.3" fails, while "0.2.3" passes because a
    // dot follows the zero.
    if (p == end || (*p == '0' && p + 1 != end && p[1] != '.')) return std::nullopt;
    auto [next, ec] = std::from_chars(p, end, *parts[i]);
    // from_chars accepts no sign for unsigned types and reports a number beyond 64 bits as an
    // error, so both end here.
    if (ec != std::errc{}) return std::nullopt;
    p = next;
    if (i < 2) {
      if (p == end || *p != '.') return std::nullopt;
      ++p;
    }
  }
  if (p != end) return std::nullopt;
  return v;
}

// Puts the parts back in the order parse_semver() takes them apart; an empty part is left out with
// its separator.
std::string semver_text(const SemVer& v) {
  std::string s = std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch);
  if (!v.pre.empty()) s += "-" + v.pre;
  if (!v.build.empty()) s += "+" + v.build;
  return s;
}

PackageInfo build_package_info() {
  PackageInfo p;
  p.name = "BRISEL";
  // The result is dereferenced unchecked, so this literal must remain a text that parse_semver()
  // accepts.
  p.version = *parse_semver("2610.1.0");
  p.authors = "BRISEL contributors";
  p.description = "Der sichere lokale Tresor f\u00fcr IT-Dienstleister";
  p.crate_name = "brisel";
  return p;
}

}  // namespace brisel::manifest

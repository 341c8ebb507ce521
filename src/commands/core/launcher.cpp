/*
 * Turns a protocol, host, optional port and optional user name into something the caller can open.
 * Input is checked first, then a table decides the form: a URL with or without the user name, or a
 * connection file written to the temporary folder. The file names share one prefix and suffix with
 * the clean-up, which finds leftovers by those two alone.
 */
#include "commands/core/launcher.hpp"

#include <dirent.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <memory>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "brisel/core/codec.hpp"
#include "fs/safe_file.hpp"
#include "logging.hpp"
#include "paths.hpp"

namespace brisel::commands {
namespace {
constexpr std::string_view kLogTarget = "brisel_lib::commands::launcher";
constexpr std::string_view kRdpPrefix = "brisel-connect-";
constexpr std::string_view kRdpSuffix = ".rdp";
constexpr std::uint16_t kRdpDefaultPort = 3389;

// Compares ranges directly and so does not depend on the locale; letters such as umlauts are
// refused.
bool ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Empty text passes, so callers check the length first.
bool all_of(std::string_view text, std::string_view extra) {
  for (const char c : text) {
    if (!ascii_alnum(c) && extra.find(c) == std::string_view::npos) return false;
  }
  return true;
}

// Host names, IPv4 addresses and bracketed IPv6 addresses.
constexpr std::string_view kHostExtra = "-.:[]_";
// The backslash admits DOMAIN\user, which only the remote desktop takes.
constexpr std::string_view kUserExtra = "-.@\\_";

enum class TargetForm { UrlWithUser, UrlWithoutUser, RdpFile };

struct Protocol {
  std::string_view name;
  TargetForm form;
};

// Names are compared exactly, so "SSH" is unsupported. A new protocol needs only a row here if one
// of the existing forms suits it.
constexpr std::array<Protocol, 7> kProtocols{{
    {"ssh", TargetForm::UrlWithUser},
    {"vnc", TargetForm::UrlWithUser},
    {"sftp", TargetForm::UrlWithUser},
    {"telnet", TargetForm::UrlWithUser},
    {"http", TargetForm::UrlWithoutUser},
    {"https", TargetForm::UrlWithoutUser},
    {"rdp", TargetForm::RdpFile},
}};

Json target_answer(std::string_view kind, std::string target) {
  Json out = Json::object();
  out["kind"] = kind;
  out["target"] = std::move(target);
  return out;
}

// Each setting is one line ending in CR LF. For host "srv" without a port the first line is "full
// address:s:srv:3389". The values are inserted as they are, which relies on the caller's character
// checks: neither list admits a line break, so a value cannot start another setting.
Result<Json> write_rdp_file(std::string_view host, std::optional<std::uint16_t> port,
                            const std::optional<std::string>& username) {
  std::string text = fmt::format("full address:s:{}:{}\r\nprompt for credentials:i:1\r\n", host,
                                 port.value_or(kRdpDefaultPort));
  if (username) text += fmt::format("username:s:{}\r\n", *username);
  const auto folder = paths::temp_dir();
  // The uuid keeps several connections apart. The name must keep this prefix and suffix, or
  // cleanup_leftover_rdp_files no longer finds the file.
  const auto file = folder / fmt::format("{}{}{}", kRdpPrefix, core::uuid_v4(), kRdpSuffix);
  BRISEL_CHECK(files::write_file(file, text, folder));
  return target_answer("path", paths::path_text(file));
}

}  // namespace

Result<Json> build_connection_target(std::string_view protocol, std::string_view host,
                                     std::optional<std::uint16_t> port, const std::optional<std::string>& username) {
  if (host.empty() || host.size() > 253) return fail("E_VALIDATION: invalid host length");
  if (!all_of(host, kHostExtra)) return fail("E_VALIDATION: host contains invalid characters");
  if (username) {
    // An absent user name is fine, but one that is present and empty is an error.
    if (username->empty() || username->size() > 128) return fail("E_VALIDATION: invalid username length");
    if (!all_of(*username, kUserExtra)) return fail("E_VALIDATION: username contains invalid characters");
  }
  const Protocol* found = nullptr;
  for (const auto& p : kProtocols) {
    if (p.name == protocol) found = &p;
  }
  if (!found) return fail("E_VALIDATION: unsupported protocol");

  if (found->form == TargetForm::RdpFile) return write_rdp_file(host, port, username);
  std::string url = fmt::format("{}://", protocol);
  if (found->form == TargetForm::UrlWithUser && username) {
    // The shared check above lets the backslash through for the remote desktop, so it has to be
    // refused here before it reaches a URL.
    if (username->find('\\') != std::string::npos) return fail("E_VALIDATION: username contains invalid characters");
    url += *username + "@";
  }
  url += host;
  if (port) url += fmt::format(":{}", *port);
  return target_answer("url", std::move(url));
}

void cleanup_leftover_rdp_files(const std::filesystem::path& dir) {
  // The deleter closes the listing on every way out and is not called when opendir returned null.
  std::unique_ptr<DIR, int (*)(DIR*)> listing(::opendir(dir.c_str()), ::closedir);
  if (!listing) return;
  while (const dirent* entry = ::readdir(listing.get())) {
    const std::string name = paths::path_text(entry->d_name);
    if (!name.starts_with(kRdpPrefix) || !name.ends_with(kRdpSuffix)) continue;
    // The path uses the raw entry name; the converted text serves only for the comparison. unlink
    // removes a matching symbolic link itself, not its target.
    const auto file = dir / entry->d_name;
    if (::unlink(file.c_str()) != 0) {
      logging::debug(kLogTarget, "RDP-Tempdatei aufraeumen fehlgeschlagen: {}", paths::os_error_text(errno));
    }
  }
}

}  // namespace brisel::commands

#include "commands/core/launcher.hpp"

#include <dirent.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>
#include <string_view>

#include "logging.hpp"
#include "paths.hpp"

namespace brisel::commands {
namespace {
constexpr std::string_view kLogTarget = "brisel_lib::commands::launcher";
constexpr std::string_view kRdpPrefix = "brisel-connect-";
constexpr std::string_view kRdpSuffix = ".rdp";
}  // namespace

void cleanup_leftover_rdp_files(const std::filesystem::path& dir) {
  std::unique_ptr<DIR, int (*)(DIR*)> listing(::opendir(dir.c_str()), ::closedir);
  if (!listing) return;
  while (const dirent* entry = ::readdir(listing.get())) {
    const std::string name = paths::path_text(entry->d_name);
    if (!name.starts_with(kRdpPrefix) || !name.ends_with(kRdpSuffix)) continue;
    const auto file = dir / entry->d_name;
    if (::unlink(file.c_str()) != 0) {
      logging::debug(kLogTarget, "RDP-Tempdatei aufraeumen fehlgeschlagen: {}", paths::os_error_text(errno));
    }
  }
}

}  // namespace brisel::commands

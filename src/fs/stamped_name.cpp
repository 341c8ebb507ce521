/*
 * Finds an unused file name by trying the time stamp alone, then with a counter, until neither the
 * file nor a companion exists.
 */
#include "fs/stamped_name.hpp"

#include <system_error>

#include <fmt/format.h>

namespace brisel::files {
namespace {

namespace fs = std::filesystem;

constexpr int kMaxCounter = 9'999;

bool name_taken(const fs::path& p) {
  std::error_code ec;
  // symlink_status does not follow links, which is how a dangling one is still seen.
  const auto st = fs::symlink_status(p, ec);
  // A status that cannot be read is no proof the name is free.
  return ec ? ec != std::errc::no_such_file_or_directory : fs::exists(st);
}

}  // namespace

Result<fs::path> stamped_file_path(const fs::path& folder, std::string_view prefix, dates::TimePoint when,
                                   std::string_view suffix, std::initializer_list<std::string_view> companions) {
  const std::string stem = std::string(prefix) + dates::local_file_stamp(when);
  for (int n = 1; n <= kMaxCounter; ++n) {
    const std::string name = n == 1 ? stem : fmt::format("{}-{}", stem, n);
    bool taken = name_taken(folder / (name + std::string(suffix)));
    // One taken companion skips the whole number: with stem.json present and stem.db free, both
    // move on to stem-2.
    for (std::string_view c : companions) taken = taken || name_taken(folder / (name + std::string(c)));
    if (!taken) return folder / (name + std::string(suffix));
  }
  return fail(fmt::format("E_IO: no free file name for {}{}", stem, suffix));
}

}  // namespace brisel::files

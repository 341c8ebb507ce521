/*
 * Derives a text that identifies the computer from the first readable ID file, or else from the
 * host name and the data directory.
 */
#include "platform/machine_id.hpp"

#include <unistd.h>

#include <array>
#include <climits>

#include "paths.hpp"

namespace brisel::platform {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Text made of white space alone gives an empty string, as `begin` then meets `end`.
std::string trimmed(const std::string& s) {
  std::size_t begin = 0;
  std::size_t end = s.size();
  while (begin < end && is_space(s[begin])) ++begin;
  while (end > begin && is_space(s[end - 1])) --end;
  return s.substr(begin, end - begin);
}

}  // namespace

std::optional<std::string> host_name() {
  std::array<char, HOST_NAME_MAX + 1> buf{};
  // The last byte is withheld and stays zero, so even a cut-off name is terminated.
  if (::gethostname(buf.data(), buf.size() - 1) != 0) return std::nullopt;
  return std::string(buf.data());
}

std::string machine_identifier_from(const std::vector<std::filesystem::path>& files, const std::string& host_name,
                                    const std::filesystem::path& data_dir) {
  for (const auto& file : files) {
    // An unreadable file passes the turn to the next; a readable one ends the search, even when it
    // is empty.
    if (auto text = paths::read_text_file(file)) return trimmed(*text);
  }
  return trimmed(host_name + "-" + paths::path_text(data_dir));
}

std::string machine_identifier() {
  return machine_identifier_from({"/etc/machine-id", "/var/lib/dbus/machine-id"}, host_name().value_or(""),
                                 paths::resolve_data_dir());
}

}  // namespace brisel::platform

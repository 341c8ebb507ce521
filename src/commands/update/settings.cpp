// Where the release check asks and which hosts downloads may come from: build
// settings. Test builds alone may point both at a loopback fake.
#include <cstdlib>

#include "commands/update/update.hpp"

namespace brisel::commands {
namespace {

// Empty pieces are skipped, so "a,,b," gives a and b. Spaces are not trimmed and become part of
// the host text. An empty list makes download_origin_allowed refuse every URL.
std::vector<std::string> split_hosts(std::string_view text) {
  std::vector<std::string> hosts;
  std::size_t start = 0;
  while (start <= text.size()) {
    const auto comma = text.find(',', start);
    const auto piece = text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    if (!piece.empty()) hosts.emplace_back(piece);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return hosts;
}

// Outside test builds the environment is not even read. A variable set to an empty text counts as
// unset, so it cannot blank out a build setting.
const char* test_variable(const char* name) {
  if (!reads_test_update_settings()) return nullptr;
  const char* value = std::getenv(name);
  return value && *value ? value : nullptr;
}

}  // namespace

bool reads_test_update_settings() {
#ifdef BRISEL_AUTOMATION
  return true;
#else
  return false;
#endif
}

UpdateSettings update_settings() {
  UpdateSettings s;
  // The macros must be string literals, since they are joined to their neighbours at compile time.
  s.release_url = "https://" BRISEL_UPDATE_RELEASE_HOST "/api/v1/repos/" BRISEL_UPDATE_RELEASE_OWNER
                  "/BRISEL/releases/latest";
  s.allowed_hosts = split_hosts(BRISEL_UPDATE_ALLOWED_HOSTS);
  if (const char* url = test_variable("BRISEL_TEST_UPDATE_RELEASE_URL")) s.release_url = url;
  // Replaces the build's list rather than adding to it, and independently of the release URL
  // above.
  if (const char* hosts = test_variable("BRISEL_TEST_UPDATE_ALLOWED_HOSTS")) s.allowed_hosts = split_hosts(hosts);
  return s;
}

}  // namespace brisel::commands

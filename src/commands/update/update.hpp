#pragma once
// The release check and the update download: which release the maker's code
// host offers, and fetching its installer into <data>/updates/. Neither needs
// the vault; neither runs what it downloads.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.hpp"
#include "result.hpp"

namespace brisel::commands {

// The application's own version, compared with the release's tag.
std::string_view app_version();

// The largest installer that is downloaded (announced as "500 MB").
inline constexpr std::uint64_t kMaxUpdateBytes = 524'288'000;

struct UpdateSettings {
  std::string release_url;                 // GET answers the latest release
  std::vector<std::string> allowed_hosts;  // host[:port] texts, compared byte for byte
};

// The build's settings; test builds let BRISEL_TEST_UPDATE_RELEASE_URL and
// BRISEL_TEST_UPDATE_ALLOWED_HOSTS (comma-separated) replace them.
UpdateSettings update_settings();
bool reads_test_update_settings();

// "2610.1.0" -> 2610, 1, 0. Every piece between dots that is an unsigned
// 32-bit decimal number (digits, an optional leading "+") is a part; any other
// piece is dropped without leaving a gap.
std::vector<std::uint32_t> parse_version_parts(std::string_view version);

// Parts compared position by position, a missing part counting as 0.
bool is_newer_version(std::string_view latest, std::string_view current);

// Whether `url` is "https://" followed by an allowed host exactly: the text up
// to the first "/", "?" or "#" (or the end) must equal one of the hosts.
bool download_origin_allowed(std::string_view url, const std::vector<std::string>& hosts);

// The text after the URL's last "/", query and fragment included, keeping
// only letters and digits (Unicode) and "-", "." and "_".
std::string download_file_name(std::string_view url);

Result<Json> check_for_update(const UpdateSettings& settings);
// Answers the saved file's full path as a JSON text.
Result<Json> download_update(const UpdateSettings& settings, const std::string& url);

}  // namespace brisel::commands

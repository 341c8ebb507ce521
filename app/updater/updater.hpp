#pragma once
// The host's update service on Linux: asks the configured endpoint whether a
// newer version is offered, downloads the offered file and keeps it only when
// its minisign signature verifies under the configured key. Nothing it
// downloads is ever run.
//
// The endpoint answers an update manifest of this form:
//   {"version": "2611.0.0", "notes": "...", "pub_date": "...",
//    "platforms": {"linux-x86_64": {"url": "https://...", "signature": "<minisign signature file text>"}}}
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "json/json.hpp"
#include "result.hpp"

namespace brisel::updater {

struct UpdaterConfig {
  std::vector<std::string> endpoints;
  std::string pubkey;           // Base64 text of a minisign public-key file
  std::string current_version;  // the package version
  std::filesystem::path updates_dir;
};

// The application's `updater` settings ({endpoints, pubkey}); test builds let
// BRISEL_TEST_UPDATER_ENDPOINT and BRISEL_TEST_UPDATER_PUBKEY replace them.
UpdaterConfig updater_config(const Json& settings, std::string current_version, std::filesystem::path updates_dir);
bool reads_test_updater_settings();

// This machine's key in the manifest's `platforms` ("linux-x86_64", ...).
std::string platform_key();

struct UpdateOffer {
  std::string version;
  std::string notes;
  std::string pub_date;
  std::string url;
  std::string signature;
};

// Whether `offered` is a greater semantic version than `current` (a leading
// "v" is allowed); nothing for a text that is no semantic version.
std::optional<bool> semver_greater(std::string_view offered, std::string_view current);

// Nothing when no newer version is offered.
Result<std::optional<UpdateOffer>> check_for_update(const UpdaterConfig& config);

struct DownloadEvents {
  std::function<void(std::optional<std::uint64_t> content_length)> started;
  std::function<void(std::uint64_t chunk_length)> progress;
  std::function<void()> finished;
};

// Streams the offer's file into `<name>.part`, verifies it and renames it to
// its name; answers the final path. Any failure removes what was written.
Result<std::filesystem::path> download_update(const UpdaterConfig& config, const UpdateOffer& offer,
                                              const DownloadEvents& events);

// The refusal of installing on this platform, naming the verified file.
std::string install_refusal(const std::filesystem::path& verified);

}  // namespace brisel::updater

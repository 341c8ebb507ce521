#pragma once
// The two optional model files of the column mappers, where they are looked
// for, whether they are there, and their download from the model hub.
//
// The models folder is chosen anew at every call: `models` beside the
// executable when it is a listable folder with at least one entry, otherwise
// `models` in the data directory (created when missing). "Present" means the
// file system reports metadata for the path (links followed); content, size
// and format are never checked.
#include <filesystem>
#include <optional>
#include <string>

#include "json/json.hpp"

namespace brisel::imports {

inline constexpr const char* kMinilmFileName = "minilm.onnx";
inline constexpr const char* kPhi3FileName = "phi-3-mini-q4.gguf";
inline constexpr const char* kMinilmHubPath = "/sentence-transformers/all-MiniLM-L6-v2/resolve/main/onnx/model.onnx";
inline constexpr const char* kPhi3HubPath =
    "/microsoft/Phi-3-mini-4k-instruct-gguf/resolve/main/Phi-3-mini-4k-instruct-q4.gguf";

// Whether the file system reports metadata for the path (links followed).
bool model_file_exists(const std::filesystem::path& p);

std::filesystem::path models_dir();
// The same choice for a given executable path (empty: unknown).
std::filesystem::path models_dir_for(const std::filesystem::path& executable);
// Always a path, whether or not the file exists.
std::string minilm_model_path();
// Only when something exists there.
std::optional<std::string> phi3_model_path();

struct ModelStatus {
  bool minilm_available = false;
  bool phi3_available = false;
  std::string minilm_path;
  std::string phi3_path;  // empty when absent
};
ModelStatus read_model_status();
// {"minilm_available", "phi3_available", "minilm_path", "phi3_path"}, in this order.
Json model_status_json(const ModelStatus& status);

// The hub's base address (an https origin): a build setting; test builds take
// BRISEL_TEST_MODEL_HUB_URL instead and have none without it, so a test can
// never reach the real hub.
std::optional<std::string> model_hub_url();

// One GET of `url` streamed into `<target>.part`, renamed to `target` only
// when the transfer ended well; whether it did. Failures are not reported
// beyond a debug line. Redirects (up to 5) are followed to https URLs only;
// a transfer that stalls for 60 s fails. One download per target at a time in
// the process; a target that exists by the time the lock is held is left
// alone.
bool download_model_file(const std::string& url, const std::filesystem::path& target);

// import_check_models: the status.
Json check_import_models();
// import_download_models: fetches what is missing, then the status.
Json download_import_models();

}  // namespace brisel::imports

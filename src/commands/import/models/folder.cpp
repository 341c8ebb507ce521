// The models folder and the status of the two model files.
#include <dirent.h>
#include <sys/stat.h>
#include <cstring>

#include "commands/import/models/models.hpp"
#include "logging.hpp"
#include "paths.hpp"

namespace brisel::imports {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kLogTarget = "brisel_lib::import::ml_mapper";

// A directory that can be listed and yields at least one entry.
bool has_entries(const fs::path& dir) {
  // A null result covers a missing folder, an unreadable one and a path that is no directory; the
  // caller treats them alike.
  DIR* d = ::opendir(dir.c_str());
  if (!d) return false;
  bool any = false;
  while (const dirent* e = ::readdir(d)) {
    // Even an empty directory lists these two names, so without the test it would count as filled.
    // Hidden files do count.
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
      any = true;
      break;
    }
  }
  ::closedir(d);
  return any;
}

}  // namespace

// Following links means that a dangling link counts as absent, while a directory of that name
// counts as present.
bool model_file_exists(const fs::path& p) {
  struct stat st{};
  return ::stat(p.c_str(), &st) == 0;
}

// For /opt/app/brisel the first candidate is /opt/app/models. If that is missing or empty, the
// data directory is used.
fs::path models_dir_for(const fs::path& executable) {
  if (!executable.empty() && executable.has_parent_path()) {
    const fs::path beside = executable.parent_path() / "models";
    // opendir fails on anything but a directory, so a file of that name is
    // passed over too.
    if (has_entries(beside)) return beside;
  }
  const fs::path dir = paths::resolve_data_dir() / "models";
  // A failure is only logged and the path is still returned, so callers must not take the folder's
  // existence for granted.
  if (auto made = paths::create_dir_all(dir); !made) {
    logging::warn(kLogTarget, "Models-Verzeichnis erstellen fehlgeschlagen: {}", made.error());
  }
  return dir;
}

// Even a mere status query can create the folder in the data directory through this call.
fs::path models_dir() { return models_dir_for(paths::executable_path()); }

std::string minilm_model_path() { return paths::path_text(models_dir() / kMinilmFileName); }

std::optional<std::string> phi3_model_path() {
  const fs::path p = models_dir() / kPhi3FileName;
  if (!model_file_exists(p)) return std::nullopt;
  return paths::path_text(p);
}

// The paths differ when a file is absent: minilm_path still says where the file is expected,
// whereas phi3_path becomes an empty string.
ModelStatus read_model_status() {
  ModelStatus s;
  const fs::path minilm = models_dir() / kMinilmFileName;
  s.minilm_path = paths::path_text(minilm);
  s.minilm_available = model_file_exists(minilm);
  const auto phi3 = phi3_model_path();
  s.phi3_available = phi3 && model_file_exists(fs::path(*phi3));
  s.phi3_path = phi3_model_path().value_or(std::string());
  return s;
}

Json model_status_json(const ModelStatus& s) {
  Json out = Json::object();
  out["minilm_available"] = s.minilm_available;
  out["phi3_available"] = s.phi3_available;
  out["minilm_path"] = s.minilm_path;
  out["phi3_path"] = s.phi3_path;
  return out;
}

Json check_import_models() { return model_status_json(read_model_status()); }

}  // namespace brisel::imports

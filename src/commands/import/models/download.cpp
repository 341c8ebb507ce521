// Fetching the model files from the model hub.
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>

#include "commands/import/models/models.hpp"
#include "fs/part_file.hpp"
#include "logging.hpp"
#include "net/http_client.hpp"
#include "net/url.hpp"
#include "paths.hpp"

#ifndef BRISEL_MODEL_HUB_URL
// A build may predefine another hub. The value has no trailing slash because the hub paths joined
// to it begin with one.
#define BRISEL_MODEL_HUB_URL "https://huggingface.co"
#endif

namespace brisel::imports {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kLogTarget = "brisel_lib::import::ml_mapper";
constexpr auto kConnectTimeout = std::chrono::seconds(30);
constexpr auto kStallTimeout = std::chrono::seconds(60);
constexpr int kMaxRedirects = 5;

// One lock per target path for the life of the process (two entries in
// practice), so two downloads never write one file.
std::mutex& target_lock(const fs::path& target) {
  // registry_mutex guards only the map lookup and is released on return; the caller then holds the
  // per-target lock for the whole transfer, so downloads to different targets do not wait for each
  // other. Entries are never erased, which keeps the returned reference valid.
  static std::mutex registry_mutex;
  static std::map<std::string, std::unique_ptr<std::mutex>> registry;
  std::lock_guard lock(registry_mutex);
  auto& slot = registry[target.string()];
  if (!slot) slot = std::make_unique<std::mutex>();
  return *slot;
}

// This early check spares the hub lookup and the lock; download_model_file repeats it under the
// lock. The result of the download is dropped, since the caller reads the outcome from the file
// system afterwards.
void fetch_missing(const fs::path& target, const char* hub_path) {
  if (model_file_exists(target)) return;
  const auto hub = model_hub_url();
  if (!hub) {
    logging::debug(kLogTarget, "kein Modell-Hub eingestellt; {} nicht geladen", target.filename().string());
    return;
  }
  download_model_file(*hub + hub_path, target);
}

}  // namespace

std::optional<std::string> model_hub_url() {
#ifdef BRISEL_AUTOMATION
  const char* url = std::getenv("BRISEL_TEST_MODEL_HUB_URL");
  // An empty variable counts as unset, so fetch_missing then skips the download instead of
  // building a URL without a host.
  if (url && *url) return std::string(url);
  return std::nullopt;
#else
  return std::string(BRISEL_MODEL_HUB_URL);
#endif
}

bool download_model_file(const std::string& url, const fs::path& target) {
  std::lock_guard lock(target_lock(target));
  // A download that held the lock before this one may have fetched it.
  if (model_file_exists(target)) return true;
  const std::string name = target.filename().string();
  auto parsed = net::parse_url(url);
  if (!parsed || parsed->scheme != "https") {
    logging::debug(kLogTarget, "Download von {} abgelehnt: keine https-URL", name);
    return false;
  }

  // The suffix is appended to the whole name, so minilm.onnx is collected in minilm.onnx.part in
  // the same folder.
  files::PartFile part(fs::path(target).concat(".part"));
  net::HttpRequest req;
  req.url = std::move(*parsed);
  req.timeout = std::chrono::milliseconds(0);
  req.connect_timeout = kConnectTimeout;
  req.stall_timeout = kStallTimeout;
  req.max_redirects = kMaxRedirects;
  req.max_error_body = 65'536;
  std::string failure;
  // The part file is opened at the first chunk, so a request that fails before any body arrives
  // opens none here. The lambda holds part and failure by reference; both outlive http_send.
  req.body_sink = [&](const net::HttpResponse&, std::string_view chunk) {
    if (!part.is_open()) {
      if (auto opened = part.open(); !opened) {
        failure = opened.error();
        return false;
      }
    }
    if (auto written = part.write(chunk); !written) {
      failure = written.error();
      return false;
    }
    return true;
  };
  const auto response = net::http_send(req);
  // A file error is checked before the response, so the log names the disk problem that ended the
  // transfer.
  if (!failure.empty()) {
    logging::debug(kLogTarget, "Download von {} fehlgeschlagen: {}", name, failure);
    return false;
  }
  if (!response) {
    logging::debug(kLogTarget, "Download von {} fehlgeschlagen: {}", name, response.error().message);
    return false;
  }
  // This must come before finish, or the body of a 404 could be put in place as the model.
  if (response->status < 200 || response->status >= 300) {
    logging::debug(kLogTarget, "Download von {} fehlgeschlagen: Status {}", name, response->status);
    return false;
  }
  if (!part.is_open()) {
    // An empty body reached no sink call.
    if (auto opened = part.open(); !opened) return false;
  }
  if (auto done = part.finish(target); !done) {
    logging::debug(kLogTarget, "Download von {} nicht abgeschlossen: {}", name, done.error());
    return false;
  }
  return true;
}

// The two fetches run one after the other, and a failure of the first does not stop the second. A
// failed download shows up as an unavailable model in the returned status.
Json download_import_models() {
  fetch_missing(models_dir() / kMinilmFileName, kMinilmHubPath);
  fetch_missing(models_dir() / kPhi3FileName, kPhi3HubPath);
  return model_status_json(read_model_status());
}

}  // namespace brisel::imports

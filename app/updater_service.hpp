#pragma once
// updater|check, download, install and download_and_install: the signed
// release the configured endpoint offers, downloaded into the data
// directory's "updates" folder and verified (app/updater). Installing is
// refused on this platform. The check and the download run on threads of
// their own; the download's Started, Progress and Finished events reach the
// page as "brisel://updater-download".
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "bridge.hpp"
#include "service_support.hpp"

namespace brisel::app {

class Host;
struct PendingUpdate;

class UpdaterService {
 public:
  explicit UpdaterService(Host& host);
  ~UpdaterService();

  // check {} -> null | {rid, currentVersion, version, date, body}
  // download {rid} -> path of the verified file, with the download events
  // install {rid}, download_and_install {rid}: refused on this platform.
  void call(const std::string& key, const std::string& cmd, const Json& args, dispatch::Responder respond);

 private:
  // Host events reach the page from the GTK main thread only.
  void post_emit(std::string event, Json payload);

  Host& host_;
  // Touched by the check's and the download's threads as well.
  std::mutex mu_;
  std::uint32_t next_rid_ = 1;
  std::map<std::uint32_t, std::shared_ptr<PendingUpdate>> updates_;
};

}  // namespace brisel::app

/*
 * Answers the page's updater commands. A check stores each offer under a new resource id, and the
 * download and install commands name that id to get the offer back. Network work runs on detached
 * threads, which answer through the responder they were given and send progress through post_emit
 * to the GTK main loop. The mutex guards the id counter, the map and the verified path, which
 * these threads share with later calls.
 */
#include "updater_service.hpp"

#include <gtk/gtk.h>

#include <optional>
#include <thread>

#include "host.hpp"
#include "logging.hpp"
#include "updater.hpp"

namespace fs = std::filesystem;

namespace brisel::app {

// An update the check offered, and the verified file once downloaded.
struct PendingUpdate {
  // Filled in before the entry enters the map and only read afterwards, so the download thread
  // reads it without the lock.
  updater::UpdateOffer offer;
  // Written by the download thread and read by install, both under the service's mutex.
  std::optional<fs::path> verified;
};

namespace {

constexpr std::string_view kServicesLog = "brisel::app::services";
// The update download's Started, Progress and Finished events.
constexpr std::string_view kUpdaterEvent = "brisel://updater-download";

}  // namespace

UpdaterService::UpdaterService(Host& host) : host_(host) {}
UpdaterService::~UpdaterService() = default;

void UpdaterService::call(const std::string& key, const std::string& cmd, const Json& args,
                          dispatch::Responder respond) {
  const auto& ctx = host_.context();
  const std::string current = manifest::semver_text(ctx.package_info.version);
  // Without updater settings a null value is passed, which yields no endpoints unless a test
  // variable sets one.
  auto config = updater::updater_config(ctx.config.plugins.contains("updater") ? ctx.config.plugins["updater"] : Json(),
                                        current, host_.options().data_dir / "updates");
  if (cmd == "check") {
    // The check blocks on the network, so it leaves the calling thread; the config and the
    // responder move into the new thread.
    std::thread([this, config = std::move(config), respond = std::move(respond)]() mutable {
      auto offer = updater::check_for_update(config);
      if (!offer) return respond(fail(offer.error()));
      // Null tells the page that no newer version is offered.
      if (!*offer) return respond(Json(nullptr));
      auto pending = std::make_shared<PendingUpdate>();
      pending->offer = std::move(**offer);
      Json out;
      {
        // Held just long enough to take an id and publish the entry, not during the request or the
        // answer.
        std::lock_guard lock(mu_);
        const std::uint32_t rid = next_rid_++;
        updates_[rid] = pending;
        out["rid"] = rid;
      }
      out["currentVersion"] = config.current_version;
      out["version"] = pending->offer.version;
      out["date"] = pending->offer.pub_date.empty() ? Json(nullptr) : Json(pending->offer.pub_date);
      out["body"] = pending->offer.notes.empty() ? Json(nullptr) : Json(pending->offer.notes);
      respond(std::move(out));
    }).detach();
    return;
  }
  if (cmd != "download" && cmd != "install" && cmd != "download_and_install") {
    return respond(fail(dispatch::not_found_text(key)));
  }
  auto rid = dispatch::ArgReader(key, args).u32("rid");
  if (!rid) return respond(fail(rid.error()));
  std::shared_ptr<PendingUpdate> pending;
  {
    std::lock_guard lock(mu_);
    // Copies the shared pointer, so the entry stays alive for the worker after the lock is
    // released.
    if (auto it = updates_.find(*rid); it != updates_.end()) pending = it->second;
  }
  if (!pending) return respond(fail(std::string("E_NOT_FOUND: no update available")));
  if (cmd == "install") {
    std::lock_guard lock(mu_);
    if (!pending->verified) return respond(fail(std::string("E_NOT_FOUND: no verified update downloaded")));
    return respond(fail(updater::install_refusal(*pending->verified)));
  }
  const bool then_install = cmd == "download_and_install";
  std::thread([this, rid = *rid, pending, config = std::move(config), then_install,
               respond = std::move(respond)]() mutable {
    auto emit = [this, rid](const char* event, Json data) {
      Json payload{{"rid", rid}, {"event", event}};
      // Null data leaves the member out, as for Finished, which has nothing to report.
      if (!data.is_null()) payload["data"] = std::move(data);
      post_emit(std::string(kUpdaterEvent), std::move(payload));
    };
    updater::DownloadEvents events;
    // The callbacks capture `emit` by reference, which holds because they are used only while
    // download_update runs in this scope.
    events.started = [&](std::optional<std::uint64_t> length) {
      emit("Started", Json{{"contentLength", length ? Json(*length) : Json(nullptr)}});
    };
    events.progress = [&](std::uint64_t n) { emit("Progress", Json{{"chunkLength", n}}); };
    events.finished = [&] { emit("Finished", nullptr); };
    auto path = updater::download_update(config, pending->offer, events);
    if (!path) {
      logging::warn(kServicesLog, "update download refused: {}", path.error());
      return respond(fail(path.error()));
    }
    {
      std::lock_guard lock(mu_);
      // Stored before the answer goes out, so an install sent in reply to it finds the path.
      pending->verified = *path;
    }
    logging::info(kServicesLog, "verified update at {}", paths::path_text(*path));
    // The combined command ends in the refusal even after a good download; the verified file
    // stays, and the text names its place.
    if (then_install) return respond(fail(updater::install_refusal(*path)));
    respond(Json(paths::path_text(*path)));
  }).detach();
}

// Host events reach the page from the GTK main thread only.
void UpdaterService::post_emit(std::string event, Json payload) {
  struct Posted {
    Host* host;
    std::string event;
    Json payload;
  };
  g_idle_add(
      +[](gpointer data) -> gboolean {
        // Takes ownership of the posted data, freeing it after the emit. G_SOURCE_REMOVE then
        // keeps the callback from running again on a freed pointer.
        std::unique_ptr<Posted> p(static_cast<Posted*>(data));
        p->host->emit(p->event, p->payload);
        return G_SOURCE_REMOVE;
      },
      new Posted{&host_, std::move(event), std::move(payload)});
}

}  // namespace brisel::app

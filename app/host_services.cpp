/*
 * Routes a command key from the page to the service that carries it out and hands the outcome to
 * the caller's responder. The outer class only forwards to Impl, which owns the services along
 * with the path scope and resource ids they are built from. Dialogs, updates and sending a fetch
 * receive the responder themselves; other commands return a Result that is answered before call
 * returns. The remaining methods bypass the key routing and reach the dialog, opener or event
 * service directly.
 */
#include "host_services.hpp"

#include "dialog_service.hpp"
#include "event_service.hpp"
#include "fs_service.hpp"
#include "host.hpp"
#include "http_service.hpp"
#include "opener_service.hpp"
#include "path_service.hpp"
#include "updater_service.hpp"
#include "window_service.hpp"

namespace brisel::app {

struct HostServices::Impl {
  Host& host;
  // Members are initialised in declaration order, so scope and ids must stay above the services
  // constructed from them.
  PathScope scope;
  ResourceIds ids;
  DialogService dialogs{host, scope};
  FileService files{scope, ids};
  OpenerService opener{host, scope};
  HttpService http{ids};
  UpdaterService updater{host};
  EventService events{host, scope};

  explicit Impl(Host& h) : host(h) {}

  void call(const std::string& key, Json args, const manifest::Admission& adm, dispatch::Responder respond) {
    // Skips a seven-character prefix and splits at the first '|': with '|' at index 9, the service
    // is the two characters at 7 and 8, and the command is everything after 9. A key shorter than
    // seven characters makes substr throw.
    const std::string service = key.substr(7, key.find('|') - 7);
    const std::string cmd = key.substr(key.find('|') + 1);
    if (service == "dialog") return dialogs.call(key, cmd, args, std::move(respond));
    // Other http commands fall through to sync_call.
    if (service == "http" && cmd == "fetch_send") return http.send(key, args, std::move(respond));
    if (service == "updater") return updater.call(key, cmd, args, std::move(respond));
    respond(sync_call(key, service, cmd, args, adm));
  }

  Result<Json> sync_call(const std::string& key, const std::string& service, const std::string& cmd,
                         const Json& args, const manifest::Admission& adm) {
    if (service == "app") return app_query(host, key, cmd);
    if (service == "fs") return files.call(key, cmd, args);
    if (service == "opener") return opener.call(key, cmd, args, adm);
    if (service == "http") return http.call(key, cmd, args, adm);
    if (service == "path") return path_call(host, key, cmd, args);
    if (service == "process" && cmd == "restart") {
      // The loop is told to end before the null answer goes to the responder.
      host.quit(true);
      return Json(nullptr);
    }
    if (service == "resources" && cmd == "close") {
      auto rid = dispatch::ArgReader(key, args).u32("rid");
      if (!rid) return fail(rid.error());
      // The rid alone does not tell which service holds the resource, so both are asked to close
      // it.
      files.close(*rid);
      http.close(*rid);
      return Json(nullptr);
    }
    if (service == "event") return events.call(key, cmd, args);
    if (service == "window") return window_query(host, cmd);
    if (service == "webview") return webview_query(host, cmd);
    // Menus, tray and images are not offered by this host.
    return fail(dispatch::not_found_text(key));
  }
};

HostServices::HostServices(Host& host) : impl_(std::make_unique<Impl>(host)) {}
// Defaulted here because unique_ptr needs the complete Impl to delete it.
HostServices::~HostServices() = default;

void HostServices::call(const std::string& key, Json args, const manifest::Admission& admission,
                        dispatch::Responder respond) {
  impl_->call(key, std::move(args), admission, std::move(respond));
}

void HostServices::queue_dialog_answer(Json answer) { impl_->dialogs.queue_answer(std::move(answer)); }

Json HostServices::take_opened() { return impl_->opener.take_opened(); }

void HostServices::admit_connection_url(const std::string& url) { impl_->opener.admit_connection_url(url); }

void HostServices::emit_drop(const Json& paths, int x, int y) { impl_->events.drop(paths, x, y); }

void HostServices::emit_drag(const Json& paths, int x, int y) {
  // Plays a whole drag in order, entering and dropping at the same point, then leaving.
  impl_->events.enter(x, y);
  impl_->events.drop(paths, x, y);
  impl_->events.leave();
}

void HostServices::refuse_opening(bool refuse) { impl_->opener.refuse(refuse); }

void HostServices::attach_drag_drop(GtkWidget* view) { impl_->events.attach_drag_drop(view); }

}  // namespace brisel::app

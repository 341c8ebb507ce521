#pragma once
// The host's own services that the page reaches as "plugin:<service>|<cmd>",
// once the permission tables admitted the call: dialogs, file reading and
// the writes of the save flows, opening URLs and paths, process restart, HTTPS
// requests of the page, window/app/path queries and host events.
//
// Argument and answer shapes (keys in lower camelCase, bytes as Base64 text):
//   dialog|save {title?, defaultPath?, filters?: [{name, extensions}]} -> path | null
//   dialog|open {title?, defaultPath?, multiple?, directory?, filters?} -> path | [path] | null
//   dialog|message {message, title?, kind?: info|warning|error, buttons?: Ok|OkCancel|YesNo}
//       -> "Ok" | "Cancel" | "Yes" | "No"
//   fs|exists|read_file|read_text_file|read_dir|mkdir {path} ; fs|write_text_file {path, contents}
//   fs|write_file {path, data: base64} ; fs|read_text_file_lines {path} -> rid
//   fs|read_text_file_lines_next {rid} -> {line: text | null}
//   opener|open_url {url} ; opener|open_path {path} ; opener|reveal_item_in_dir {path}
//   http|fetch {clientConfig: {method, url, headers: [[k, v]], data: base64 | null}} -> rid
//   http|fetch_send {rid} -> {status, statusText, url, headers, rid}
//   http|fetch_read_body {rid} -> {data: base64} ; http|fetch_cancel|fetch_cancel_body {rid}
//   process|restart ; resources|close {rid}
//   event|listen {event, handler} ; event|unlisten {event, eventId} ; event|emit {event, payload}
//   path|join|resolve {paths: [...]} ; path|basename {path, ext?} ; path|dirname|extname|normalize|
//       is_absolute {path} ; path|resolve_directory {directory, path?}
// Reading is admitted only for paths the user chose in a dialog (or dropped on
// the window); writing only to paths the save dialog returned in this
// session; opening a path only for files written in this session and the
// connection files "brisel-connect-*.rdp" in the temporary folder.
//
// One file pair per service (dialog_service, fs_service, opener_service,
// http_service, updater_service, path_service, window_service,
// event_service); this one routes a call to its service.
#include <gtk/gtk.h>

#include <memory>
#include <string>

#include "bridge.hpp"

namespace brisel::app {

class Host;

class HostServices : public HostServiceRouter {
 public:
  explicit HostServices(Host& host);
  ~HostServices() override;

  void call(const std::string& key, Json args, const manifest::Admission& admission,
            dispatch::Responder respond) override;

  // Files dropped on the window become readable and reach the page as events.
  void attach_drag_drop(GtkWidget* view);

  // The URLs that build_connection_target answered in this run: the opener
  // admits them beside its scheme list (an ssh:// target is never on it).
  void admit_connection_url(const std::string& url) override;

  // Test builds: files "dropped" at a physical window position, through the
  // same path as a real drop; and an opener that refuses every request.
  void emit_drop(const Json& paths, int x, int y);
  // A whole drag of these paths onto the window: enter, drop and leave, as a
  // user's drag reports them (automation builds).
  void emit_drag(const Json& paths, int x, int y);
  void refuse_opening(bool refuse);

  // Test builds: the answers the dialogs give instead of asking the user, and
  // the URLs and paths that would have been opened.
  void queue_dialog_answer(Json answer);
  Json take_opened();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace brisel::app

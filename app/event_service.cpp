/*
 * Carries events between the page and the host: the page's event commands arrive at call, and a
 * drag over the window arrives through the GTK signals connected in attach_drag_drop. Both ways
 * end in the host's emit, which hands the event to the page. The dragging_ flag turns GTK's stream
 * of motion signals into one enter event per drag.
 */
#include "event_service.hpp"

#include "host.hpp"

namespace fs = std::filesystem;

namespace brisel::app {
namespace {

constexpr std::string_view kDragDropEvent = "brisel://drag-drop";
constexpr std::string_view kDragEnterEvent = "brisel://drag-enter";
constexpr std::string_view kDragLeaveEvent = "brisel://drag-leave";

}  // namespace

// GTK repeats drag-motion as the pointer moves; just the first since the last leave or drop is
// reported.
void EventService::enter(int x, int y) {
  if (dragging_) return;
  dragging_ = true;
  host_.emit(std::string(kDragEnterEvent), Json{{"position", pos_json(x, y)}});
}

void EventService::leave() {
  dragging_ = false;
  host_.emit(std::string(kDragLeaveEvent), Json(nullptr));
}

// Paths are admitted before the event goes out, so the page can read them as soon as it hears of
// them. Entries that are no strings are skipped.
void EventService::drop(const Json& paths, int x, int y) {
  dragging_ = false;
  Json list = Json::array();
  for (const auto& p : paths) {
    if (!p.is_string()) continue;
    const std::string file = p.get<std::string>();
    scope_.admit_read(file, fs::is_directory(file));
    list.push_back(file);
  }
  host_.emit(std::string(kDragDropEvent), Json{{"paths", list}, {"position", pos_json(x, y)}});
}

void EventService::attach_drag_drop(GtkWidget* view) {
  g_signal_connect(view, "drag-data-received",
                   G_CALLBACK(+[](GtkWidget* w, GdkDragContext* ctx, gint x, gint y, GtkSelectionData* data, guint,
                                  guint time, gpointer self) {
                     auto* events = static_cast<EventService*>(self);
                     events->dragging_ = false;
                     gchar** uris = gtk_selection_data_get_uris(data);
                     // Data without URIs, such as dragged text, is left to the view's own
                     // handling.
                     if (!uris) return;
                     // Keeps the view's default handler from treating the files as a drop of its
                     // own.
                     g_signal_stop_emission_by_name(w, "drag-data-received");
                     Json list = Json::array();
                     for (gchar** u = uris; *u; ++u) {
                       gchar* file = g_filename_from_uri(*u, nullptr, nullptr);
                       if (!file) continue;
                       list.push_back(file);
                       g_free(file);
                     }
                     g_strfreev(uris);
                     // Reports success, with FALSE so that the source does not delete the files as
                     // after a move.
                     gtk_drag_finish(ctx, TRUE, FALSE, time);
                     events->drop(list, x, y);
                   }),
                   this);
  g_signal_connect(view, "drag-motion",
                   G_CALLBACK(+[](GtkWidget*, GdkDragContext*, gint x, gint y, guint, gpointer self) -> gboolean {
                     static_cast<EventService*>(self)->enter(x, y);
                     // FALSE lets the view's own drag handling go on.
                     return FALSE;
                   }),
                   this);
  g_signal_connect(view, "drag-leave", G_CALLBACK(+[](GtkWidget*, GdkDragContext*, guint, gpointer self) {
                     static_cast<EventService*>(self)->leave();
                   }),
                   this);
}

Result<Json> EventService::call(const std::string& key, const std::string& cmd, const Json& args) {
  dispatch::ArgReader r(key, args);
  // Read ahead of the command, so a missing event name is reported even for an unknown command.
  BRISEL_TRY(auto name, r.text("event"));
  if (cmd == "listen") {
    BRISEL_TRY(auto id, r.u32("handler"));
    listeners_[name].insert(id);
    // The page's handler number doubles as the event id: listen with 7 answers 7, and unlisten
    // passes 7 back.
    return Json(id);
  }
  if (cmd == "unlisten") {
    BRISEL_TRY(auto id, r.u32("eventId"));
    listeners_[name].erase(id);
    return Json(nullptr);
  }
  if (cmd == "emit" || cmd == "emit_to") {
    if (cmd == "emit_to") {
      BRISEL_TRY(auto target, r.value("target"));
      const bool to_main = (target.is_string() && target == "main") ||
                           (target.is_object() && target.value("label", std::string()) == "main");
      // There is one window, "main"; an event for another target is dropped and still answered as
      // a success.
      if (!to_main) return Json(nullptr);
    }
    host_.emit(name, args.contains("payload") ? args["payload"] : Json(nullptr));
    return Json(nullptr);
  }
  return fail(dispatch::not_found_text(key));
}

}  // namespace brisel::app

#pragma once
// event|listen, unlisten, emit and emit_to, and the host's own events of a
// drag onto the window ("brisel://drag-enter", "brisel://drag-drop",
// "brisel://drag-leave"). Dropped files never reach the page as DOM drops:
// the host reports their paths and admits them for reading.
#include <gtk/gtk.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "service_support.hpp"

namespace brisel::app {

class Host;

class EventService {
 public:
  EventService(Host& host, PathScope& scope) : host_(host), scope_(scope) {}

  Result<Json> call(const std::string& key, const std::string& cmd, const Json& args);

  void attach_drag_drop(GtkWidget* view);
  void enter(int x, int y);
  void drop(const Json& paths, int x, int y);
  void leave();

 private:
  Host& host_;
  PathScope& scope_;
  std::map<std::string, std::set<std::uint32_t>> listeners_;
  bool dragging_ = false;
};

}  // namespace brisel::app

/*
 * Answers page commands about the program, its GTK window and its web view by comparing the
 * command name down a chain of ifs, where the first match returns. State is read afresh from GTK,
 * GDK or WebKit on each call and nothing is kept in between. Two commands act instead of asking,
 * the maximize and the devtools toggle, and both answer null. A name that matches nothing ends as
 * a failure with the dispatcher's not-found text. GTK is not thread-safe, so the window and view
 * queries belong on the GTK main thread.
 */
#include "window_service.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "host.hpp"

namespace brisel::app {

// `cmd` picks the answer; `key` serves only the not-found text.
Result<Json> app_query(Host& host, const std::string& key, const std::string& cmd) {
  const auto& ctx = host.context();
  if (cmd == "name") return Json(ctx.package_info.name);
  if (cmd == "version") return Json(manifest::semver_text(ctx.package_info.version));
  if (cmd == "identifier") return Json(ctx.config.identifier);
  if (cmd == "host_version") {
    // These functions report the WebKit library loaded at run time, which can be newer than the
    // headers the program was built with.
    return Json(std::to_string(webkit_get_major_version()) + "." + std::to_string(webkit_get_minor_version()) + "." +
                std::to_string(webkit_get_micro_version()));
  }
  if (cmd == "bundle_type") return Json(nullptr);
  if (cmd == "supports_multiple_windows") return Json(false);
  // Answered as a success without registering anything.
  if (cmd == "register_listener" || cmd == "remove_listener") return Json(nullptr);
  return fail(dispatch::not_found_text(key));
}

Result<Json> window_query(Host& host, const std::string& cmd) {
  GtkWindow* w = host.window();
  GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(w));
  const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(w));
  // There is no GdkWindow until the widget is realized. The state is then 0, so the maximized,
  // minimized, fullscreen and always-on-top questions answer false.
  const GdkWindowState state = gw ? gdk_window_get_state(gw) : GdkWindowState(0);
  int x = 0, y = 0, width = 0, height = 0;
  if (cmd == "title") return Json(gtk_window_get_title(w) ? gtk_window_get_title(w) : "");
  if (cmd == "inner_size") {
    return size_json(gtk_widget_get_allocated_width(GTK_WIDGET(w)) * scale,
                     gtk_widget_get_allocated_height(GTK_WIDGET(w)) * scale);
  }
  if (cmd == "outer_size") {
    // The frame extents include the window manager's title bar and borders; the fallback below has
    // only GTK's own window size.
    if (gw) {
      GdkRectangle r;
      gdk_window_get_frame_extents(gw, &r);
      return size_json(r.width * scale, r.height * scale);
    }
    gtk_window_get_size(w, &width, &height);
    return size_json(width * scale, height * scale);
  }
  if (cmd == "inner_position" || cmd == "outer_position") {
    gtk_window_get_position(w, &x, &y);
    return pos_json(x * scale, y * scale);
  }
  if (cmd == "scale_factor") return Json(scale);
  if (cmd == "is_maximized") return Json((state & GDK_WINDOW_STATE_MAXIMIZED) != 0);
  if (cmd == "is_minimized") return Json((state & GDK_WINDOW_STATE_ICONIFIED) != 0);
  if (cmd == "is_fullscreen") return Json((state & GDK_WINDOW_STATE_FULLSCREEN) != 0);
  if (cmd == "is_focused") return Json(gtk_window_is_active(w) != 0);
  if (cmd == "is_decorated") return Json(gtk_window_get_decorated(w) != 0);
  if (cmd == "is_resizable") return Json(gtk_window_get_resizable(w) != 0);
  // GTK 3 has no separate maximizable flag, so resizable decides.
  if (cmd == "is_maximizable") return Json(gtk_window_get_resizable(w) != 0);
  if (cmd == "is_minimizable") return Json(true);
  if (cmd == "is_closable") return Json(gtk_window_get_deletable(w) != 0);
  if (cmd == "is_visible") return Json(gtk_widget_is_visible(GTK_WIDGET(w)) != 0);
  if (cmd == "is_enabled") return Json(gtk_widget_is_sensitive(GTK_WIDGET(w)) != 0);
  if (cmd == "is_always_on_top") return Json((state & GDK_WINDOW_STATE_ABOVE) != 0);
  if (cmd == "get_all_windows") return Json::array({"main"});
  if (cmd == "theme") {
    // Must be a gboolean: g_object_get writes an int-sized value through the pointer, more than a
    // bool holds.
    gboolean dark = FALSE;
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
    return Json(dark ? "dark" : "light");
  }
  if (cmd == "internal_toggle_maximize") {
    // Only a request to the window manager, so a query right afterwards may still see the old
    // state.
    if (state & GDK_WINDOW_STATE_MAXIMIZED) gtk_window_unmaximize(w);
    else gtk_window_maximize(w);
    return Json(nullptr);
  }
  if (cmd == "activity_name" || cmd == "scene_identifier") return Json(nullptr);
  if (cmd == "cursor_position") {
    GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    // Without a seat or pointer, x and y stay 0 and the answer is the origin.
    if (pointer) gdk_device_get_position(pointer, nullptr, &x, &y);
    return pos_json(x * scale, y * scale);
  }
  if (cmd == "current_monitor" || cmd == "primary_monitor" || cmd == "available_monitors" ||
      cmd == "monitor_from_point") {
    GdkDisplay* display = gdk_display_get_default();
    auto monitor_json = [](GdkMonitor* m) -> Json {
      if (!m) return nullptr;
      GdkRectangle g;
      gdk_monitor_get_geometry(m, &g);
      // Each monitor uses its own scale, not the window's: 1920 x 1080 at scale 2 is reported as
      // 3840 x 2160.
      const int s = gdk_monitor_get_scale_factor(m);
      const char* model = gdk_monitor_get_model(m);
      return Json{{"name", model ? model : ""},
                  {"size", size_json(g.width * s, g.height * s)},
                  {"position", pos_json(g.x * s, g.y * s)},
                  {"scaleFactor", s}};
    };
    if (cmd == "available_monitors") {
      Json list = Json::array();
      for (int i = 0; i < gdk_display_get_n_monitors(display); ++i)
        list.push_back(monitor_json(gdk_display_get_monitor(display, i)));
      return list;
    }
    if (cmd == "primary_monitor") return monitor_json(gdk_display_get_primary_monitor(display));
    // An unrealized window falls back to monitor 0; if there is none, the lambda turns the null
    // pointer into JSON null.
    return monitor_json(gw ? gdk_display_get_monitor_at_window(display, gw) : gdk_display_get_monitor(display, 0));
  }
  // `cmd` comes without its prefix, which is put back for the message.
  return fail(dispatch::not_found_text("plugin:window|" + cmd));
}

Result<Json> webview_query(Host& host, const std::string& cmd) {
  GtkWidget* v = GTK_WIDGET(host.view());
  const int scale = gtk_widget_get_scale_factor(v);
  if (cmd == "get_all_webviews") return Json::array({Json{{"label", "main"}, {"windowLabel", "main"}}});
  if (cmd == "webview_size") {
    return size_json(gtk_widget_get_allocated_width(v) * scale, gtk_widget_get_allocated_height(v) * scale);
  }
  if (cmd == "webview_position") return pos_json(0, 0);
  if (cmd == "internal_toggle_devtools") {
    // Only builds driven by tests carry the developer tools.
    if (host.options().automation) webkit_web_inspector_show(webkit_web_view_get_inspector(host.view()));
    // Null either way, so the answer does not show whether the inspector opened.
    return Json(nullptr);
  }
  return fail(dispatch::not_found_text("plugin:webview|" + cmd));
}

}  // namespace brisel::app

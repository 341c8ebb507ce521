// The floor of the window's start: a bare WebKitGTK window, as the program
// sets one up but with nothing of the program behind it, painting a page of
// one word. Prints one JSON line: from the process's start (as the kernel
// records it, the way the first-paint benchmark takes the program's) to the
// page's navigation start and to its first contentful paint, in ms.
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// The process's start in ms since the epoch (10 ms resolution).
double process_start_ms() {
  std::ifstream stat_file("/proc/self/stat");
  std::string stat((std::istreambuf_iterator<char>(stat_file)), std::istreambuf_iterator<char>());
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string field;
  for (int i = 0; i < 20; ++i) fields >> field;  // the 22nd field of the line: starttime
  const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
  std::ifstream proc_stat("/proc/stat");
  std::string key;
  double boot = 0;
  while (proc_stat >> key) {
    if (key == "btime") {
      proc_stat >> boot;
      break;
    }
  }
  return boot * 1000 + std::stod(field) * 1000 / ticks;
}

constexpr const char* kPage = R"(<!doctype html><html><body><div>BRISEL</div><script>
const read = () => {
  const paint = performance.getEntriesByName("first-contentful-paint")[0];
  if (!paint) return setTimeout(read, 20);
  window.webkit.messageHandlers.floor.postMessage(
      JSON.stringify({ origin: performance.timeOrigin, paint: paint.startTime }));
};
read();
</script></body></html>)";

double g_start = 0;

void on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
  char* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
  double origin = 0, paint = 0;
  if (std::sscanf(text, R"({"origin":%lf,"paint":%lf})", &origin, &paint) == 2) {
    std::printf("{\"process_to_nav\":%.1f,\"total\":%.1f}\n", origin - g_start, origin + paint - g_start);
    std::fflush(stdout);
  }
  g_free(text);
  gtk_main_quit();
}

}  // namespace

int main(int argc, char** argv) {
  g_start = process_start_ms();
  if (!gtk_init_check(&argc, &argv)) return 1;
  WebKitWebContext* context = webkit_web_context_new();
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler(content, "floor");
  g_signal_connect(content, "script-message-received::floor", G_CALLBACK(on_message), nullptr);
  GtkWidget* view =
      GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1100, 750);
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kPage, "about:blank");
  gtk_widget_show_all(window);
  // A page that never paints ends the run unanswered rather than hanging it.
  g_timeout_add_seconds(
      60, [](gpointer) -> gboolean { std::exit(2); }, nullptr);
  gtk_main();
  return 0;
}

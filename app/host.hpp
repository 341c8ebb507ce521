#pragma once
// The WebKitGTK window host: one window "main" with one web view that shows
// the embedded front end from the application's own scheme.
#include <webkit2/webkit2.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bridge.hpp"
#include "context.hpp"

namespace brisel::app {

inline constexpr const char* kScheme = "brisel";
inline constexpr std::string_view kOrigin = "brisel://localhost";

struct HostOptions {
  bool automation = false;  // WebDriver drives the window (test builds only)
  std::filesystem::path data_dir;
};

class HostServices;

class Host {
 public:
  Host(manifest::AppContext ctx, HostOptions options, dispatch::Dispatcher& dispatcher,
       dispatch::Dispatcher* test_dispatcher, const dispatch::Registry* test_registry);
  ~Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  // Creates the window and runs the event loop until the window closes.
  // Answers the exit code of the loop.
  int run();

  // Main thread: sends a host event to the page's listeners.
  void emit(const std::string& event, const Json& payload);
  // Ends the event loop; with restart, the process starts itself again.
  void quit(bool restart);
  bool restart_requested() const { return restart_; }

  GtkWindow* window() const { return window_; }
  WebKitWebView* view() const { return view_; }
  const manifest::AppContext& context() const { return ctx_; }
  const HostOptions& options() const { return options_; }
  HostServices& services();

  // Test builds: the print requests the page made, each with the title and
  // text of the document whose print() was called and whether it was the top
  // page. Main thread.
  Json take_printed();
  // Test builds: the desktop notifications the page raised (title, body),
  // recorded instead of shown. Main thread.
  Json take_notifications();
  // Test builds: the paths the app scheme was asked for since the last call,
  // in the order asked. Main thread.
  Json take_served();

 private:
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);
  static gboolean on_message(WebKitUserContentManager* manager, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer self);
  static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);
  static gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer self);
  static gboolean on_show_notification(WebKitWebView* view, WebKitNotification* notification, gpointer self);
  static void on_print_probe(WebKitUserContentManager* manager, WebKitJavascriptResult* result, gpointer self);
  static void on_download_started(WebKitWebContext* ctx, WebKitDownload* download, gpointer self);
  static void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer self);
  static void on_automation_started(WebKitWebContext* ctx, WebKitAutomationSession* session, gpointer self);
  static WebKitWebView* on_automation_create_view(WebKitAutomationSession* session, gpointer self);
  void serve(WebKitURISchemeRequest* request);
  void serve_logo(WebKitURISchemeRequest* request, std::string_view name);
  void create_window();
  bool page_is_own() const;

  manifest::AppContext ctx_;
  HostOptions options_;
  std::unique_ptr<HostServices> services_;
  std::unique_ptr<CommandBridge> bridge_;
  WebKitWebContext* web_context_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  WebKitWebView* view_ = nullptr;
  GtkWindow* window_ = nullptr;
  bool view_handed_to_automation_ = false;
  bool restart_ = false;
  // When the page's process last ended unasked and the page was loaded
  // again: a page that takes its process down again at once stays down.
  std::optional<std::chrono::steady_clock::time_point> page_reloaded_after_loss_;
  bool reload_after_loss_pending_ = false;
  Json print_probes_ = Json::array();
  Json notifications_ = Json::array();
  std::vector<std::string> served_;  // test builds only
  std::thread prepare_;              // the start page's files decompressed ahead
};

// True for the application's own origin and nothing else.
bool is_app_uri(std::string_view uri);

// Test builds: notes the first time the start reaches the named step (wall
// clock, ms since the epoch: the clock the kernel's process start is read
// in), for the first-paint benchmark's split; test_start_marks answers them.
// Shipped builds note nothing.
#ifdef BRISEL_AUTOMATION
void mark_start(std::string_view step);
#else
inline void mark_start(std::string_view) {}
#endif

}  // namespace brisel::app

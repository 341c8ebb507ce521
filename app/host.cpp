#include "host.hpp"

#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <system_error>

#include "brisel/core/wipe.hpp"
#include "downloads.hpp"
#include "host_services.hpp"
#include "json/depth.hpp"
#include "logging.hpp"
#include "paths.hpp"

namespace brisel::app {

extern const char* const kBridgeScript;

namespace {

constexpr std::string_view kHostLog = "brisel::app::host";
// Test builds: the mark the bridge script reads to offer its command watch.
constexpr const char* kAutomationMarkScript =
    R"JS(Object.defineProperty(window, "__BRISEL_AUTOMATION__", { value: true, writable: false, configurable: false });)JS";
// Test builds: every frame reports what it is about to print, so a test sees
// which document a print request came from. (A window driven by WebDriver
// opens no print dialog: WebKit drops print() there, and the view's "print"
// signal never fires. The shipped window has no handler for that signal, so
// WebKit's own one opens the dialog for the frame whose print() was called.)
constexpr const char* kPrintProbeScript = R"JS((() => {
  const print = window.print.bind(window);
  window.print = () => {
    try {
      window.webkit.messageHandlers.briselPrintProbe.postMessage(JSON.stringify({
        top: window === window.top,
        title: document.title,
        text: document.body ? document.body.innerText : "",
      }));
    } catch (_) {}
    print();
  };
})();)JS";
// Logos are shown by <img> only; as documents they may run nothing.
constexpr const char* kLogoPolicy = "default-src 'none'; style-src 'unsafe-inline'; sandbox";

// Always a source of the main loop, never a call in place: invoked from a
// worker thread while no loop runs (before the window's loop starts, or after
// it ended with commands still out), g_main_context_invoke would take the
// free context and run WebKit calls on that worker.
void post_to_main(std::function<void()> f) {
  auto* p = new std::function<void()>(std::move(f));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer d) -> gboolean {
        (*static_cast<std::function<void()>*>(d))();
        return G_SOURCE_REMOVE;
      },
      p, [](gpointer d) { delete static_cast<std::function<void()>*>(d); });
}

// The body is handed to WebKit where it lies: a file the asset table keeps
// is shared with it, not copied.
void finish(WebKitURISchemeRequest* request, std::shared_ptr<const std::string> body, const std::string& mime,
            const std::optional<std::string>& csp, bool cacheable = true) {
  const gsize size = body->size();
  const char* data = body->data();
  auto* owned = new std::shared_ptr<const std::string>(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(
      data, size, [](gpointer p) { delete static_cast<std::shared_ptr<const std::string>*>(p); }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  // Once headers are set WebKit takes the type from them, so it goes there too.
  const std::string type = mime.starts_with("text/") ? mime + "; charset=utf-8" : mime;
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  if (csp) soup_message_headers_append(headers, "Content-Security-Policy", csp->c_str());
  if (!cacheable) soup_message_headers_append(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void finish_error(WebKitURISchemeRequest* request, const std::string& message) {
  GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, message.c_str());
  webkit_uri_scheme_request_finish_error(request, err);
  g_error_free(err);
}

}  // namespace

bool is_app_uri(std::string_view uri) {
  if (!uri.starts_with(kOrigin)) return false;
  const std::string_view rest = uri.substr(kOrigin.size());
  return rest.empty() || rest[0] == '/' || rest[0] == '?' || rest[0] == '#';
}

Host::Host(manifest::AppContext ctx, HostOptions options, dispatch::Dispatcher& dispatcher,
           dispatch::Dispatcher* test_dispatcher, const dispatch::Registry* test_registry)
    : ctx_(std::move(ctx)), options_(std::move(options)), services_(std::make_unique<HostServices>(*this)) {
  bridge_ = std::make_unique<CommandBridge>(BridgeTargets{dispatcher, dispatch::command_registry(), ctx_.authority,
                                                          *services_, test_dispatcher, test_registry});
}

Host::~Host() {
  if (prepare_.joinable()) prepare_.join();
  bridge_.reset();
  if (content_) g_object_unref(content_);
  if (web_context_) g_object_unref(web_context_);
}

HostServices& Host::services() { return *services_; }

int Host::run() {
  // The start page's files are decompressed while GTK and WebKit start and
  // the web process is spawned, so its first requests find them ready.
  try {
    prepare_ = std::thread([assets = ctx_.assets.get()] { assets->prepare(); });
  } catch (const std::system_error&) {
    // No thread to be had: each file is decompressed when it is asked for.
  }
  const std::string web_data = (options_.data_dir / "webview").string();
  const std::string web_cache = (options_.data_dir / "webview" / "cache").string();
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new("base-data-directory", web_data.c_str(),
                                                                   "base-cache-directory", web_cache.c_str(), nullptr);
  web_context_ = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  // A memory cache of moderate size: with none (the document-viewer model) a
  // module the page preloads is fetched through the app scheme a second time
  // when the page imports it, every start script twice.
  webkit_web_context_set_cache_model(web_context_, WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER);
  webkit_web_context_register_uri_scheme(web_context_, kScheme, &Host::on_scheme_request, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
  g_signal_connect(web_context_, "download-started", G_CALLBACK(&Host::on_download_started), this);
  if (options_.automation) {
    webkit_web_context_set_automation_allowed(web_context_, TRUE);
    g_signal_connect(web_context_, "automation-started", G_CALLBACK(&Host::on_automation_started), this);
  }
  create_window();
  mark_start("window");
  gtk_main();
  return 0;
}

void Host::create_window() {
  const manifest::WindowConfig& wc = ctx_.config.windows.at(0);
  content_ = webkit_user_content_manager_new();
  if (options_.automation) {
    // Injected before the bridge, which then offers its command watch (the
    // window benchmarks' count of the commands in flight).
    WebKitUserScript* mark = webkit_user_script_new(kAutomationMarkScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content_, mark);
    webkit_user_script_unref(mark);
  }
  WebKitUserScript* script = webkit_user_script_new(kBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content_, script);
  webkit_user_script_unref(script);
  webkit_user_content_manager_register_script_message_handler_with_reply(content_, "brisel", nullptr);
  g_signal_connect(content_, "script-message-with-reply-received::brisel", G_CALLBACK(&Host::on_message), this);
  if (options_.automation) {
    WebKitUserScript* probe = webkit_user_script_new(kPrintProbeScript, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content_, probe);
    webkit_user_script_unref(probe);
    webkit_user_content_manager_register_script_message_handler(content_, "briselPrintProbe");
    g_signal_connect(content_, "script-message-received::briselPrintProbe", G_CALLBACK(&Host::on_print_probe), this);
  }

  WebKitSettings* settings = webkit_settings_new_with_settings(
      "enable-javascript", wc.javascript, "enable-developer-extras", options_.automation,
      "javascript-can-open-windows-automatically", FALSE, "allow-file-access-from-file-urls", FALSE,
      "allow-universal-access-from-file-urls", FALSE, "enable-write-console-messages-to-stdout", options_.automation,
      "enable-back-forward-navigation-gestures", FALSE,
      // The application's own page copies secrets and empties the clipboard
      // again from a timer, which no user gesture starts.
      "javascript-can-access-clipboard", TRUE, nullptr);
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_, "user-content-manager",
                                       content_, "settings", settings, "is-controlled-by-automation",
                                       options_.automation ? TRUE : FALSE, nullptr));
  g_object_unref(settings);

  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window_, wc.title.c_str());
  gtk_window_set_default_size(window_, static_cast<int>(wc.width), static_cast<int>(wc.height));
  gtk_window_set_resizable(window_, wc.resizable);
  gtk_window_set_decorated(window_, wc.decorations);
  gtk_window_set_deletable(window_, wc.closable);
  gtk_window_set_keep_above(window_, wc.always_on_top);
  gtk_window_set_skip_taskbar_hint(window_, wc.skip_taskbar);
  gtk_window_set_accept_focus(window_, wc.focus);
  if (ctx_.default_window_icon) {
    const auto& icon = *ctx_.default_window_icon;
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, icon.width,
                                                 icon.height, icon.width * 4, nullptr, nullptr);
    gtk_window_set_icon(window_, pixbuf);
    g_object_unref(pixbuf);
  }
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                     auto* host = static_cast<Host*>(self);
                     host->window_ = nullptr;
                     host->view_ = nullptr;
                     gtk_main_quit();
                   }),
                   this);
  // window.close() and the end of a WebDriver session close the window.
  g_signal_connect(view_, "close", G_CALLBACK(+[](WebKitWebView*, gpointer self) {
                     auto* host = static_cast<Host*>(self);
                     if (host->window_) gtk_widget_destroy(GTK_WIDGET(host->window_));
                   }),
                   this);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(&Host::on_decide_policy), this);
  g_signal_connect(view_, "permission-request", G_CALLBACK(&Host::on_permission_request), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(&Host::on_web_process_terminated), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer self) {
                     auto* host = static_cast<Host*>(self);
                     if (event != WEBKIT_LOAD_FINISHED || !host->reload_after_loss_pending_) return;
                     host->reload_after_loss_pending_ = false;
                     logging::info(kHostLog, "Seite nach dem Ende des Web-Prozesses neu geladen");
                   }),
                   this);
  if (options_.automation) {
    g_signal_connect(view_, "show-notification", G_CALLBACK(&Host::on_show_notification), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer) {
                       if (event == WEBKIT_LOAD_STARTED) mark_start("load_started");
                       if (event == WEBKIT_LOAD_COMMITTED) mark_start("load_committed");
                       if (event == WEBKIT_LOAD_FINISHED) mark_start("load_finished");
                     }),
                     nullptr);
  }
  g_signal_connect(view_, "create", G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* {
                     return nullptr;  // no second window
                   }),
                   nullptr);
  if (wc.drag_drop) services_->attach_drag_drop(GTK_WIDGET(view_));

  const std::string start = std::string(kOrigin) + "/";
  webkit_web_view_load_uri(view_, start.c_str());
  gtk_widget_show_all(GTK_WIDGET(window_));
  if (wc.maximized) gtk_window_maximize(window_);
  if (wc.fullscreen) gtk_window_fullscreen(window_);
}

void Host::on_scheme_request(WebKitURISchemeRequest* request, gpointer self) {
  static_cast<Host*>(self)->serve(request);
}

void Host::serve(WebKitURISchemeRequest* request) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (!uri || !is_app_uri(uri)) {
    finish_error(request, std::string("asset not found: ") + (uri ? uri : ""));
    return;
  }
  const char* raw_path = webkit_uri_scheme_request_get_path(request);
  const std::string path = raw_path ? raw_path : "";
  if (options_.automation) served_.push_back(path);
  mark_start("first_request");
  if (path.starts_with(manifest::kLogoPrefix)) {
    serve_logo(request, std::string_view(path).substr(manifest::kLogoPrefix.size()));
    return;
  }
  auto served = manifest::serve_asset(*ctx_.assets, ctx_.config.security.csp, path);
  if (!served) {
    finish_error(request, served.error());
    return;
  }
  finish(request, std::move(served->body), served->mime, served->csp);
}

void Host::serve_logo(WebKitURISchemeRequest* request, std::string_view encoded) {
  const std::string name = manifest::decode_request_path(encoded);
  const std::string mime = manifest::mime_for(name, "");
  if (!manifest::is_plain_file_name(name) || !mime.starts_with("image/")) {
    finish_error(request, "asset not found: /logos/" + name);
    return;
  }
  std::ifstream in(options_.data_dir / "logos" / name, std::ios::binary);
  if (!in) {
    finish_error(request, "asset not found: /logos/" + name);
    return;
  }
  std::ostringstream s;
  s << in.rdbuf();
  // A file of the data directory may change under the same name: never
  // answered from the view's memory cache.
  finish(request, std::make_shared<const std::string>(s.str()), mime, std::string(kLogoPolicy), false);
}

bool Host::page_is_own() const {
  const char* uri = view_ ? webkit_web_view_get_uri(view_) : nullptr;
  return uri && is_app_uri(uri);
}

gboolean Host::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer self) {
  auto* host = static_cast<Host*>(self);
  mark_start("first_command");
  // The answer goes back as the text of the reply's error, the one way of
  // replying that hands WebKit no JavaScript value: WebKit reads a reply's
  // value as one of its current shared context, and it drops that context
  // after ten idle seconds and makes another at the next use. An answer made
  // in the message's context after a longer command (an unlock under load, a
  // file dialog left open) was read under another virtual machine than its
  // own, and the reference we held to the old context was its last, so our
  // reply also freed that machine. The page's bridge takes the text from the
  // rejection ("o" + JSON or "e" + error text, as before).
  if (!jsc_value_is_string(value)) {
    webkit_script_message_reply_return_error_message(reply, error_reply("invalid request").c_str());
    return TRUE;
  }
  gchar* text = jsc_value_to_string(value);
  webkit_script_message_reply_ref(reply);
  host->bridge_->handle(text, host->page_is_own(), [reply](std::string answer) {
    post_to_main([reply, answer = std::move(answer)]() mutable {
      webkit_script_message_reply_return_error_message(reply, answer.c_str());
      webkit_script_message_reply_unref(reply);
      // An answer may hold opened secrets (a password, a record's notes):
      // WebKit has its own copy now, and ours leaves no trace in freed memory.
      core::wipe_string(answer);
    });
  });
  g_free(text);
  return TRUE;
}

gboolean Host::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                gpointer self) {
  auto* host = static_cast<Host*>(self);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* req = webkit_navigation_action_get_request(action);
  const std::string uri = webkit_uri_request_get_uri(req) ? webkit_uri_request_get_uri(req) : "";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    // Links that would open a new window go to the system's handler.
    webkit_policy_decision_ignore(decision);
    if (webkit_navigation_action_is_user_gesture(action)) {
      auto adm = manifest::admit(host->ctx_.authority, "plugin:opener|open_url", manifest::Caller{"main", "main", true});
      if (adm) {
        host->services_->call("plugin:opener|open_url", Json{{"url", uri}}, *adm, [](Result<Answer>) {});
      }
    }
    return TRUE;
  }
  if (uri.starts_with("blob:") || uri.starts_with("data:")) {
    // A file the page hands out: saved as a download, never shown in place of the page.
    if (download_admitted(uri, host->page_is_own())) {
      webkit_policy_decision_download(decision);
    } else {
      logging::warn(kHostLog, "Download abgewiesen: {}", download_source_for_log(uri));
      webkit_policy_decision_ignore(decision);
    }
    return TRUE;
  }
  // The page writes some frames' documents itself through `srcdoc` (a mail
  // message, a print page): inline documents under the page's own content
  // policy, fetched from nowhere. The policy decision does not tell frames
  // apart; the main frame never loads it, and an empty about:srcdoc is no more
  // than about:blank.
  const bool own_inline_frame = uri == "about:srcdoc" && host->page_is_own();
  if (is_app_uri(uri) || uri == "about:blank" || own_inline_frame) {
    webkit_policy_decision_use(decision);
  } else {
    logging::warn(kHostLog, "Navigation abgewiesen: {}", uri);
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

void Host::on_print_probe(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self) {
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) return;
  gchar* text = jsc_value_to_string(value);
  Json probe = parse_json_bounded<Json>(text);
  g_free(text);
  if (probe.is_object()) static_cast<Host*>(self)->print_probes_.push_back(std::move(probe));
}

// WebKit leaves the view empty when the page's process ends unasked (a crash
// inside WebKit or the graphics driver, the memory limit): the window would
// stay blank until the program is started again. The page is loaded once
// more; the back end and its open vault are untouched by the loss. A page
// that loses its process again within a minute is left down, so that a page
// that takes its process down as it loads is not loaded without end.
void Host::on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer self) {
  auto* host = static_cast<Host*>(self);
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  const char* why =
      reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "Speichergrenze ueberschritten" : "abgestuerzt";
  constexpr auto kReloadSpacing = std::chrono::minutes(1);
  const auto now = std::chrono::steady_clock::now();
  if (host->page_reloaded_after_loss_ && now - *host->page_reloaded_after_loss_ < kReloadSpacing) {
    logging::error(kHostLog, "Web-Prozess erneut beendet ({}); die Seite wird nicht noch einmal geladen", why);
    return;
  }
  host->page_reloaded_after_loss_ = now;
  host->reload_after_loss_pending_ = true;
  logging::warn(kHostLog, "Web-Prozess beendet ({}); die Seite wird neu geladen", why);
  webkit_web_view_reload(view);
}

// Desktop notifications are the one permission the page gets, and only while
// the view shows the application's own page; every other request keeps
// WebKit's default answer (denied).
gboolean Host::on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer self) {
  auto* host = static_cast<Host*>(self);
  if (!WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request)) return FALSE;
  if (host->page_is_own()) {
    webkit_permission_request_allow(request);
  } else {
    webkit_permission_request_deny(request);
  }
  return TRUE;
}

// Test builds with --automation: recorded for the harness, not shown.
gboolean Host::on_show_notification(WebKitWebView*, WebKitNotification* notification, gpointer self) {
  auto* host = static_cast<Host*>(self);
  const char* title = webkit_notification_get_title(notification);
  const char* body = webkit_notification_get_body(notification);
  host->notifications_.push_back(Json{{"title", title ? title : ""}, {"body", body ? body : ""}});
  return TRUE;
}

Json Host::take_notifications() {
  Json out = std::move(notifications_);
  notifications_ = Json::array();
  return out;
}

Json Host::take_served() {
  Json out = Json::array();
  for (auto& path : served_) out.push_back(std::move(path));
  served_.clear();
  return out;
}

Json Host::take_printed() {
  Json out = std::move(print_probes_);
  print_probes_ = Json::array();
  return out;
}

namespace {

// One admitted download on its way: WebKit writes it into the data
// directory's private folder first; when it is complete it is copied into
// the download folder under its plain name.
struct PendingDownload {
  std::string suggested;
  std::filesystem::path temp;
  bool failed = false;
};

void drop_temp(const PendingDownload& p) {
  std::error_code ec;
  if (!p.temp.empty()) std::filesystem::remove(p.temp, ec);
}

}  // namespace

void Host::on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer self) {
  auto* host = static_cast<Host*>(self);
  WebKitURIRequest* request = webkit_download_get_request(download);
  const char* raw = request ? webkit_uri_request_get_uri(request) : nullptr;
  const std::string uri = raw ? raw : "";
  if (webkit_download_get_web_view(download) != host->view_ || !download_admitted(uri, host->page_is_own())) {
    logging::warn(kHostLog, "Download abgewiesen: {}", download_source_for_log(uri));
    webkit_download_cancel(download);
    return;
  }
  auto* pending = new PendingDownload();
  g_object_set_data_full(G_OBJECT(download), "brisel-download", pending, [](gpointer p) {
    auto* d = static_cast<PendingDownload*>(p);
    drop_temp(*d);
    delete d;
  });
  g_signal_connect(download, "decide-destination", G_CALLBACK(+[](WebKitDownload* d, gchar* suggested, gpointer self) -> gboolean {
                     auto* h = static_cast<Host*>(self);
                     auto* p = static_cast<PendingDownload*>(g_object_get_data(G_OBJECT(d), "brisel-download"));
                     const auto dir = h->options_.data_dir / "webview" / "downloads";
                     if (!p || !paths::create_dir_all(dir)) {
                       logging::warn(kHostLog, "Download nicht gespeichert: kein Zwischenordner");
                       webkit_download_cancel(d);
                       return TRUE;
                     }
                     p->suggested = suggested ? suggested : "";
                     gchar* id = g_uuid_string_random();
                     p->temp = dir / (std::string(id) + ".part");
                     g_free(id);
                     gchar* dest = g_filename_to_uri(p->temp.c_str(), nullptr, nullptr);
                     webkit_download_set_destination(d, dest);
                     g_free(dest);
                     return TRUE;
                   }),
                   host);
  g_signal_connect(download, "failed", G_CALLBACK(+[](WebKitDownload* d, GError* error, gpointer) {
                     auto* p = static_cast<PendingDownload*>(g_object_get_data(G_OBJECT(d), "brisel-download"));
                     if (p) p->failed = true;
                     logging::warn(kHostLog, "Download fehlgeschlagen: {}", error ? error->message : "");
                   }),
                   nullptr);
  g_signal_connect(download, "finished", G_CALLBACK(+[](WebKitDownload* d, gpointer) {
                     auto* p = static_cast<PendingDownload*>(g_object_get_data(G_OBJECT(d), "brisel-download"));
                     if (!p || p->failed || p->temp.empty()) return;
                     auto stored = store_download(user_download_dir(), plain_download_name(p->suggested), p->temp);
                     if (stored) {
                       logging::info(kHostLog, "Download gespeichert: {}", paths::path_text(*stored));
                     } else {
                       logging::warn(kHostLog, "Download nicht gespeichert: {}", stored.error());
                     }
                     drop_temp(*p);
                     p->temp.clear();
                   }),
                   nullptr);
}

void Host::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
  auto* host = static_cast<Host*>(self);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, host->ctx_.package_info.name.c_str());
  const auto& v = host->ctx_.package_info.version;
  webkit_application_info_set_version(info, static_cast<guint64>(v.major), static_cast<guint64>(v.minor),
                                      static_cast<guint64>(v.patch));
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(&Host::on_automation_create_view), self);
}

WebKitWebView* Host::on_automation_create_view(WebKitAutomationSession*, gpointer self) {
  auto* host = static_cast<Host*>(self);
  // One window only: the session gets the application's own view.
  if (host->view_handed_to_automation_) return nullptr;
  host->view_handed_to_automation_ = true;
  return host->view_;
}

void Host::emit(const std::string& event, const Json& payload) {
  if (!view_ || !page_is_own()) return;
  const std::string script = "window.__BRISEL__ && window.__BRISEL__.__emit(" + Json(event).dump() + ", " +
                             Json(payload.dump()).dump() + ");";
  webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

void Host::quit(bool restart) {
  restart_ = restart;
  if (window_) {
    gtk_widget_destroy(GTK_WIDGET(window_));
  } else {
    gtk_main_quit();
  }
}

}  // namespace brisel::app

#include "host_services.hpp"

#include <curl/curl.h>
#include <gtk/gtk.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "brisel/core/codec.hpp"
#include "dispatch/args.hpp"
#include "fs/safe_file.hpp"
#include "host.hpp"
#include "logging.hpp"
#include "paths.hpp"
#include "updater.hpp"

namespace fs = std::filesystem;

namespace brisel::app {
namespace {

constexpr std::string_view kLogTarget = "brisel::app::services";
constexpr std::string_view kDragDropEvent = "brisel://drag-drop";
constexpr std::string_view kDragEnterEvent = "brisel://drag-enter";
constexpr std::string_view kDragLeaveEvent = "brisel://drag-leave";
// The update download's Started, Progress and Finished events.
constexpr std::string_view kUpdaterEvent = "brisel://updater-download";

// An update the check offered, and the verified file once downloaded.
struct PendingUpdate {
  updater::UpdateOffer offer;
  std::optional<fs::path> verified;
};

bool under(const fs::path& dir, const fs::path& p) {
  auto d = dir.begin(), q = p.begin();
  for (; d != dir.end(); ++d, ++q) {
    if (q == p.end() || *d != *q) return false;
  }
  return true;
}

std::string forbidden(const fs::path& p) { return "E_FORBIDDEN: path not allowed: " + paths::path_text(p); }
std::string io_error(int err) { return "E_IO: " + paths::os_error_text(err); }

Result<std::string> read_whole(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return fail(io_error(errno));
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::span<const std::uint8_t> as_bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// A text of the arguments or the reader's error.
Result<std::string> text_arg(const std::string& cmd, const Json& args, std::string_view key) {
  return dispatch::ArgReader(cmd, args).text(key);
}

struct HttpExchange {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;
  std::atomic<bool> cancelled{false};
  std::atomic<bool> sent{false};  // the response (and its body) is complete
  long status = 0;
  std::string final_url;
  std::vector<std::pair<std::string, std::string>> response_headers;
  std::string response_body;
};

std::string status_text(long status) {
  switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 409: return "Conflict";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "";
  }
}

// One exchange over HTTPS only (redirects included); blocking.
Status perform(HttpExchange& x) {
  CURL* c = curl_easy_init();
  if (!c) return fail(std::string("E_NETWORK: client unavailable"));
  curl_slist* hdrs = nullptr;
  for (const auto& [k, v] : x.headers) hdrs = curl_slist_append(hdrs, (k + ": " + v).c_str());
  curl_easy_setopt(c, CURLOPT_URL, x.url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, x.method.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, hdrs);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 30L);
  if (x.method == "HEAD") curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  if (x.body) {
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, x.body->data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(x.body->size()));
  }
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, +[](char* p, size_t s, size_t n, void* u) -> size_t {
    static_cast<HttpExchange*>(u)->response_body.append(p, s * n);
    return s * n;
  });
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &x);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, +[](char* p, size_t s, size_t n, void* u) -> size_t {
    auto* ex = static_cast<HttpExchange*>(u);
    std::string line(p, s * n);
    if (line.rfind("HTTP/", 0) == 0) ex->response_headers.clear();  // a redirect's headers are dropped
    const auto colon = line.find(':');
    if (colon != std::string::npos) {
      auto v = line.substr(colon + 1);
      const auto b = v.find_first_not_of(" \t");
      const auto e = v.find_last_not_of(" \t\r\n");
      ex->response_headers.emplace_back(line.substr(0, colon), b == std::string::npos ? "" : v.substr(b, e - b + 1));
    }
    return s * n;
  });
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &x);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, +[](void* u, curl_off_t, curl_off_t, curl_off_t, curl_off_t) -> int {
    return static_cast<HttpExchange*>(u)->cancelled.load() ? 1 : 0;
  });
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &x);
  const CURLcode rc = curl_easy_perform(c);
  char* eff = nullptr;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &x.status);
  curl_easy_getinfo(c, CURLINFO_EFFECTIVE_URL, &eff);
  if (eff) x.final_url = eff;
  curl_slist_free_all(hdrs);
  curl_easy_cleanup(c);
  if (rc == CURLE_ABORTED_BY_CALLBACK) return fail(std::string("E_NETWORK: request cancelled"));
  if (rc != CURLE_OK) return fail(std::string("E_NETWORK: ") + curl_easy_strerror(rc));
  return {};
}

Json size_json(int w, int h) { return Json{{"width", w}, {"height", h}}; }
Json pos_json(int x, int y) { return Json{{"x", x}, {"y", y}}; }

}  // namespace

// ---- path scope ------------------------------------------------------------

fs::path PathScope::normalize(const fs::path& p) {
  std::error_code ec;
  fs::path abs = fs::absolute(p, ec);
  if (ec) return p.lexically_normal();
  fs::path c = fs::weakly_canonical(abs, ec);
  return ec ? abs.lexically_normal() : c;
}

void PathScope::admit_read(const fs::path& p, bool recursive) {
  std::lock_guard<std::mutex> g(mu_);
  (recursive ? read_dirs_ : read_files_).insert(normalize(p));
}

void PathScope::admit_write(const fs::path& p) {
  std::lock_guard<std::mutex> g(mu_);
  write_files_.insert(normalize(p));
}

void PathScope::mark_written(const fs::path& p) {
  std::lock_guard<std::mutex> g(mu_);
  written_.insert(normalize(p));
}

bool PathScope::can_read(const fs::path& p) const {
  const fs::path n = normalize(p);
  std::lock_guard<std::mutex> g(mu_);
  if (read_files_.count(n) || write_files_.count(n) || written_.count(n)) return true;
  for (const auto& d : read_dirs_) {
    if (under(d, n)) return true;
  }
  return false;
}

bool PathScope::can_write(const fs::path& p) const {
  const fs::path n = normalize(p);
  std::lock_guard<std::mutex> g(mu_);
  return write_files_.count(n) > 0;
}

bool PathScope::can_open(const fs::path& p) const {
  const fs::path n = normalize(p);
  {
    std::lock_guard<std::mutex> g(mu_);
    if (written_.count(n)) return true;
  }
  const std::string name = paths::path_text(n.filename());
  return n.parent_path() == normalize(paths::temp_dir()) && name.starts_with("brisel-connect-") &&
         name.ends_with(".rdp") && fs::is_regular_file(n);
}

// ---- services --------------------------------------------------------------

struct HostServices::Impl {
  Host& host;
  PathScope scope;
  std::deque<Json> dialog_answers;
  Json opened = Json::array();
  std::uint32_t next_rid = 1;
  std::map<std::uint32_t, std::shared_ptr<HttpExchange>> http;
  std::map<std::uint32_t, std::shared_ptr<std::ifstream>> line_readers;
  std::map<std::string, std::set<std::uint32_t>> listeners;
  bool dragging = false;
  bool refuse_open = false;
  mutable std::mutex connection_mu;
  std::set<std::string> connection_urls;

  bool connection_url(const std::string& uri) const {
    std::lock_guard<std::mutex> g(connection_mu);
    return connection_urls.count(uri) > 0;
  }

  void enter(int x, int y) {
    if (dragging) return;
    dragging = true;
    host.emit(std::string(kDragEnterEvent), Json{{"position", pos_json(x, y)}});
  }

  void leave() {
    dragging = false;
    host.emit(std::string(kDragLeaveEvent), Json(nullptr));
  }

  void drop(const Json& paths, int x, int y) {
    dragging = false;
    Json list = Json::array();
    for (const auto& p : paths) {
      if (!p.is_string()) continue;
      const std::string file = p.get<std::string>();
      scope.admit_read(file, fs::is_directory(file));
      list.push_back(file);
    }
    host.emit(std::string(kDragDropEvent), Json{{"paths", list}, {"position", pos_json(x, y)}});
  }

  // Touched by the updater's worker threads as well.
  std::mutex updates_mu;
  std::uint32_t next_update_rid = 1;
  std::map<std::uint32_t, std::shared_ptr<PendingUpdate>> updates;

  explicit Impl(Host& h) : host(h) {}

  bool automation() const { return host.options().automation; }

  void call(const std::string& key, Json args, const manifest::Admission& adm, dispatch::Responder respond) {
    const std::string service = key.substr(7, key.find('|') - 7);
    const std::string cmd = key.substr(key.find('|') + 1);
    if (service == "dialog") return dialog(key, cmd, args, std::move(respond));
    if (service == "http" && cmd == "fetch_send") return http_send(key, args, std::move(respond));
    if (service == "updater") return updater_call(key, cmd, args, std::move(respond));
    respond(sync_call(key, service, cmd, args, adm));
  }

  Result<Json> sync_call(const std::string& key, const std::string& service, const std::string& cmd,
                         const Json& args, const manifest::Admission& adm) {
    if (service == "app") return app(key, cmd);
    if (service == "fs") return fs_call(key, cmd, args);
    if (service == "opener") return opener(key, cmd, args, adm);
    if (service == "http") return http_call(key, cmd, args, adm);
    if (service == "path") return path_call(key, cmd, args);
    if (service == "process" && cmd == "restart") {
      host.quit(true);
      return Json(nullptr);
    }
    if (service == "resources" && cmd == "close") {
      auto rid = dispatch::ArgReader(key, args).u32("rid");
      if (!rid) return fail(rid.error());
      line_readers.erase(*rid);
      http.erase(*rid);
      return Json(nullptr);
    }
    if (service == "event") return event(key, cmd, args);
    if (service == "window") return window(cmd);
    if (service == "webview") return webview(cmd);
    // Menus, tray and images are not offered by this host.
    return fail(dispatch::not_found_text(key));
  }

  // -- app --
  Result<Json> app(const std::string& key, const std::string& cmd) {
    const auto& ctx = host.context();
    if (cmd == "name") return Json(ctx.package_info.name);
    if (cmd == "version") return Json(manifest::semver_text(ctx.package_info.version));
    if (cmd == "identifier") return Json(ctx.config.identifier);
    if (cmd == "host_version") {
      return Json(std::to_string(webkit_get_major_version()) + "." + std::to_string(webkit_get_minor_version()) + "." +
                  std::to_string(webkit_get_micro_version()));
    }
    if (cmd == "bundle_type") return Json(nullptr);
    if (cmd == "supports_multiple_windows") return Json(false);
    if (cmd == "register_listener" || cmd == "remove_listener") return Json(nullptr);
    return fail(dispatch::not_found_text(key));
  }

  // -- dialogs --
  void dialog(const std::string& key, const std::string& cmd, const Json& args, dispatch::Responder respond) {
    if (cmd != "save" && cmd != "open" && cmd != "message") return respond(fail(dispatch::not_found_text(key)));
    const Json a = args.is_object() ? args : Json::object();
    if (cmd == "message") {
      auto msg = text_arg(key, a, "message");
      if (!msg) return respond(fail(msg.error()));
    }
    if (automation()) {
      // WebDriver cannot drive native dialogs: the test queued the answer.
      Json answer = nullptr;
      if (!dialog_answers.empty()) {
        answer = std::move(dialog_answers.front());
        dialog_answers.pop_front();
      } else if (cmd == "message") {
        answer = "Ok";
      }
      // {"fail": text} stands for a dialog that could not be shown.
      if (answer.is_object() && answer.contains("fail") && answer["fail"].is_string()) {
        return respond(fail(answer["fail"].get<std::string>()));
      }
      return respond(finish_dialog(cmd, a, std::move(answer)));
    }
    if (cmd == "message") return message_dialog(a, std::move(respond));
    file_dialog(cmd, a, std::move(respond));
  }

  Result<Json> finish_dialog(const std::string& cmd, const Json& a, Json answer) {
    const bool directory = a.value("directory", false);
    auto admit = [&](const Json& p) {
      if (!p.is_string()) return;
      if (cmd == "save") {
        scope.admit_write(p.get<std::string>());
      } else {
        scope.admit_read(p.get<std::string>(), directory);
      }
    };
    if (answer.is_array()) {
      for (const auto& p : answer) admit(p);
    } else {
      admit(answer);
    }
    return answer;
  }

  void file_dialog(const std::string& cmd, const Json& a, dispatch::Responder respond) {
    const bool save = cmd == "save";
    const bool directory = !save && a.value("directory", false);
    const bool multiple = !save && a.value("multiple", false);
    const std::string title = a.contains("title") && a["title"].is_string() ? a["title"].get<std::string>() : "";
    GtkFileChooserAction action = save ? GTK_FILE_CHOOSER_ACTION_SAVE
                                       : directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                   : GTK_FILE_CHOOSER_ACTION_OPEN;
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(title.c_str(), host.window(), action, nullptr, nullptr);
    GtkFileChooser* fc = GTK_FILE_CHOOSER(chooser);
    gtk_file_chooser_set_select_multiple(fc, multiple);
    if (save) gtk_file_chooser_set_do_overwrite_confirmation(fc, TRUE);
    if (auto dp = a.find("defaultPath"); dp != a.end() && dp->is_string()) {
      const fs::path p = dp->get<std::string>();
      if (save) {
        if (p.has_parent_path()) gtk_file_chooser_set_current_folder(fc, p.parent_path().c_str());
        gtk_file_chooser_set_current_name(fc, p.filename().c_str());
      } else if (fs::is_directory(p)) {
        gtk_file_chooser_set_current_folder(fc, p.c_str());
      } else {
        gtk_file_chooser_set_filename(fc, p.c_str());
      }
    }
    if (auto filters = a.find("filters"); filters != a.end() && filters->is_array()) {
      for (const auto& f : *filters) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, f.value("name", std::string()).c_str());
        for (const auto& ext : f.value("extensions", Json::array())) {
          if (ext.is_string()) gtk_file_filter_add_pattern(filter, ("*." + ext.get<std::string>()).c_str());
        }
        gtk_file_chooser_add_filter(fc, filter);
      }
    }
    struct Pending {
      Impl* self;
      std::string cmd;
      Json args;
      dispatch::Responder respond;
      bool multiple;
    };
    auto* pending = new Pending{this, cmd, a, std::move(respond), multiple};
    g_signal_connect(chooser, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer data) {
                       std::unique_ptr<Pending> p(static_cast<Pending*>(data));
                       Json answer = nullptr;
                       if (response == GTK_RESPONSE_ACCEPT) {
                         GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d));
                         Json list = Json::array();
                         for (GSList* it = files; it; it = it->next) {
                           list.push_back(static_cast<char*>(it->data));
                           g_free(it->data);
                         }
                         g_slist_free(files);
                         if (p->multiple) {
                           answer = list;
                         } else if (!list.empty()) {
                           answer = list[0];
                         }
                       }
                       p->respond(p->self->finish_dialog(p->cmd, p->args, std::move(answer)));
                       g_object_unref(d);
                     }),
                     pending);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
  }

  void message_dialog(const Json& a, dispatch::Responder respond) {
    const std::string kind = a.value("kind", std::string("info"));
    const std::string buttons = a.value("buttons", std::string("Ok"));
    const GtkMessageType type = kind == "error" ? GTK_MESSAGE_ERROR : kind == "warning" ? GTK_MESSAGE_WARNING : GTK_MESSAGE_INFO;
    const GtkButtonsType bt = buttons == "OkCancel" ? GTK_BUTTONS_OK_CANCEL : buttons == "YesNo" ? GTK_BUTTONS_YES_NO : GTK_BUTTONS_OK;
    GtkWidget* d = gtk_message_dialog_new(host.window(), GTK_DIALOG_MODAL, type, bt, "%s",
                                          a.value("message", std::string()).c_str());
    if (auto t = a.find("title"); t != a.end() && t->is_string()) gtk_window_set_title(GTK_WINDOW(d), t->get<std::string>().c_str());
    auto* pending = new dispatch::Responder(std::move(respond));
    g_signal_connect(d, "response", G_CALLBACK(+[](GtkDialog* dlg, gint r, gpointer data) {
                       std::unique_ptr<dispatch::Responder> resp(static_cast<dispatch::Responder*>(data));
                       const char* label = r == GTK_RESPONSE_OK ? "Ok" : r == GTK_RESPONSE_YES ? "Yes" : r == GTK_RESPONSE_NO ? "No" : "Cancel";
                       (*resp)(Json(label));
                       gtk_widget_destroy(GTK_WIDGET(dlg));
                     }),
                     pending);
    gtk_widget_show(d);
  }

  // -- file system --
  Result<Json> fs_call(const std::string& key, const std::string& cmd, const Json& args) {
    static const std::set<std::string> kCommands = {"exists", "mkdir", "read_dir", "read_file", "read_text_file",
                                                    "read_text_file_lines", "read_text_file_lines_next",
                                                    "write_file", "write_text_file"};
    // scope-app-index and scope-app-recursive name no command.
    if (!kCommands.count(cmd)) return fail(dispatch::not_found_text(key));
    dispatch::ArgReader r(key, args);
    if (cmd == "read_text_file_lines_next") {
      BRISEL_TRY(auto rid, r.u32("rid"));
      auto it = line_readers.find(rid);
      if (it == line_readers.end()) return fail(std::string("E_NOT_FOUND: resource ") + std::to_string(rid));
      std::string line;
      if (!std::getline(*it->second, line)) {
        line_readers.erase(it);
        return Json{{"line", nullptr}};
      }
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return Json{{"line", line}};
    }
    BRISEL_TRY(auto path_text, r.text("path"));
    const fs::path p = path_text;
    if (!p.is_absolute()) return fail(forbidden(p));
    std::error_code ec;
    if (cmd == "write_text_file" || cmd == "write_file") {
      if (!scope.can_write(p)) return fail(forbidden(p));
      std::string bytes;
      if (cmd == "write_text_file") {
        BRISEL_TRY(bytes, r.text("contents"));
      } else {
        BRISEL_TRY(auto b64, r.text("data"));
        auto raw = core::base64_decode(b64);
        if (!raw) return fail(std::string("invalid args `data` for command `") + key + "`: not Base64");
        bytes.assign(raw->begin(), raw->end());
      }
      // The folder the user chose in the save dialog is the root: the file
      // itself is never written through a link, and a failed write leaves
      // the old file whole.
      BRISEL_CHECK(files::write_file(p, std::string_view(bytes), p.parent_path()));
      scope.mark_written(p);
      return Json(nullptr);
    }
    if (!scope.can_read(p)) return fail(forbidden(p));
    if (cmd == "exists") return Json(fs::exists(p, ec));
    if (cmd == "mkdir") {
      const bool recursive = args.value("recursive", false);
      if (recursive ? !fs::create_directories(p, ec) && ec : !fs::create_directory(p, ec) && ec) {
        return fail(io_error(ec.value()));
      }
      return Json(nullptr);
    }
    if (cmd == "read_dir") {
      Json out = Json::array();
      for (fs::directory_iterator it(p, ec), end; !ec && it != end; it.increment(ec)) {
        out.push_back(Json{{"name", paths::path_text(it->path().filename())},
                           {"isDirectory", it->is_directory()},
                           {"isFile", it->is_regular_file()},
                           {"isSymlink", it->is_symlink()}});
      }
      if (ec) return fail(io_error(ec.value()));
      return out;
    }
    if (cmd == "read_file") {
      BRISEL_TRY(auto bytes, read_whole(p));
      return Json(core::base64_encode(as_bytes(bytes)));
    }
    if (cmd == "read_text_file") {
      BRISEL_TRY(auto bytes, read_whole(p));
      return Json(std::move(bytes));
    }
    if (cmd == "read_text_file_lines") {
      auto in = std::make_shared<std::ifstream>(p, std::ios::binary);
      if (!*in) return fail(io_error(errno));
      const std::uint32_t rid = next_rid++;
      line_readers[rid] = std::move(in);
      return Json(rid);
    }
    return fail(dispatch::not_found_text(key));
  }

  // -- opener --
  Result<Json> opener(const std::string& key, const std::string& cmd, const Json& args,
                      const manifest::Admission& adm) {
    dispatch::ArgReader r(key, args);
    std::string uri;
    if (cmd == "open_url") {
      BRISEL_TRY(uri, r.text("url"));
      if (!manifest::opener_scope_admits(adm.global_scope, uri) && !connection_url(uri)) {
        return fail("E_FORBIDDEN: url not allowed: " + uri);
      }
    } else if (cmd == "open_path" || cmd == "reveal_item_in_dir") {
      BRISEL_TRY(auto path_text, r.text("path"));
      const fs::path p = PathScope::normalize(path_text);
      if (cmd == "open_path" && !scope.can_open(p)) return fail(forbidden(p));
      if (!fs::exists(p)) return fail(io_error(ENOENT));
      const fs::path target = cmd == "reveal_item_in_dir" && !fs::is_directory(p) ? p.parent_path() : p;
      gchar* u = g_filename_to_uri(target.c_str(), nullptr, nullptr);
      if (!u) return fail(forbidden(p));
      uri = u;
      g_free(u);
    } else {
      return fail(dispatch::not_found_text(key));
    }
    if (automation() && refuse_open) return fail("E_IO: no handler for " + uri);
    if (automation()) {
      opened.push_back(Json{{"command", cmd}, {"uri", uri}});
      return Json(nullptr);
    }
    GError* err = nullptr;
    if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &err)) {
      std::string msg = "E_IO: " + std::string(err ? err->message : "cannot open");
      g_clear_error(&err);
      return fail(std::move(msg));
    }
    return Json(nullptr);
  }

  // -- http --
  Result<Json> http_call(const std::string& key, const std::string& cmd, const Json& args,
                         const manifest::Admission& adm) {
    dispatch::ArgReader r(key, args);
    if (cmd == "fetch") {
      BRISEL_TRY(auto config, r.value("clientConfig"));
      if (!config.is_object() || !config.contains("url") || !config["url"].is_string()) {
        return fail("invalid args `clientConfig` for command `" + key + "`: missing url");
      }
      auto x = std::make_shared<HttpExchange>();
      x->url = config["url"].get<std::string>();
      if (!manifest::url_scope_admits(adm.command_scopes, adm.global_scope, x->url)) {
        return fail("E_FORBIDDEN: url not allowed on the configured scope: " + x->url);
      }
      if (config.contains("method") && config["method"].is_string()) x->method = config["method"].get<std::string>();
      for (const auto& h : config.value("headers", Json::array())) {
        if (h.is_array() && h.size() == 2 && h[0].is_string() && h[1].is_string()) {
          x->headers.emplace_back(h[0].get<std::string>(), h[1].get<std::string>());
        }
      }
      if (auto d = config.find("data"); d != config.end() && d->is_string()) {
        auto raw = core::base64_decode(d->get<std::string>());
        if (!raw) return fail("invalid args `clientConfig` for command `" + key + "`: data is not Base64");
        x->body = std::string(raw->begin(), raw->end());
      }
      const std::uint32_t rid = next_rid++;
      http[rid] = std::move(x);
      return Json(rid);
    }
    BRISEL_TRY(auto rid, r.u32("rid"));
    auto it = http.find(rid);
    if (cmd == "fetch_cancel" || cmd == "fetch_cancel_body") {
      if (it != http.end()) {
        it->second->cancelled = true;
        http.erase(it);
      }
      return Json(nullptr);
    }
    if (it == http.end()) return fail(std::string("E_NOT_FOUND: resource ") + std::to_string(rid));
    if (cmd == "fetch_read_body") {
      if (!it->second->sent) return fail(std::string("E_CONFLICT: request ") + std::to_string(rid) + " still running");
      Json out{{"data", core::base64_encode(as_bytes(it->second->response_body))}};
      http.erase(it);
      return out;
    }
    return fail(dispatch::not_found_text(key));
  }

  void http_send(const std::string& key, const Json& args, dispatch::Responder respond) {
    auto rid = dispatch::ArgReader(key, args).u32("rid");
    if (!rid) return respond(fail(rid.error()));
    auto it = http.find(*rid);
    if (it == http.end()) return respond(fail(std::string("E_NOT_FOUND: resource ") + std::to_string(*rid)));
    auto x = it->second;
    std::thread([x, rid = *rid, respond = std::move(respond)]() mutable {
      Status s = perform(*x);
      x->sent = true;
      Result<Json> out = s ? Result<Json>(Json{}) : Result<Json>(fail(s.error()));
      if (s) {
        Json headers = Json::array();
        for (const auto& [k, v] : x->response_headers) headers.push_back(Json::array({k, v}));
        out = Json{{"status", x->status},
                   {"statusText", status_text(x->status)},
                   {"url", x->final_url},
                   {"headers", headers},
                   {"rid", rid}};
      }
      respond(std::move(out));
    }).detach();
  }

  // -- updater --
  // check {} -> null | {rid, currentVersion, version, date, body}
  // download {rid} -> path of the verified file, with the download events
  // install {rid}, download_and_install {rid}: refused on this platform.
  void updater_call(const std::string& key, const std::string& cmd, const Json& args, dispatch::Responder respond) {
    const auto& ctx = host.context();
    const std::string current = manifest::semver_text(ctx.package_info.version);
    auto config = updater::updater_config(ctx.config.plugins.contains("updater") ? ctx.config.plugins["updater"] : Json(),
                                          current, host.options().data_dir / "updates");
    if (cmd == "check") {
      std::thread([this, config = std::move(config), respond = std::move(respond)]() mutable {
        auto offer = updater::check_for_update(config);
        if (!offer) return respond(fail(offer.error()));
        if (!*offer) return respond(Json(nullptr));
        auto pending = std::make_shared<PendingUpdate>();
        pending->offer = std::move(**offer);
        Json out;
        {
          std::lock_guard lock(updates_mu);
          const std::uint32_t rid = next_update_rid++;
          updates[rid] = pending;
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
      std::lock_guard lock(updates_mu);
      if (auto it = updates.find(*rid); it != updates.end()) pending = it->second;
    }
    if (!pending) return respond(fail(std::string("E_NOT_FOUND: no update available")));
    if (cmd == "install") {
      std::lock_guard lock(updates_mu);
      if (!pending->verified) return respond(fail(std::string("E_NOT_FOUND: no verified update downloaded")));
      return respond(fail(updater::install_refusal(*pending->verified)));
    }
    const bool then_install = cmd == "download_and_install";
    std::thread([this, rid = *rid, pending, config = std::move(config), then_install,
                 respond = std::move(respond)]() mutable {
      auto emit = [this, rid](const char* event, Json data) {
        Json payload{{"rid", rid}, {"event", event}};
        if (!data.is_null()) payload["data"] = std::move(data);
        post_emit(std::string(kUpdaterEvent), std::move(payload));
      };
      updater::DownloadEvents events;
      events.started = [&](std::optional<std::uint64_t> length) {
        emit("Started", Json{{"contentLength", length ? Json(*length) : Json(nullptr)}});
      };
      events.progress = [&](std::uint64_t n) { emit("Progress", Json{{"chunkLength", n}}); };
      events.finished = [&] { emit("Finished", nullptr); };
      auto path = updater::download_update(config, pending->offer, events);
      if (!path) {
        logging::warn(kLogTarget, "update download refused: {}", path.error());
        return respond(fail(path.error()));
      }
      {
        std::lock_guard lock(updates_mu);
        pending->verified = *path;
      }
      logging::info(kLogTarget, "verified update at {}", paths::path_text(*path));
      if (then_install) return respond(fail(updater::install_refusal(*path)));
      respond(Json(paths::path_text(*path)));
    }).detach();
  }

  // Host events reach the page from the GTK main thread only.
  void post_emit(std::string event, Json payload) {
    struct Posted {
      Host* host;
      std::string event;
      Json payload;
    };
    g_idle_add(+[](gpointer data) -> gboolean {
      std::unique_ptr<Posted> p(static_cast<Posted*>(data));
      p->host->emit(p->event, p->payload);
      return G_SOURCE_REMOVE;
    }, new Posted{&host, std::move(event), std::move(payload)});
  }

  // -- path --
  Result<Json> path_call(const std::string& key, const std::string& cmd, const Json& args) {
    dispatch::ArgReader r(key, args);
    if (cmd == "join" || cmd == "resolve") {
      BRISEL_TRY(auto parts, r.value("paths"));
      if (!parts.is_array()) return fail("invalid args `paths` for command `" + key + "`: expected a list");
      fs::path out;
      for (const auto& p : parts) {
        if (!p.is_string()) return fail("invalid args `paths` for command `" + key + "`: expected texts");
        out /= p.get<std::string>();
      }
      if (cmd == "resolve") out = fs::absolute(out).lexically_normal();
      return Json(paths::path_text(out));
    }
    if (cmd == "resolve_directory") {
      BRISEL_TRY(auto dir, r.text("directory"));
      fs::path base;
      const char* home = g_get_home_dir();
      if (dir == "appData" || dir == "appLocalData" || dir == "appConfig") base = host.options().data_dir;
      else if (dir == "appLog") base = host.options().data_dir / "logs";
      else if (dir == "temp") base = paths::temp_dir();
      else if (dir == "home") base = home;
      else if (dir == "document") base = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS) ? g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS) : home;
      else if (dir == "download") base = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD) ? g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD) : home;
      else if (dir == "desktop") base = g_get_user_special_dir(G_USER_DIRECTORY_DESKTOP) ? g_get_user_special_dir(G_USER_DIRECTORY_DESKTOP) : home;
      else return fail("invalid args `directory` for command `" + key + "`: unknown directory " + dir);
      BRISEL_TRY(auto rest, r.opt_text("path"));
      if (rest) base /= *rest;
      return Json(paths::path_text(base));
    }
    BRISEL_TRY(auto text, r.text("path"));
    const fs::path p = text;
    if (cmd == "basename") {
      std::string name = paths::path_text(p.filename());
      BRISEL_TRY(auto ext, r.opt_text("ext"));
      if (ext && name.size() > ext->size() && name.ends_with(*ext)) name.resize(name.size() - ext->size());
      return Json(name);
    }
    if (cmd == "dirname") return Json(paths::path_text(p.parent_path()));
    if (cmd == "extname") {
      std::string e = paths::path_text(p.extension());
      return Json(e.empty() ? e : e.substr(1));
    }
    if (cmd == "normalize") return Json(paths::path_text(p.lexically_normal()));
    if (cmd == "is_absolute") return Json(p.is_absolute());
    return fail(dispatch::not_found_text(key));
  }

  // -- events --
  Result<Json> event(const std::string& key, const std::string& cmd, const Json& args) {
    dispatch::ArgReader r(key, args);
    BRISEL_TRY(auto name, r.text("event"));
    if (cmd == "listen") {
      BRISEL_TRY(auto id, r.u32("handler"));
      listeners[name].insert(id);
      return Json(id);
    }
    if (cmd == "unlisten") {
      BRISEL_TRY(auto id, r.u32("eventId"));
      listeners[name].erase(id);
      return Json(nullptr);
    }
    if (cmd == "emit" || cmd == "emit_to") {
      if (cmd == "emit_to") {
        BRISEL_TRY(auto target, r.value("target"));
        const bool to_main = (target.is_string() && target == "main") ||
                             (target.is_object() && target.value("label", std::string()) == "main");
        if (!to_main) return Json(nullptr);
      }
      host.emit(name, args.contains("payload") ? args["payload"] : Json(nullptr));
      return Json(nullptr);
    }
    return fail(dispatch::not_found_text(key));
  }

  // -- window and web view queries --
  Result<Json> window(const std::string& cmd) {
    GtkWindow* w = host.window();
    GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(w));
    const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(w));
    const GdkWindowState state = gw ? gdk_window_get_state(gw) : GdkWindowState(0);
    int x = 0, y = 0, width = 0, height = 0;
    if (cmd == "title") return Json(gtk_window_get_title(w) ? gtk_window_get_title(w) : "");
    if (cmd == "inner_size") {
      return size_json(gtk_widget_get_allocated_width(GTK_WIDGET(w)) * scale,
                       gtk_widget_get_allocated_height(GTK_WIDGET(w)) * scale);
    }
    if (cmd == "outer_size") {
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
    if (cmd == "is_maximizable") return Json(gtk_window_get_resizable(w) != 0);
    if (cmd == "is_minimizable") return Json(true);
    if (cmd == "is_closable") return Json(gtk_window_get_deletable(w) != 0);
    if (cmd == "is_visible") return Json(gtk_widget_is_visible(GTK_WIDGET(w)) != 0);
    if (cmd == "is_enabled") return Json(gtk_widget_is_sensitive(GTK_WIDGET(w)) != 0);
    if (cmd == "is_always_on_top") return Json((state & GDK_WINDOW_STATE_ABOVE) != 0);
    if (cmd == "get_all_windows") return Json::array({"main"});
    if (cmd == "theme") {
      gboolean dark = FALSE;
      g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
      return Json(dark ? "dark" : "light");
    }
    if (cmd == "internal_toggle_maximize") {
      if (state & GDK_WINDOW_STATE_MAXIMIZED) gtk_window_unmaximize(w);
      else gtk_window_maximize(w);
      return Json(nullptr);
    }
    if (cmd == "activity_name" || cmd == "scene_identifier") return Json(nullptr);
    if (cmd == "cursor_position") {
      GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
      GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
      if (pointer) gdk_device_get_position(pointer, nullptr, &x, &y);
      return pos_json(x * scale, y * scale);
    }
    if (cmd == "current_monitor" || cmd == "primary_monitor" || cmd == "available_monitors" || cmd == "monitor_from_point") {
      GdkDisplay* display = gdk_display_get_default();
      auto monitor_json = [](GdkMonitor* m) -> Json {
        if (!m) return nullptr;
        GdkRectangle g;
        gdk_monitor_get_geometry(m, &g);
        const int s = gdk_monitor_get_scale_factor(m);
        const char* model = gdk_monitor_get_model(m);
        return Json{{"name", model ? model : ""},
                    {"size", size_json(g.width * s, g.height * s)},
                    {"position", pos_json(g.x * s, g.y * s)},
                    {"scaleFactor", s}};
      };
      if (cmd == "available_monitors") {
        Json list = Json::array();
        for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) list.push_back(monitor_json(gdk_display_get_monitor(display, i)));
        return list;
      }
      if (cmd == "primary_monitor") return monitor_json(gdk_display_get_primary_monitor(display));
      return monitor_json(gw ? gdk_display_get_monitor_at_window(display, gw) : gdk_display_get_monitor(display, 0));
    }
    return fail(dispatch::not_found_text("plugin:window|" + cmd));
  }

  Result<Json> webview(const std::string& cmd) {
    GtkWidget* v = GTK_WIDGET(host.view());
    const int scale = gtk_widget_get_scale_factor(v);
    if (cmd == "get_all_webviews") return Json::array({Json{{"label", "main"}, {"windowLabel", "main"}}});
    if (cmd == "webview_size") {
      return size_json(gtk_widget_get_allocated_width(v) * scale, gtk_widget_get_allocated_height(v) * scale);
    }
    if (cmd == "webview_position") return pos_json(0, 0);
    if (cmd == "internal_toggle_devtools") {
      // Only builds driven by tests carry the developer tools.
      if (automation()) webkit_web_inspector_show(webkit_web_view_get_inspector(host.view()));
      return Json(nullptr);
    }
    return fail(dispatch::not_found_text("plugin:webview|" + cmd));
  }
};

HostServices::HostServices(Host& host) : impl_(std::make_unique<Impl>(host)) { curl_global_init(CURL_GLOBAL_DEFAULT); }
HostServices::~HostServices() = default;

void HostServices::call(const std::string& key, Json args, const manifest::Admission& admission,
                        dispatch::Responder respond) {
  impl_->call(key, std::move(args), admission, std::move(respond));
}

void HostServices::queue_dialog_answer(Json answer) { impl_->dialog_answers.push_back(std::move(answer)); }

Json HostServices::take_opened() {
  Json out = std::move(impl_->opened);
  impl_->opened = Json::array();
  return out;
}

void HostServices::admit_connection_url(const std::string& url) {
  std::lock_guard<std::mutex> g(impl_->connection_mu);
  impl_->connection_urls.insert(url);
}

void HostServices::emit_drop(const Json& paths, int x, int y) { impl_->drop(paths, x, y); }

void HostServices::emit_drag(const Json& paths, int x, int y) {
  impl_->enter(x, y);
  impl_->drop(paths, x, y);
  impl_->leave();
}

void HostServices::refuse_opening(bool refuse) { impl_->refuse_open = refuse; }

void HostServices::attach_drag_drop(GtkWidget* view) {
  // Dropped files never reach the page as DOM drops: the host reports their
  // paths as events and admits them for reading.
  g_signal_connect(view, "drag-data-received",
                   G_CALLBACK(+[](GtkWidget* w, GdkDragContext* ctx, gint x, gint y, GtkSelectionData* data, guint,
                                  guint time, gpointer self) {
                     auto* impl = static_cast<Impl*>(self);
                     impl->dragging = false;
                     gchar** uris = gtk_selection_data_get_uris(data);
                     if (!uris) return;
                     g_signal_stop_emission_by_name(w, "drag-data-received");
                     Json list = Json::array();
                     for (gchar** u = uris; *u; ++u) {
                       gchar* file = g_filename_from_uri(*u, nullptr, nullptr);
                       if (!file) continue;
                       list.push_back(file);
                       g_free(file);
                     }
                     g_strfreev(uris);
                     gtk_drag_finish(ctx, TRUE, FALSE, time);
                     impl->drop(list, x, y);
                   }),
                   impl_.get());
  g_signal_connect(view, "drag-motion", G_CALLBACK(+[](GtkWidget*, GdkDragContext*, gint x, gint y, guint, gpointer self) -> gboolean {
                     static_cast<Impl*>(self)->enter(x, y);
                     return FALSE;
                   }),
                   impl_.get());
  g_signal_connect(view, "drag-leave", G_CALLBACK(+[](GtkWidget*, GdkDragContext*, guint, gpointer self) {
                     static_cast<Impl*>(self)->leave();
                   }),
                   impl_.get());
}

}  // namespace brisel::app

/*
 * Turns a page's request into one URI, checks it and hands it to the desktop's default handler.
 * URLs are judged by the opener scope or the set of connection URLs, opened paths by the shared
 * `PathScope`. Automation branches off only after these checks, so a test meets the same refusals
 * as a user. The connection URLs have their own mutex; the record of opened items and the refusal
 * flag have none.
 */
#include "opener_service.hpp"

#include <gio/gio.h>

#include "host.hpp"

namespace fs = std::filesystem;

namespace brisel::app {

// Compares the whole text: an admitted URL with a slash added is a different entry and is not
// found.
bool OpenerService::connection_url(const std::string& uri) const {
  std::lock_guard<std::mutex> g(connection_mu_);
  return connection_urls_.count(uri) > 0;
}

void OpenerService::admit_connection_url(const std::string& url) {
  std::lock_guard<std::mutex> g(connection_mu_);
  connection_urls_.insert(url);
}

Json OpenerService::take_opened() {
  Json out = std::move(opened_);
  // Set back to an empty list, so the next call answers [] and not a moved-from value.
  opened_ = Json::array();
  return out;
}

Result<Json> OpenerService::call(const std::string& key, const std::string& cmd, const Json& args,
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
    if (cmd == "open_path" && !scope_.can_open(p)) return fail(forbidden(p));
    if (!fs::exists(p)) return fail(io_error(ENOENT));
    // Revealing opens the folder around a file, so /a/b.txt gives /a, while a folder is opened
    // itself.
    const fs::path target = cmd == "reveal_item_in_dir" && !fs::is_directory(p) ? p.parent_path() : p;
    // Escapes characters a URI cannot hold, such as a space to %20. The result belongs to the
    // caller, hence the `g_free` after copying.
    gchar* u = g_filename_to_uri(target.c_str(), nullptr, nullptr);
    if (!u) return fail(forbidden(p));
    uri = u;
    g_free(u);
  } else {
    return fail(dispatch::not_found_text(key));
  }
  if (host_.options().automation && refuse_) return fail("E_IO: no handler for " + uri);
  if (host_.options().automation) {
    opened_.push_back(Json{{"command", cmd}, {"uri", uri}});
    return Json(nullptr);
  }
  GError* err = nullptr;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &err)) {
    // The message is copied before `g_clear_error` frees it.
    std::string msg = "E_IO: " + std::string(err ? err->message : "cannot open");
    g_clear_error(&err);
    return fail(std::move(msg));
  }
  return Json(nullptr);
}

}  // namespace brisel::app

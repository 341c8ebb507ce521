/*
 * Computes path texts for the page, mostly by pure text work: results are not checked against the
 * disk and links are not followed. Only `resolve`, which starts from the working directory, and
 * `resolve_directory`, which looks up the user's and the program's folders, depend on the
 * environment. A path answered here grants no access, as `PathScope` is not touched.
 */
#include "path_service.hpp"

#include <glib.h>

#include "host.hpp"

namespace fs = std::filesystem;

namespace brisel::app {

Result<Json> path_call(const Host& host, const std::string& key, const std::string& cmd, const Json& args) {
  dispatch::ArgReader r(key, args);
  if (cmd == "join" || cmd == "resolve") {
    BRISEL_TRY(auto parts, r.value("paths"));
    if (!parts.is_array()) return fail("invalid args `paths` for command `" + key + "`: expected a list");
    fs::path out;
    for (const auto& p : parts) {
      if (!p.is_string()) return fail("invalid args `paths` for command `" + key + "`: expected texts");
      // An absolute part discards what came before: ["a", "/b"] gives "/b".
      out /= p.get<std::string>();
    }
    // Only `resolve` folds dots: ["/a", "../b"] becomes "/b", where `join` leaves "/a/../b".
    if (cmd == "resolve") out = fs::absolute(out).lexically_normal();
    return Json(paths::path_text(out));
  }
  if (cmd == "resolve_directory") {
    BRISEL_TRY(auto dir, r.text("directory"));
    fs::path base;
    // Also the fallback for documents, downloads and desktop: GLib returns null for a folder that
    // is not configured, and a path cannot be built from null.
    const char* home = g_get_home_dir();
    if (dir == "appData" || dir == "appLocalData" || dir == "appConfig") base = host.options().data_dir;
    else if (dir == "appLog") base = host.options().data_dir / "logs";
    else if (dir == "temp") base = paths::temp_dir();
    else if (dir == "home") base = home;
    else if (dir == "document")
      base = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS) ? g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS)
                                                                : home;
    else if (dir == "download")
      base =
          g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD) ? g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD) : home;
    else if (dir == "desktop")
      base = g_get_user_special_dir(G_USER_DIRECTORY_DESKTOP) ? g_get_user_special_dir(G_USER_DIRECTORY_DESKTOP) : home;
    else return fail("invalid args `directory` for command `" + key + "`: unknown directory " + dir);
    BRISEL_TRY(auto rest, r.opt_text("path"));
    // The same rule as in `join`: an absolute rest replaces the folder. Dots in it are kept as
    // they are.
    if (rest) base /= *rest;
    return Json(paths::path_text(base));
  }
  BRISEL_TRY(auto text, r.text("path"));
  const fs::path p = text;
  if (cmd == "basename") {
    std::string name = paths::path_text(p.filename());
    BRISEL_TRY(auto ext, r.opt_text("ext"));
    // The suffix is cut only if something remains: "a.txt" with ".txt" gives "a", but ".txt" with
    // ".txt" stays whole. The dot is not implied, so "txt" leaves "a.".
    if (ext && name.size() > ext->size() && name.ends_with(*ext)) name.resize(name.size() - ext->size());
    return Json(name);
  }
  if (cmd == "dirname") return Json(paths::path_text(p.parent_path()));
  if (cmd == "extname") {
    // Takes the last extension without its dot: "a.tar.gz" gives "gz". A leading dot starts no
    // extension, so ".profile" gives "", and the empty test keeps `substr(1)` from throwing.
    std::string e = paths::path_text(p.extension());
    return Json(e.empty() ? e : e.substr(1));
  }
  if (cmd == "normalize") return Json(paths::path_text(p.lexically_normal()));
  if (cmd == "is_absolute") return Json(p.is_absolute());
  return fail(dispatch::not_found_text(key));
}

}  // namespace brisel::app

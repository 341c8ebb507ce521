/*
 * Decides which host-service calls the page may make and which URLs they may reach.
 * build_authority expands the static tables into an Authority: grants keyed by full command name,
 * scopes keyed by id or by service. admit looks a call up there and hands back the scopes
 * belonging to the matching grants; url_scope_admits or opener_scope_admits then test a URL
 * against them. admit itself looks at no URL, so a command that carries one needs both steps.
 * Labels and URL patterns go through the same matcher, glob_at.
 */
#include "permissions.hpp"

#include <initializer_list>
#include <utility>

#include "dispatch/dispatcher.hpp"

namespace brisel::manifest {
namespace {

// An initializer_list does not own its elements. The lists stay valid because kGranted is static
// and brace-initialised in place; a Service filled from a temporary list would be left dangling.
struct Service {
  std::string_view name;
  std::initializer_list<std::string_view> commands;
};

// The granted commands, by service. Beyond the page's reading of files, the
// save flows write the file the user chose in the save dialog and open the
// file just written: `write_text_file`, `write_file` and `open_path` are
// granted, and the host limits them to those paths (see the host services).
const Service kGranted[] = {
    {"app", {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
             "supports_multiple_windows", "version", "host_version"}},
    {"dialog", {"message", "open", "save"}},
    {"event", {"emit", "emit_to", "listen", "unlisten"}},
    {"fs", {"exists", "mkdir", "read_dir", "read_file", "read_text_file", "read_text_file_lines",
            "read_text_file_lines_next", "scope-app-index", "scope-app-recursive", "write_file",
            "write_text_file"}},
    {"http", {"fetch", "fetch_cancel", "fetch_cancel_body", "fetch_read_body", "fetch_send"}},
    {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
    {"menu", {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup",
              "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
              "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon",
              "set_text", "text"}},
    {"opener", {"open_path", "open_url", "reveal_item_in_dir"}},
    {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
              "resolve_directory"}},
    {"process", {"restart"}},
    {"resources", {"close"}},
    {"tray", {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
              "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip",
              "set_visible"}},
    {"updater", {"check", "download", "download_and_install", "install"}},
    {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
    {"window", {"activity_name", "available_monitors", "current_monitor", "cursor_position", "get_all_windows",
                "inner_position", "inner_size", "internal_toggle_maximize", "is_always_on_top", "is_closable",
                "is_decorated", "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized",
                "is_minimizable", "is_minimized", "is_resizable", "is_visible", "monitor_from_point",
                "outer_position", "outer_size", "primary_monitor", "scale_factor", "scene_identifier", "theme",
                "title"}},
};

// The HTTP commands carry a scope: every HTTPS URL, never plain HTTP.
const std::pair<std::string_view, std::uint64_t> kHttpScopeIds[] = {
    {"fetch", 1}, {"fetch_cancel", 2}, {"fetch_send", 3}, {"fetch_read_body", 4}, {"fetch_cancel_body", 5}};

Json url_value(std::string_view pattern) { return Json{{"url", std::string(pattern)}}; }

// Greedy match that remembers only the latest star: on a mismatch the pattern returns to just
// after it and the star swallows one more byte. With "a*c" on "abcc", the star first takes
// nothing, then "b", then "bc", and the last "c" ends the match. Comparison is bytewise and
// case-sensitive, "*" also crosses "/", and an empty pattern matches only empty text.
bool glob_at(std::string_view p, std::string_view t) {
  std::size_t pi = 0, ti = 0, star_p = std::string_view::npos, star_t = 0;
  while (ti < t.size()) {
    if (pi < p.size() && p[pi] == '*') {
      while (pi < p.size() && p[pi] == '*') ++pi;
      star_p = pi;
      star_t = ti;
    } else if (pi < p.size() && (p[pi] == '?' || p[pi] == t[ti])) {
      ++pi;
      ++ti;
    } else if (star_p != std::string_view::npos) {
      pi = star_p;
      ti = ++star_t;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == '*') ++pi;
  return pi == p.size();
}

// A value that is not an object with a string under "url" matches nothing, so it neither allows
// nor denies.
bool value_matches(const Json& v, std::string_view url) {
  if (!v.is_object()) return false;
  auto it = v.find("url");
  return it != v.end() && it->is_string() && glob_at(it->get_ref<const std::string&>(), url);
}

// The context must agree first; after that one matching label is enough, window or web view. A
// grant with both lists empty matches no caller.
bool grant_matches(const GrantRecord& g, const Caller& caller) {
  if ((g.context == ExecutionContext::Local) != caller.local) return false;
  for (const auto& w : g.windows) {
    if (glob_at(w, caller.window)) return true;
  }
  for (const auto& w : g.webviews) {
    if (glob_at(w, caller.webview)) return true;
  }
  return false;
}

}  // namespace

bool glob_match(std::string_view pattern, std::string_view text) { return glob_at(pattern, text); }

Authority build_authority() {
  Authority a;
  for (const auto& service : kGranted) {
    for (std::string_view cmd : service.commands) {
      GrantRecord g;
      // With no web-view labels listed, the window label alone decides: a call from any web view
      // in "main" matches.
      g.windows = {"main"};
      if (service.name == "http") {
        for (const auto& [name, id] : kHttpScopeIds) {
          if (name == cmd) g.scope_id = id;
        }
      }
      a.allowed["plugin:" + std::string(service.name) + "|" + std::string(cmd)].push_back(std::move(g));
    }
  }
  // The range must cover the ids in kHttpScopeIds. admit skips an id that has no record, and the
  // command would then arrive without an allow pattern, so url_scope_admits would refuse its URLs.
  for (std::uint64_t id = 1; id <= 5; ++id) {
    a.command_scopes[id] = ScopeRecord{{url_value("https://**")}, {url_value("http://**")}};
  }
  a.global_scopes["fs"] = ScopeRecord{};
  a.global_scopes["opener"] =
      ScopeRecord{{url_value("mailto:*"), url_value("tel:*"), url_value("http://*"), url_value("https://*")}, {}};
  // The manifests repeat kGranted as JSON. admit does not read them; the grants above are what
  // count.
  for (const auto& service : kGranted) {
    Json commands = Json::array();
    for (std::string_view cmd : service.commands) commands.push_back(std::string(cmd));
    a.manifests[std::string(service.name)] = Json{{"default_permission", {{"commands", commands}}}};
  }
  return a;
}

// Denials are checked first, so one matching denied grant outweighs any number of allowed ones. A
// denied command, an unknown one and one granted only to other callers get the same refusal text.
Result<Admission> admit(const Authority& authority, std::string_view key, const Caller& caller) {
  const std::string k(key);
  if (auto d = authority.denied.find(k); d != authority.denied.end()) {
    for (const auto& g : d->second) {
      if (grant_matches(g, caller)) return fail(dispatch::not_allowed_text(key));
    }
  }
  auto it = authority.allowed.find(k);
  if (it == authority.allowed.end()) return fail(dispatch::not_allowed_text(key));
  Admission adm;
  // Tracked apart from the scopes because a matching grant may carry none: "plugin:dialog|open" is
  // admitted with an empty command_scopes.
  bool any = false;
  for (const auto& g : it->second) {
    if (!grant_matches(g, caller)) continue;
    any = true;
    if (g.scope_id) {
      if (auto s = authority.command_scopes.find(*g.scope_id); s != authority.command_scopes.end()) {
        adm.command_scopes.push_back(s->second);
      }
    }
  }
  if (!any) return fail(dispatch::not_allowed_text(key));
  // "plugin:<service>|<command>"
  const std::size_t bar = k.find('|');
  // The fixed offset skips "plugin:", seven characters; "plugin:fs|exists" has its bar at 9 and
  // yields "fs". A key shorter than seven would make substr throw, but only keys found in
  // `allowed` get here, and build_authority gives them all that prefix.
  const std::string service = k.substr(7, bar == std::string::npos ? std::string::npos : bar - 7);
  if (auto gs = authority.global_scopes.find(service); gs != authority.global_scopes.end()) {
    adm.global_scope = gs->second;
  }
  return adm;
}

bool url_scope_admits(const std::vector<ScopeRecord>& scopes, const ScopeRecord& global, std::string_view url) {
  bool allowed = false;
  auto visit = [&](const ScopeRecord& s) {
    for (const auto& d : s.deny) {
      if (value_matches(d, url)) return false;
    }
    for (const auto& v : s.allow) {
      if (value_matches(v, url)) allowed = true;
    }
    return true;
  };
  // No early return on an allow match: a later scope, or the global one, may still deny the URL.
  for (const auto& s : scopes) {
    if (!visit(s)) return false;
  }
  if (!visit(global)) return false;
  return allowed;
}

// Takes only the global scope, as the opener's grants carry no scope id. With the patterns from
// build_authority "mailto:a@b" passes, while a "file:" URL matches none and is refused.
bool opener_scope_admits(const ScopeRecord& global, std::string_view url) {
  for (const auto& d : global.deny) {
    if (value_matches(d, url)) return false;
  }
  for (const auto& v : global.allow) {
    if (value_matches(v, url)) return true;
  }
  return false;
}

}  // namespace brisel::manifest

#pragma once
// The page's permissions on the host's own services ("plugin:" commands).
// The application's own commands need no grant and have no entry here.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.hpp"
#include "result.hpp"

namespace brisel::manifest {

enum class ExecutionContext { Local, Remote };

struct GrantRecord {
  ExecutionContext context = ExecutionContext::Local;
  std::string remote_url;  // only for Remote
  std::vector<std::string> windows;
  std::vector<std::string> webviews;
  std::optional<std::uint64_t> scope_id;
};

struct ScopeRecord {
  std::vector<Json> allow;
  std::vector<Json> deny;
};

struct Authority {
  std::map<std::string, std::vector<GrantRecord>> allowed;
  std::map<std::string, std::vector<GrantRecord>> denied;
  std::map<std::uint64_t, ScopeRecord> command_scopes;
  std::map<std::string, ScopeRecord> global_scopes;
  std::map<std::string, Json> manifests;
};

// Who calls: the window and web-view labels, and whether the calling page is
// one of the embedded pages.
struct Caller {
  std::string_view window;
  std::string_view webview;
  bool local = true;
};

// What an admitted call receives: the command scopes of the matching grants
// and its service's global scope (empty when the service has none).
struct Admission {
  std::vector<ScopeRecord> command_scopes;
  ScopeRecord global_scope;
};

Authority build_authority();

// Admission of one host-service call; `key` is the full command name
// ("plugin:dialog|open"). Refused: the host's refusal text naming the command.
Result<Admission> admit(const Authority& authority, std::string_view key, const Caller& caller);

// Glob match of labels and URL patterns: "*" stands for any sequence of
// characters ("**" likewise), "?" for one character.
bool glob_match(std::string_view pattern, std::string_view text);

// A URL is admitted when no deny value matches and some allow value matches
// (values are objects {"url": pattern}); deny wins.
bool url_scope_admits(const std::vector<ScopeRecord>& scopes, const ScopeRecord& global, std::string_view url);
// The opener's rule: the URL matches one of the allow patterns of the scope.
bool opener_scope_admits(const ScopeRecord& global, std::string_view url);

}  // namespace brisel::manifest

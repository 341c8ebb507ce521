#pragma once
// E-discovery: a text search over credentials, tickets, documents and audit
// entries, and the record of each export of such a search.
//
// Export record (discovery_exports): the search arguments, the number of
// results and file_hash, a content hash of the search answer serialised as
// compact JSON (members sorted by name at every level, no white space):
//   h = 0xCBF29CE484222325 (128-bit, upper half zero)
//   for each byte b: h = (h XOR b) * 0x100000001B3 mod 2^128
//   file_hash = h in lower-case hex without leading zeros (1 to 32 digits)
// The low 64 bits equal FNV-1a 64; h is not FNV-1a 128. "" gives
// cbf29ce484222325, "abc" gives 13cc2c14124cb461e71fa2190541574b.
#include <optional>
#include <string>
#include <string_view>

#include "app_state.hpp"
#include "json/json.hpp"
#include "result.hpp"

namespace brisel::dispatch {
class Registry;
}

namespace brisel::commands {

struct DiscoveryFilter {
  // Comma-separated source names (credentials, tickets, documents, audit_log);
  // none: all four. Unknown pieces are ignored.
  std::optional<std::string> entity_types;
  // Compared with created_at as text.
  std::optional<std::string> date_from;
  std::optional<std::string> date_to;
  // Restricts credentials, tickets and documents; never audit entries.
  std::optional<std::string> tenant_id;
};

// The content hash above over `text`.
std::string discovery_content_hash(std::string_view text);

Result<Json> search_for_discovery(AppState& state, const std::string& query, const DiscoveryFilter& filter);
Result<Json> export_discovery_results(AppState& state, const std::string& title, const std::string& query,
                                      const DiscoveryFilter& filter);
Result<Json> get_discovery_exports(AppState& state);

void register_ediscovery_commands(dispatch::Registry& r);

}  // namespace brisel::commands

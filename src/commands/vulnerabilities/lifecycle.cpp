// The one command that walks a vulnerability's lifecycle.
#include "commands/vulnerabilities/lifecycle.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "commands/records/record_write.hpp"
#include "commands/records/support.hpp"
#include "commands/vulnerabilities/vulnerabilities.hpp"

namespace brisel::commands {
namespace {

// The place of a state; a text that is no state stands where "reported" does.
std::size_t lifecycle_index(std::string_view state) {
  const auto it = std::find(kVulnerabilityLifecycle.begin(), kVulnerabilityLifecycle.end(), state);
  // "fixing" gives 2, while "Fixing" is not found and gives 0, the same as "reported".
  return it == kVulnerabilityLifecycle.end() ? 0 : static_cast<std::size_t>(it - kVulnerabilityLifecycle.begin());
}

// Needed beside lifecycle_index, whose 0 does not tell "reported" from an unknown text.
bool is_state(std::string_view text) {
  return std::find(kVulnerabilityLifecycle.begin(), kVulnerabilityLifecycle.end(), text) !=
         kVulnerabilityLifecycle.end();
}

// "reported" again only from the first place; otherwise exactly one step on.
bool allowed(std::string_view current, std::string_view next) {
  // From "verified" (1) the move to "fixing" (2) passes and "closed" (4) is refused. From "closed"
  // the sum is 5, an index no state has, so nothing follows it.
  const std::size_t from = lifecycle_index(current);
  const std::size_t to = lifecycle_index(next);
  // Index 0 can never equal from + 1, so without this line a repeated "reported" would be refused.
  if (next == kVulnerabilityLifecycle[0]) return from == 0;
  return to == from + 1;
}

}  // namespace

Result<Json> transition_vulnerability_lifecycle(AppState& state, const std::string& id, const std::string& new_status) {
  if (!is_state(new_status))
    return fail(fmt::format("E_VALIDATION: invalid status: {}. Allowed: {}", new_status,
                            fmt::join(kVulnerabilityLifecycle, ", ")));
  RecordWrite write{"vulnerability_lifecycle", kVulnerabilitiesLog,
                    RecordAudit{"lifecycle_transition", "vulnerability", id, "", {}}};
  // Reading, deciding and updating share one callback, so the state that was judged is the state
  // that gets replaced.
  BRISEL_CHECK(write_record(state, write, [&](db::Connection& conn) -> Status {
    BRISEL_TRY(auto st, conn.prepare("SELECT COALESCE(lifecycle_status, 'reported') AS lifecycle_status "
                                     "FROM vulnerabilities WHERE id = ?1"));
    st.bind(1, id);
    BRISEL_TRY(bool row, st.step());
    // An unknown id ends here as an error, unlike an UPDATE alone, which would match nothing and
    // succeed.
    if (!row) return fail(std::string(record_support::kNoRows));
    // COALESCE has already turned NULL into "reported"; the fallback only unwraps the optional.
    const std::string current = st.column_text(0).value_or("");
    if (!allowed(current, new_status))
      return fail(fmt::format("E_VALIDATION: invalid transition: {} -> {}. Only the next step is allowed.", current,
                              new_status));
    // The old state is known only here, so the audit name is filled in now, through the captured
    // reference, before write_record gets to its audit entry.
    write.audit->entity_name = fmt::format("{} -> {}", current, new_status);
    return conn.execute("UPDATE vulnerabilities SET lifecycle_status = ?1, updated_at = datetime('now') WHERE id = ?2",
                        new_status, id);
  }));
  return Json(new_status);
}

}  // namespace brisel::commands

// Snoozes of calendar entries, kept as settings rows. The value is the front
// end's own text ("2026-03-01", "permanent"): the back end never reads it as
// a date, and the calendar itself does not consult the snoozes.
#include "app_state.hpp"
#include "commands/calendar/calendar.hpp"
#include "commands/core/settings.hpp"
#include "db/typed_row.hpp"

namespace brisel::commands {
namespace {

constexpr std::string_view kPrefix = "snooze_";

}  // namespace

std::string snooze_setting_key(std::string_view entity_type, std::string_view entity_id) {
  std::string key(kPrefix);
  key.append(entity_type).append("_").append(entity_id);
  return key;
}

Result<Json> snooze_calendar_entry(AppState& state, const std::string& entity_type, const std::string& entity_id,
                                   const std::string& snooze_until) {
  return set_setting(state, snooze_setting_key(entity_type, entity_id), snooze_until);
}

Result<Json> unsnooze_calendar_entry(AppState& state, const std::string& entity_type, const std::string& entity_id) {
  return delete_setting(state, snooze_setting_key(entity_type, entity_id));
}

Result<Json> get_snoozed_entries(AppState& state) {
  BRISEL_TRY(auto db, lock_vault_db(state));
  BRISEL_TRY(auto st, db.conn.prepare("SELECT key, value FROM settings WHERE key LIKE 'snooze_%'"));
  Json out = Json::array();
  for (;;) {
    BRISEL_TRY(bool row, st.step());
    if (!row) break;
    db::TypedRow r(st);
    auto key = r.text(0), value = r.text(1);
    if (!r.ok()) continue;
    // LIKE ignores ASCII case and reads "_" as any character: test the prefix exactly.
    if (key.compare(0, kPrefix.size(), kPrefix) != 0) continue;
    const std::string_view rest = std::string_view(key).substr(kPrefix.size());
    const auto cut = rest.find('_');
    if (cut == std::string_view::npos) continue;
    Json item = Json::object();
    item["entity_type"] = std::string(rest.substr(0, cut));
    item["entity_id"] = std::string(rest.substr(cut + 1));
    item["snooze_until"] = std::move(value);
    out.push_back(std::move(item));
  }
  return out;
}

}  // namespace brisel::commands

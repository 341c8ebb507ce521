#pragma once
// The vault's key/value settings (table `settings`) as seen by the front end.
// Values are opaque text. Keys that the system itself manages can be read but
// not written through these commands.
#include <string>
#include <string_view>

#include "app_state.hpp"
#include "json/json.hpp"
#include "result.hpp"

namespace brisel::dispatch {
class Registry;
}

namespace brisel::commands {

// field_key_salt, field_key_canary, llm_*, invoice_seq_*, active_timers, device_id and the
// keys other modules declare in the list beside this function.
bool is_system_managed_setting(std::string_view key);

Result<Json> get_setting(AppState& state, const std::string& key);
Result<Json> set_setting(AppState& state, const std::string& key, const std::string& value);
// Removes the key; answers null also when there was none.
Result<Json> delete_setting(AppState& state, const std::string& key);
Result<Json> get_all_settings(AppState& state);
// `entries`: an object of text members; stored all together or not at all.
Result<Json> set_settings_bulk(AppState& state, const Json& entries);

void register_settings_commands(dispatch::Registry& r);

}  // namespace brisel::commands

#pragma once
// Disclosures of a vulnerability to outside parties (table
// `vulnerability_disclosures`, removed with their vulnerability by the
// cascade). Written once, never updated; deleting one is final (no hold
// check, no trash copy).
//
// Answer: the disclosure object, members in byte order of their names:
// created_at, disclosed_to, disclosure_date, escalation_level, id,
// public_url, response_date, response_summary, vulnerability_id.
// disclosure_date and created_at hold the same local time stamp of the
// recording; escalation_level is never written here (its default 0).
#include <optional>
#include <string>

#include "app_state.hpp"
#include "json/json.hpp"
#include "result.hpp"

namespace brisel::commands {

// Latest disclosure_date first (later recordings first among equal stamps);
// [] for none or an unknown vulnerability. Unreadable rows are left out.
Result<Json> get_vulnerability_disclosures(AppState& state, const std::string& vulnerability_id);

struct NewDisclosure {
  std::string vulnerability_id;
  std::string disclosed_to;
  std::optional<std::string> response_date;
  std::optional<std::string> response_summary;
  std::optional<std::string> public_url;
};
// An unknown vulnerability is "FOREIGN KEY constraint failed", nothing
// written. Answers the values stored (not read back).
Result<Json> create_vulnerability_disclosure(AppState& state, const NewDisclosure& in);
// Null also for an id that names no row; the audit entry "deleted" is
// written either way.
Result<Json> delete_vulnerability_disclosure(AppState& state, const std::string& id);

}  // namespace brisel::commands

// Disclosures of a vulnerability: list, record, delete.
#include "commands/vulnerabilities/disclosures.hpp"

#include "app_state.hpp"
#include "brisel/core/codec.hpp"
#include "commands/audit/audit.hpp"
#include "commands/records/record_write.hpp"
#include "commands/vulnerabilities/vulnerabilities.hpp"
#include "db/json_rows.hpp"

namespace brisel::commands {

Result<Json> get_vulnerability_disclosures(AppState& state, const std::string& vulnerability_id) {
  // The statement is declared after this lock, so it is destroyed first and the rows are read
  // while the lock is still held.
  BRISEL_TRY(auto db, lock_vault_db(state));
  // Members in byte order of their names, as every generic JSON answer.
  BRISEL_TRY(auto st, db.conn.prepare("SELECT json_object('created_at', created_at, 'disclosed_to', disclosed_to, "
                                      "'disclosure_date', disclosure_date, 'escalation_level', escalation_level, "
                                      "'id', id, 'public_url', public_url, 'response_date', response_date, "
                                      "'response_summary', response_summary, 'vulnerability_id', vulnerability_id) "
                                      "AS json_data FROM vulnerability_disclosures WHERE vulnerability_id = ?1 "
                                      "ORDER BY disclosure_date DESC, rowid DESC"));
  st.bind(1, vulnerability_id);
  Json out = Json::array();
  for (auto& v : db::query_json_rows(st)) out.push_back(std::move(v));
  return out;
}

Result<Json> create_vulnerability_disclosure(AppState& state, const NewDisclosure& in) {
  const std::string id = core::uuid_v4();
  // Taken once, ahead of the insert, so the row and the answer carry the same text; a second call
  // could land on a later instant and make them differ.
  const std::string stamp = local_timestamp_now();
  RecordWrite write{"create_vulnerability_disclosure", kVulnerabilitiesLog,
                    RecordAudit{"created", "vulnerability_disclosure", id, in.disclosed_to, {}}};
  BRISEL_CHECK(write_record(state, write, [&](db::Connection& conn) {
    // Seven values fill eight columns: ?4 is bound once and used for both disclosure_date and
    // created_at. The foreign key is checked by this insert, and its failure returns before any
    // answer is built.
    return conn.execute(
        "INSERT INTO vulnerability_disclosures (id, vulnerability_id, disclosed_to, disclosure_date, response_date, "
        "response_summary, public_url, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?4)",
        id, in.vulnerability_id, in.disclosed_to, stamp, in.response_date, in.response_summary, in.public_url);
  }));
  // An absent value becomes an explicit JSON null, so the answer has the same nine members as a
  // row from the list.
  auto or_null = [](const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); };
  Json out = Json::object();
  out["created_at"] = stamp;
  out["disclosed_to"] = in.disclosed_to;
  out["disclosure_date"] = stamp;
  // The insert leaves escalation_level out, so the row takes the column's default; this literal
  // has to stay equal to it.
  out["escalation_level"] = 0;
  out["id"] = id;
  out["public_url"] = or_null(in.public_url);
  out["response_date"] = or_null(in.response_date);
  out["response_summary"] = or_null(in.response_summary);
  out["vulnerability_id"] = in.vulnerability_id;
  return out;
}

Result<Json> delete_vulnerability_disclosure(AppState& state, const std::string& id) {
  // The name stays empty because the row is not read before it is deleted.
  RecordWrite write{"delete_vulnerability_disclosure", kVulnerabilitiesLog,
                    RecordAudit{"deleted", "vulnerability_disclosure", id, "", {}}};
  BRISEL_CHECK(write_record(state, write, [&](db::Connection& conn) {
    // A DELETE that matches no row still succeeds in SQLite, so an unknown id passes the check
    // below and ends in null.
    return conn.execute("DELETE FROM vulnerability_disclosures WHERE id = ?1", id);
  }));
  return Json(nullptr);
}

}  // namespace brisel::commands

// Risk assessments: the row reader, the listing, creation, the update with
// its version, deletion and the history.
#include "commands/risk/assessments.hpp"

#include <algorithm>
#include <limits>
#include <span>

#include "brisel/core/codec.hpp"
#include "commands/records/field_update.hpp"
#include "commands/records/support.hpp"
#include "commands/trash/trash.hpp"
#include "commands/trash/versioning.hpp"
#include "dates/rfc3339.hpp"
#include "db/field_key.hpp"
#include "json/answer_text.hpp"

namespace brisel::commands {
namespace {

using record_support::ColumnReader;

constexpr std::string_view kLog = "brisel_lib::commands::risk::crud";
// Audit entries, versions and the trash all use this one text. Changing it would cut existing
// risks off from the versions stored under the old one.
constexpr std::string_view kEntity = "risk_assessment";
// The text ends in a space because a WHERE clause is appended directly. Columns are looked up by
// name, so their order is free, but one that a reader asks for and that is missing here fails
// every row.
constexpr std::string_view kColumns =
    "SELECT id, tenant_id, category, risk_name, description, probability, impact, mitigation, status, responsible, "
    "review_date, created_at, updated_at, description_encrypted, mitigation_encrypted FROM risk_assessments ";

std::optional<std::string> text_of(const Json& record, const char* member) {
  return record_support::opt_text(record, member);
}

Json or_null(std::optional<std::string> v) { return v ? Json(std::move(*v)) : Json(nullptr); }

// Takes only null or a string, as ColumnReader::opt_text answers them; get would throw on any
// other type.
std::optional<std::string> opt_string(const Json& v) {
  if (v.is_null()) return std::nullopt;
  return v.get<std::string>();
}

// A rating column: a 32-bit integer, NULL and other types failing with the
// database layer's type text.
Result<std::int32_t> rating(const ColumnReader& r, std::string_view column) {
  BRISEL_TRY(Json v, r.opt_i32(column));
  // opt_i32 lets NULL through as a null value, but a risk without a rating has no score, so NULL
  // is made an error here. i64 refuses NULL and supplies the text; the literal serves only if i64
  // should answer a value after all.
  if (v.is_null()) {
    auto typed = r.i64(column);  // the NULL's type text
    return fail(typed ? std::string("Invalid column type Null, name: ") + std::string(column) : typed.error());
  }
  return v.get<std::int32_t>();
}

// A sealed text opened into `opened`, else its plain column's text (none
// for null), as sealed_or_plain answers it, written as the member's value.
Status write_sealed_or_plain(JsonTextWriter& w, const ColumnReader& r, std::string_view plain, std::string_view sealed,
                             core::Decryptor& key, std::string& opened) {
  // Both columns are read before either is chosen, so a wrong type in the plain column fails the
  // row even where the sealed text would open.
  BRISEL_TRY(auto fallback, r.opt_text_view(plain));
  BRISEL_TRY(auto blob, r.opt_blob_view(sealed));
  if (blob && key.decrypt_into(*blob, opened) && record_support::is_utf8(opened)) {
    // Written out at once, because write_risk_row uses the same buffer for the description and
    // then for the mitigation.
    w.text(opened);
  } else {
    w.optional_text(fallback);
  }
  return {};
}

// One risk written as its text (the members of to_json), ordered as
// "ORDER BY probability * impact DESC, risk_name" would: the full 64-bit
// product, so ratings beyond the clamped score still order rightly, then the
// name in byte order (SQLite's BINARY collation); equal keys keep their read
// order. Sorted after reading rather than by an ORDER BY, whose sorter would
// copy every whole row, both sealed texts included.
Result<RecordOrderTexts> write_risk_row(std::string& out, std::string& opened, const db::Statement& row,
                                        core::Decryptor& key) {
  const ColumnReader r(row);
  // The ratings and the plain members are read before anything is appended, so a bad value among
  // them leaves `out` untouched. The views stay valid while the row is current, which covers the
  // whole function.
  BRISEL_TRY(std::int32_t probability, rating(r, "probability"));
  BRISEL_TRY(std::int32_t impact, rating(r, "impact"));
  BRISEL_TRY(auto id, r.text_view("id"));
  BRISEL_TRY(auto tenant_id, r.text_view("tenant_id"));
  BRISEL_TRY(auto category, r.text_view("category"));
  BRISEL_TRY(auto risk_name, r.text_view("risk_name"));
  BRISEL_TRY(auto status, r.text_view("status"));
  BRISEL_TRY(auto responsible, r.opt_text_view("responsible"));
  BRISEL_TRY(auto review_date, r.opt_text_view("review_date"));
  BRISEL_TRY(auto created_at, r.text_view("created_at"));
  BRISEL_TRY(auto updated_at, r.text_view("updated_at"));
  const std::int32_t severity = risk_score(probability, impact);
  JsonTextWriter w(out);
  w.begin_object();
  w.key("id");
  w.text(id);
  w.key("tenant_id");
  w.text(tenant_id);
  w.key("category");
  w.text(category);
  w.key("risk_name");
  w.text(risk_name);
  w.key("description");
  // From here a failure returns with part of the object already in `out`, so the caller must drop
  // what this row appended.
  BRISEL_CHECK(write_sealed_or_plain(w, r, "description", "description_encrypted", key, opened));
  w.key("probability");
  w.integer(probability);
  w.key("impact");
  w.integer(impact);
  w.key("severity");
  w.integer(severity);
  w.key("level");
  w.text(risk_level_for_score(severity));
  w.key("mitigation");
  BRISEL_CHECK(write_sealed_or_plain(w, r, "mitigation", "mitigation_encrypted", key, opened));
  w.key("status");
  w.text(status);
  w.key("responsible");
  w.optional_text(responsible);
  w.key("review_date");
  w.optional_text(review_date);
  w.key("created_at");
  w.text(created_at);
  w.key("updated_at");
  w.text(updated_at);
  w.end_object();
  // The first text is none for every row, which leaves the order to the rank and then to the name.
  // A risk rated 5 × 4 has rank 20 and comes before one rated 3 × 5 with rank 15.
  RecordOrderTexts order{std::nullopt, std::string(risk_name)};
  // Not taken from `severity`: 65536 × 65536 and 100000 × 100000 both clamp to 2147483647 there,
  // but keep different ranks here.
  order.rank = std::int64_t{probability} * std::int64_t{impact};
  return order;
}

Result<std::optional<std::string>> sealed_or_plain(const ColumnReader& r, std::string_view plain,
                                                   std::string_view sealed, core::Decryptor& key) {
  BRISEL_TRY(Json fallback, r.opt_text(plain));
  BRISEL_TRY(auto blob, r.opt_blob(sealed));
  // A blob that is NULL, does not open or is not UTF-8 leads to the plain column, so the caller
  // cannot tell from the answer which column the text came from.
  if (auto text = blob ? record_support::open_text(*blob, key) : std::nullopt) return text;
  return opt_string(fallback);
}

// The members the update input carries as the version's changed_fields: a
// compact JSON array in the order of the statements.
std::string changed_members_json(const std::vector<FieldChange>& changes) {
  // A change of category and impact, for example, gives ["category","impact"]. These are the
  // input's member names, so a new description appears as "description" and not as its sealed
  // column.
  Json names = Json::array();
  for (const auto& c : changes) names.push_back(std::string(c.member));
  return names.dump();
}

}  // namespace

// `input` must already be checked: the members read with [] have to be present and of the right
// type, and the ratings have to fit 32 bits, since get narrows without an error. The other texts
// may be absent or null and become none.
CreateRiskInput CreateRiskInput::from_record(const Json& input) {
  CreateRiskInput in;
  in.tenant_id = input["tenant_id"].get<std::string>();
  in.category = input["category"].get<std::string>();
  in.risk_name = input["risk_name"].get<std::string>();
  in.description = text_of(input, "description");
  in.probability = input["probability"].get<std::int32_t>();
  in.impact = input["impact"].get<std::int32_t>();
  in.mitigation = text_of(input, "mitigation");
  in.responsible = text_of(input, "responsible");
  in.review_date = text_of(input, "review_date");
  return in;
}

std::int32_t risk_score(std::int32_t probability, std::int32_t impact) {
  // Both factors are widened before multiplying, because overflow of a 32-bit signed product is
  // undefined. 65536 × 65536 gives 4294967296, which is then clamped to 2147483647.
  const std::int64_t product = std::int64_t{probability} * std::int64_t{impact};
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(product, std::numeric_limits<std::int32_t>::min(),
                                                            std::numeric_limits<std::int32_t>::max()));
}

// The bands meet without a gap from 1 to 15: 2 × 2 is 4 and green, 3 × 3 is 9 and yellow, 3 × 5 is
// 15 and orange, 4 × 4 is 16 and red. A score below 1 matches no band and is answered as red too.
std::string_view risk_level_for_score(std::int32_t score) {
  if (score >= 1 && score <= 4) return "green";
  if (score >= 5 && score <= 9) return "yellow";
  if (score >= 10 && score <= 15) return "orange";
  return "red";
}

// Severity and level are computed from the ratings, not read from the row. The member names and
// their order must stay those of write_risk_row, or a single risk would look different from the
// same risk in the listing; a new member needs adding in both.
Json to_json(RiskAssessment risk) {
  const std::int32_t severity = risk_score(risk.probability, risk.impact);
  // Appended in answer order: a listing of thousands builds one per risk.
  record_support::AnswerMembers out(15);
  out.put("id", std::move(risk.id));
  out.put("tenant_id", std::move(risk.tenant_id));
  out.put("category", std::move(risk.category));
  out.put("risk_name", std::move(risk.risk_name));
  out.put("description", or_null(std::move(risk.description)));
  out.put("probability", risk.probability);
  out.put("impact", risk.impact);
  out.put("severity", severity);
  out.put("level", risk_level_for_score(severity));
  out.put("mitigation", or_null(std::move(risk.mitigation)));
  out.put("status", std::move(risk.status));
  out.put("responsible", or_null(std::move(risk.responsible)));
  out.put("review_date", or_null(std::move(risk.review_date)));
  out.put("created_at", std::move(risk.created_at));
  out.put("updated_at", std::move(risk.updated_at));
  return out.take();
}

// Every value is copied out of the row, so the risk stays valid after the statement is gone. The
// first column that fails ends the read, and no half-filled risk is answered.
Result<RiskAssessment> risk_assessment_from_row(const db::Statement& row, core::Decryptor& key) {
  const ColumnReader r(row);
  RiskAssessment risk;
  BRISEL_TRY(risk.probability, rating(r, "probability"));
  BRISEL_TRY(risk.impact, rating(r, "impact"));
  BRISEL_TRY(risk.description, sealed_or_plain(r, "description", "description_encrypted", key));
  BRISEL_TRY(risk.mitigation, sealed_or_plain(r, "mitigation", "mitigation_encrypted", key));
  BRISEL_TRY(risk.id, r.text("id"));
  BRISEL_TRY(risk.tenant_id, r.text("tenant_id"));
  BRISEL_TRY(risk.category, r.text("category"));
  BRISEL_TRY(risk.risk_name, r.text("risk_name"));
  BRISEL_TRY(risk.status, r.text("status"));
  BRISEL_TRY(Json responsible, r.opt_text("responsible"));
  BRISEL_TRY(Json review_date, r.opt_text("review_date"));
  BRISEL_TRY(risk.created_at, r.text("created_at"));
  BRISEL_TRY(risk.updated_at, r.text("updated_at"));
  risk.responsible = opt_string(responsible);
  risk.review_date = opt_string(review_date);
  return risk;
}

// Uses the caller's connection without locking, so the caller must hold the db member. An id that
// matches no row is an error here, not an empty answer.
Result<RiskAssessment> load_risk_assessment(db::Connection& conn, std::string_view id, const core::Key32& key) {
  BRISEL_TRY(auto st, conn.prepare(std::string(kColumns) + "WHERE id = ?1"));
  st.bind(1, id);
  BRISEL_TRY(bool found, st.step());
  if (!found) return fail(std::string(record_support::kNoRows));
  core::Decryptor decryptor(key);
  return risk_assessment_from_row(st, decryptor);
}

Result<RiskAssessment> insert_risk_assessment(AppState& state, const CreateRiskInput& in,
                                              const AfterKeyFetch& after_key) {
  const std::string id = core::uuid_v4();
  BRISEL_TRY(auto key, require_field_key(state));
  // Runs between the key fetch and the write, the span in which a replaced key must be noticed by
  // write_record's check.
  if (after_key) after_key();
  // Sealing happens before the lock is taken and uses the very key handed to write_record below.
  // An absent text stays none, while an empty one is sealed.
  BRISEL_TRY(auto description, record_support::seal(in.description, key));
  BRISEL_TRY(auto mitigation, record_support::seal(in.mitigation, key));

  RecordWrite write{"create_risk_assessment", kLog, RecordAudit{"created", std::string(kEntity), id, in.risk_name, {}}};
  // On failure this returns before any answer is built. The statement names neither the status nor
  // the two times, so the table's defaults fill them.
  BRISEL_CHECK(write_record(state, key, write, [&](db::Connection& conn) {
    return conn.execute(
        "INSERT INTO risk_assessments (id, tenant_id, category, risk_name, description_encrypted, probability, "
        "impact, mitigation_encrypted, responsible, review_date) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)",
        id, in.tenant_id, in.category, in.risk_name, description, std::int64_t{in.probability}, std::int64_t{in.impact},
        mitigation, in.responsible, in.review_date);
  }));

  RiskAssessment risk;
  risk.id = id;
  risk.tenant_id = in.tenant_id;
  risk.category = in.category;
  risk.risk_name = in.risk_name;
  risk.description = in.description;
  risk.probability = in.probability;
  risk.impact = in.impact;
  risk.mitigation = in.mitigation;
  // The answer is built from the input and not read back, so this text must stay equal to the
  // column's default.
  risk.status = "open";
  risk.responsible = in.responsible;
  risk.review_date = in.review_date;
  risk.created_at = dates::rfc3339_utc_now();
  risk.updated_at = dates::rfc3339_utc_now();
  return risk;
}

Result<Answer> get_risk_assessments(AppState& state, const std::string& tenant_id) {
  // The writer's rank already puts high scores first, so the default order of the texts is kept
  // and names ascend. A row that write_risk_row refuses is left out of the list.
  return list_tenant_records_as_text(state, tenant_id, kColumns, write_risk_row);
}

Result<Json> create_risk_assessment(AppState& state, const Json& input, const AfterKeyFetch& after_key) {
  BRISEL_TRY(auto risk, insert_risk_assessment(state, CreateRiskInput::from_record(input), after_key));
  return to_json(std::move(risk));
}

Result<Json> update_risk_assessment(AppState& state, const std::string& id, const Json& input,
                                    const AfterKeyFetch& after_key) {
  // The two sealed members go to their _encrypted columns; the last name in those entries is the
  // plain column that the readers fall back to.
  static constexpr FieldColumn kFields[] = {
      {"category", "category", FieldKind::Text},
      {"risk_name", "risk_name", FieldKind::Text},
      {"description", "description_encrypted", FieldKind::Sealed, "description"},
      {"probability", "probability", FieldKind::Integer},
      {"impact", "impact", FieldKind::Integer},
      {"mitigation", "mitigation_encrypted", FieldKind::Sealed, "mitigation"},
      {"status", "status", FieldKind::Text},
      {"responsible", "responsible", FieldKind::Text},
      {"review_date", "review_date", FieldKind::Text},
  };
  // The key is needed before the writes only to seal a new text; without one
  // the update touches no sealed value and asks for the key for its answer.
  std::optional<core::Key32> key;
  // A member that is absent or null gives none and asks for no key, while an empty text counts as
  // a new text and does.
  if (text_of(input, "description") || text_of(input, "mitigation")) {
    BRISEL_TRY(key, require_field_key(state));
    if (after_key) after_key();
  }
  BRISEL_TRY(auto changes, prepare_field_changes("risk_assessments", std::span<const FieldColumn>(kFields), input,
                                                 key ? &*key : nullptr));
  // Built before the write because the body below captures it by reference, as it does `changes`;
  // both must live until write_record returns.
  const std::string changed = changed_members_json(changes);

  RecordWrite write{"update_risk_assessment", kLog, RecordAudit{"updated", std::string(kEntity), id, "", {}}};
  const RecordBody body = [&](db::Connection& conn) -> Status {
    // An update that changes nothing still succeeds: no version is recorded, but the audit entry
    // is written and the stored risk is answered.
    if (changes.empty()) return {};
    // The version is recorded while the row still holds its old values. Both steps run in the
    // write's savepoint, so a failing field change also takes the version back.
    BRISEL_CHECK(record_entity_version(conn, kEntity, id, changed));
    return apply_field_changes(conn, id, changes);
  };
  // With a key, the write checks under the lock that it is still current; without one, nothing was
  // sealed and there is nothing to check.
  BRISEL_CHECK(key ? write_record(state, *key, write, body) : write_record(state, write, body));

  // Fetched anew even when `key` is set, since the lock was released after the write and the key
  // may have changed since. The update is already stored at this point, so an error from here on
  // does not undo it.
  BRISEL_TRY(auto answer_key, require_field_key(state));
  BRISEL_TRY(auto db, lock_vault_db(state));
  // Reading the row back gives the members that the input left out, and the ratings from which
  // to_json derives severity and level.
  BRISEL_TRY(auto risk, load_risk_assessment(db.conn, id, answer_key));
  return to_json(std::move(risk));
}

Result<Json> delete_risk_assessment(AppState& state, const std::string& id) {
  return delete_to_trash_command(state, TrashDelete{std::string(kEntity), id, std::nullopt, "risk_name"});
}

Result<Json> get_risk_history(AppState& state, const std::string& risk_id) {
  // Finds versions by the same entity text that the update records them under. Creating a risk
  // records none, so its history starts with the first update that changes a field.
  return get_versions(state, std::string(kEntity), risk_id);
}

}  // namespace brisel::commands

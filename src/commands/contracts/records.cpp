// Contract records: the row reader, the listing, creation, the update and
// deletion.
#include "brisel/core/codec.hpp"
#include "commands/contracts/contracts.hpp"
#include "commands/records/field_update.hpp"
#include "commands/records/support.hpp"
#include "commands/tenants/tenants.hpp"
#include "commands/trash/trash.hpp"
#include "commands/trash/versioning.hpp"
#include "dates/cancellation.hpp"
#include "dates/clock.hpp"
#include "dates/expiry.hpp"
#include "dates/rfc3339.hpp"
#include "json/answer_text.hpp"

namespace brisel::commands {
namespace {

using record_support::ColumnReader;
using record_support::opt_int;
using record_support::opt_text;

constexpr std::string_view kLog = "brisel_lib::commands::contracts";
// Shared start of the listing and the single read-back. The trailing space lets a WHERE clause be
// appended directly. write_contract_row looks the columns up by name, so a name dropped here makes
// its read fail there.
constexpr std::string_view kColumns =
    "SELECT id, tenant_id, type, title, provider, start_date, duration_months, cancellation_months, "
    "next_cancellation_date, auto_renew, cost, cost_interval, notes, notes_encrypted, created_at, updated_at "
    "FROM contracts ";

// The view points into the string held by `v`, so `v` must outlive it. Anything that is not a
// string, null included, gives no value.
std::optional<std::string_view> text_view(const Json& v) {
  if (!v.is_string()) return std::nullopt;
  return v.get_ref<const std::string&>();
}

// Narrows without a range check of its own. The callers pass month counts that the command
// registration declares as I32.
std::optional<std::int32_t> i32_of(const std::optional<std::int64_t>& v) {
  if (!v) return std::nullopt;
  return static_cast<std::int32_t>(*v);
}

// Adds the two computed members in the same order as write_contract_row does. Without a date the
// day count becomes null, while the status still carries a text.
void put_cancellation_status(record_support::AnswerMembers& out, const dates::ExpiryStatus& status) {
  out.put("days_until_cancellation", status.days ? Json(*status.days) : Json(nullptr));
  out.put("status", status.status);
}

// A Contract written as its text onto `out` (notes opened into `opened`),
// answering its listing order texts; nothing is written for a row that does
// not fit, whose column's error is the answer.
Result<RecordOrderTexts> write_contract_row(std::string& out, std::string& opened, const db::Statement& st,
                                            core::Decryptor& key, dates::CivilDate today) {
  // Every column is read before the writer is created, so a row that fails halfway leaves `out`
  // untouched and the listing can drop it without cutting text back out.
  const ColumnReader r(st);
  BRISEL_TRY(auto id, r.text_view("id"));
  BRISEL_TRY(auto tenant_id, r.text_view("tenant_id"));
  BRISEL_TRY(auto type, r.opt_text_view("type"));
  BRISEL_TRY(auto title, r.text_view("title"));
  BRISEL_TRY(auto provider, r.opt_text_view("provider"));
  BRISEL_TRY(auto start_date, r.opt_text_view("start_date"));
  BRISEL_TRY(Json duration, r.opt_i32("duration_months"));
  BRISEL_TRY(Json notice, r.opt_i32("cancellation_months"));
  BRISEL_TRY(auto next_date, r.opt_text_view("next_cancellation_date"));
  BRISEL_TRY(auto auto_renew, r.i64("auto_renew"));
  BRISEL_TRY(Json cost, r.opt_f64("cost"));
  BRISEL_TRY(auto cost_interval, r.opt_text_view("cost_interval"));
  // The opened notes live in `opened` and `notes` may be a view of them, so that buffer must stay
  // unchanged until the notes are written below.
  BRISEL_TRY(auto notes, record_support::notes_view_or_legacy(r, key, opened));
  BRISEL_TRY(auto created_at, r.text_view("created_at"));
  BRISEL_TRY(auto updated_at, r.text_view("updated_at"));
  // Days and status are worked out against `today` on each read and are not stored, so they move
  // on from day to day while the stored date stays the same.
  const auto status = dates::expiry_status(next_date, today);
  JsonTextWriter w(out);
  w.begin_object();
  w.key("id");
  w.text(id);
  w.key("tenant_id");
  w.text(tenant_id);
  w.key("type");
  w.optional_text(type);
  w.key("title");
  w.text(title);
  w.key("provider");
  w.optional_text(provider);
  w.key("start_date");
  w.optional_text(start_date);
  w.key("duration_months");
  w.value(duration);
  w.key("cancellation_months");
  w.value(notice);
  w.key("next_cancellation_date");
  w.optional_text(next_date);
  w.key("auto_renew");
  // The column holds an integer; any value other than 0 is answered as true.
  w.boolean(auto_renew != 0);
  w.key("cost");
  w.value(cost);
  w.key("cost_interval");
  w.optional_text(cost_interval);
  w.key("notes");
  w.optional_text(notes);
  w.key("days_until_cancellation");
  w.optional_integer(status.days);
  w.key("status");
  w.text(status.status);
  w.key("created_at");
  w.text(created_at);
  w.key("updated_at");
  w.text(updated_at);
  w.end_object();
  // The order texts are owned copies, because `next_date` and `title` are only views of the
  // current row, while sorting needs them after later rows have been read.
  return RecordOrderTexts{next_date ? std::optional<std::string>(*next_date) : std::nullopt, std::string(title)};
}

// Uses the same writer as the listing, so a contract answered after an update has the same members
// in the same order as one from get_contracts.
Result<Json> read_contract_row(const db::Statement& st, core::Decryptor& key, dates::CivilDate today) {
  return record_written_as_value(
      [&](std::string& out, std::string& opened) { return write_contract_row(out, opened, st, key, today); });
}

// The next cancellation date from the start, term and notice stored in the
// row now, written back (NULL when there is none).
Status refresh_next_cancellation_date(db::Connection& conn, const std::string& id) {
  // All three inputs come from the row and not from the caller, since an update may carry only one
  // of them. If the row holds a start and 12 months and the update sets only a notice of 3, the
  // date is computed from that start, 12 and 3.
  BRISEL_TRY(auto st, conn.prepare("SELECT start_date, duration_months, cancellation_months FROM contracts "
                                   "WHERE id = ?1"));
  st.bind(1, id);
  BRISEL_TRY(bool row, st.step());
  // An id without a row ends here as an error, so an update of an unknown contract fails even when
  // its input holds no changes.
  if (!row) return fail(std::string(record_support::kNoRows));
  const ColumnReader r(st);
  BRISEL_TRY(Json start, r.opt_text("start_date"));
  BRISEL_TRY(Json duration, r.opt_i32("duration_months"));
  BRISEL_TRY(Json notice, r.opt_i32("cancellation_months"));
  // `start` must stay alive during this call, because text_view hands over a view into it. A NULL
  // month column arrives as no value, not as 0.
  const auto next = dates::compute_next_cancellation_date(
      text_view(start), duration.is_number() ? std::optional<std::int32_t>(duration.get<std::int32_t>()) : std::nullopt,
      notice.is_number() ? std::optional<std::int32_t>(notice.get<std::int32_t>()) : std::nullopt);
  // Runs even when the date comes out unchanged, so every successful update moves `updated_at`,
  // one with empty input included.
  return conn.execute("UPDATE contracts SET next_cancellation_date = ?1, updated_at = datetime('now') WHERE id = ?2",
                      next, id);
}

}  // namespace

Result<Answer> get_contracts(AppState& state, const std::string& tenant_id) {
  // Read once for the whole listing, so all rows are measured against the same day even if
  // midnight passes meanwhile.
  const auto today = dates::local_today();
  return list_tenant_records_as_text(
      state, tenant_id, kColumns,
      [&](std::string& out, std::string& opened, const db::Statement& row, core::Decryptor& key) {
        return write_contract_row(out, opened, row, key, today);
      });
}

Result<Json> create_contract(AppState& state, const Json& in, const AfterKeyFetch& after_key) {
  const std::string id = core::uuid_v4();
  // Fetched even when there are no notes, as write_record below takes it too. A missing key
  // therefore ends the command before any input is looked at.
  BRISEL_TRY(auto key, require_field_key(state));
  if (after_key) after_key();
  // `title` and `tenant_id` are required members of the input, so they are read without a
  // fallback. The title is wrapped in an optional only because the length check takes pointers to
  // optionals.
  const std::optional<std::string> title = in["title"].get<std::string>();
  const auto notes = opt_text(in, "notes");
  // Measures the plain notes, before sealing, so the limit applies to the text as entered.
  BRISEL_CHECK(record_support::check_field_lengths({{"title", &title}, {"notes", &notes}}));

  const std::string tenant_id = in["tenant_id"].get<std::string>();
  const auto type = opt_text(in, "type");
  const auto provider = opt_text(in, "provider");
  const auto start_date = opt_text(in, "start_date");
  const auto duration = i32_of(opt_int(in, "duration_months"));
  const auto notice = i32_of(opt_int(in, "cancellation_months"));
  // Any value that is not a boolean, such as null, counts as true: a contract renews itself unless
  // the input says false.
  const bool auto_renew = in["auto_renew"].is_boolean() ? in["auto_renew"].get<bool>() : true;
  const auto cost = record_support::opt_number(in, "cost");
  const auto cost_interval = opt_text(in, "cost_interval");
  // One day serves both the date and the status, so the two cannot disagree around midnight.
  const auto today = dates::local_today();
  const auto next_date = dates::compute_next_cancellation_date(start_date, duration, notice, today);
  const auto status = dates::expiry_status(next_date, today);
  BRISEL_TRY(auto sealed_notes, record_support::seal(notes, key));

  RecordWrite write{"create_contract", kLog, RecordAudit{"created", "contract", id, *title, {}}};
  BRISEL_CHECK(write_record(state, key, write, [&](db::Connection& conn) {
    // The plain `notes` column is not in the list, so new notes exist in the table only sealed.
    // `created_at` and `updated_at` are left to the table's defaults, and `sync_id` gets a uuid of
    // its own, distinct from `id`.
    return conn.execute(
        "INSERT INTO contracts (id, tenant_id, type, title, provider, start_date, duration_months, "
        "cancellation_months, next_cancellation_date, auto_renew, cost, cost_interval, notes_encrypted, sync_id) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14)",
        id, tenant_id, type, *title, provider, start_date, duration, notice, next_date,
        static_cast<std::int64_t>(auto_renew ? 1 : 0), cost, cost_interval, sealed_notes, core::uuid_v4());
  }));

  // Built from the values in hand, without reading the row back. The 17 members are 13 up to the
  // notes, 2 from put_cancellation_status and 2 times. Names and order match write_contract_row,
  // so a new member belongs in both places.
  record_support::AnswerMembers out(17);
  out.put("id", id);
  out.put("tenant_id", tenant_id);
  out.put("type", text_or_null(type));
  out.put("title", *title);
  out.put("provider", text_or_null(provider));
  out.put("start_date", text_or_null(start_date));
  out.put("duration_months", duration ? Json(*duration) : Json(nullptr));
  out.put("cancellation_months", notice ? Json(*notice) : Json(nullptr));
  out.put("next_cancellation_date", text_or_null(next_date));
  out.put("auto_renew", auto_renew);
  out.put("cost", cost ? Json(*cost) : Json(nullptr));
  out.put("cost_interval", text_or_null(cost_interval));
  out.put("notes", text_or_null(notes));
  put_cancellation_status(out, status);
  out.put("created_at", dates::rfc3339_utc_now());
  out.put("updated_at", dates::rfc3339_utc_now());
  return out.take();
}

Result<Json> update_contract(AppState& state, const std::string& id, const Json& in, const AfterKeyFetch& after_key) {
  // Maps an input member to its column and kind. `notes` goes to the sealed column. `tenant_id` is
  // absent, so an update cannot move a contract to another tenant, and `next_cancellation_date` is
  // absent because it is derived afterwards.
  static constexpr FieldColumn kFields[] = {
      {"type", "type", FieldKind::Text},
      {"title", "title", FieldKind::Text},
      {"provider", "provider", FieldKind::Text},
      {"start_date", "start_date", FieldKind::Text},
      {"duration_months", "duration_months", FieldKind::Integer},
      {"cancellation_months", "cancellation_months", FieldKind::Integer},
      {"auto_renew", "auto_renew", FieldKind::Flag},
      {"cost", "cost", FieldKind::Real},
      {"cost_interval", "cost_interval", FieldKind::Text},
      {"notes", "notes_encrypted", FieldKind::SealedNotes},
  };
  // The key is needed before the writes only to seal new notes; without them
  // the update touches no sealed value and asks for the key for its answer.
  std::optional<core::Key32> key;
  if (opt_text(in, "notes")) {
    BRISEL_TRY(key, require_field_key(state));
    if (after_key) after_key();
  }
  // The key pointer is null when the input has no new notes, as nothing then needs sealing.
  BRISEL_TRY(auto changes, prepare_field_changes("contracts", std::span<const FieldColumn>(kFields), in, key ? &*key : nullptr));
  const std::string changed = changed_fields_text(changes);

  RecordWrite write{"update_contract", kLog, RecordAudit{"updated", "contract", id, "", {}}};
  const RecordBody body = [&](db::Connection& conn) -> Status {
    // The version is recorded while the row still holds its old values, so it has to come before
    // the changes are applied. Input without changes records no version.
    if (!changes.empty()) {
      BRISEL_CHECK(record_entity_version(conn, "contract", id, changed));
      BRISEL_CHECK(apply_field_changes(conn, id, changes));
    }
    // Has to follow the field changes, since it reads start, term and notice from the row.
    return refresh_next_cancellation_date(conn, id);
  };
  BRISEL_CHECK(key ? write_record(state, *key, write, body) : write_record(state, write, body));

  // Needed even when the notes did not change, because the answer contains them opened. The write
  // has already returned by now, so an error from here on concerns only the answer.
  BRISEL_TRY(auto answer_key, require_field_key(state));
  BRISEL_TRY(auto db, lock_vault_db(state));
  BRISEL_TRY(auto st, db.conn.prepare(std::string(kColumns) + "WHERE id = ?1"));
  st.bind(1, id);
  BRISEL_TRY(bool row, st.step());
  if (!row) return fail(std::string(record_support::kNoRows));
  core::Decryptor decryptor(answer_key);
  return read_contract_row(st, decryptor, dates::local_today());
}

Result<Json> delete_contract(AppState& state, const std::string& id) {
  // The type name is the same "contract" that the audit entries and entity versions above use.
  return delete_to_trash_command(state, TrashDelete{"contract", id, std::nullopt, "title"});
}

}  // namespace brisel::commands

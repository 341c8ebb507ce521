// Time entries: the listing of one tenant, manual entries, changes field by
// field and deletion into the trash.
#include "brisel/core/codec.hpp"
#include "brisel/core/crypto.hpp"
#include "commands/time_tracking/time_tracking.hpp"
#include "commands/tickets/tickets.hpp"
#include "commands/trash/trash.hpp"
#include "dates/rfc3339.hpp"
#include "db/field_key.hpp"

namespace brisel::commands {
namespace {

using db::ColumnType;

// NULL becomes none, which keeps a missing text apart from an empty one.
std::optional<std::string> opt_text_col(const db::Statement& st, int col) {
  return st.column_type(col) == ColumnType::Null ? std::nullopt : st.column_text(col);
}

// Whole seconds from start to end toward zero, when both texts are instants.
std::optional<std::int64_t> seconds_between(std::string_view start, std::string_view end) {
  // Both sides are compared as instants, so texts with different UTC offsets still give the real
  // distance: 10:00+02:00 to 09:00Z is 3600 seconds.
  const auto a = dates::parse_rfc3339(start);
  const auto b = dates::parse_rfc3339(end);
  if (!a || !b) return std::nullopt;
  return std::chrono::duration_cast<std::chrono::seconds>(*b - *a).count();
}

// One listed row, or none when a column does not have its type.
std::optional<TimeEntryFields> read_entry_row(const db::Statement& st, const core::Key32& key) {
  // Columns are found by name, so the order in the SELECT is free, but each name used below must
  // appear there or be given with AS.
  auto col = [&](const char* name) { return st.column_index(name); };
  auto is = [&](const char* name, std::initializer_list<ColumnType> types) {
    const auto t = st.column_type(col(name));
    for (auto x : types)
      if (t == x) return true;
    return false;
  };
  constexpr auto T = ColumnType::Text;
  constexpr auto N = ColumnType::Null;
  // These type checks must come before the reads below, which dereference the column texts without
  // testing them again. A column added to the reads needs its check here too.
  for (auto name : {"id", "tenant_id", "tenant_name", "task", "started_at", "created_at"})
    if (!is(name, {T})) return std::nullopt;
  for (auto name : {"category_id", "category_name", "notes", "stopped_at", "ticket_id", "timer_id"})
    if (!is(name, {T, N})) return std::nullopt;
  if (!is("duration_seconds", {ColumnType::Integer, N})) return std::nullopt;
  // A whole-number rate may be held as an integer, so both numeric types pass and are read as a
  // double.
  if (!is("hourly_rate", {ColumnType::Float, ColumnType::Integer, N})) return std::nullopt;
  if (!is("notes_encrypted", {ColumnType::Blob, N})) return std::nullopt;

  TimeEntryFields e;
  e.id = *st.column_text(col("id"));
  e.tenant_id = *st.column_text(col("tenant_id"));
  e.tenant_name = st.column_text(col("tenant_name"));
  e.task = *st.column_text(col("task"));
  e.category_id = opt_text_col(st, col("category_id"));
  e.category_name = opt_text_col(st, col("category_name"));
  std::optional<std::vector<std::uint8_t>> sealed;
  if (st.column_type(col("notes_encrypted")) == ColumnType::Blob) sealed = st.column_blob(col("notes_encrypted"));
  // Both note columns are handed over: the commands here write notes_encrypted, but a row may
  // still carry plain text in notes.
  e.notes = db::decrypt_text_or_fallback(sealed, opt_text_col(st, col("notes")), key);
  e.started_at = *st.column_text(col("started_at"));
  e.stopped_at = opt_text_col(st, col("stopped_at"));
  if (st.column_type(col("duration_seconds")) == ColumnType::Integer) e.duration_seconds = st.column_int(col("duration_seconds"));
  if (st.column_type(col("hourly_rate")) != N) e.hourly_rate = st.column_double(col("hourly_rate"));
  e.created_at = *st.column_text(col("created_at"));
  e.ticket_id = opt_text_col(st, col("ticket_id"));
  e.timer_id = opt_text_col(st, col("timer_id"));
  return e;
}

}  // namespace

// The inner join leaves out entries whose tenant row is gone, while the left join keeps entries
// without a category and gives them a null category name.
Result<Json> get_time_entries(AppState& state, const std::string& tenant_id) {
  BRISEL_TRY(auto key, require_field_key(state));
  BRISEL_TRY(auto db, lock_vault_db(state));
  BRISEL_TRY(auto st, db.conn.prepare(
                          "SELECT te.id, te.tenant_id, t.name AS tenant_name, te.task, te.category_id, "
                          "tc.name AS category_name, te.notes, te.started_at, te.stopped_at, te.duration_seconds, "
                          "te.hourly_rate, te.created_at, te.notes_encrypted, te.ticket_id, te.timer_id "
                          "FROM time_entries te JOIN tenants t ON t.id = te.tenant_id "
                          "LEFT JOIN time_categories tc ON tc.id = te.category_id "
                          "WHERE te.tenant_id = ?1 ORDER BY te.started_at DESC"));
  st.bind(1, tenant_id);
  Json list = Json::array();
  while (true) {
    // A failing step ends the whole listing with an error, unlike a row of unexpected types, which
    // is skipped below.
    BRISEL_TRY(bool row, st.step());
    if (!row) break;
    if (auto e = read_entry_row(st, key)) list.push_back(time_entry_json(*e));
  }
  return list;
}

// Everything that can be checked from the input alone is checked before the key or the vault is
// touched. A missing time becomes an empty text and fails as an invalid one.
Result<Json> create_manual_entry(AppState& state, const Json& input, const TimerClock& clock) {
  const std::string started_at = input_text(input, "started_at").value_or("");
  const std::string stopped_at = input_text(input, "stopped_at").value_or("");
  const auto start = dates::parse_rfc3339(started_at);
  if (!start) return fail(std::string("E_VALIDATION: invalid start time"));
  const auto stop = dates::parse_rfc3339(stopped_at);
  if (!stop) return fail(std::string("E_VALIDATION: invalid end time"));
  // The cast drops fractions, so an end half a second after the start gives 0 and is refused like
  // an end before the start.
  const std::int64_t duration = std::chrono::duration_cast<std::chrono::seconds>(*stop - *start).count();
  if (duration <= 0) return fail(std::string("E_VALIDATION: end time must be after start time"));

  // The values are given by position and must follow the member order of NewTimeEntry. The two
  // empty ones at the end are the ticket and the timer, which a manual entry does not have. Both
  // times are stored as the caller wrote them, not normalised to UTC.
  const NewTimeEntry entry{core::uuid_v4(),
                           input_text(input, "tenant_id").value_or(""),
                           input_text(input, "task").value_or(""),
                           input_text(input, "category_id"),
                           input_text(input, "notes"),
                           started_at,
                           stopped_at,
                           duration,
                           input_rate(input),
                           std::nullopt,
                           std::nullopt};

  // The key is fetched and the notes are sealed before the vault lock is taken, so the lock is
  // held only for the insert.
  BRISEL_TRY(auto key, require_field_key(state));
  BRISEL_TRY(auto sealed, seal_notes(entry.notes, key));
  {
    BRISEL_TRY(auto db, lock_vault_db(state));
    // The key was read before this lock, so it is compared again under it; otherwise notes sealed
    // with one key could land in a vault that now uses another.
    BRISEL_CHECK(ensure_vault_key_unchanged(state, key));
    BRISEL_CHECK(insert_time_entry(db.conn, entry, sealed));
  }
  // The creation time in the answer comes from the clock, not from the stored row, which is not
  // read back.
  return new_time_entry_json(entry, dates::rfc3339_utc(clock()));
}

// An unset member of the change leaves its column as it is. An id that matches no row changes
// nothing, and only the branch for the times reports it.
Result<Json> update_time_entry(AppState& state, const std::string& id, const TimeEntryChange& change) {
  std::optional<core::Key32> key;
  // The field key is needed only to seal notes, so other changes do not ask for it.
  if (change.notes) {
    BRISEL_TRY(auto k, require_field_key(state));
    key = k;
  }
  BRISEL_TRY(auto db, lock_vault_db(state));
  // Checked under the lock and before the first UPDATE, so a changed key stops the command with no
  // field written.
  if (key) BRISEL_CHECK(ensure_vault_key_unchanged(state, *key));
  auto& conn = db.conn;
  // Each change is its own statement: a failure keeps the ones before it.
  if (change.task) BRISEL_CHECK(conn.execute("UPDATE time_entries SET task = ?1 WHERE id = ?2", *change.task, id));
  if (change.category_id)
    BRISEL_CHECK(conn.execute("UPDATE time_entries SET category_id = ?1 WHERE id = ?2", *change.category_id, id));
  if (change.notes) {
    BRISEL_TRY(auto sealed, seal_notes(change.notes, *key));
    // The plain column is cleared in the same statement, so old readable notes do not stay beside
    // the sealed ones.
    BRISEL_CHECK(conn.execute("UPDATE time_entries SET notes_encrypted = ?1, notes = NULL WHERE id = ?2", sealed, id));
  }
  if (change.hourly_rate)
    BRISEL_CHECK(conn.execute("UPDATE time_entries SET hourly_rate = ?1 WHERE id = ?2", *change.hourly_rate, id));
  // The duration depends on both times, so the one not given is read from the row. With 10:00 to
  // 11:00 stored and a new end of 11:30, the start stays and the duration becomes 5400.
  if (change.started_at || change.stopped_at) {
    BRISEL_TRY(auto st, conn.prepare("SELECT started_at, stopped_at FROM time_entries WHERE id = ?1"));
    st.bind(1, id);
    BRISEL_TRY(bool row, st.step());
    if (!row) return fail(std::string("Query returned no rows"));
    const std::string start = change.started_at ? *change.started_at : st.column_text(0).value_or("");
    const std::optional<std::string> end = change.stopped_at ? change.stopped_at : opt_text_col(st, 1);
    // The SELECT is finished before the UPDATE runs on the same connection and table; start and
    // end are already copies.
    st.reset();
    // Without an end, or with a text that is not an instant, the duration is stored as NULL rather
    // than keeping its old value.
    const std::optional<std::int64_t> duration = end ? seconds_between(start, *end) : std::nullopt;
    BRISEL_CHECK(conn.execute(
        "UPDATE time_entries SET started_at = ?1, stopped_at = ?2, duration_seconds = ?3 WHERE id = ?4", start, end,
        duration, id));
  }
  return Json(nullptr);
}

Result<Json> delete_time_entry(AppState& state, const std::string& id) {
  return delete_to_trash_command(state, TrashDelete{"time_entry", id, std::nullopt, "task", true});
}

}  // namespace brisel::commands

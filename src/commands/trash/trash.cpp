/*
 * Moves deleted records into the trash table as sealed JSON snapshots, and lists, purges or
 * finally deletes them there. A delete runs through move_batch to move_one, which checks holds,
 * takes and seals the snapshot, stores it and only then deletes the record. Later the payload is
 * opened again, and its text yields the tenant for the hold check, the name for the audit entry
 * and the files to remove. Removal drops the trash row before its files, and a hold check that
 * cannot be answered keeps the entry. The command functions take the database lock; the functions
 * given a connection rely on it.
 */
#include "commands/trash/trash.hpp"

#include <algorithm>
#include <cctype>
#include <deque>
#include <filesystem>
#include <limits>
#include <system_error>

#include <fmt/format.h>

#include "brisel/core/codec.hpp"
#include "brisel/core/crypto.hpp"
#include "brisel/core/encryptor.hpp"
#include "commands/audit/audit_writer.hpp"
#include "commands/audit/legal_hold.hpp"
#include "commands/stored_files/stored_files.hpp"
#include "commands/trash/batch.hpp"
#include "commands/trash/restore.hpp"
#include "commands/trash/snapshot_json.hpp"
#include "dates/clock.hpp"
#include "db/entities.hpp"
#include "dispatch/dispatcher.hpp"
#include "logging.hpp"
#include "paths.hpp"

namespace brisel::commands {
namespace {

using namespace snapshot_json;

namespace fs = std::filesystem;

constexpr std::string_view kTrashLog = "brisel_lib::commands::trash";
// Marks a sealed payload; decrypt_trash_payload hands back text without this prefix unchanged.
constexpr std::string_view kPrefix = "enc:";
constexpr std::string_view kNoFieldKey = "E_AUTH: field key not available (vault locked?)";

// --- hex and UTF-8 with the payload's error texts ---------------------------

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Characters are checked before the length, so "4g6" is reported for its 'g' at position 1 and not
// for its three digits. Once both checks pass, each pair makes one byte: "4f" gives 4 << 4 | 15 =
// 79. Empty text gives an empty vector.
Result<std::vector<std::uint8_t>> decode_payload_hex(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (hex_digit(text[i]) < 0) return fail(fmt::format("Invalid character '{}' at position {}", text[i], i));
  }
  if (text.size() % 2 != 0) return fail("Odd number of digits");
  std::vector<std::uint8_t> out(text.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i)
    out[i] = static_cast<std::uint8_t>(hex_digit(text[2 * i]) << 4 | hex_digit(text[2 * i + 1]));
  return out;
}

// The decoder's description of the first bad sequence, or none for valid UTF-8.
std::optional<std::string> utf8_error(std::span<const std::uint8_t> s) {
  std::size_t i = 0;
  const std::size_t n = s.size();
  while (i < n) {
    const std::uint8_t c = s[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t len = 0;
    // lo and hi bound only the first continuation byte; later ones may span 0x80 to 0xBF. The
    // narrower bounds below shut out overlong forms (after 0xE0 and 0xF0), surrogates (after 0xED)
    // and code points above U+10FFFF (after 0xF4).
    std::uint8_t lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      return fmt::format("invalid utf-8 sequence of 1 bytes from index {}", i);
    }
    for (std::size_t k = 1; k < len; ++k) {
      if (i + k >= n) return fmt::format("incomplete utf-8 byte sequence from index {}", i);
      const std::uint8_t cc = s[i + k];
      const std::uint8_t min = k == 1 ? lo : 0x80;
      const std::uint8_t max = k == 1 ? hi : 0xBF;
      // k is the number of bytes that were good so far: for E2 82 41 the third byte fails at k =
      // 2, which is reported as a sequence of 2 bytes from index 0.
      if (cc < min || cc > max) return fmt::format("invalid utf-8 sequence of {} bytes from index {}", k, i);
    }
    i += len;
  }
  return std::nullopt;
}

// --- files named by snapshots ------------------------------------------------

bool named_by_live_row(db::Connection& conn, const std::string& rel) {
  // One path can be named by an attachment and by a document, so both tables are counted before
  // the file may go. A record that came back or shares the path keeps its file.
  auto n = conn.query_int(
      "SELECT (SELECT COUNT(*) FROM attachments WHERE file_path = ?1) + (SELECT COUNT(*) FROM documents WHERE "
      "file_path = ?1)",
      rel);
  // When the check cannot run, keep the file.
  return !n || n->value_or(0) > 0;
}

void remove_data_file(db::Connection& conn, const std::string& rel) {
  if (rel.empty()) return;
  const fs::path data_dir = paths::resolve_data_dir();
  fs::path full;
  // The path comes from a snapshot, so it must resolve inside the data directory before anything
  // on disk is touched; the check also fills in full.
  if (!path_is_confined(rel, data_dir, full)) {
    logging::warn(kTrashLog, "Datei ausserhalb des Anhang-Ordners nicht geloescht: {}", rel);
    return;
  }
  std::error_code ec;
  // symlink_status looks at a link itself and not at its target, matching fs::remove, which
  // deletes the link. A file that is already gone ends the call without a warning.
  const auto status = fs::symlink_status(full, ec);
  if (ec || !fs::exists(status)) return;
  if (named_by_live_row(conn, rel)) return;
  // fs::remove answers false without an error code when there was nothing to remove, hence the
  // separate "not removed" text.
  if (!fs::remove(full, ec) || ec) {
    logging::warn(kTrashLog, "Datei loeschen fehlgeschlagen: {}", ec ? ec.message() : std::string("not removed"));
    return;
  }
  logging::info(kTrashLog, "Datei geloescht: {}", paths::path_text(full));
}

// Expects the opened payload text. Only tickets (through their attachments) and documents (through
// their own file_path) name files here. Text that is still sealed does not parse as a JSON object,
// so its files stay where they are.
void remove_trashed_files(db::Connection& conn, std::string_view stored_type, std::string_view payload) {
  const std::string type = canonical_entity_type(stored_type);
  if (type != "ticket" && type != "document") return;
  const Json snap = parse_or_discarded(payload);
  if (!snap.is_object()) return;
  if (type == "document") {
    if (auto p = string_member(snap, "file_path")) remove_data_file(conn, *p);
    return;
  }
  const Json* atts = member(snap, "attachments");
  if (!atts || !atts->is_array()) return;
  for (const auto& a : *atts)
    if (auto p = string_member(a, "file_path")) remove_data_file(conn, *p);
}

struct TrashRow {
  std::string id;
  std::string entity_type;
  std::string entity_id;
  std::string entity_data;
};

// Rows of "SELECT id, entity_type, entity_id, entity_data …"; a failed step ends the list.
Result<std::vector<TrashRow>> read_trash_rows(db::Connection& conn, std::string_view sql) {
  // The rows are collected in full before the caller deletes any, so no DELETE runs while this
  // SELECT is still stepping through the table. A row with a null in one of the four columns is
  // left out.
  BRISEL_TRY(auto st, conn.prepare(sql));
  std::vector<TrashRow> rows;
  for (;;) {
    auto row = st.step();
    if (!row || !*row) break;
    auto id = st.column_text(0), type = st.column_text(1), eid = st.column_text(2), data = st.column_text(3);
    if (!id || !type || !eid || !data) continue;
    rows.push_back({std::move(*id), std::move(*type), std::move(*eid), std::move(*data)});
  }
  return rows;
}

// Deletes the unheld rows one by one, each row before its files; a failed
// DELETE ends the run with the database's text.
Result<std::int64_t> delete_unheld(db::Connection& conn, const core::Key32& key, const std::vector<TrashRow>& rows) {
  std::int64_t removed = 0;
  for (const auto& r : rows) {
    // Opened once, while the row still exists: the hold check and the file removal both need this
    // text.
    const std::string text = trash_payload_text(r.entity_data, key);
    if (trash_entry_is_held(conn, r.entity_type, r.entity_id, text)) continue;
    BRISEL_CHECK(conn.execute("DELETE FROM trash WHERE id = ?1", r.id));
    remove_trashed_files(conn, r.entity_type, text);
    ++removed;
  }
  return removed;
}

}  // namespace

// --- payload -------------------------------------------------------------------

Result<std::string> encrypt_trash_payload(std::string_view snapshot, core::Encryptor& sealer) {
  // The result is the prefix followed by two hex digits per sealed byte, so 100 sealed bytes
  // become 4 + 200 = 204 characters. That is also the size reserved.
  auto sealed = sealer.encrypt(core::bytes_of(snapshot));
  if (!sealed) return fail("E_CRYPTO: trash encryption failed: " + sealed.error().text());
  std::string payload;
  payload.reserve(kPrefix.size() + 2 * sealed->size());
  payload += kPrefix;
  core::hex_append(payload, *sealed);
  return payload;
}

// Sets up a sealer for a single payload; a batch passes its own to the other overload.
Result<std::string> encrypt_trash_payload(std::string_view snapshot, const core::Key32& field_key) {
  core::Encryptor sealer(field_key);
  return encrypt_trash_payload(snapshot, sealer);
}

// Each stage fails with its own text: "enc:4f6" stops at the hex stage with "Odd number of
// digits". The plain bytes are checked as UTF-8 before they leave as a string, so what was sealed
// comes back as valid text or as an error.
Result<std::string> decrypt_trash_payload(std::string_view payload, const core::Key32& field_key) {
  if (payload.size() < kPrefix.size() || payload.substr(0, kPrefix.size()) != kPrefix) return std::string(payload);
  auto raw = decode_payload_hex(payload.substr(kPrefix.size()));
  if (!raw) return fail("E_CRYPTO: trash hex decoding failed: " + raw.error());
  auto plain = core::decrypt_bytes(*raw, field_key);
  if (!plain) return fail(std::string("E_CRYPTO: trash decryption failed (wrong key?)"));
  if (auto bad = utf8_error(plain->span())) return fail("E_CRYPTO: trash UTF-8 decoding failed: " + *bad);
  return std::string(plain->vec().begin(), plain->vec().end());
}

// Never fails: a payload that cannot be opened is returned as stored. Callers that parse it then
// get a discarded value, which yields no tenant, name or file.
std::string trash_payload_text(std::string_view payload, const core::Key32& field_key) {
  auto text = decrypt_trash_payload(payload, field_key);
  return text ? std::move(*text) : std::string(payload);
}

// Builds the argument list for SQL's json_object. Nothing is put between the three parts, so the
// second and third must bring their own leading comma. A table outside the catalogue, or one
// without a shared snapshot, is reduced to its id.
std::string snapshot_columns(std::string_view table) {
  const db::Entity* e = db::entity_by_table(table);
  if (!e || !e->shared_snapshot) return "'id', id";
  return db::json_object_args(e->columns) + db::audit_member_arg(*e) + db::embedded_json_members(*e);
}

// A table name cannot be a bound parameter and is written into the statement, so the catalogue
// check has to come first. Only the id is bound. An id without a row is an error, not an empty
// snapshot.
Result<std::string> fetch_entity_snapshot(db::Connection& conn, std::string_view table, std::string_view id) {
  const db::Entity* e = db::entity_by_table(table);
  if (!e || !e->fetchable)
    return fail(fmt::format("E_VALIDATION: table '{}' not allowed for trash serialization", table));
  BRISEL_TRY(auto st,
             conn.prepare(fmt::format("SELECT json_object({}) FROM {} WHERE id = ?1", snapshot_columns(table), table)));
  st.bind(1, id);
  BRISEL_TRY(bool row, st.step());
  if (!row) return fail(std::string("Query returned no rows"));
  return db_text(st, 0);
}

// Returns a copy of the key, so the lock on it is held only for the length of this call. An empty
// slot gives the E_AUTH text.
Result<core::Key32> trash_field_key(AppState& state) {
  BRISEL_TRY(auto guard, state.field_key.lock());
  if (!guard->has_value()) return fail(std::string(kNoFieldKey));
  return **guard;
}

// A catalogue row with an old_plural is matched by that alone, otherwise by its table name. Text
// that matches neither, including a word that is already canonical, passes through unchanged, so
// applying this twice is harmless.
std::string canonical_entity_type(std::string_view stored) {
  for (const auto& e : db::entities()) {
    if (e.word.empty()) continue;
    if ((e.old_plural.empty() ? e.table : e.old_plural) == stored) return std::string(e.word);
  }
  return std::string(stored);
}

// Accepts old and canonical type words alike. The view points at the catalogue's own text and not
// at the argument; an unknown type gives nullopt, which move_one refuses.
std::optional<std::string_view> trash_table_for(std::string_view entity_type) {
  const db::Entity* e = db::entity_by_word(canonical_entity_type(entity_type));
  if (!e) return std::nullopt;
  return e->table;
}

// The snapshot's own tenant_id comes first, and the one inside an embedded "ticket" object is used
// only when that is absent or no string. An empty id counts as no tenant.
std::optional<std::string> snapshot_tenant_id(const Json& snapshot) {
  std::optional<std::string> found = string_member(snapshot, "tenant_id");
  if (!found && snapshot.is_object()) {
    const Json* ticket = member(snapshot, "ticket");
    if (ticket) found = string_member(*ticket, "tenant_id");
  }
  if (found && found->empty()) return std::nullopt;
  return found;
}

// The order of the list decides, not the order in the snapshot: with both a title and a name, the
// name is returned. Without a string under any of the four members the result is empty.
std::string snapshot_display_name(const Json& snapshot) {
  for (std::string_view m : {"name", "title", "risk_name", "software_name"})
    if (auto s = string_member(snapshot, m)) return *s;
  return "";
}

// A failed check counts as a hold, since keeping an entry can be undone later and deleting it
// cannot.
bool hold_blocks(db::Connection& conn, std::string_view entity_type, std::string_view entity_id,
                 std::optional<std::string_view> tenant_id) {
  auto held = is_under_legal_hold(conn, entity_type, entity_id, tenant_id);
  if (!held) {
    logging::warn(kTrashLog, "Legal-Hold-Pruefung fehlgeschlagen, Eintrag bleibt: {}", held.error());
    return true;
  }
  return *held;
}

// Needs the opened text, not the stored payload. The record is checked first, with its tenant if
// the snapshot names one, and then the rows embedded in it; either hold is enough to keep the
// entry. A type without a catalogue row gets the first check only.
bool trash_entry_is_held(db::Connection& conn, std::string_view stored_type, std::string_view entity_id,
                         std::string_view payload_text) {
  const Json snap = parse_or_discarded(payload_text);
  const auto tenant = snap.is_discarded() ? std::nullopt : snapshot_tenant_id(snap);
  const std::string type = canonical_entity_type(stored_type);
  if (hold_blocks(conn, type, entity_id, tenant ? std::optional<std::string_view>(*tenant) : std::nullopt)) return true;
  // A held row embedded in the entry (an assessment, a disclosure) keeps it.
  const db::Entity* record = db::entity_by_word(type);
  if (!record) return false;
  auto held = snapshot_part_is_held(conn, *record, snap);
  if (!held) {
    logging::warn(kTrashLog, "Legal-Hold-Pruefung fehlgeschlagen, Eintrag bleibt: {}", held.error());
    return true;
  }
  return *held;
}

// --- delete to trash -----------------------------------------------------------------

namespace {

// The statements of one batch, each prepared on first use and reset for the
// next: a batch of a thousand rows prepares each text once.
class StatementCache {
 public:
  explicit StatementCache(db::Connection& conn) : conn_(conn) {}
  // Matches on the full statement text, so values must be bound and not formatted in, or each row
  // would add a new statement.
  Result<db::Statement*> get(std::string_view sql) {
    for (auto& [text, st] : statements_) {
      if (text != sql) continue;
      st.reset();
      return &st;
    }
    BRISEL_TRY(auto st, conn_.prepare(sql));
    statements_.emplace_back(std::string(sql), std::move(st));
    return &statements_.back().second;
  }

 private:
  db::Connection& conn_;
  // A deque, because get hands out pointers to its elements: emplace_back on a deque leaves them
  // valid, while a growing vector would move them.
  std::deque<std::pair<std::string, db::Statement>> statements_;
};

// Binds ?1.. and runs a cached statement, leaving it reset.
template <class... Args>
Status run_cached(StatementCache& cache, std::string_view sql, const Args&... args) {
  BRISEL_TRY(auto* st, cache.get(sql));
  st->bind_all(args...);
  // The outcome is kept aside so that the statement is reset after a failed run too.
  auto done = st->run();
  st->reset();
  return done;
}

// del points into the caller's span, so the span must outlive the audit entries written from it.
struct AuditedDelete {
  const TrashDelete* del;
  std::string name;
};

// One record's part of a batch: hold check, snapshot, payload, then the trash
// row, the child deletes and the DELETE. The display name is worked out only
// for a record that is audited.
Result<std::optional<AuditedDelete>> move_one(StatementCache& cache, db::Connection& conn, core::Encryptor& sealer,
                                              const TrashDelete& del, std::optional<std::string_view> table) {
  if (!table) return fail(fmt::format("E_VALIDATION: unknown trash entity type '{}'", del.entity_type));
  // A hold check that cannot be answered refuses with its own text, so the
  // user learns the delete failed on the database, not on a hold.
  if (del.check_hold)
    BRISEL_CHECK(ensure_not_under_legal_hold(conn, canonical_entity_type(del.entity_type), del.entity_id));

  std::string fetched;
  std::string_view snapshot = fetched;
  if (del.snapshot) {
    snapshot = *del.snapshot;
  } else {
    BRISEL_TRY(auto* st, cache.get(fmt::format("SELECT json_object({}) FROM {} WHERE id = ?1", snapshot_columns(*table),
                                               *table)));
    st->bind(1, del.entity_id);
    // The text is copied out before the reset ends the read, and the reset comes before the error
    // returns, so the SELECT is not left open on the row that is about to be deleted.
    auto row = st->step();
    if (row && *row) fetched = db_text(*st, 0);
    st->reset();
    if (!row) return fail(row.error());
    if (!*row) return fail(std::string("Query returned no rows"));
    // fetched received its text after the view was first set, so the view has to be taken again.
    snapshot = fetched;
  }
  BRISEL_TRY(auto payload, encrypt_trash_payload(snapshot, sealer));
  std::optional<AuditedDelete> audited;
  if (del.audit) {
    const Json parsed = parse_or_discarded(snapshot);
    audited = AuditedDelete{&del, del.name_member.empty() ? snapshot_display_name(parsed)
                                                          : string_member(parsed, del.name_member).value_or("")};
  }

  // The entry is stored before any DELETE runs, so a failure up to here leaves the record in
  // place. The type is stored as the caller gave it, which is why readers pass it through
  // canonical_entity_type. The entry expires after 30 days.
  BRISEL_CHECK(run_cached(cache,
                          "INSERT INTO trash (id, entity_type, entity_id, entity_data, expires_at) "
                          "VALUES (?1, ?2, ?3, ?4, datetime('now', '+30 days'))",
                          core::uuid_v4(), del.entity_type, del.entity_id, payload));
  // Without delete_row the record is only copied into the trash; neither the child statements nor
  // the DELETE run.
  if (!del.delete_row) return audited;
  // Each child statement gets the record's id as ?1, and all of them run before the record's own
  // row goes.
  for (const auto& child : del.child_deletes) BRISEL_CHECK(run_cached(cache, child, del.entity_id));
  BRISEL_CHECK(run_cached(cache, fmt::format("DELETE FROM {} WHERE id = ?1", *table), del.entity_id));
  return audited;
}

// The moves of a batch in their order, each statement prepared once and the
// key set up once for all the payloads; the records that are audited, in the
// same order.
Result<std::vector<AuditedDelete>> move_batch(db::Connection& conn, const core::Key32& field_key,
                                              std::span<const TrashDelete> dels) {
  std::vector<AuditedDelete> audited;
  StatementCache cache(conn);
  core::Encryptor sealer(field_key);
  // A batch is mostly runs of one type (an item's connections): its table is
  // looked up once per run.
  std::string_view type_of_table;
  std::optional<std::string_view> table;
  for (const auto& del : dels) {
    // The types A, A, B cost two look-ups. The first element is tested by address, because the
    // remembered type starts out empty and says nothing about table yet.
    if (&del == dels.data() || del.entity_type != type_of_table) {
      type_of_table = del.entity_type;
      table = trash_table_for(del.entity_type);
    }
    BRISEL_TRY(auto entry, move_one(cache, conn, sealer, del, table));
    if (entry) audited.push_back(std::move(*entry));
  }
  return audited;
}

// Runs after the whole batch has gone through, so a batch that fails half way records no
// deletions.
void write_deleted_entries(db::Connection& conn, const std::vector<AuditedDelete>& audited) {
  for (const auto& a : audited)
    write_audit_entry_conn(conn, "deleted", a.del->entity_type, a.del->entity_id, a.name, std::nullopt);
}

}  // namespace

// The inner block ends the savepoint before the audit entries are written. Any failing move
// returns before the commit is reached, and with it skips the audit.
Status move_all_to_trash(db::Connection& conn, const core::Key32& field_key, std::span<const TrashDelete> dels) {
  std::vector<AuditedDelete> audited;
  {
    BRISEL_TRY(auto sp, db::Savepoint::begin(conn, "trash_delete"));
    BRISEL_TRY(audited, move_batch(conn, field_key, dels));
    BRISEL_CHECK(sp.commit());
  }
  write_deleted_entries(conn, audited);
  return {};
}

// Opens no savepoint of its own: when one move fails, those before it are already carried out, and
// the caller has to roll them back.
Status move_all_to_trash_in_savepoint(db::Connection& conn, const core::Key32& field_key,
                                      std::span<const TrashDelete> dels) {
  BRISEL_TRY(auto audited, move_batch(conn, field_key, dels));
  write_deleted_entries(conn, audited);
  return {};
}

// A batch of one; the span only borrows del for the length of the call.
Status move_to_trash(db::Connection& conn, const core::Key32& field_key, const TrashDelete& del) {
  return move_all_to_trash(conn, field_key, std::span<const TrashDelete>(&del, 1));
}

// The key is fetched before the database lock is taken, so it is compared again under the lock
// before anything is sealed with it.
Result<Json> delete_to_trash_command(AppState& state, const TrashDelete& del) {
  BRISEL_TRY(auto key, require_field_key(state));
  BRISEL_TRY(auto db, lock_vault_db(state));
  BRISEL_CHECK(ensure_vault_key_unchanged(state, key));
  BRISEL_CHECK(move_to_trash(db.conn, key, del));
  return Json(nullptr);
}

// --- listing, purge, permanent deletion ------------------------------------------

std::int64_t days_remaining(std::string_view expires_at, std::chrono::sys_days today) {
  // The answer for text that is no date, equal to the 30 days a new entry is given.
  constexpr std::int64_t kUnparsed = 30;
  // Only the date part counts: an expiry on the 10th seen on the 1st of the same month gives 9 at
  // any hour. A day already past gives a negative number.
  const auto cut = expires_at.find_first_of(" T");
  const std::string_view date = expires_at.substr(0, cut);
  // %Y-%m-%d: a year, a month and a day of one or two digits, nothing else.
  int parts[3] = {0, 0, 0};
  std::size_t field = 0, digits = 0;
  bool negative = false;
  for (std::size_t i = 0; i < date.size(); ++i) {
    const char c = date[i];
    // A sign is accepted only as the first character; after that '-' separates the fields.
    if (i == 0 && (c == '-' || c == '+')) {
      negative = c == '-';
      continue;
    }
    if (c == '-') {
      if (digits == 0 || field == 2) return kUnparsed;
      ++field;
      digits = 0;
      continue;
    }
    if (c < '0' || c > '9') return kUnparsed;
    // The limit of six digits for the year and two for the month and day also keeps parts from
    // overflowing an int.
    if (++digits > (field == 0 ? 6u : 2u)) return kUnparsed;
    parts[field] = parts[field] * 10 + (c - '0');
  }
  // Catches text that ends early, with fewer than three fields or with nothing after the last '-'.
  if (field != 2 || digits == 0) return kUnparsed;
  const std::chrono::year_month_day ymd{std::chrono::year(negative ? -parts[0] : parts[0]),
                                        std::chrono::month(static_cast<unsigned>(parts[1])),
                                        std::chrono::day(static_cast<unsigned>(parts[2]))};
  // Turns away digits that fit the pattern but not the calendar, such as the 30th of February.
  if (!ymd.ok()) return kUnparsed;
  return (std::chrono::sys_days(ymd) - today).count();
}

// Both expires_at and the comparison come from SQLite's datetime, in UTC and in one format, so
// comparing the texts compares the times. Held entries stay past their expiry and are looked at
// again on the next purge.
Result<std::int64_t> purge_expired_trash(db::Connection& conn, const core::Key32& field_key) {
  BRISEL_TRY(auto rows, read_trash_rows(conn, "SELECT id, entity_type, entity_id, entity_data FROM trash WHERE "
                                              "expires_at < datetime('now')"));
  return delete_unheld(conn, field_key, rows);
}

Result<Json> get_trash(AppState& state, std::optional<std::chrono::sys_days> today) {
  BRISEL_TRY(auto db, lock_vault_db(state));
  BRISEL_TRY(auto key, trash_field_key(state));
  // Purging first keeps expired entries out of the list unless a hold protects them; a purge that
  // fails ends the command.
  BRISEL_TRY(auto purged, purge_expired_trash(db.conn, key));
  (void)purged;
  const auto day = today.value_or(dates::local_today().days());
  BRISEL_TRY(auto st, db.conn.prepare("SELECT id, entity_type, entity_id, entity_data, deleted_at, expires_at FROM "
                                      "trash ORDER BY deleted_at DESC"));
  Json out = Json::array();
  for (;;) {
    auto row = st.step();
    if (!row || !*row) break;
    std::optional<std::string> cols[6];
    bool ok = true;
    // The assignment stands left of &&, so each of the six columns is read even after a null one.
    // A row with a null is then skipped.
    for (int i = 0; i < 6; ++i) ok = (cols[i] = st.column_text(i)).has_value() && ok;
    if (!ok) continue;
    // Worked out before cols[5] is moved into the answer below.
    const std::int64_t days = days_remaining(*cols[5], day);
    Json e = Json::object();
    e["id"] = std::move(*cols[0]);
    e["entity_type"] = std::move(*cols[1]);
    e["entity_id"] = std::move(*cols[2]);
    e["entity_data"] = trash_payload_text(*cols[3], key);
    e["deleted_at"] = std::move(*cols[4]);
    e["expires_at"] = std::move(*cols[5]);
    e["days_remaining"] = days;
    out.push_back(std::move(e));
  }
  return out;
}

Result<Json> permanently_delete(AppState& state, const std::string& trash_id) {
  BRISEL_TRY(auto db, lock_vault_db(state));
  BRISEL_TRY(auto key, trash_field_key(state));
  db::Connection& conn = db.conn;
  std::optional<TrashRow> entry;
  if (auto st = conn.prepare("SELECT entity_type, entity_id, entity_data FROM trash WHERE id = ?1")) {
    st->bind(1, trash_id);
    auto row = st->step();
    if (row && *row) {
      auto type = st->column_text(0), eid = st->column_text(1), data = st->column_text(2);
      if (type && eid && data) entry = TrashRow{trash_id, std::move(*type), std::move(*eid), std::move(*data)};
    }
  }
  std::string text;
  // The text is opened while the row still exists, since the file removal at the end needs it. The
  // hold check comes before the audit entry, so a refused deletion is not recorded as done. That
  // entry carries the trash id, not the record's id.
  if (entry) {
    text = trash_payload_text(entry->entity_data, key);
    if (trash_entry_is_held(conn, entry->entity_type, entry->entity_id, text))
      return fail(std::string("Entity is under legal hold and cannot be deleted"));
    write_audit_entry_conn(conn, "permanently_deleted", entry->entity_type, trash_id,
                      snapshot_display_name(parse_or_discarded(text)), std::nullopt);
  }
  // A failure here is only logged; the DELETE below decides the outcome.
  if (auto r = conn.execute("UPDATE trash SET wipe_method = 'db_delete', wipe_verified = 1, wiped_at = datetime('now') "
                            "WHERE id = ?1",
                            trash_id);
      !r)
    logging::warn(kTrashLog, "Secure-wipe tracking: {}", r.error());
  BRISEL_CHECK(conn.execute("DELETE FROM trash WHERE id = ?1", trash_id));
  // Runs after the DELETE has succeeded, so a row that could not be deleted keeps its files.
  if (entry) remove_trashed_files(conn, entry->entity_type, text);
  return Json(nullptr);
}

Result<Json> empty_trash(AppState& state) {
  BRISEL_TRY(auto db, lock_vault_db(state));
  BRISEL_TRY(auto key, trash_field_key(state));
  BRISEL_TRY(auto rows, read_trash_rows(db.conn, "SELECT id, entity_type, entity_id, entity_data FROM trash"));
  // Held entries stay and are not counted: of five entries with one held, the answer is 4 and the
  // audit note reads "4 Einträge". A failed DELETE returns before the audit entry is written.
  BRISEL_TRY(auto removed, delete_unheld(db.conn, key, rows));
  write_audit_entry_conn(db.conn, "trash_emptied", "trash", "", "", fmt::format("{} Eintr\u00e4ge", removed));
  return Json(removed);
}

// The commands that take a trashId read it first, so a call without a usable one ends before any
// lock is taken. get_trash is called without a day and so counts from the local one.
void register_trash_commands(dispatch::Registry& r) {
  r.sync("get_trash", [](dispatch::Context& ctx, const dispatch::ArgReader&) -> Result<Json> {
    return get_trash(ctx.app);
  });
  r.sync("permanently_delete", [](dispatch::Context& ctx, const dispatch::ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto id, a.text("trashId"));
    return permanently_delete(ctx.app, id);
  });
  r.sync("empty_trash", [](dispatch::Context& ctx, const dispatch::ArgReader&) -> Result<Json> {
    return empty_trash(ctx.app);
  });
  r.sync("restore_from_trash", [](dispatch::Context& ctx, const dispatch::ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto id, a.text("trashId"));
    return restore_from_trash(ctx.app, id);
  });
}

}  // namespace brisel::commands

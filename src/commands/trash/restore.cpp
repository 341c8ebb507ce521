/*
 * Puts trashed records back into their tables from the encrypted JSON snapshot kept in the trash.
 * restore_from_trash decrypts and checks the snapshot before it opens a transaction;
 * restore_from_trash_core then applies the legal hold and tenant rules and passes a tenant to
 * restore_tenant, other types to restore_trashed_entity. Rows are written by insert_row and
 * bind_col after the column rules of the entity catalogue. Trouble with single children or links
 * is collected as warnings, while an error ends the restore before the commit.
 */
#include "commands/trash/restore.hpp"

#include <algorithm>
#include <cctype>
#include <limits>

#include <fmt/format.h>

#include "brisel/core/codec.hpp"
#include "brisel/core/crypto.hpp"
#include "commands/audit/audit_writer.hpp"
#include "commands/audit/legal_hold.hpp"
#include "commands/records/support.hpp"
#include "commands/trash/snapshot_json.hpp"
#include "commands/trash/trash.hpp"
#include "db/entities.hpp"
#include "logging.hpp"
#include "paths.hpp"

namespace brisel::commands {
namespace {

using namespace snapshot_json;

constexpr std::string_view kLog = "brisel_lib::commands::trash";

// --- restore of one entity by type ------------------------------------------

using db::Column;
using db::RestoreAs;

// Takes whole numbers that fit a signed 64-bit integer; fractions, other types and a missing
// member give none. The unsigned case is tested first, because a value such as
// 18446744073709551615 would turn into -1 if it were simply converted.
std::optional<std::int64_t> json_int64(const Json* v) {
  if (!v) return std::nullopt;
  if (v->is_number_unsigned()) {
    const auto u = v->get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (v->is_number_integer()) return v->get<std::int64_t>();
  return std::nullopt;
}

// Keeps the low 32 bits and reads them as signed: 4294967297 becomes 1 and 2147483648 becomes
// -2147483648.
std::int64_t low32(std::int64_t v) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(v & 0xFFFFFFFF)); }

// Missing, empty and non-string members give none. For members whose names end in _encrypted,
// check_trash_snapshot_keys has already refused text that is not hex.
std::optional<std::vector<std::uint8_t>> hex_member_to_blob(const Json* v) {
  if (!v || !v->is_string()) return std::nullopt;
  const auto& s = v->get_ref<const std::string&>();
  if (s.empty()) return std::nullopt;
  return core::hex_decode(s);
}

// The table name goes into the SQL text, so it must come from the catalogue or a literal, not from
// a snapshot; the id is bound. A failed query counts as no row.
bool row_exists(db::Connection& conn, std::string_view table, const std::string& id) {
  auto n = conn.query_int(fmt::format("SELECT COUNT(*) AS count FROM {} WHERE id = ?1", table), id);
  return n && n->value_or(0) > 0;
}

// Binds one column by the rule the catalogue gives it. A member of the wrong type is handled like
// a missing one: it becomes the rule's default or NULL and does not fail the restore.
void bind_col(db::Connection& conn, db::Statement& st, int idx, const Column& c, const Json& row,
              const std::optional<std::string>& parent_id) {
  const Json* v = member(row, c.name);
  switch (c.restore) {
    case RestoreAs::Text:
    case RestoreAs::TextOr:
      if (v && v->is_string()) {
        st.bind(idx, v->get_ref<const std::string&>());
      } else if (c.restore == RestoreAs::TextOr) {
        st.bind(idx, c.text);
      } else {
        st.bind(idx, nullptr);
      }
      return;
    case RestoreAs::IntOr:
    case RestoreAs::IntOpt:
      if (auto i = json_int64(v)) {
        st.bind(idx, low32(*i));
      } else if (c.restore == RestoreAs::IntOr) {
        st.bind(idx, c.number);
      } else {
        st.bind(idx, nullptr);
      }
      return;
    // Unlike the two integer rules above, this one keeps the full 64 bits.
    case RestoreAs::BigOpt: st.bind(idx, json_int64(v)); return;
    case RestoreAs::RealOpt:
    case RestoreAs::RealZero:
      if (v && v->is_number()) {
        st.bind(idx, v->get<double>());
      } else if (c.restore == RestoreAs::RealZero) {
        st.bind(idx, 0.0);
      } else {
        st.bind(idx, nullptr);
      }
      return;
    case RestoreAs::Hex: st.bind(idx, hex_member_to_blob(v)); return;
    // A reference the record can live without: when the row it names is gone, NULL is bound and
    // the record comes back unattached, so no dangling id is written.
    case RestoreAs::Guarded: {
      const bool nonempty_needed = c.text == "infrastructure";
      if (v && v->is_string() && !(nonempty_needed && v->get_ref<const std::string&>().empty()) &&
          row_exists(conn, c.text, v->get<std::string>())) {
        st.bind(idx, v->get_ref<const std::string&>());
      } else {
        st.bind(idx, nullptr);
      }
      return;
    }
    // The value comes from the caller and not from the snapshot, which ties an embedded row to the
    // record that was just inserted.
    case RestoreAs::Parent: st.bind(idx, parent_id); return;
    case RestoreAs::Link:
      // The id is written without a lookup here; restore_trashed_entity runs missing_end on an
      // embedded row before it inserts it.
      st.bind(idx, v && v->is_string() ? v->get<std::string>() : std::optional<std::string>());
      return;
  }
}

// A link column together with the id it asked for, which is empty when the row holds no string
// there.
struct LinkEnd {
  const Column* column;
  std::string id;
};

// The first link of an embedded row whose far end is not there, or none when
// every end is the record itself or a row that exists.
std::optional<LinkEnd> missing_end(db::Connection& conn, const std::vector<Column>& cols, const Json& row,
                                   const std::optional<std::string>& parent_id) {
  for (const auto& c : cols) {
    if (c.restore != RestoreAs::Link) continue;
    const auto end = string_member(row, c.name);
    // The parent's own id is accepted without a query, because the parent has been inserted by the
    // time its embedded rows are looked at.
    if (end && (end == parent_id || row_exists(conn, c.text, *end))) continue;
    return LinkEnd{&c, end.value_or("")};
  }
  return std::nullopt;
}

// A link whose far end lies in the trash goes into that end's entry (the
// newest, if it was deleted more than once), among the rows embedded there,
// so that it comes back with whichever end is restored last. False when the
// end is in no entry: it is gone for good.
Result<bool> keep_with_trashed_end(db::Connection& conn, const db::Entity& child, const LinkEnd& end, const Json& row,
                                   const core::Key32& key) {
  // An end without a catalogue entry or without a type word cannot be looked up in the trash, so
  // it is reported as gone.
  const db::Entity* far = db::entity_by_table(end.column->text);
  if (!far || far->word.empty()) return false;
  // Entries may be stored under the plural type name, so the query asks for both spellings.
  const std::string_view plural = far->old_plural.empty() ? far->table : far->old_plural;
  BRISEL_TRY(auto st, conn.prepare("SELECT id, entity_data FROM trash WHERE entity_type IN (?1, ?2) AND entity_id = ?3 "
                                   "ORDER BY deleted_at DESC, rowid DESC LIMIT 1"));
  st.bind_all(far->word, plural, end.id);
  BRISEL_TRY(bool found, st.step());
  if (!found) return false;
  const std::string trash_id = db_text(st, 0);
  BRISEL_TRY(auto text, decrypt_trash_payload(db_text(st, 1), key));
  // The statement is finished with before the UPDATE below changes the same table; the values
  // needed from it have been copied out.
  st.reset();
  Json snap = parse_or_discarded(text);
  if (!snap.is_object()) return false;
  Json& rows = snap[std::string(child.member)];
  // An entry that has no such array yet is given one.
  if (!rows.is_array()) rows = Json::array();
  const auto id = string_member(row, "id");
  // Keeps the same link from being added twice, for example when the far end's own snapshot
  // already lists it. A row without an id cannot be compared and is added.
  const bool listed =
      std::any_of(rows.begin(), rows.end(), [&](const Json& r) { return id && string_member(r, "id") == id; });
  if (!listed) rows.push_back(row);
  BRISEL_TRY(auto payload, encrypt_trash_payload(snap.dump(), key));
  // The changed snapshot is encrypted again with the same key and replaces the old payload, so the
  // entry can be restored like before.
  BRISEL_CHECK(conn.execute("UPDATE trash SET entity_data = ?1 WHERE id = ?2", payload, trash_id));
  return true;
}

// The audit entry whose details the snapshot carries, written back when the
// vault no longer has one (the tenant delete removed it); an entry still
// there (the record was deleted alone) is left as it is.
Status restore_audit_member(db::Connection& conn, const db::Entity& entity, const Json& row) {
  // Entities without stored details, and rows without an id to look for, have nothing to write
  // back.
  const auto details = string_member(row, entity.audit_member);
  const auto id = string_member(row, entity.key);
  if (!details || !id) return {};
  // Hash-chained security events are left out of the count, so one of those does not pass for the
  // plain entry.
  BRISEL_TRY(auto n, conn.query_int("SELECT COUNT(*) FROM audit_log WHERE entity_type = ?1 AND entity_id = ?2 AND "
                                    "action = ?3 AND event_hash IS NULL",
                                    entity.word, *id, entity.audit_action));
  if (n.value_or(0) == 0) write_audit_entry_conn(conn, entity.audit_action, entity.word, *id, "", *details);
  return {};
}

// Builds the statement from the column list and binds in the same order, so name, placeholder and
// value stay in step. For columns id and name it reads INSERT INTO t (id, name) VALUES (?1, ?2).
// With `or_ignore` a row that breaks a uniqueness rule is skipped without an error.
Status insert_row(db::Connection& conn, std::string_view table, bool or_ignore, const std::vector<Column>& cols,
                  const Json& row, const std::optional<std::string>& parent_id) {
  std::string names, params;
  for (std::size_t i = 0; i < cols.size(); ++i) {
    names += (i ? ", " : "") + std::string(cols[i].name);
    params += fmt::format("{}?{}", i ? ", " : "", i + 1);
  }
  BRISEL_TRY(auto st, conn.prepare(fmt::format("INSERT {}INTO {} ({}) VALUES ({})", or_ignore ? "OR IGNORE " : "",
                                               table, names, params)));
  // SQLite numbers its parameters from 1, hence the index i + 1.
  for (std::size_t i = 0; i < cols.size(); ++i) bind_col(conn, st, static_cast<int>(i + 1), cols[i], row, parent_id);
  return st.run();
}

const db::Entity& tenant_entity() {
  // Looked up once and kept as a reference; the dereference relies on the catalogue having an
  // entry for "tenant".
  static const db::Entity& tenant = *db::entity_by_word("tenant");
  return tenant;
}

// Looks for the id beforehand so that the user gets a clear conflict message instead of a database
// error from the insert. A failed count does not stop the restore at this point.
Status check_restore_conflict(db::Connection& conn, std::string_view table, const Json& row) {
  const std::string id = string_member(row, "id").value_or("");
  auto n = conn.query_int(fmt::format("SELECT COUNT(*) AS count FROM {} WHERE id = ?1", table), id);
  if (n && n->value_or(0) > 0)
    return fail(fmt::format("E_CONFLICT: {} with this ID already exists. Was it already restored?", table));
  return {};
}

void relink_backup_solutions(db::Connection& conn, const Json& snapshot) {
  const Json* ids = member(snapshot, "backup_solution_ids");
  if (!ids || !ids->is_array()) return;
  const std::string infra_id = string_member(snapshot, "id").value_or("");
  for (const auto& el : *ids) {
    if (!el.is_string()) continue;
    const std::string bid = el.get<std::string>();
    // The IS NULL condition leaves alone a backup solution that has been attached to something
    // else since the delete. One that no longer exists simply matches no row.
    auto r = conn.execute(
        "UPDATE backup_solutions SET infra_id = ?1, updated_at = datetime('now') WHERE id = ?2 AND infra_id IS NULL",
        infra_id, bid);
    // A failed link is logged and the restore goes on, since the infrastructure record itself is
    // already back.
    if (!r) logging::warn(kLog, "Backup-Verknuepfung {} wiederherstellen fehlgeschlagen: {}", bid, r.error());
  }
}

// --- tenant restore ----------------------------------------------------------

// The stored types of a tenant's records as an SQL list: the catalogue's
// words, and the plural names older entries and the import undo wrote.
const std::string& tenant_child_types() {
  // Built on the first call and kept. The words are put into the SQL text unescaped, which works
  // because they come from the catalogue and not from user data.
  static const std::string list = [] {
    std::string out;
    auto add = [&](std::string_view type) { out += fmt::format("{}'{}'", out.empty() ? "" : ", ", type); };
    for (const db::Entity* e : db::tenant_tables()) {
      if (e->word.empty()) continue;
      add(e->word);
      const std::string_view plural = e->old_plural.empty() ? e->table : e->old_plural;
      // Avoids listing a type twice when its plural and its word are the same.
      if (plural != e->word) add(plural);
    }
    return out;
  }();
  return list;
}

// Moves plain values of the restored tenant (its contact fields) into the
// sealed columns that replace them.
Status reseal_restored_tenant_contacts(db::Connection& conn, const core::Key32& key, const std::string& tenant_id) {
  const db::Entity& tenant = tenant_entity();
  std::vector<const db::Encrypted*> pairs;
  std::string select;
  for (const auto& e : tenant.encrypted) {
    if (!e.seal_plain) continue;
    pairs.push_back(&e);
    // Plain and sealed columns alternate in the SELECT, so pair i is read from columns 2i and 2i +
    // 1: pair 1 sits in columns 2 and 3.
    select += fmt::format("{}{}, {}", select.empty() ? "" : ", ", e.replaces, e.column);
  }
  auto st = conn.prepare(fmt::format("SELECT {} FROM tenants WHERE id = ?1", select));
  // With no pairs to move, the SELECT has no columns and does not prepare; that counts as nothing
  // to do.
  if (!st) return {};
  st->bind(1, tenant_id);
  auto row = st->step();
  if (!row || !*row) return {};
  struct Item {
    std::string_view plain, sealed;
    std::optional<std::string> value;
    bool has_sealed;
  };
  // The values are copied out first, so the statement can be reset before the updates to the same
  // row begin.
  std::vector<Item> items;
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    const int col = static_cast<int>(2 * i);
    items.push_back(
        {pairs[i]->replaces, pairs[i]->column, st->column_text(col), st->column_type(col + 1) != db::ColumnType::Null});
  }
  st->reset();
  for (const Item& it : items) {
    if (!it.value) continue;
    // A sealed value that is already there wins over the plain one and is not overwritten.
    if (!it.has_sealed) {
      BRISEL_TRY(auto blob, record_support::encrypt_contact_field(*it.value, key));
      BRISEL_CHECK(conn.execute(fmt::format("UPDATE tenants SET {} = ?1 WHERE id = ?2", it.sealed), blob, tenant_id));
    }
    // The plain value is cleared only after the sealed one is in place. If sealing fails, the
    // function has already returned and the plain text is still there.
    BRISEL_CHECK(conn.execute(fmt::format("UPDATE tenants SET {} = NULL WHERE id = ?1", it.plain), tenant_id));
  }
  return {};
}

// A trash entry that belongs to the tenant, with its snapshot decrypted in `text`. `entity_type`
// is the type as stored, `canonical` the form used for sorting.
struct ChildRow {
  std::string id;
  std::string entity_type;
  std::string canonical;
  std::string text;
};

// Brings back the tenant's row first, because its records refer to it, and then the trash entries
// that name this tenant. Failures of single children become warnings; a conflict over the tenant's
// id or name ends the restore before anything is written.
Result<std::vector<std::string>> restore_tenant(db::Connection& conn, const Json& snap, const core::Key32& key) {
  const std::string id = string_member(snap, "id").value_or("");
  const std::string name = string_member(snap, "name").value_or("");
  if (row_exists(conn, "tenants", id))
    return fail(std::string("E_CONFLICT: tenant with this ID already exists. Was it already restored?"));
  // A tenant's name has to be free as well as its id, since another tenant may have taken it after
  // the delete.
  auto same_name = conn.query_int("SELECT COUNT(*) AS count FROM tenants WHERE name = ?1", name);
  if (same_name && same_name->value_or(0) > 0)
    return fail(fmt::format(
        "E_CONFLICT: a tenant with the name '{}' already exists. Please rename or delete the existing one first.",
        name));
  BRISEL_CHECK(insert_row(conn, "tenants", false, tenant_entity().columns, snap, std::nullopt));
  // Without a string id the new row could not be found again for sealing. A failure is logged and
  // does not undo the tenant.
  if (string_member(snap, "id")) {
    if (auto r = reseal_restored_tenant_contacts(conn, key, id); !r)
      logging::warn(kLog, "Kontakt-PII nach Restore nicht versiegelt (Mandant {}): {}", id, r.error());
  }

  std::vector<ChildRow> children;
  {
    BRISEL_TRY(auto st, conn.prepare(fmt::format("SELECT id, entity_type, entity_data FROM trash WHERE entity_type "
                                                 "IN ({})",
                                                 tenant_child_types())));
    for (;;) {
      auto row = st.step();
      if (!row || !*row) break;
      auto cid = st.column_text(0), type = st.column_text(1), data = st.column_text(2);
      if (!cid || !type || !data) continue;
      auto text = decrypt_trash_payload(*data, key);
      // Entries that cannot be decrypted or parsed cannot be assigned to a tenant; they are passed
      // over and stay in the trash.
      if (!text) continue;
      const Json child = parse_or_discarded(*text);
      if (child.is_discarded()) continue;
      // The owner is known only from inside the encrypted snapshot, so the query fetches
      // candidates by type and the filter on the tenant happens here.
      if (snapshot_tenant_id(child) != id) continue;
      std::string canonical = canonical_entity_type(*type);
      children.push_back({std::move(*cid), std::move(*type), std::move(canonical), std::move(*text)});
    }
  }
  // Types that others depend on come back in an earlier wave. The stable sort keeps entries of the
  // same wave in the order they were read.
  std::stable_sort(children.begin(), children.end(), [](const ChildRow& a, const ChildRow& b) {
    return restore_priority(a.canonical) < restore_priority(b.canonical);
  });

  std::vector<std::string> warnings;
  for (const auto& c : children) {
    const Json child = parse_or_discarded(c.text);
    // Sealed fields that the current key cannot open are found before the savepoint begins. Such a
    // child yields a warning and stays in the trash, while the others carry on.
    if (auto r = check_trash_snapshot_keys(child, key); !r) {
      logging::warn(kLog, "Kind-Eintrag {} nicht restaurierbar: {}", c.entity_type, r.error());
      warnings.push_back(fmt::format("{}: {}", c.entity_type, r.error()));
      continue;
    }
    // Each child in its own savepoint: a child that fails halfway leaves nothing behind.
    BRISEL_TRY(auto sp, db::Savepoint::begin(conn, "trash_child"));
    auto restored = restore_trashed_entity(conn, c.entity_type, child, key);
    if (!restored) {
      (void)sp.rollback();
      logging::warn(kLog, "Kind-Eintrag {} konnte nicht wiederhergestellt werden: {}", c.entity_type, restored.error());
      warnings.push_back(fmt::format("{}: {}", c.entity_type, restored.error()));
      continue;
    }
    warnings.insert(warnings.end(), restored->begin(), restored->end());
    // Removed within the child's savepoint, so the insert and the removal from the trash take
    // effect together.
    BRISEL_CHECK(conn.execute("DELETE FROM trash WHERE id = ?1", c.id));
    BRISEL_CHECK(sp.commit());
  }
  return warnings;
}

// Whether a record naming `tenant_id` may come back now. A live tenant always
// lets it; a tenant_id that is a foreign key needs one. Where it is free text,
// only a tenant waiting in the trash (deleted or merged away) stops the record,
// since the tenant's restore brings it back; an id that names no tenant at all
// is restored as it was stored, or the record could never leave the trash.
// A check that cannot be answered refuses.
bool tenant_allows_restore(db::Connection& conn, std::string_view type, const std::string& tenant_id) {
  auto live = conn.query_int("SELECT COUNT(*) AS cnt FROM tenants WHERE id = ?1", tenant_id);
  if (!live) return false;
  if (live->value_or(0) > 0) return true;
  const db::Entity* entity = db::entity_by_word(type);
  if (!entity) return false;
  auto foreign = conn.query_int("SELECT COUNT(*) FROM pragma_foreign_key_list(?1) WHERE \"from\" = 'tenant_id'",
                                std::string(entity->table));
  if (!foreign || foreign->value_or(0) > 0) return false;
  // Tenant entries may be stored under the singular or the plural type name.
  auto trashed = conn.query_int(
      "SELECT COUNT(*) FROM trash WHERE entity_type IN ('tenant', 'tenants') AND entity_id = ?1", tenant_id);
  return trashed && trashed->value_or(0) == 0;
}

// Applies the checks, restores the record and removes its trash entry last. It opens no
// transaction for the whole: the caller must hold one, because a failure midway can leave rows
// already inserted.
Result<std::vector<std::string>> restore_from_trash_core(db::Connection& conn, const Json& snap,
                                                         const std::string& type, const core::Key32& key,
                                                         const std::string& trash_id) {
  std::string record_id = string_member(snap, "id").value_or("");
  // Ticket snapshots carry the id one level down, at /ticket/id. The object test is needed because
  // a lookup by pointer on another JSON type throws.
  if (!string_member(snap, "id") && snap.is_object()) {
    const Json ticket_id = snap.value(Json::json_pointer("/ticket/id"), Json());
    if (ticket_id.is_string()) record_id = ticket_id.get<std::string>();
  }
  const auto tenant_id = snapshot_tenant_id(snap);
  const std::optional<std::string_view> tenant_view =
      tenant_id ? std::optional<std::string_view>(*tenant_id) : std::nullopt;
  // Checked before anything is written, by record and by tenant, so a hold on either can stop the
  // restore.
  if (hold_blocks(conn, type, record_id, tenant_view))
    return fail(std::string("E_FORBIDDEN: entity is under legal hold and cannot be restored"));

  std::vector<std::string> warnings;
  if (type == "tenant") {
    BRISEL_TRY(warnings, restore_tenant(conn, snap, key));
  } else {
    if (type != "ticket" && tenant_id && !tenant_allows_restore(conn, type, *tenant_id))
      return fail(
          std::string("E_CONFLICT: the tenant of this entry no longer exists (deleted or merged) \u2014 "
                      "restore the tenant from the trash first"));
    BRISEL_TRY(warnings, restore_trashed_entity(conn, type, snap, key));
  }
  // Reached only after the restore succeeded; an error above leaves the entry where it is.
  BRISEL_CHECK(conn.execute("DELETE FROM trash WHERE id = ?1", trash_id));
  return warnings;
}

bool is_encrypted_member(std::string_view name) {
  // Matches on the ending alone, so the sealed columns need no list here. A sealed member with
  // another ending would not be checked by check_trash_snapshot_keys.
  constexpr std::string_view kSuffix = "_encrypted";
  return name.size() >= kSuffix.size() && name.substr(name.size() - kSuffix.size()) == kSuffix;
}

}  // namespace

// --- restore -------------------------------------------------------------------------

std::vector<RestoreColumnList> restore_column_lists() {
  auto names = [](const std::vector<Column>& cols) {
    std::vector<std::string_view> out;
    for (const auto& c : cols) out.push_back(c.name);
    return out;
  };
  // The first column filled from the parent's id, or an empty name when there is none.
  auto parent_of = [](const std::vector<Column>& cols) {
    for (const auto& c : cols)
      if (c.restore == RestoreAs::Parent) return c.name;
    return std::string_view{};
  };
  // Each restorable entity gives one list for its own table, followed by one for each kind of row
  // embedded in it. Names keep the catalogue's order, which is also the order insert_row writes
  // them in.
  std::vector<RestoreColumnList> lists;
  for (const auto& e : db::entities()) {
    if (!e.restorable) continue;
    lists.push_back({e.word, e.table, {}, {}, {}, names(e.columns)});
    for (const db::Entity* c : db::embedded_rows(e))
      lists.push_back({e.word, c->table, e.table, c->member, parent_of(c->columns), names(c->columns)});
  }
  return lists;
}

// Walks the snapshot recursively and tries to decrypt each sealed member, dropping the result. It
// runs before rows are inserted, so that fields the current key cannot open do not end up in the
// live tables.
Status check_trash_snapshot_keys(const Json& snapshot, const core::Key32& field_key) {
  if (snapshot.is_array()) {
    for (const auto& el : snapshot) BRISEL_CHECK(check_trash_snapshot_keys(el, field_key));
    return {};
  }
  if (!snapshot.is_object()) return {};
  // Members in ascending byte order of their names.
  std::vector<const std::string*> names;
  for (auto it = snapshot.begin(); it != snapshot.end(); ++it) names.push_back(&it.key());
  // The sorted order decides which bad field is named first, so the error does not depend on how
  // the snapshot happened to be stored.
  std::sort(names.begin(), names.end(), [](const std::string* a, const std::string* b) { return *a < *b; });
  for (const std::string* name : names) {
    const Json& v = snapshot.at(*name);
    if (is_encrypted_member(*name)) {
      // Null, empty and non-string values hold nothing sealed and pass.
      if (!v.is_string() || v.get_ref<const std::string&>().empty()) continue;
      auto raw = core::hex_decode(v.get_ref<const std::string&>());
      if (!raw) return fail(fmt::format("E_CRYPTO: trash field '{}' is not valid hex", *name));
      if (!core::decrypt_bytes(*raw, field_key))
        return fail(fmt::format("E_CRYPTO: trash field '{}' cannot be decrypted \u2014 the entry likely predates a "
                                "master password change and cannot be restored",
                                *name));
      continue;
    }
    // Other members may be objects or arrays with sealed fields of their own, such as the rows
    // embedded in a record.
    BRISEL_CHECK(check_trash_snapshot_keys(v, field_key));
  }
  return {};
}

// A type the catalogue does not know is put in the last wave.
int restore_priority(std::string_view t) {
  const db::Entity* e = db::entity_by_word(t);
  return e ? e->cascade.restore_wave : db::kLastRestoreWave;
}

// Inserts the record and then the rows embedded in its snapshot, and returns warnings for links
// that could not be brought back. The record's own trash entry is not touched; both callers delete
// it after success.
Result<std::vector<std::string>> restore_trashed_entity(db::Connection& conn, std::string_view entity_type,
                                                        const Json& snapshot, const core::Key32& field_key) {
  const std::string word = canonical_entity_type(entity_type);
  // Tenants come back through restore_tenant, with their records.
  const db::Entity* entity = db::entity_by_word(word);
  if (!entity || !entity->restorable || word == "tenant")
    return fail(fmt::format("E_VALIDATION: restore of '{}' is not supported", entity_type));

  // A ticket snapshot carries its row under "ticket"; the arrays sit beside it.
  const Json* row = &snapshot;
  if (word == "ticket") {
    if (const Json* t = member(snapshot, "ticket")) row = t;
  }
  // Static, so the pointer and the references to it stay valid. It stands in for a row that is not
  // an object, whose columns then get their defaults or NULL.
  static const Json kEmpty = Json::object();
  if (!row->is_object()) row = &kEmpty;
  if (entity->id_check) BRISEL_CHECK(check_restore_conflict(conn, entity->table, *row));
  // The record goes in before its embedded rows, which carry its id and may link to it.
  BRISEL_CHECK(insert_row(conn, entity->table, false, entity->columns, *row, std::nullopt));
  const std::optional<std::string> parent_id = string_member(*row, "id");
  if (!entity->audit_member.empty()) BRISEL_CHECK(restore_audit_member(conn, *entity, *row));
  std::vector<std::string> warnings;
  // Entries written before a type embedded its rows have no member for them:
  // the record comes back alone, as it always did.
  for (const db::Entity* child : db::embedded_rows(*entity)) {
    const Json* arr = member(snapshot, child->member);
    if (!arr || !arr->is_array()) continue;
    for (const auto& el : *arr) {
      const Json& item = el.is_object() ? el : kEmpty;
      // A link whose other end is absent is not inserted. It moves into that end's trash entry if
      // there is one; otherwise a warning names the column and the id that was not found.
      if (auto end = missing_end(conn, child->columns, item, parent_id)) {
        BRISEL_TRY(bool kept, keep_with_trashed_end(conn, *child, *end, item, field_key));
        if (!kept)
          warnings.push_back(fmt::format("{} {} nicht wiederhergestellt: {} '{}' existiert nicht mehr", child->table,
                                         string_member(item, "id").value_or(""), end->column->name, end->id));
        continue;
      }
      BRISEL_CHECK(insert_row(conn, child->table, child->or_ignore, child->columns, item, parent_id));
    }
  }
  if (word == "infrastructure") relink_backup_solutions(conn, snapshot);
  return warnings;
}

// Loads and decrypts the entry, checks its keys, restores it in one transaction and then writes
// the audit entry. Warnings do not count as failure: the call succeeds and the answer lists them.
Result<Json> restore_from_trash(AppState& state, const std::string& trash_id) {
  BRISEL_TRY(auto db, lock_vault_db(state));
  BRISEL_TRY(auto key, trash_field_key(state));
  db::Connection& conn = db.conn;
  std::string stored_type, data;
  {
    BRISEL_TRY(auto st, conn.prepare("SELECT entity_type, entity_data FROM trash WHERE id = ?1"));
    st.bind(1, trash_id);
    BRISEL_TRY(bool row, st.step());
    if (!row) return fail(std::string("Query returned no rows"));
    stored_type = db_text(st, 0);
    data = db_text(st, 1);
  }
  // Turns old plural type names into the word that the comparisons with "tenant" and "ticket"
  // further on expect.
  const std::string type = canonical_entity_type(stored_type);
  BRISEL_TRY(auto text, decrypt_trash_payload(data, key));
  BRISEL_TRY(auto snap, parse_json(text));
  // Done before the transaction begins, so an entry with unreadable fields is refused without any
  // write.
  BRISEL_CHECK(check_trash_snapshot_keys(snap, key));

  BRISEL_TRY(auto tx, db::Transaction::begin(conn));
  BRISEL_TRY(auto warnings, restore_from_trash_core(conn, snap, type, key, trash_id));
  BRISEL_CHECK(tx.commit());
  // Written after the commit, so a restore that failed leaves no "restored" entry in the log.
  write_audit_entry_conn(conn, "restored", type, trash_id, snapshot_display_name(snap), std::nullopt);
  if (warnings.empty()) return Json("OK");
  std::string joined;
  // Two warnings a and b are joined to "a; b".
  for (const auto& w : warnings) joined += (joined.empty() ? "" : "; ") + w;
  return Json("Wiederhergestellt mit Warnungen: " + joined);
}

}  // namespace brisel::commands

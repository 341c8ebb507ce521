// Sealing plain contact data of tenants and of stored tenant versions.
#include <map>

#include <fmt/format.h>

#include "brisel/core/codec.hpp"
#include "brisel/core/crypto.hpp"
#include "brisel/core/unicode.hpp"
#include "commands/records/support.hpp"
#include "commands/tenants/tenants.hpp"
#include "logging.hpp"
#include "utf8.hpp"

namespace brisel::commands {
namespace {

// Removes plaintext email addresses and phone numbers from tenant rows and from stored tenant
// snapshots, leaving encrypted copies in their place. seal_contact_pii treats one tenant inside a
// savepoint; cleanup_contact_pii calls it for each readable row that still holds plaintext, then
// scrubs the snapshots unless a settings marker says that part is done. Where an encrypted copy
// already exists, it must decrypt to the same trimmed text before the plaintext goes. A copy that
// is unreadable or differs leaves the row or snapshot as stored, and the report counts it as kept.
constexpr std::string_view kLog = "brisel_lib::commands::tenants::contact_pii";

// None covers both a failed decryption and a result that is not UTF-8; callers treat the two
// alike, as an unreadable copy.
std::optional<std::string> decrypt_utf8(std::span<const std::uint8_t> blob, const core::Key32& key) {
  auto plain = core::decrypt_bytes(blob, key);
  if (!plain) return std::nullopt;
  std::string text(plain->vec().begin(), plain->vec().end());
  if (!is_valid_utf8(text)) return std::nullopt;
  return text;
}

std::string upper_hex(std::span<const std::uint8_t> bytes) {
  std::string h = core::hex_encode(bytes);
  // The cast to unsigned char matters because toupper is undefined for negative values other than
  // EOF.
  for (auto& c : h) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return h;
}

// Must run inside the caller's savepoint, because it returns in the middle of its work on an
// error. If the email is already sealed and cleared when the phone copy turns out to differ, only
// the rollback brings the email back.
Result<SealOutcome> seal_items(db::Connection& conn, const core::Key32& key, std::string_view tenant_id,
                               const ContactSealItem* items[2]) {
  SealOutcome out;
  for (int i = 0; i < 2; ++i) {
    const ContactSealItem& item = *items[i];
    if (!item.plaintext) continue;
    // A column name cannot be bound as an SQL parameter and is formatted into the statements
    // below, so nothing but these two names may pass.
    if (item.column != "contact_email" && item.column != "contact_phone")
      return fail(fmt::format("E_VALIDATION: '{}' is not a contact field", item.column));
    const std::string clear_sql = fmt::format("UPDATE tenants SET {} = NULL WHERE id = ?1", item.column);
    const std::string plain(core::trim_white_space(*item.plaintext));
    // A blank value such as "  " holds nothing worth sealing. It is set to NULL without looking at
    // the encrypted copy, which stays as it is.
    if (plain.empty()) {
      if (auto st = conn.execute(clear_sql, tenant_id); !st) return fail("E_DB: " + st.error());
      ++out.plaintext_cleared;
      continue;
    }
    std::vector<std::uint8_t> copy;
    // An existing copy is never overwritten here, only compared further down; a new one is written
    // just when the column was NULL.
    if (!item.sealed) {
      BRISEL_TRY(auto sealed, record_support::encrypt_contact_field(item.plaintext, key));
      // A non-blank value is always sealed; the check keeps *sealed defined.
      if (!sealed) return fail(fmt::format("E_INTERNAL: {}: nothing to seal", item.column));
      copy = std::move(*sealed);
      if (auto st = conn.execute(fmt::format("UPDATE tenants SET {}_encrypted = ?1 WHERE id = ?2", item.column), copy,
                                 tenant_id);
          !st)
        return fail("E_DB: " + st.error());
      ++out.copies_written;
    } else {
      copy = *item.sealed;
    }
    auto check = decrypt_utf8(copy, key);
    if (!check) return fail(fmt::format("{}: verschluesselte Kopie nicht lesbar", item.column));
    if (core::trim_white_space(*check) != plain)
      return fail(fmt::format("{}: verschluesselte Kopie weicht ab", item.column));
    if (auto st = conn.execute(clear_sql, tenant_id); !st) return fail("E_DB: " + st.error());
    ++out.plaintext_cleared;
  }
  return out;
}

}  // namespace

Result<SealOutcome> seal_contact_pii(db::Connection& conn, const core::Key32& key, std::string_view tenant_id,
                                     const ContactSealItem& email, const ContactSealItem& phone) {
  // The savepoint makes email and phone one unit: either both end up sealed or the tenant row
  // stays as it was. The counts reach the caller only after the commit.
  auto sp = db::Savepoint::begin(conn, "seal_contact");
  if (!sp) return fail("E_DB: " + sp.error());
  const ContactSealItem* items[2] = {&email, &phone};
  auto outcome = seal_items(conn, key, tenant_id, items);
  if (!outcome) return outcome;  // the savepoint rolls back
  if (auto st = sp->commit(); !st) return fail("E_DB: " + st.error());
  return outcome;
}

namespace {

struct TenantContactRow {
  std::string id;
  std::optional<std::string> contact_email;
  std::optional<std::vector<std::uint8_t>> contact_email_encrypted;
  std::optional<std::string> contact_phone;
  std::optional<std::vector<std::uint8_t>> contact_phone_encrypted;
};

// False means the column holds an unexpected type. NULL is a valid answer and leaves out empty, so
// callers can tell the two apart.
bool read_opt_text(const db::Statement& st, int col, std::optional<std::string>& out) {
  const auto t = st.column_type(col);
  if (t == db::ColumnType::Null) return true;
  if (t != db::ColumnType::Text) return false;
  out = st.column_text(col);
  return true;
}
bool read_opt_blob(const db::Statement& st, int col, std::optional<std::vector<std::uint8_t>>& out) {
  const auto t = st.column_type(col);
  if (t == db::ColumnType::Null) return true;
  if (t != db::ColumnType::Blob) return false;
  out = st.column_blob(col);
  return true;
}

// One snapshot scrubbed: true when changed, none when it must stay as stored.
Result<std::optional<bool>> scrub_snapshot(Json& obj, const core::Key32& key) {
  // Works on the caller's parsed object in place. When none or an error comes back, the email may
  // already be gone from it, so the caller must drop the object instead of writing it.
  bool changed = false;
  for (std::string_view name : {"contact_email", "contact_phone"}) {
    const std::string member(name);
    const std::string enc_member = member + "_encrypted";
    const auto it = obj.find(member);
    if (it == obj.end()) continue;
    // A null, a number or a blank string carries no contact data to preserve, so the member is
    // dropped without touching its encrypted counterpart.
    if (!it->is_string() || core::trim_white_space(it->get<std::string>()).empty()) {
      obj.erase(member);
      changed = true;
      continue;
    }
    const std::string plain = it->get<std::string>();
    const auto enc = obj.find(enc_member);
    // An encrypted member that is null, empty or not a string counts as no copy, and the else
    // branch seals the plaintext anew.
    if (enc != obj.end() && enc->is_string() && !enc->get<std::string>().empty()) {
      auto bytes = core::hex_decode(enc->get<std::string>());
      std::optional<std::string> text;
      if (bytes) text = decrypt_utf8(*bytes, key);
      // Bad hex, a failed decryption and differing text all end here: the plaintext may be the
      // only good value left, so the whole snapshot is kept.
      if (!text || core::trim_white_space(*text) != core::trim_white_space(plain)) return std::optional<bool>();
      obj.erase(member);
    } else {
      BRISEL_TRY(auto sealed, record_support::encrypt_contact_field(plain, key));
      if (!sealed) return fail(fmt::format("E_INTERNAL: {}: nothing to seal", member));
      obj[enc_member] = upper_hex(*sealed);
      obj.erase(member);
    }
    changed = true;
  }
  return std::optional<bool>(changed);
}

}  // namespace

Result<ContactCleanupReport> cleanup_contact_pii(db::Connection& conn, const core::Key32& key) {
  ContactCleanupReport report;
  // Rows are collected first so that the scan's statement is finished before the updates change
  // the columns it selects on.
  std::vector<TenantContactRow> rows;
  {
    auto st = conn.prepare(
        "SELECT id, contact_email, contact_email_encrypted, contact_phone, contact_phone_encrypted FROM tenants "
        "WHERE contact_email IS NOT NULL OR contact_phone IS NOT NULL");
    if (!st) return fail("E_DB: contact cleanup scan failed: " + st.error());
    for (;;) {
      auto more = st->step();
      if (!more || !*more) break;
      TenantContactRow r;
      if (st->column_type(0) != db::ColumnType::Text) continue;
      r.id = *st->column_text(0);
      // A row with an unexpected column type is left alone and does not appear in the report.
      if (!read_opt_text(*st, 1, r.contact_email) || !read_opt_blob(*st, 2, r.contact_email_encrypted) ||
          !read_opt_text(*st, 3, r.contact_phone) || !read_opt_blob(*st, 4, r.contact_phone_encrypted))
        continue;
      rows.push_back(std::move(r));
    }
  }
  for (const auto& r : rows) {
    auto outcome = seal_contact_pii(conn, key, r.id, {r.contact_email, "contact_email", r.contact_email_encrypted},
                                    {r.contact_phone, "contact_phone", r.contact_phone_encrypted});
    // One tenant's failure is logged and counted, and the loop goes on; its own savepoint has
    // already undone its partial changes.
    if (outcome) {
      report.plaintext_cleared += outcome->plaintext_cleared;
      report.copies_written += outcome->copies_written;
    } else {
      logging::warn(kLog, "Kontakt-Cleanup: Mandant {}: {} \u2014 Klartext bleibt erhalten", r.id, outcome.error());
      ++report.tenants_kept;
    }
  }

  {
    // The marker is read after the tenant pass, so it spares only the snapshot scan. Plaintext
    // that has reappeared in tenant rows is still sealed on a later call.
    auto st = conn.prepare("SELECT value FROM settings WHERE key = ?1");
    if (st) {
      st->bind(1, kContactCleanupMarker);
      auto row = st->step();
      if (row && *row && st->column_type(0) == db::ColumnType::Text && *st->column_text(0) == "done") return report;
    }
  }

  std::vector<std::pair<std::string, std::string>> snapshots;
  {
    auto st = conn.prepare("SELECT id, snapshot FROM entity_versions WHERE entity_type = 'tenant' AND snapshot IS NOT NULL");
    if (!st) return fail("E_DB: snapshot scan failed: " + st.error());
    for (;;) {
      auto more = st->step();
      if (!more || !*more) break;
      if (st->column_type(0) != db::ColumnType::Text || st->column_type(1) != db::ColumnType::Text) continue;
      snapshots.emplace_back(*st->column_text(0), *st->column_text(1));
    }
  }
  for (const auto& [id, text] : snapshots) {
    // Written back compact with its members in byte order of their names.
    Json ordered = Json::parse(text, nullptr, false);
    if (ordered.is_discarded() || !ordered.is_object()) continue;
    // An error from sealing ends the whole cleanup, unlike a copy that does not match, which only
    // keeps this one snapshot.
    BRISEL_TRY(auto changed, scrub_snapshot(ordered, key));
    if (!changed) {
      logging::warn(kLog, "Kontakt-Cleanup: Snapshot {} \u2014 verschluesselte Kopie unlesbar/abweichend, unveraendert belassen",
                    id);
      ++report.snapshots_kept;
      continue;
    }
    if (!*changed) continue;
    // The second parse does the sorting: nlohmann::json keeps object members in an ordered map,
    // and dump without an indent writes no extra white space.
    const std::string out = nlohmann::json::parse(ordered.dump()).dump();
    if (auto st = conn.execute("UPDATE entity_versions SET snapshot = ?1 WHERE id = ?2", out, id); !st)
      return fail("E_DB: " + st.error());
    ++report.snapshots_cleaned;
  }
  // A single kept snapshot withholds the marker, so the next call scans them all again. Those
  // already cleaned have no plaintext member left, come back unchanged and are not rewritten.
  if (report.snapshots_kept == 0) {
    if (auto st = conn.execute("INSERT OR REPLACE INTO settings (key, value) VALUES (?1, 'done')", kContactCleanupMarker);
        !st)
      return fail("E_DB: storing contact cleanup marker failed: " + st.error());
  }
  return report;
}

}  // namespace brisel::commands

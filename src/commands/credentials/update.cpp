// Updating a credential: only the given members, after an entity version of
// the row as it stood, all in one savepoint.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "app_state.hpp"
#include "brisel/core/password_strength.hpp"
#include "commands/credentials/credentials.hpp"
#include "commands/credentials/row.hpp"
#include "commands/records/record_write.hpp"
#include "commands/records/support.hpp"
#include "commands/trash/versioning.hpp"

namespace brisel::commands {
namespace {

// One prepared change: the member's name for the changed-fields text, its
// statement (?1 the value, ?2 the id, ?3 a password's score) and the value.
struct Change {
  enum class Kind { Text, Number, Blob, NullBlob };
  std::string_view member;
  std::string_view sql;
  Kind kind = Kind::Text;
  std::string text;
  std::int64_t number = 0;
  std::vector<std::uint8_t> blob;
  std::int64_t strength = -1;  // none when negative

  Change(std::string_view m, std::string_view q, Kind k) : member(m), sql(q), kind(k) {}
};

Change sealed_change(std::string_view member, std::string_view sql, std::optional<std::vector<std::uint8_t>> v) {
  Change c(member, sql, v ? Change::Kind::Blob : Change::Kind::NullBlob);
  if (v) c.blob = std::move(*v);
  return c;
}

Status run_change(db::Connection& conn, const Change& c, const std::string& id) {
  BRISEL_TRY(auto st, conn.prepare(c.sql));
  switch (c.kind) {
    case Change::Kind::Text: st.bind(1, c.text); break;
    case Change::Kind::Number: st.bind(1, c.number); break;
    case Change::Kind::Blob: st.bind(1, c.blob); break;
    case Change::Kind::NullBlob: st.bind(1, nullptr); break;
  }
  st.bind(2, id);
  if (c.strength >= 0) st.bind(3, c.strength);
  return st.run();
}

}  // namespace

Result<Json> update_credential(AppState& state, const std::string& id, const Json& in,
                               const AfterKeyFetch& after_key) {
  using record_support::opt_int;
  using record_support::opt_text;
  BRISEL_TRY(auto key, require_field_key(state));
  if (after_key) after_key();

  // Everything that can fail short of the database is done before the first
  // write: the secrets are normalised and sealed here.
  std::vector<Change> changes;
  if (auto password = opt_text(in, "password")) {
    BRISEL_TRY(auto sealed, record_support::seal(password, key));
    Change c = sealed_change("password",
                             "UPDATE credentials SET password_encrypted = ?1, strength = ?3, password_changed_at = "
                             "datetime('now'), updated_at = datetime('now') WHERE id = ?2",
                             std::move(sealed));
    c.strength = core::password_strength_score(*password);
    changes.push_back(std::move(c));
  }
  if (auto notes = opt_text(in, "notes")) {
    BRISEL_TRY(auto sealed, record_support::seal(notes, key));
    changes.push_back(sealed_change(
        "notes", "UPDATE credentials SET notes_encrypted = ?1, updated_at = datetime('now') WHERE id = ?2",
        std::move(sealed)));
  }
  if (auto otp = opt_text(in, "otp_secret")) {
    // A blank secret removes the credential's one-time codes.
    BRISEL_TRY(auto sealed, seal_otp_secret(otp, key));
    changes.push_back(sealed_change(
        "otp_secret", "UPDATE credentials SET otp_secret_encrypted = ?1, updated_at = datetime('now') WHERE id = ?2",
        std::move(sealed)));
  }
  static constexpr std::pair<std::string_view, std::string_view> kPlain[] = {
      {"name", "UPDATE credentials SET name = ?1, updated_at = datetime('now') WHERE id = ?2"},
      {"type", "UPDATE credentials SET type = ?1, updated_at = datetime('now') WHERE id = ?2"},
      {"url", "UPDATE credentials SET url = ?1, updated_at = datetime('now') WHERE id = ?2"},
      {"host", "UPDATE credentials SET host = ?1, updated_at = datetime('now') WHERE id = ?2"},
      {"port", "UPDATE credentials SET port = ?1, updated_at = datetime('now') WHERE id = ?2"},
      {"username", "UPDATE credentials SET username = ?1, updated_at = datetime('now') WHERE id = ?2"},
      {"tags", "UPDATE credentials SET tags = ?1, updated_at = datetime('now') WHERE id = ?2"},
      {"rotation_days", "UPDATE credentials SET rotation_days = ?1, updated_at = datetime('now') WHERE id = ?2"},
  };
  for (const auto& [member, sql] : kPlain) {
    const std::string m(member);
    if (auto n = opt_int(in, m.c_str())) {
      Change c(member, sql, Change::Kind::Number);
      c.number = *n;
      changes.push_back(std::move(c));
    } else if (auto t = opt_text(in, m.c_str())) {
      Change c(member, sql, Change::Kind::Text);
      c.text = std::move(*t);
      changes.push_back(std::move(c));
    }
  }

  std::vector<std::string_view> names;
  for (const auto& c : changes) names.push_back(c.member);
  const std::string changed = fmt::format("{}", fmt::join(names, ","));

  // The audit entry is written also for an empty input and for an id that
  // names no row: the attempt is on record.
  RecordWrite write{"update_credential", kCredentialsLog, RecordAudit{"updated", "credential", id, "", {}}};
  BRISEL_CHECK(write_record(state, key, write, [&](db::Connection& conn) -> Status {
    if (changes.empty()) return {};
    BRISEL_CHECK(record_entity_version(conn, "credential", id, changed));
    for (const auto& c : changes) BRISEL_CHECK(run_change(conn, c, id));
    return {};
  }));

  BRISEL_TRY(auto db, lock_vault_db(state));
  return read_credential(db.conn, id, key);
}

}  // namespace brisel::commands

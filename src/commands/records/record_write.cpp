/*
 * Carries out record writes and tenant listings on the vault's connection. A write runs the
 * caller's body inside a savepoint under the lock, then records an audit entry once the change is
 * committed. The listings fetch the field key first, take the lock, and pass each row with a
 * decryptor to a caller's function before sorting. One listing builds JSON values; the other joins
 * pieces of text and wipes the buffers that held decrypted data.
 */
#include "commands/records/record_write.hpp"

#include <algorithm>
#include <vector>

#include "brisel/core/wipe.hpp"

#include "app_state.hpp"
#include "commands/audit/audit_writer.hpp"
#include "commands/records/support.hpp"
#include "db/json_rows.hpp"
#include "json/answer_text.hpp"
#include "logging.hpp"

namespace brisel::commands {

namespace {

// Both forms of write_record: `key` null for a write that seals nothing.
Status write_record_checked(AppState& state, const core::Key32* key, RecordWrite& write, const RecordBody& body) {
  {
    BRISEL_TRY(auto db, lock_vault_db(state));
    if (key != nullptr) {
      // Done under the lock and before the body runs, because the values were sealed with this key
      // beforehand; had the vault's key changed since, they would be stored under the wrong one.
      BRISEL_CHECK(ensure_vault_key_unchanged(state, *key));
    }
    BRISEL_TRY(auto sp, db::Savepoint::begin(db.conn, std::string(write.savepoint)));
    BRISEL_CHECK(body(db.conn));
    // Reached only when the body succeeded; a failing body returns before the commit and before
    // any audit entry.
    BRISEL_CHECK(sp.commit());
  }
  if (write.audit) {
    const RecordAudit& a = *write.audit;
    // By now the change is committed and `db` is released. A failing audit write is therefore
    // logged and not returned, as an error would tell the caller that the record was not saved.
    warn_if_failed(write.log_target,
                   write_audit_entry(state.db, a.action, a.entity_type, a.entity_id, a.entity_name,
                                     a.details ? std::optional<std::string_view>(*a.details) : std::nullopt),
                   write.audit_failure);
  }
  return {};
}

}  // namespace

Status write_record(AppState& state, const core::Key32& key, RecordWrite& write, const RecordBody& body) {
  return write_record_checked(state, &key, write, body);
}

Status write_record(AppState& state, RecordWrite& write, const RecordBody& body) {
  return write_record_checked(state, nullptr, write, body);
}

Status update_plain_fields(AppState& state, std::string_view table, std::span<const FieldColumn> fields,
                           const std::string& id, const Json& input, RecordWrite& write, UpdatedAt stamp) {
  // Without a key, a sealed field present in the input fails here. The changes are prepared before
  // write_record takes the lock, so such a failure writes nothing.
  BRISEL_TRY(auto changes, prepare_field_changes(table, fields, input, nullptr, stamp));
  return write_record(state, write, [&](db::Connection& conn) { return apply_field_changes(conn, id, changes); });
}

Result<Json> list_tenant_records(AppState& state, const std::string& tenant_id, const TenantListing& listing,
                                 const RowRead& read) {
  BRISEL_TRY(auto key, require_field_key(state));
  BRISEL_TRY(auto db, lock_vault_db(state));
  BRISEL_TRY(auto st, db.conn.prepare(std::string(listing.select) + "WHERE tenant_id = ?1"));
  st.bind(1, tenant_id);
  core::Decryptor decryptor(key);
  Json out = db::rows_as_json_array(st, [&](const db::Statement& row) { return read(row, decryptor); });
  // The caller's own ordering, when given, replaces the standard sort by two members.
  if (listing.order) {
    listing.order(out);
  } else {
    record_support::sort_records(out, listing.first, listing.second);
  }
  return out;
}

Result<Answer> list_tenant_records_as_text(AppState& state, const std::string& tenant_id, std::string_view select,
                                           const RowWrite& write, record_support::FirstOrder order) {
  BRISEL_TRY(auto key, require_field_key(state));
  BRISEL_TRY(auto db, lock_vault_db(state));
  BRISEL_TRY(auto st, db.conn.prepare(std::string(select) + "WHERE tenant_id = ?1"));
  st.bind(1, tenant_id);
  core::Decryptor decryptor(key);
  // The records in read order, then in listing order: both hold decrypted
  // notes, as does the buffer they are opened into, and are wiped however the
  // listing ends (the answer's own text wipes itself at its end).
  struct Texts {
    std::string read_order;
    std::string opened;
    std::string answer;
    ~Texts() {
      core::wipe_string(read_order);
      core::wipe_string(opened);
      core::wipe_string(answer);
    }
  } texts;
  struct Record {
    RecordOrderTexts order;
    // Offsets rather than pointers or views, since `read_order` may move in memory as it grows.
    std::size_t begin;
    std::size_t end;
  };
  std::vector<Record> records;
  db::for_each_row(st, [&](const db::Statement& row) {
    const std::size_t begin = texts.read_order.size();
    auto order = write(texts.read_order, texts.opened, row, decryptor);
    if (!order) {
      // Drops whatever the failed row had already appended, so the next record starts where this
      // one did and the offsets stay right.
      texts.read_order.resize(begin);
      return;
    }
    records.push_back({std::move(*order), begin, texts.read_order.size()});
  });
  // Higher ranks come first, and record_before decides within a rank. The sort is stable, so
  // records it cannot tell apart keep the order they were read in. Only the small records move;
  // the text itself is copied once, below.
  std::stable_sort(records.begin(), records.end(), [order](const Record& a, const Record& b) {
    if (a.order.rank != b.order.rank) return a.order.rank > b.order.rank;
    return record_support::record_before(a.order.first ? &*a.order.first : nullptr, a.order.second,
                                         b.order.first ? &*b.order.first : nullptr, b.order.second, order);
  });
  // The brackets and commas, and one byte more, which the reply's mark then
  // takes in place (marked_answer_text).
  const std::size_t commas = records.empty() ? 0 : records.size() - 1;
  // Two records of 10 bytes need 20 + 1 + 2 + 1 = 24. Reserving the full size up front keeps the
  // appends from reallocating, which would leave decrypted text behind in a freed buffer.
  reserve_wiping(texts.answer, texts.read_order.size() + commas + 2 + 1);
  texts.answer.push_back('[');
  for (const auto& r : records) {
    if (texts.answer.size() > 1) texts.answer.push_back(',');
    texts.answer.append(texts.read_order.data() + r.begin, r.end - r.begin);
  }
  texts.answer.push_back(']');
  // std::exchange leaves a known empty string for the destructor of `texts`, while the text itself
  // goes on to the answer.
  return Answer::from_text(std::exchange(texts.answer, std::string()));
}

Result<Json> record_written_as_value(
    const std::function<Result<RecordOrderTexts>(std::string& out, std::string& opened)>& write) {
  std::string text;
  std::string opened;
  auto written = write(text, opened);
  // Parsed before the wipe, as the text is gone afterwards. The error is returned only after both
  // buffers are wiped, so a failed write clears them too.
  Json out = written ? Json::parse(text) : Json();
  core::wipe_string(text);
  core::wipe_string(opened);
  if (!written) return fail(std::move(written.error()));
  return out;
}

void warn_if_failed(std::string_view log_target, const Status& trace, std::string_view text) {
  // A success logs nothing, so callers can pass the status of any secondary step without testing
  // it.
  if (!trace) logging::warn(log_target, "{}{}", text, trace.error());
}

}  // namespace brisel::commands

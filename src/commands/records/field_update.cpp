/*
 * Turns the members present in an update input into one SQL statement each, then runs them against
 * a row. Preparation reads the JSON, converts or encrypts each value and builds the statement
 * text; applying binds the value and the row id. The two steps are separate so that conversion and
 * sealing are over before the database is touched. The same change list also supplies the names of
 * the changed fields.
 */
#include "commands/records/field_update.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "brisel/core/crypto.hpp"

namespace brisel::commands {

Result<std::vector<FieldChange>> prepare_field_changes(std::string_view table, std::span<const FieldColumn> fields,
                                                       const Json& input, const core::Key32* key, UpdatedAt stamp) {
  std::vector<FieldChange> changes;
  for (const auto& f : fields) {
    const auto it = input.find(f.member);
    if (it == input.end() || it->is_null()) continue;
    const std::string_view clears = f.kind == FieldKind::SealedNotes ? std::string_view("notes") : f.clears;
    std::string sets = fmt::format("{} = ?1", f.column);
    if (!clears.empty()) sets += fmt::format(", {} = NULL", clears);
    if (stamp == UpdatedAt::Stamp) sets += ", updated_at = datetime('now')";
    // For a column `name` with the stamp this gives "UPDATE t SET name = ?1, updated_at =
    // datetime('now') WHERE id = ?2". Table and column names cannot be bound as parameters, so
    // they must be program constants.
    FieldChange change{f.member, fmt::format("UPDATE {} SET {} WHERE id = ?2", table, sets), FieldValue{}};
    switch (f.kind) {
      // nlohmann's get throws on a value of the wrong type, so the input must already have been
      // checked against the field kinds.
      case FieldKind::Text: change.value = it->get<std::string>(); break;
      case FieldKind::Integer: change.value = it->get<std::int64_t>(); break;
      case FieldKind::Real: change.value = it->get<double>(); break;
      case FieldKind::Flag: change.value = std::int64_t{it->get<bool>() ? 1 : 0}; break;
      case FieldKind::Sealed:
      case FieldKind::SealedNotes: {
        if (key == nullptr) return fail(fmt::format("E_INTERNAL: no field key to seal '{}'", f.member));
        auto sealed = core::encrypt_bytes(core::bytes_of(it->get_ref<const std::string&>()), *key);
        if (!sealed) return fail(sealed.error().text());
        change.value = std::move(*sealed);
        break;
      }
    }
    changes.push_back(std::move(change));
  }
  return changes;
}

std::string changed_fields_text(const std::vector<FieldChange>& changes) {
  std::vector<std::string_view> names;
  names.reserve(changes.size());
  for (const auto& c : changes) names.push_back(c.member);
  return fmt::format("{}", fmt::join(names, ","));
}

Status apply_field_changes(db::Connection& conn, std::string_view id, const std::vector<FieldChange>& changes) {
  for (const auto& c : changes) {
    BRISEL_TRY(auto st, conn.prepare(c.sql));
    // The variant's current type picks the bind overload, so a sealed value is bound as bytes and
    // a flag as an integer.
    std::visit([&](const auto& v) { st.bind(1, v); }, c.value);
    st.bind(2, id);
    BRISEL_CHECK(st.run());
  }
  return {};
}

}  // namespace brisel::commands

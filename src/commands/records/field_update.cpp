#include "commands/records/field_update.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "brisel/core/crypto.hpp"

namespace brisel::commands {
namespace {

// One member the input gives: its list entry and the value to bind.
struct GivenField {
  const FieldColumn* field;
  FieldValue value;
};

bool has_kind(const Json& v, FieldKind kind) {
  switch (kind) {
    case FieldKind::Text:
    case FieldKind::Sealed:
    case FieldKind::SealedNotes: return v.is_string();
    case FieldKind::Integer: return v.is_number_integer();
    case FieldKind::Real: return v.is_number();
    case FieldKind::Flag: return v.is_boolean();
  }
  return false;
}

std::string_view cleared_column(const FieldColumn& f) {
  return f.kind == FieldKind::SealedNotes ? std::string_view("notes") : f.clears;
}

// The members `input` gives, in the order of `fields`, with their values
// (sealed ones encrypted under `key`).
Result<std::vector<GivenField>> given_fields(std::span<const FieldColumn> fields, const Json& input,
                                             const core::Key32* key) {
  std::vector<GivenField> given;
  if (!input.is_object()) return given;
  for (const auto& f : fields) {
    const auto it = input.find(f.member);
    if (it == input.end() || !has_kind(*it, f.kind)) continue;
    GivenField g{&f, FieldValue{}};
    switch (f.kind) {
      case FieldKind::Text: g.value = it->get<std::string>(); break;
      case FieldKind::Integer: g.value = it->get<std::int64_t>(); break;
      case FieldKind::Real: g.value = it->get<double>(); break;
      case FieldKind::Flag: g.value = std::int64_t{it->get<bool>() ? 1 : 0}; break;
      case FieldKind::Sealed:
      case FieldKind::SealedNotes: {
        if (key == nullptr) return fail(fmt::format("E_INTERNAL: no field key to seal '{}'", f.member));
        auto sealed = core::encrypt_bytes(core::bytes_of(it->get_ref<const std::string&>()), *key);
        if (!sealed) return fail(sealed.error().text());
        g.value = std::move(*sealed);
        break;
      }
    }
    given.push_back(std::move(g));
  }
  return given;
}

// "column = ?n" and, for a sealed member, its plain predecessor cleared.
std::string assignment(const FieldColumn& f, std::size_t n) {
  std::string sets = fmt::format("{} = ?{}", f.column, n);
  if (const auto clears = cleared_column(f); !clears.empty()) sets += fmt::format(", {} = NULL", clears);
  return sets;
}

void bind_value(db::Statement& st, int index, const FieldValue& value) {
  std::visit([&](const auto& v) { st.bind(index, v); }, value);
}

}  // namespace

Result<std::vector<FieldChange>> prepare_field_changes(std::string_view table, std::span<const FieldColumn> fields,
                                                       const Json& input, const core::Key32* key, UpdatedAt stamp) {
  BRISEL_TRY(auto given, given_fields(fields, input, key));
  std::vector<FieldChange> changes;
  changes.reserve(given.size());
  for (auto& g : given) {
    std::string sets = assignment(*g.field, 1);
    if (stamp == UpdatedAt::Stamp) sets += ", updated_at = datetime('now')";
    changes.push_back(
        {g.field->member, fmt::format("UPDATE {} SET {} WHERE id = ?2", table, sets), std::move(g.value)});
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
    bind_value(st, 1, c.value);
    st.bind(2, id);
    BRISEL_CHECK(st.run());
  }
  return {};
}

Result<std::optional<FieldUpdate>> prepare_field_update(std::string_view table, std::span<const FieldColumn> fields,
                                                        const Json& input, const core::Key32* key, UpdatedAt stamp) {
  BRISEL_TRY(auto given, given_fields(fields, input, key));
  if (given.empty()) return std::optional<FieldUpdate>();
  FieldUpdate update;
  std::vector<std::string> sets;
  for (auto& g : given) {
    sets.push_back(assignment(*g.field, update.values.size() + 1));
    update.members.push_back(g.field->member);
    update.values.push_back(std::move(g.value));
  }
  if (stamp == UpdatedAt::Stamp) sets.emplace_back("updated_at = datetime('now')");
  update.sql = fmt::format("UPDATE {} SET {} WHERE id = ?{}", table, fmt::join(sets, ", "), update.values.size() + 1);
  return std::optional<FieldUpdate>(std::move(update));
}

std::string changed_fields_text(const FieldUpdate& update) { return fmt::format("{}", fmt::join(update.members, ",")); }

Status apply_field_update(db::Connection& conn, std::string_view id, const FieldUpdate& update) {
  BRISEL_TRY(auto st, conn.prepare(update.sql));
  int index = 0;
  for (const auto& v : update.values) bind_value(st, ++index, v);
  st.bind(index + 1, id);
  return st.run();
}

}  // namespace brisel::commands

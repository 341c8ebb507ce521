/*
 * Decides how the rows of a file divide among tenants and turns the answer into JSON.
 * detect_tenant_structure tries its rules from the most to the least explicit and returns at the
 * first that fits: alike sheets, group paths, then, sheet by sheet, a mapped or guessed column,
 * and at last a single tenant. The group and column rules share the kMaxTenants bound and collect
 * one name beyond it, so that too many can be told from exactly enough. No state outlives a call.
 */
#include "commands/import/structure.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <unordered_set>

#include "commands/import/text_rules.hpp"

namespace brisel::imports {

Json structure_json(const TenantStructure& s) {
  Json j = Json::object();
  j["mode"] = s.mode;
  j["confidence"] = f32_json(s.confidence);
  j["detail"] = s.detail;
  // Null rather than a missing key when no column names the tenants, as with SheetPerTenant and
  // SingleTenant.
  j["tenant_column"] = s.tenant_column ? Json(*s.tenant_column) : Json(nullptr);
  j["tenant_names"] = s.tenant_names;
  // Compared as text, so the spelling has to match the mode folder_structure sets.
  if (s.mode == "FolderBased") {
    j["folder_level"] = s.folder_level;
    Json levels = Json::array();
    for (const auto& l : s.folder_levels) levels.push_back({{"names", l.names}, {"rows", l.rows}});
    j["folder_levels"] = std::move(levels);
  }
  return j;
}

// The views point into `path`, so its text must outlive the result. "Kunden / Nord//Mail" gives
// "Kunden", "Nord" and "Mail".
std::vector<std::string_view> folder_path_levels(std::string_view path) {
  std::vector<std::string_view> out;
  std::size_t from = 0;
  for (;;) {
    const std::size_t slash = path.find('/', from);
    const auto level = trim(path.substr(from, slash == std::string_view::npos ? std::string_view::npos : slash - from));
    if (!level.empty()) out.push_back(level);
    if (slash == std::string_view::npos) break;
    // At most path.size(), which substr accepts: a trailing "/" yields one last empty piece, and
    // that is dropped.
    from = slash + 1;
  }
  return out;
}

std::vector<std::string> distinct_column_values(const TextRows& rows, std::size_t column, std::size_t limit) {
  std::vector<std::string> out;
  // Holds views into the cells, so the rows must not change during the loop; the returned values
  // are copies.
  std::unordered_set<std::string_view> seen;
  for (const auto& r : rows) {
    if (column >= r.size()) continue;
    const auto v = trim(r[column]);
    if (v.empty() || !seen.insert(v).second) continue;
    out.emplace_back(v);
    // Greater than, not equal: with a limit of 200 the loop ends at 201 values, which
    // tenant_share_ok then refuses. Stopping at 200 would make a column of 5000 names look
    // acceptable.
    if (out.size() > limit) break;
  }
  return out;
}

namespace {

constexpr std::size_t kMaxTenants = 200;

bool has_generic_name(const std::string& name) {
  // Matches anywhere in the name, so "Sheet12" counts through "sheet1" and "Exportliste" through
  // "export".
  return contains_any(lower(name), {"sheet1", "sheet2", "sheet3", "tabelle1", "tabelle2", "tabelle3", "data", "daten",
                                    "import", "export", "übersicht", "overview", "passwörter", "passwords",
                                    "zugänge", "credentials", "lizenzen", "licenses", "server", "verträge",
                                    "contracts", "infrastruktur", "infrastructure"});
}

// Headings that differ only in case fall together, so the sizes compared later count distinct
// headings.
std::set<std::string> lower_header_set(const PreparedSheet& s) {
  std::set<std::string> out;
  for (const auto& h : s.headers) out.insert(lower(h));
  return out;
}

bool is_company_like(std::string_view v) {
  // Lengths are in bytes, so a letter outside ASCII counts more than once.
  if (v.size() < 3 || v.size() > 200) return false;
  if (contains_any(lower(v), {"gmbh", "ag", "kg", "ohg", "e.k.", "gbr", "ug", "llc", "ltd", "inc", "corp", "co.",
                              "plc"})) {
    return true;
  }
  // Without a legal form, the value needs an uppercase start and a space inside: "Nord Bau"
  // passes, "Nordbau" does not.
  std::size_t i = 0;
  const char32_t first = core::next_code_point(v, i);
  return core::is_uppercase(first) && contains(v, " ") && !contains(v, "@") && !contains(v, "://");
}

bool tenant_share_ok(std::size_t d, std::size_t r) {
  // `d` is the distinct values, `r` all rows, blank cells included. Names must repeat: 2 in 5 rows
  // pass (0.4), 2 in 4 do not (0.5). The zero test comes first to guard the division.
  return r != 0 && d >= 2 && d <= kMaxTenants && static_cast<float>(d) / static_cast<float>(r) < 0.5f;
}

// The group levels of the column headed `header` in the sheet's rows. The
// proposed level is the first at which the rows below it part into two or
// more names: the levels above it (the database's own root group, a shared
// parent such as "Kunden") name no customer.
std::optional<TenantStructure> folder_structure(const MappedSheet& a, std::string_view header) {
  const auto& headers = a.sheet->headers;
  const auto at = std::find(headers.begin(), headers.end(), header);
  if (at == headers.end()) return std::nullopt;
  const auto column = static_cast<std::size_t>(at - headers.begin());
  TenantStructure t;
  std::vector<std::unordered_set<std::string>> seen;
  for (const auto& row : a.sheet->rows) {
    if (column >= row.size()) continue;
    const auto levels = folder_path_levels(row[column]);
    // Both vectors grow together, so an index valid in one is valid in the other.
    if (levels.size() > t.folder_levels.size()) {
      t.folder_levels.resize(levels.size());
      seen.resize(levels.size());
    }
    for (std::size_t i = 0; i < levels.size(); ++i) {
      auto& level = t.folder_levels[i];
      ++level.rows;
      // Names stop growing at 201 while the row count goes on. They are kept per depth without
      // their parents, so "A/X" and "B/X" give a single "X" at level 2.
      if (level.names.size() <= kMaxTenants && seen[i].emplace(levels[i]).second) level.names.emplace_back(levels[i]);
    }
  }
  // For "Kunden/Nord/Mail" and "Kunden/West", level 1 has one name and is passed over; level 2 has
  // two, so folder_level becomes 2.
  for (std::size_t i = 0; i < t.folder_levels.size(); ++i) {
    const auto& names = t.folder_levels[i].names;
    if (names.size() < 2) continue;
    // Too many names at the first dividing level rule out the column for this sheet; deeper levels
    // are not tried.
    if (names.size() > kMaxTenants) return std::nullopt;
    t.mode = "FolderBased";
    t.confidence = 0.8f;
    t.tenant_column = std::string(header);
    t.folder_level = i + 1;
    t.tenant_names = names;
    t.detail = fmt::format("Spalte '{}' enthält Gruppen: {} Mandanten auf Ebene {}", header, names.size(), i + 1);
    return t;
  }
  return std::nullopt;
}

}  // namespace

TenantStructure detect_tenant_structure(const std::vector<PreparedSheet>& sheets,
                                        const std::vector<MappedSheet>& analysed, std::string_view folder_column) {
  if (sheets.size() >= 2) {
    std::size_t generic = 0;
    for (const auto& s : sheets) generic += has_generic_name(s.name) ? 1 : 0;
    // One generic name among two sheets (0.5) still lets the sheets be compared; two among three
    // do not.
    if (!(static_cast<float>(generic) / static_cast<float>(sheets.size()) > 0.5f)) {
      const auto reference = lower_header_set(sheets[0]);
      // At least 1, so a first sheet without headings gives a share of 0 instead of a division by
      // zero.
      const float ref_size = static_cast<float>(std::max<std::size_t>(reference.size(), 1));
      bool same = true;
      for (std::size_t i = 1; i < sheets.size() && same; ++i) {
        std::size_t shared = 0;
        for (const auto& h : lower_header_set(sheets[i])) shared += reference.contains(h) ? 1 : 0;
        // Measured against the first sheet only: with 4 headings there, each other sheet must
        // share 3. Extra headings in the later sheets do not count against them.
        same = static_cast<float>(shared) / ref_size > 0.5f;
      }
      if (same) {
        TenantStructure t;
        t.mode = "SheetPerTenant";
        t.confidence = 0.85f;
        t.detail = fmt::format("{} Sheets mit ähnlicher Struktur erkannt", sheets.size());
        for (const auto& s : sheets) t.tenant_names.push_back(s.name);
        return t;
      }
    }
  }
  if (!folder_column.empty()) {
    for (const auto& a : analysed) {
      // The first sheet whose groups divide decides alone; groups are not merged across sheets.
      if (auto t = folder_structure(a, folder_column)) return std::move(*t);
    }
  }
  for (const auto& a : analysed) {
    const auto& rows = a.sheet->rows;
    const auto& mappings = *a.mappings;
    // The index of a mapping doubles as the column number in the rows, so mappings must stay in
    // column order.
    for (std::size_t i = 0; i < mappings.size(); ++i) {
      const auto& m = mappings[i];
      // Written as a negated comparison, which also skips a confidence that is not a number.
      if (m.target_field != "ClientName" || !(m.confidence >= 0.6f)) continue;
      auto values = distinct_column_values(rows, i, kMaxTenants);
      if (tenant_share_ok(values.size(), rows.size())) {
        TenantStructure t;
        t.mode = "ColumnBased";
        t.confidence = m.confidence;
        t.tenant_column = m.source_header;
        t.detail = fmt::format("Spalte '{}' enthält {} Mandanten", m.source_header, values.size());
        // Moved only after the detail text has read the count.
        t.tenant_names = std::move(values);
        return t;
      }
    }
    // Reached when no mapped column of this sheet fits. Both searches run per sheet, so a guessed
    // column here wins over a mapped one in a later sheet.
    for (std::size_t i = 0; i < a.sheet->headers.size(); ++i) {
      auto values = distinct_column_values(rows, i, kMaxTenants);
      if (!tenant_share_ok(values.size(), rows.size())) continue;
      std::size_t company = 0;
      for (const auto& v : values) company += is_company_like(v) ? 1 : 0;
      // More than half must look like companies: 6 of 10 pass, 5 do not. tenant_share_ok has
      // already ensured at least two values, so the divisor is not zero.
      if (!(static_cast<float>(company) / static_cast<float>(values.size()) > 0.5f)) continue;
      const std::string& header = a.sheet->headers[i];
      TenantStructure t;
      t.mode = "ColumnBased";
      t.confidence = 0.7f;
      t.tenant_column = header;
      t.detail = fmt::format("Spalte '{}' enthält {} mögliche Mandanten", header, values.size());
      t.tenant_names = std::move(values);
      return t;
    }
  }
  // No tenant names and no column are set, leaving the assignment to the user.
  TenantStructure t;
  t.mode = "SingleTenant";
  t.confidence = 0.5f;
  t.detail = "Keine Struktur erkannt – bitte Mandant manuell zuweisen";
  return t;
}

}  // namespace brisel::imports

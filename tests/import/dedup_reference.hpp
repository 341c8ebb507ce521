/*
 * Scores the rows of a prepared import sheet against records held in memory and renders the
 * matches as one text that tests can compare. Each row is first given a record kind, which picks
 * the single list it is compared with and the rule that applies. Matches come out by row, then by
 * position in that list, so a caller must fill the lists in the order the finder reads its
 * records. Tenants play no part here: the caller passes just the records that should count.
 */
#pragma once
// The duplicate check against the vault written the plain way: every row
// scored against every record of its kind, no index, no pre-filter. The
// tests and the benchmark compare the finder with it.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <string>
#include <vector>

#include "brisel/core/unicode.hpp"
#include "commands/import/classify.hpp"
#include "commands/import/dedup/dedup.hpp"

namespace brisel::test {

struct ReferenceRecord {
  std::string id, name, url, username, ip;
};
struct ReferenceVault {
  std::vector<ReferenceRecord> credentials, licenses, contracts, infrastructure;
};

inline std::vector<imports::DuplicateMatch> all_pairs_duplicates(const imports::PreparedSheet& sheet,
                                                                 const std::vector<imports::ColumnMapping>& mappings,
                                                                 const ReferenceVault& vault) {
  using imports::text_similarity;
  auto lower = [](std::string_view s) { return core::fold_text(s); };
  // The position of a mapping is the position of its column. The first mapping with the wanted
  // target decides, so a row too short to reach that column gives empty text even if a later
  // mapping has the same target.
  auto value = [&](const std::vector<std::string>& row, std::string_view field) -> std::string {
    for (std::size_t i = 0; i < mappings.size(); ++i) {
      if (mappings[i].target_field == field) return i < row.size() ? lower(core::trim_white_space(row[i])) : "";
    }
    return "";
  };
  // Each record's values are prepared once; every pair is still compared.
  struct Prepared {
    std::string name, url, username, ip;
  };
  // Keeps the order of the records, because the loops below use one index for both the prepared
  // values and the vault's own record, whose id and unfolded name go into the match.
  auto prepare = [&](const std::vector<ReferenceRecord>& records) {
    std::vector<Prepared> out;
    for (const auto& r : records) {
      out.push_back(
          {lower(r.name), r.url.empty() ? "" : imports::normalize_dedup_url(r.url), lower(r.username), lower(r.ip)});
    }
    return out;
  };
  const auto creds = prepare(vault.credentials), lics = prepare(vault.licenses), cons = prepare(vault.contracts),
             items = prepare(vault.infrastructure);
  const auto kind = imports::classify_sheet(sheet);
  std::vector<imports::DuplicateMatch> out;
  for (std::size_t r = 0; r < sheet.rows.size(); ++r) {
    const std::vector<std::string> row = sheet.rows[r].strings();
    const std::string url = value(row, "Url"), user = value(row, "Username"), title = value(row, "Title"),
                      ip = value(row, "IpAddress"), key = value(row, "LicenseKey");
    switch (imports::row_record_kind(row, mappings, kind)) {
      case imports::SheetType::Licenses:
        // A filled licence key takes the row out of the check, however alike the names are.
        if (title.empty() || !key.empty()) break;
        for (std::size_t i = 0; i < lics.size(); ++i) {
          const auto& l = vault.licenses[i];
          const float sim = text_similarity(title, lics[i].name);
          if (sim > 0.95f)
            out.push_back(
                {r, l.id, l.name, sim, fmt::format("Gleicher Software-Name ({}%)", static_cast<int>(sim * 100.0f))});
        }
        break;
      case imports::SheetType::Contracts:
        if (title.empty()) break;
        for (std::size_t i = 0; i < cons.size(); ++i) {
          const auto& c = vault.contracts[i];
          const float sim = text_similarity(title, cons[i].name);
          if (sim > 0.85f)
            out.push_back(
                {r, c.id, c.name, sim, fmt::format("Gleicher Vertragstitel ({}%)", static_cast<int>(sim * 100.0f))});
        }
        break;
      case imports::SheetType::Infrastructure:
        if (ip.empty()) break;
        for (std::size_t i = 0; i < items.size(); ++i) {
          const auto& item = vault.infrastructure[i];
          if (items[i].ip.empty() || items[i].ip != ip) continue;
          // The name can only veto: a row without a title matches on the address alone, and the
          // reported score is 0.95 either way.
          if (!title.empty() && !(text_similarity(title, items[i].name) > 0.7f)) continue;
          out.push_back({r, item.id, item.name, 0.95f, "Gleiche IP-Adresse + ähnlicher Name"});
        }
        break;
      default:
        // This works without braces only while default is the last label, as C++ forbids jumping
        // past an initialised variable to a later case.
        const std::string row_url = imports::normalize_dedup_url(url);
        for (std::size_t i = 0; i < creds.size(); ++i) {
          const auto& c = vault.credentials[i];
          float s = 0.0f;
          std::vector<std::string> reasons;
          if (!url.empty() && !c.url.empty()) {
            const std::string& a = row_url;
            const std::string& b = creds[i].url;
            const std::string ha = a.substr(0, a.find('/')), hb = b.substr(0, b.find('/'));
            // Stays at -1 when two non-empty hosts differ, so such URLs add nothing however alike
            // they look.
            float u = -1.0f;
            if (a == b) {
              u = 1.0f;
            } else if (!ha.empty() && ha == hb) {
              u = 0.9f;
            } else if (ha.empty() || hb.empty()) {
              u = text_similarity(a, b);
            }
            if (u >= 0.9f) {
              s = u * 0.6f;
              reasons.push_back(fmt::format("URL ähnlich ({}%)", static_cast<int>(u * 100.0f)));
            }
          }
          if (!user.empty() && user == creds[i].username) {
            s += 0.3f;
            reasons.emplace_back("Gleicher Benutzername");
          }
          if (!title.empty() && text_similarity(title, creds[i].name) > 0.8f) {
            s += 0.2f;
            reasons.emplace_back("Ähnlicher Name");
          }
          // Equal URLs and user name give 0.6 + 0.3 = 0.9 and pass. The same host gives 0.54 + 0.3
          // = 0.84 and fails until the name adds 0.2. URL and name reach 0.8 at most, so no match
          // comes about without an equal user name.
          if (s > 0.85f)
            out.push_back({r, c.id, c.name, std::min(s, 1.0f), fmt::format("{}", fmt::join(reasons, ", "))});
        }
        break;
    }
  }
  return out;
}

// No matches give empty text. The score goes through f32_json, so float rounding shows, as in
// 0.90000004, and a difference in the last digit fails a comparison.
inline std::string describe(const std::vector<imports::DuplicateMatch>& matches) {
  std::string out;
  for (const auto& m : matches) {
    out += fmt::format("{}>{}|{}|{}|{};", m.row_index, m.existing_id, m.existing_name,
                       imports::f32_json(m.similarity).dump(), m.match_reason);
  }
  return out;
}

}  // namespace brisel::test

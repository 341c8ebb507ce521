#include "commands/import/dedup/dedup.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <array>
#include <map>
#include <unordered_set>

#include "brisel/core/unicode.hpp"
#include "commands/import/args.hpp"
#include "commands/import/classify.hpp"
#include "commands/import/loader.hpp"
#include "commands/import/text_rules.hpp"

namespace brisel::imports {

namespace {

constexpr float kCredentialThreshold = 0.85f;
constexpr float kLicenseThreshold = 0.95f;
constexpr float kContractThreshold = 0.85f;
constexpr float kNameThreshold = 0.8f;
constexpr float kInfraNameThreshold = 0.7f;
constexpr float kInfraScore = 0.95f;

using CodePoints = std::vector<char32_t>;

CodePoints code_points(std::string_view s) {
  CodePoints out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) out.push_back(core::next_code_point(s, i));
  return out;
}

float jaro(const CodePoints& a, const CodePoints& b) {
  const std::size_t la = a.size(), lb = b.size();
  if (la == 0 || lb == 0) return 0.0f;
  const std::size_t half = std::max(la, lb) / 2;
  const std::size_t w = half > 0 ? half - 1 : 0;
  // Small strings are the rule; the flags live on the stack below 64 scalars.
  std::array<bool, 64> a_small{}, b_small{};
  std::vector<bool> a_big, b_big;
  const bool small = la <= 64 && lb <= 64;
  if (!small) {
    a_big.assign(la, false);
    b_big.assign(lb, false);
  }
  auto a_matched = [&](std::size_t i) -> bool { return small ? a_small[i] : a_big[i]; };
  auto b_matched = [&](std::size_t j) -> bool { return small ? b_small[j] : b_big[j]; };
  std::size_t m = 0;
  for (std::size_t i = 0; i < la; ++i) {
    const std::size_t lo = i > w ? i - w : 0;
    const std::size_t hi = std::min(lb - 1, i + w);
    for (std::size_t j = lo; j <= hi; ++j) {
      if (b_matched(j) || a[i] != b[j]) continue;
      if (small) {
        a_small[i] = true;
        b_small[j] = true;
      } else {
        a_big[i] = true;
        b_big[j] = true;
      }
      ++m;
      break;
    }
  }
  if (m == 0) return 0.0f;
  std::size_t t = 0, j = 0;
  for (std::size_t i = 0; i < la; ++i) {
    if (!a_matched(i)) continue;
    while (!b_matched(j)) ++j;
    if (a[i] != b[j]) ++t;
    ++j;
  }
  const float mf = static_cast<float>(m);
  const float tf = static_cast<float>(t);
  return (mf / static_cast<float>(la) + mf / static_cast<float>(lb) + (mf - tf / 2.0f) / mf) / 3.0f;
}

float similarity_of(std::string_view a_text, const CodePoints& a, std::string_view b_text, const CodePoints& b) {
  if (a_text == b_text) return 1.0f;
  if (a_text.empty() || b_text.empty()) return 0.0f;
  return jaro(a, b);
}

// A text prepared for many Jaro comparisons: its scalars and a histogram of
// them over a few bins. Two texts can share at most the sum of the bin-wise
// minima as matching characters (merging characters into a bin never lowers
// that sum), which bounds their Jaro similarity from above.
constexpr std::size_t kBins = 32;
struct Shape {
  std::string text;
  CodePoints cps;
  std::array<std::uint16_t, kBins> hist{};
};

Shape shape_of(std::string text) {
  Shape s;
  s.cps = code_points(text);
  s.text = std::move(text);
  for (char32_t c : s.cps) {
    auto& bin = s.hist[(static_cast<std::uint32_t>(c) * 2654435761u) >> 27];
    if (bin < UINT16_MAX) ++bin;
  }
  return s;
}

// Whether Jaro of two texts with these lengths and at most `shared` matching
// characters can exceed `threshold` (a small margin keeps float rounding of
// the real computation on the safe side).
bool may_exceed(std::size_t la, std::size_t lb, std::size_t shared, float threshold) {
  if (la == 0 || lb == 0) return false;
  const double m = static_cast<double>(shared);
  const double best = (m / static_cast<double>(la) + m / static_cast<double>(lb) + 1.0) / 3.0;
  return best > static_cast<double>(threshold) - 1e-4;
}

std::size_t shared_bound(const Shape& a, const Shape& b) {
  std::size_t sum = 0;
  for (std::size_t i = 0; i < kBins; ++i) sum += std::min(a.hist[i], b.hist[i]);
  return std::min({sum, a.cps.size(), b.cps.size()});
}

// Records of one kind compared by the similarity of one name: indexed by
// length so that a row only meets the lengths that can reach the threshold.
struct NamedRecords {
  std::vector<std::string> ids;
  std::vector<std::string> names;  // as stored
  std::vector<Shape> shapes;       // lower-cased names
  std::map<std::size_t, std::vector<std::size_t>> by_length;

  void add(std::string id, std::string name) {
    shapes.push_back(shape_of(lower(name)));
    by_length[shapes.back().cps.size()].push_back(ids.size());
    ids.push_back(std::move(id));
    names.push_back(std::move(name));
  }

  // (index, similarity) of every record above `threshold`, in read order.
  std::vector<std::pair<std::size_t, float>> above(const Shape& row, float threshold) const {
    std::vector<std::pair<std::size_t, float>> out;
    const std::size_t la = row.cps.size();
    for (const auto& [lb, indices] : by_length) {
      if (!may_exceed(la, lb, std::min(la, lb), threshold)) continue;
      for (std::size_t i : indices) {
        const Shape& s = shapes[i];
        if (row.text != s.text && !may_exceed(la, lb, shared_bound(row, s), threshold)) continue;
        const float sim = similarity_of(row.text, row.cps, s.text, s.cps);
        if (sim > threshold) out.emplace_back(i, sim);
      }
    }
    std::sort(out.begin(), out.end());
    return out;
  }
};

struct CredentialRecord {
  std::string id;
  std::string name;
  std::string url;
};

// The vault records of one call.
struct Candidates {
  std::vector<CredentialRecord> credentials;
  // Lower-cased user name -> credentials carrying it, in read order. A match
  // needs equal user names (without them a score stays at 0.6 + 0.2).
  std::unordered_map<std::string, std::vector<std::size_t>> credentials_by_user;
  NamedRecords licenses;
  NamedRecords contracts;
  std::vector<std::pair<std::string, std::string>> infrastructure;  // id, name
  // Lower-cased IP address -> items, in read order.
  std::unordered_map<std::string, std::vector<std::size_t>> infrastructure_by_ip;
};

// Runs one statement with the optional tenant filter; rows with a column
// that is not readable as text are passed over, a failing statement ends
// (or skips) the kind.
template <class Row>
void read_records(db::Connection& conn, std::string_view select, int columns, const std::optional<std::string>& tenant,
                  Row row) {
  std::string sql(select);
  if (tenant) sql += " WHERE tenant_id = ?1";
  auto st = conn.prepare(sql);
  if (!st) return;
  if (tenant) st->bind(1, *tenant);
  std::vector<std::string> values(static_cast<std::size_t>(columns));
  for (;;) {
    auto more = st->step();
    if (!more || !*more) return;
    bool readable = true;
    for (int c = 0; c < columns && readable; ++c) {
      auto v = st->column_text(c);
      if (!v) {
        readable = false;
      } else {
        values[static_cast<std::size_t>(c)] = std::move(*v);
      }
    }
    if (readable) row(values);
  }
}

std::string ip_of_details(const std::string& details) {
  const Json j = Json::parse(details, nullptr, false);
  if (!j.is_object()) return {};
  auto it = j.find("ip_address");
  if (it == j.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

Candidates load_candidates(db::Connection& conn, const std::optional<std::string>& tenant) {
  Candidates c;
  read_records(conn, "SELECT id, name, COALESCE(url, ''), COALESCE(username, '') FROM credentials", 4, tenant,
               [&](std::vector<std::string>& v) {
                 const std::size_t i = c.credentials.size();
                 c.credentials.push_back({std::move(v[0]), std::move(v[1]), std::move(v[2])});
                 std::string user = lower(v[3]);
                 if (!user.empty()) c.credentials_by_user[std::move(user)].push_back(i);
               });
  read_records(conn, "SELECT id, software_name, COALESCE(vendor, '') FROM licenses", 3, tenant,
               [&](std::vector<std::string>& v) { c.licenses.add(std::move(v[0]), std::move(v[1])); });
  read_records(conn, "SELECT id, name, COALESCE(details_json, '') FROM infrastructure", 3, tenant,
               [&](std::vector<std::string>& v) {
                 const std::size_t i = c.infrastructure.size();
                 std::string ip = lower(ip_of_details(v[2]));
                 c.infrastructure.emplace_back(std::move(v[0]), std::move(v[1]));
                 if (!ip.empty()) c.infrastructure_by_ip[std::move(ip)].push_back(i);
               });
  read_records(conn, "SELECT id, title FROM contracts", 2, tenant,
               [&](std::vector<std::string>& v) { c.contracts.add(std::move(v[0]), std::move(v[1])); });
  return c;
}

// The trimmed, lower-cased cell of the first mapping targeting `field`.
std::string row_value(TextRows::Row row, const std::vector<ColumnMapping>& mappings, std::string_view field) {
  for (std::size_t i = 0; i < mappings.size(); ++i) {
    if (mappings[i].target_field != field) continue;
    if (i >= row.size()) return {};
    return lower(trim(row[i]));
  }
  return {};
}

std::string_view host_of(std::string_view normalized) { return normalized.substr(0, normalized.find('/')); }

int percent(float score) { return static_cast<int>(score * 100.0f); }

void credential_matches(std::size_t row_index, TextRows::Row row, const std::vector<ColumnMapping>& mappings,
                        const Candidates& c, std::vector<DuplicateMatch>& out) {
  const std::string user = row_value(row, mappings, "Username");
  const std::string url = row_value(row, mappings, "Url");
  if (user.empty() || url.empty()) return;
  auto bucket = c.credentials_by_user.find(user);
  if (bucket == c.credentials_by_user.end()) return;
  const std::string title = row_value(row, mappings, "Title");
  const std::string row_url = normalize_dedup_url(url);
  const CodePoints row_url_cps = code_points(row_url);
  const CodePoints title_cps = code_points(title);
  for (std::size_t i : bucket->second) {
    const CredentialRecord& cred = c.credentials[i];
    if (cred.url.empty()) continue;
    const std::string cred_url = normalize_dedup_url(cred.url);
    const std::string_view row_host = host_of(row_url), cred_host = host_of(cred_url);
    float u = 0.0f;
    if (row_url == cred_url) {
      u = 1.0f;
    } else if (!row_host.empty() && row_host == cred_host) {
      u = 0.9f;
    } else if (row_host.empty() || cred_host.empty()) {
      u = similarity_of(row_url, row_url_cps, cred_url, code_points(cred_url));
    }
    if (!(u >= 0.9f)) continue;
    float s = u * 0.6f;
    std::vector<std::string> reasons{fmt::format("URL ähnlich ({}%)", percent(u))};
    s += 0.3f;
    reasons.emplace_back("Gleicher Benutzername");
    if (!title.empty()) {
      const std::string name = lower(cred.name);
      if (similarity_of(title, title_cps, name, code_points(name)) > kNameThreshold) {
        s += 0.2f;
        reasons.emplace_back("Ähnlicher Name");
      }
    }
    if (s > kCredentialThreshold) {
      out.push_back({row_index, cred.id, cred.name, std::min(s, 1.0f), fmt::format("{}", fmt::join(reasons, ", "))});
    }
  }
}

void named_matches(std::size_t row_index, const std::string& title, const NamedRecords& records, float threshold,
                   std::string_view reason, std::vector<DuplicateMatch>& out) {
  const Shape row = shape_of(title);
  for (const auto& [i, sim] : records.above(row, threshold)) {
    out.push_back({row_index, records.ids[i], records.names[i], sim, fmt::format(fmt::runtime(reason), percent(sim))});
  }
}

void infrastructure_matches(std::size_t row_index, TextRows::Row row, const std::vector<ColumnMapping>& mappings,
                            const Candidates& c, std::vector<DuplicateMatch>& out) {
  const std::string ip = row_value(row, mappings, "IpAddress");
  if (ip.empty()) return;
  auto bucket = c.infrastructure_by_ip.find(ip);
  if (bucket == c.infrastructure_by_ip.end()) return;
  const std::string title = row_value(row, mappings, "Title");
  const CodePoints title_cps = code_points(title);
  for (std::size_t i : bucket->second) {
    const auto& [id, name] = c.infrastructure[i];
    if (!title.empty()) {
      const std::string lname = lower(name);
      if (!(similarity_of(title, title_cps, lname, code_points(lname)) > kInfraNameThreshold)) continue;
    }
    out.push_back({row_index, id, name, kInfraScore, "Gleiche IP-Adresse + ähnlicher Name"});
  }
}

std::string strip_leading(std::string s, std::string_view prefix) {
  std::size_t at = 0;
  while (s.compare(at, prefix.size(), prefix) == 0) at += prefix.size();
  return s.substr(at);
}

}  // namespace

Json duplicate_match_json(const DuplicateMatch& m) {
  Json j = Json::object();
  j["row_index"] = m.row_index;
  j["existing_id"] = m.existing_id;
  j["existing_name"] = m.existing_name;
  j["similarity"] = f32_json(m.similarity);
  j["match_reason"] = m.match_reason;
  return j;
}

std::string normalize_dedup_url(std::string_view url) {
  std::string s(trim(lower(url)));
  s = strip_leading(std::move(s), "https://");
  s = strip_leading(std::move(s), "http://");
  s = strip_leading(std::move(s), "www.");
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

float text_similarity(std::string_view a, std::string_view b) {
  if (a == b) return 1.0f;
  if (a.empty() || b.empty()) return 0.0f;
  return jaro(code_points(a), code_points(b));
}

std::vector<DuplicateMatch> find_import_duplicates(const PreparedSheet& sheet,
                                                   const std::vector<ColumnMapping>& mappings, db::Connection& conn,
                                                   const std::optional<std::string>& tenant_id,
                                                   const std::set<std::size_t>* rows) {
  const Candidates c = load_candidates(conn, tenant_id);
  const SheetType sheet_kind = classify_sheet(sheet);
  std::vector<DuplicateMatch> out;
  for (std::size_t i = 0; i < sheet.rows.size(); ++i) {
    if (rows && !rows->contains(i)) continue;
    const TextRows::Row row = sheet.rows[i];
    switch (row_record_kind(row, mappings, sheet_kind)) {
      case SheetType::Licenses: {
        const std::string title = row_value(row, mappings, "Title");
        if (title.empty() || !row_value(row, mappings, "LicenseKey").empty()) break;
        named_matches(i, title, c.licenses, kLicenseThreshold, "Gleicher Software-Name ({}%)", out);
        break;
      }
      case SheetType::Contracts: {
        const std::string title = row_value(row, mappings, "Title");
        if (title.empty()) break;
        named_matches(i, title, c.contracts, kContractThreshold, "Gleicher Vertragstitel ({}%)", out);
        break;
      }
      case SheetType::Infrastructure:
        infrastructure_matches(i, row, mappings, c, out);
        break;
      default:
        credential_matches(i, row, mappings, c, out);
        break;
    }
  }
  return out;
}

std::vector<DuplicateMatch> find_in_file_duplicates(const TextRows& rows, const std::vector<ColumnMapping>& mappings,
                                                    const std::unordered_map<std::size_t, std::string>* groups) {
  std::vector<DuplicateMatch> out;
  auto targets = [&](std::initializer_list<std::string_view> fields) {
    return std::any_of(mappings.begin(), mappings.end(),
                       [&](const ColumnMapping& m) { return equals_any(m.target_field, fields); });
  };
  if (rows.empty() || !targets({"Username"}) || !targets({"Url", "Title", "IpAddress"})) return out;
  std::unordered_map<std::string, std::size_t> first_seen;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const TextRows::Row row = rows[i];
    const std::string user = row_value(row, mappings, "Username");
    const std::string url = row_value(row, mappings, "Url");
    const std::string title = row_value(row, mappings, "Title");
    const std::string ip = row_value(row, mappings, "IpAddress");
    if (user.empty() || (url.empty() && title.empty() && ip.empty())) continue;
    std::string group;
    if (groups) {
      if (auto g = groups->find(i); g != groups->end()) group = g->second;
    }
    auto [it, inserted] = first_seen.emplace(fmt::format("{}::{}::{}::{}::{}", group, url, user, title, ip), i);
    if (inserted) continue;
    out.push_back({i, fmt::format("row_{}", it->second), fmt::format("Zeile {}", it->second + 1), 1.0f,
                   "Identische URL + Benutzername in der Datei"});
  }
  return out;
}

Result<Json> import_check_duplicates(AppState& state, std::string_view file_path, std::string_view sheet_name,
                                     const std::vector<ColumnMapping>& mappings,
                                     const std::optional<std::string>& tenant_id) {
  BRISEL_TRY(auto loaded, load_import_file(state, file_path));
  const PreparedSheet* sheet = nullptr;
  for (const auto& s : loaded->sheets) {
    if (s.name == sheet_name) {
      sheet = &s;
      break;
    }
  }
  if (!sheet) return fail(std::string("SHEET_NOT_FOUND"));
  std::vector<DuplicateMatch> vault, in_file;
  {
    BRISEL_TRY(auto db, lock_import_db(state));
    vault = find_import_duplicates(*sheet, mappings, db.conn, tenant_id);
    in_file = find_in_file_duplicates(sheet->rows, mappings);
  }
  Json out = Json::array();
  for (const auto& m : vault) out.push_back(duplicate_match_json(m));
  for (const auto& m : in_file) out.push_back(duplicate_match_json(m));
  return out;
}

}  // namespace brisel::imports

/*
 * Decides from text alone what a sheet, a row or a column of an import holds. Sheets are scored by
 * words in their headers and name and by their first values, rows are judged by which mapped
 * fields they fill, and columns by the share of values that pass the test of a kind. The row
 * functions need `mappings` in the column order of the cells, because one index serves both. The
 * word lists are lower case, so text has to be lower-cased before it meets them. Lengths are
 * counted in bytes of UTF-8, not in characters.
 */
#include "commands/import/classify.hpp"

#include <algorithm>
#include <array>

#include "commands/import/text_rules.hpp"

namespace brisel::imports {

std::string_view sheet_type_name(SheetType t) {
  // Indexed by the enum value, so the names must stand in the order of the SheetType enumerators,
  // and a new type needs its name at the same position.
  static constexpr std::array<std::string_view, 8> kNames = {"Credentials",    "Servers", "Licenses", "Contracts",
                                                             "Infrastructure", "Clients", "Metadata", "Unknown"};
  return kNames[static_cast<std::size_t>(t)];
}

namespace {

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_word(char c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

bool is_word_run(std::string_view s, std::size_t min, std::size_t max) {
  // The limits count bytes, which equals characters here because a byte outside ASCII fails the
  // run anyway.
  if (s.size() < min || s.size() > max) return false;
  for (char c : s) {
    if (!is_ascii_word(c)) return false;
  }
  return true;
}

bool digits_between(std::string_view s, std::size_t min, std::size_t max) {
  return s.size() >= min && s.size() <= max && all_ascii_digits(s);
}

// First code point of a text (0 for an empty one).
char32_t first_code_point(std::string_view s) {
  if (s.empty()) return 0;
  std::size_t i = 0;
  return core::next_code_point(s, i);
}

// Unsigned integer as Rust-style parsing reads it: optional '+', ASCII digits.
std::optional<std::uint64_t> parse_unsigned(std::string_view s, std::uint64_t max) {
  // Leading zeros are accepted, a lone "+" is not.
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (!is_ascii_digit(c)) return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
    // Testing after each digit keeps `v` small, so a long run of digits cannot overflow with the
    // limits used here. With max 255, "256" goes 2, 25, 256 and fails on the last digit.
    if (v > max) return std::nullopt;
  }
  return v;
}

// Keeps empty pieces: n separators give n + 1 pieces, and an empty text gives one empty piece. The
// pieces are views into `s` and live no longer than its text. `sep` must not be empty, or `start`
// would never advance.
std::vector<std::string_view> split(std::string_view s, std::string_view sep) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = s.find(sep, start);
    if (at == std::string_view::npos) {
      out.push_back(s.substr(start));
      return out;
    }
    out.push_back(s.substr(start, at - start));
    start = at + sep.size();
  }
}

// Letters of any script count, not just ASCII. An empty text passes, so callers check the length
// themselves.
bool only_letters_digits(std::string_view s, bool allow_dash) {
  for (std::size_t i = 0; i < s.size();) {
    const char32_t cp = core::next_code_point(s, i);
    if (core::is_letter_or_digit(cp)) continue;
    if (allow_dash && cp == '-') continue;
    return false;
  }
  return true;
}

}  // namespace

// Expects lower-case text without leading blanks. One to three ASCII word characters must follow
// the word, directly or after one separator, as in "spalte1" or "feld 12"; "spalte1234" fails.
bool matches_generic_header(std::string_view s) {
  for (std::string_view alt : {"spalte", "column", "col", "feld", "field"}) {
    if (!s.starts_with(alt)) continue;
    const std::string_view rest = s.substr(alt.size());
    if (is_word_run(rest, 1, 3)) return true;
    // Needed for the underscore as well: in "col_123" the rest "_123" is four characters and too
    // long as a run, but "123" after the separator fits.
    if (!rest.empty() && (rest[0] == '_' || is_ascii_space(rest[0])) && is_word_run(rest.substr(1), 1, 3)) return true;
  }
  return false;
}

bool contains_dotted_quad(std::string_view t) {
  for (std::size_t start = 0; start < t.size(); ++start) {
    if (!is_ascii_digit(t[start])) continue;
    std::size_t i = start;
    bool ok = true;
    for (int group = 0; group < 4 && ok; ++group) {
      std::size_t digits = 0;
      while (i < t.size() && digits < 3 && is_ascii_digit(t[i])) ++i, ++digits;
      if (digits == 0) ok = false;
      if (ok && group < 3) {
        if (i < t.size() && t[i] == '.') {
          ++i;
        } else {
          ok = false;
        }
      }
    }
    if (ok) return true;
  }
  return false;
}

// Tests the shape only, so "99.99.99" passes. The length limits run from "1.1.24" with 6 bytes to
// "31.12.2024" with 10, which also keeps out a date followed by a time. The year comes first only
// in the form with dashes.
bool is_date_shape(std::string_view v) {
  if (v.size() < 6 || v.size() > 10) return false;
  auto parts = split(v, "-");
  if (parts.size() == 3 && parts[0].size() == 4 && all_ascii_digits(parts[0]) && digits_between(parts[1], 2, 2) &&
      digits_between(parts[2], 2, 2)) {
    return true;
  }
  for (std::string_view sep : {".", "/"}) {
    parts = split(v, sep);
    if (parts.size() == 3 && digits_between(parts[0], 1, 2) && digits_between(parts[1], 1, 2) &&
        digits_between(parts[2], 2, 4)) {
      return true;
    }
  }
  return false;
}

// --- classify_sheet --------------------------------------------------------

namespace {

// The values index the score array, with kScoreCount as its size. Their order does not settle
// ties; kPriority in classify_sheet does.
enum Score { kCredentials, kServers, kLicenses, kContracts, kInfrastructure, kClients, kScoreCount };

struct ScoreRow {
  Score score;
  int points;
  std::vector<std::string_view> words;
};

bool contains_any_of(std::string_view hay, const std::vector<std::string_view>& words) {
  for (auto w : words) {
    if (contains(hay, w)) return true;
  }
  return false;
}

// A row gives its points once per header, however many of its words match: "Hostname" holds both
// "host" and "hostname" but adds 3 to kServers, not 6. One header can score in several rows, as
// "Provider" does with 2 for kInfrastructure and 1 for kContracts. Words match inside longer
// words, so a short entry reaches far. The table is built on the first call and then shared.
const std::vector<ScoreRow>& header_rows() {
  static const std::vector<ScoreRow> rows = {
      {kCredentials, 3, {"pass", "pwd", "kennwort", "password", "secret", "passwort"}},
      {kCredentials, 2, {"user", "benutzer", "login", "username", "anmeldename"}},
      {kCredentials, 1, {"url", "website", "webseite", "link", "href"}},
      {kServers, 3, {"ip", "host", "server", "ssh", "hostname", "rechner"}},
      {kServers, 2, {"port", "protocol", "protokoll"}},
      {kInfrastructure, 3, {"domain", "dns", "mx", "cname", "registrar"}},
      {kInfrastructure, 2, {"provider", "hoster", "hosting", "technolog", "cms", "framework"}},
      {kInfrastructure, 1, {"ablauf", "expires", "renewal", "verlängerung"}},
      {kLicenses, 3, {"key", "serial", "lizenz", "seats", "license", "seriennummer"}},
      {kLicenses, 2, {"software", "programm", "version", "vendor", "hersteller"}},
      {kContracts, 3, {"kündigung", "laufzeit", "vertrag", "contract", "cancellation"}},
      {kContracts, 1, {"kosten", "cost", "monatlich", "monthly", "provider", "anbieter"}},
      {kClients, 3, {"kunde", "client", "firma", "company", "mandant", "tenant"}},
      {kClients, 2, {"ansprechpartner", "contact", "kontakt"}},
  };
  return rows;
}

// Rows for the same score add up: a sheet named "Lizenz Ablauf" gets 5 + 3 = 8 for kLicenses. A
// name can also feed several scores, since "hosting" stands in two rows and contains "host" from a
// third.
const std::vector<ScoreRow>& name_rows() {
  static const std::vector<ScoreRow> rows = {
      {kCredentials, 5, {"passwort", "password", "zugang", "credential", "login"}},
      {kServers, 5, {"server", "host"}},
      {kInfrastructure, 5, {"infra", "domain", "netzwerk", "network", "hosting", "gert", "inventar"}},
      {kLicenses, 3, {"ablauf", "cockpit", "termine", "fristen"}},
      {kLicenses, 5, {"lizenz", "license", "serial", "software"}},
      {kContracts, 5, {"vertrag", "contract", "hosting", "wartung", "sla"}},
      {kClients, 5, {"kunde", "client", "mandant", "firma"}},
  };
  return rows;
}

// Recognises a small sheet that lists labels beside their values, such as the master data of one
// client. The shape alone is not enough: the sheet name or a label must also contain a word about
// clients or contact data.
bool is_key_value_sheet_metadata(const PreparedSheet& sheet) {
  const auto& rows = sheet.rows;
  if (sheet.headers.size() >= 4 || rows.size() < 3 || rows.size() > 30) return false;
  std::size_t key_value = 0;
  std::size_t labels = 0;
  for (const auto& row : rows) {
    std::size_t non_blank = 0;
    for (const auto& c : row) non_blank += trim(c).empty() ? 0 : 1;
    // A single filled cell counts when the row has room for a second one, so a label whose value
    // was left blank still supports the shape.
    if (non_blank == 2 || (non_blank == 1 && row.size() >= 2)) ++key_value;
    if (!row.empty()) {
      const auto first = trim(row[0]);
      // Numbers and long texts in the first column point to data and not to labels.
      if (!first.empty() && first.size() <= 39 && !reads_as_float(first)) ++labels;
    }
  }
  // The share must exceed 0.6: with 5 rows, 3 pairs give exactly 0.6 and fail, 4 pass. The row
  // limits above rule out a division by zero.
  if (labels < 3 || static_cast<double>(key_value) / static_cast<double>(rows.size()) <= 0.6) return false;
  if (contains_any(lower(sheet.name), {"mandant", "kunde", "client", "firma", "stamm", "info", "kontakt"})) return true;
  for (const auto& row : rows) {
    if (row.empty()) continue;
    if (contains_any(lower(trim(row[0])),
                     {"mandant", "firma", "company", "adresse", "address", "e-mail", "email", "telefon", "phone",
                      "ansprechpartner", "kontakt", "contact", "website", "web", "kundennummer", "kunden-nr",
                      "customer"})) {
      return true;
    }
  }
  return false;
}

// Drops punctuation without leaving a gap, so a name written "S.L.A." becomes "sla" and can match
// the word list.
std::string reduced_sheet_name(std::string_view name) {
  const std::string low = lower(name);
  std::string out;
  for (std::size_t i = 0; i < low.size();) {
    const std::size_t at = i;
    const char32_t cp = core::next_code_point(low, i);
    if (core::is_letter_or_digit(cp) || core::is_white_space(cp) || cp == '-' || cp == '_') {
      out.append(low, at, i - at);
    }
  }
  return out;
}

}  // namespace

SheetType classify_sheet(const PreparedSheet& sheet) {
  // Comes before the scoring because labels and values of such a sheet could score like the
  // columns of a table.
  if (is_key_value_sheet_metadata(sheet)) return SheetType::Metadata;
  std::array<int, kScoreCount> score{};
  for (const auto& h : sheet.headers) {
    const std::string low = lower(h);
    for (const auto& row : header_rows()) {
      if (contains_any_of(low, row.words)) score[row.score] += row.points;
    }
  }
  const std::string name = reduced_sheet_name(sheet.name);
  for (const auto& row : name_rows()) {
    if (contains_any_of(name, row.words)) score[row.score] += row.points;
  }
  std::string joined;
  // Five rows are enough for a hint and keep the cost independent of the sheet's length.
  for (std::size_t r = 0; r < sheet.rows.size() && r < 5; ++r) {
    for (const auto& c : sheet.rows[r]) {
      // The blank keeps neighbouring cells apart; without it "1.2." and "3.4" would join into a
      // dotted quad.
      if (!joined.empty()) joined += ' ';
      joined += c;
    }
  }
  const std::string values = lower(joined);
  // These hints add one time each, not per cell. With the minimum of 2 below, an address alone is
  // enough for Servers, while a link needs support from a header or the name.
  if (contains(values, "http://") || contains(values, "https://")) score[kCredentials] += 1;
  if (contains_dotted_quad(values)) score[kServers] += 2;

  int best = 0;
  for (int s : score) best = std::max(best, s);
  if (best < 2) return SheetType::Unknown;
  static constexpr std::array<std::pair<Score, SheetType>, 6> kPriority = {{
      {kContracts, SheetType::Contracts},
      {kLicenses, SheetType::Licenses},
      {kInfrastructure, SheetType::Infrastructure},
      {kServers, SheetType::Servers},
      {kClients, SheetType::Clients},
      {kCredentials, SheetType::Credentials},
  }};
  // On equal scores the first entry in kPriority wins. A sheet named "Hosting" with nothing else
  // to score has 5 points each for Servers, Infrastructure and Contracts, and becomes Contracts.
  for (const auto& [s, t] : kPriority) {
    if (score[s] == best) return t;
  }
  return SheetType::Unknown;
}

// --- tenant columns and names ------------------------------------------------

std::optional<std::size_t> find_client_header(const std::vector<ColumnMapping>& mappings) {
  for (std::size_t i = 0; i < mappings.size(); ++i) {
    // Compares the whole header and not a part of it, so "Kundennummer" is not taken for a column
    // of names. The first match from the left wins.
    if (equals_any(lower(trim(mappings[i].source_header)),
                   {"kunde", "firma", "kunden", "client", "mandant", "company", "customer", "mandanten", "kundenname",
                    "clientname", "client name", "company name", "mandantenname", "customer name"})) {
      return i;
    }
  }
  return std::nullopt;
}

std::optional<std::size_t> find_client_column(const std::vector<ColumnMapping>& mappings,
                                              const std::optional<std::string>& wanted) {
  // A column asked for by name is binding: if neither a header nor a target field equals it, the
  // result is nullopt and no other column is guessed. A blank wish counts as none and goes on to
  // the mapped field, then to the header names.
  if (wanted) {
    const std::string w = lower(trim(*wanted));
    if (!w.empty()) {
      for (std::size_t i = 0; i < mappings.size(); ++i) {
        if (lower(trim(mappings[i].source_header)) == w || lower(mappings[i].target_field) == w) return i;
      }
      return std::nullopt;
    }
  }
  for (std::size_t i = 0; i < mappings.size(); ++i) {
    if (mappings[i].target_field == "ClientName") return i;
  }
  return find_client_header(mappings);
}

bool is_plausible_tenant_name(std::string_view text) {
  const auto t = trim(text);
  if (t.size() < 2 || t.size() > 200) return false;
  bool other = false;
  for (char c : t) {
    // Text made only of digits, blanks and the signs of phone numbers is no name: "24/7" is
    // refused, "24/7 GmbH" passes.
    if (!is_ascii_digit(c) && c != ' ' && c != '+' && c != '-' && c != '/') other = true;
  }
  if (!other) return false;
  // Both signs are required, so a name with an "@" but no dot is still accepted.
  if (contains(t, "@") && contains(t, ".")) return false;
  if (t.starts_with("http://") || t.starts_with("https://") || t.starts_with("www.")) return false;
  // Answers and fillers such as "nein" or "k.a." would otherwise each turn into a tenant name.
  return !equals_any(lower(t), {"ja", "no", "yes", "n/a", "\xE2\x80\x93", "nein", "true", "k.a.", "none", "false",
                                "keine"});
}

// --- row_record_kind ---------------------------------------------------------

namespace {

template <class Cells>
SheetType record_kind_of(const Cells& cells, const std::vector<ColumnMapping>& mappings, SheetType fallback) {
  // The first mapping with the field decides, even if its cell is blank; a later column with the
  // same target is not tried. A row shorter than the mappings gives nullopt, which `present`
  // treats like a blank cell.
  auto cell_of = [&](std::string_view field) -> std::optional<std::string_view> {
    for (std::size_t i = 0; i < mappings.size(); ++i) {
      if (mappings[i].target_field == field) {
        if (i < cells.size()) return trim(cells[i]);
        return std::nullopt;
      }
    }
    return std::nullopt;
  };
  auto present = [&](std::string_view field) {
    auto c = cell_of(field);
    return c && !c->empty();
  };
  const std::string ct = lower(cell_of("CredentialType").value_or(std::string_view()));
  const bool password = present("Password");
  const bool username = present("Username");
  // The stated type comes first, but login data can overrule it. A type "Server" with a username
  // fails the infrastructure test and ends as Credentials, whereas a contract type holds even with
  // a password. A licence type gives way to a password only, not to a username.
  if (contains_any(ct, {"lizenz", "license", "lic"}) && !password) return SheetType::Licenses;
  if (contains_any(ct, {"infra", "server", "domain", "ssl", "gerät", "device", "hardware"}) && !password && !username)
    return SheetType::Infrastructure;
  if (contains_any(ct, {"vertrag", "contract"})) return SheetType::Contracts;
  if (password || username) return SheetType::Credentials;
  // Checked before the contract fields, so a licence row that also has an end date stays a
  // licence.
  if (present("LicenseKey")) return SheetType::Licenses;
  for (auto f : {"ContractStart", "ContractEnd", "CancellationPeriod", "ContractDuration", "AutoRenew"}) {
    if (present(f)) return SheetType::Contracts;
  }
  for (auto f : {"IpAddress", "MacAddress", "SerialNumber", "Technologies"}) {
    if (present(f)) return SheetType::Infrastructure;
  }
  // No field gave a clear sign, so the row takes the type the caller passed in.
  return fallback;
}

}  // namespace

SheetType row_record_kind(const std::vector<std::string>& cells, const std::vector<ColumnMapping>& mappings,
                          SheetType fallback) {
  return record_kind_of(cells, mappings, fallback);
}

SheetType row_record_kind(TextRows::Row cells, const std::vector<ColumnMapping>& mappings, SheetType fallback) {
  return record_kind_of(cells, mappings, fallback);
}

// --- sniff_column_values -----------------------------------------------------

bool is_placeholder_value(std::string_view trimmed) {
  // Runs before the lower-casing to spare long values that work, so a longer word in the list
  // needs a higher limit. The dashes written as escapes take three bytes each.
  if (trimmed.size() > 6) return false;  // "keiner" is the longest
  return equals_any(lower(trimmed), {"-", ".", "x", "/", "?", "..", "na", "ka", "\xE2\x80\x93", "\xE2\x80\x94", "...",
                                     "n/a", "nil", "tbd", "n.a.", "k.a.", "kein", "none", "null", "leer", "todo",
                                     "keine", "empty", "keiner"});
}

namespace {

bool is_ip_value(std::string_view v) {
  std::size_t cut = v.find('/');
  if (cut == std::string_view::npos) cut = v.find("\xE2\x80\x93");
  if (cut == std::string_view::npos) cut = v.find('-');
  const auto part = v.substr(0, cut);
  if (std::count(part.begin(), part.end(), '.') != 3) return false;
  const auto pieces = split(part, ".");
  if (pieces.size() != 4) return false;
  for (auto p : pieces) {
    if (!parse_unsigned(trim(p), 255)) return false;
  }
  return true;
}

bool is_email_value(std::string_view v) {
  if (v.size() < 5 || contains(v, " ")) return false;
  const std::size_t at = v.find('@');
  if (at == std::string_view::npos || at == 0) return false;
  const std::size_t dot = v.rfind('.');
  return dot != std::string_view::npos && dot > at + 1 && dot != v.size() - 1;
}

bool is_url_value(std::string_view low) {
  return low.starts_with("http://") || low.starts_with("https://") || low.starts_with("ftp://") ||
         low.starts_with("www.");
}

bool is_phone_value(std::string_view v) {
  std::string s;
  // Collects the value without white space and stops once it exceeds 20 bytes, so a long text is
  // refused without being read to its end.
  for (std::size_t i = 0; i < v.size() && s.size() <= 20;) {
    const std::size_t at = i;
    if (!core::is_white_space(core::next_code_point(v, i))) s.append(v, at, i - at);
  }
  if (s.size() < 6 || s.size() > 20) return false;
  if (s[0] != '+' && !is_ascii_digit(s[0])) return false;
  std::size_t digits = 0;
  for (char c : s) {
    if (is_ascii_digit(c)) {
      ++digits;
    } else if (c != '(' && c != ')' && c != '+' && c != '-' && c != '/') {
      return false;
    }
  }
  return digits >= 6;
}

bool is_password_value(std::string_view v) {
  if (v.size() < 6 || contains(v, " ")) return false;
  bool upper = false, lower_case = false, digit = false, other = false;
  for (std::size_t i = 0; i < v.size();) {
    const char32_t cp = core::next_code_point(v, i);
    if (core::is_uppercase(cp)) upper = true;
    if (core::is_lowercase(cp)) lower_case = true;
    if (cp >= '0' && cp <= '9') digit = true;
    if (!core::is_letter_or_digit(cp)) other = true;
  }
  // Three of the four classes must occur: "Abcde1" has upper case, lower case and a digit and
  // passes, "abcde1" has two and fails.
  return (upper ? 1 : 0) + (lower_case ? 1 : 0) + (digit ? 1 : 0) + (other ? 1 : 0) >= 3;
}

bool is_license_key_value(std::string_view v) {
  if (v.size() < 10 || contains(v, " ")) return false;  // neither form holds a space
  const auto pieces = split(v, "-");
  if (pieces.size() >= 3) {
    bool ok = true;
    // Three or more groups of at least three letters or digits: "ABC-123-XYZ" passes. In
    // "ABCD-12-XY34" the middle group is too short, and its 12 bytes miss the 15 that the
    // ungrouped form needs.
    for (auto p : pieces) ok = ok && p.size() >= 3 && only_letters_digits(p, false);
    if (ok) return true;
  }
  return v.size() >= 15 && only_letters_digits(v, true);
}

// Words separated by runs of white space, counted up to `limit` + 1.
std::size_t count_words(std::string_view v, std::size_t limit) {
  std::size_t words = 0;
  bool in_word = false;
  for (std::size_t i = 0; i < v.size() && words <= limit;) {
    const bool ws = core::is_white_space(core::next_code_point(v, i));
    if (!ws && !in_word) ++words;
    in_word = !ws;
  }
  return words;
}

bool is_client_name_value(std::string_view v, std::string_view low) {
  if (v.size() < 3 || v.size() > 200) return false;
  static const KeywordSet kLegalForms = {"gmbh", "ag",  "kg",  "ohg",  "e.k.", "gbr",    "ug",     "mbh",     "llc",
                                         "ltd",  "inc", "corp", "co.", "plc",  "s.r.l.", "& co", "verlag", "holding",
                                         "group", "stiftung"};
  // A legal form settles it before the checks on capitals and blanks, so a company name in lower
  // case counts as well.
  if (kLegalForms.found_in(low)) return true;
  if (!core::is_uppercase(first_code_point(v)) || contains(v, "@") || v.starts_with("http")) return false;
  bool other = false;
  for (char c : v) other = other || (!is_ascii_digit(c) && c != '-' && c != '.');
  // Without a legal form the text needs a blank and at most six words, which keeps single words
  // and whole sentences out.
  return other && contains(v, " ") && count_words(v, 6) <= 6;
}

// Two to four words that each start with a capital. Such a text often passes is_client_name_value
// too, so legal forms are excluded here to leave companies to that kind.
bool is_contact_person_value(std::string_view v, std::string_view low) {
  if (v.size() < 3 || v.size() > 80) return false;
  const auto words = split_white_space(v);
  if (words.size() < 2 || words.size() > 4) return false;
  for (auto w : words) {
    if (!core::is_uppercase(first_code_point(w))) return false;
  }
  return !contains_any(low, {"gmbh", "ag", "kg", "llc", "ltd", "inc"});
}

bool is_port_value(std::string_view v) {
  auto p = parse_unsigned(v, 65535);
  // Port 0 is refused; larger numbers than 65535 already fail in the parse.
  return p && *p >= 1;
}

bool is_cost_value(std::string_view v) {
  // A letter that none of EUR, USD, inf, infinity, nan and the exponent holds
  // survives the steps below and fails the number: most texts end here.
  for (char c : v) {
    if (((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) &&
        std::string_view("EURSDeEiInNfFtTyYaA").find(c) == std::string_view::npos) {
      return false;
    }
  }
  std::string s;
  s.reserve(v.size());
  for (std::size_t i = 0; i < v.size();) {
    // The euro sign takes three bytes in UTF-8 and is skipped as a unit. For "12,50 €" this leaves
    // "12,50 ", then "12.50" after the comma step and the trim.
    if (v.substr(i).starts_with("\xE2\x82\xAC")) {
      i += 3;
    } else if (v[i] == '$') {
      ++i;
    } else {
      s += v[i++];
    }
  }
  for (std::string_view cur : {"EUR", "USD"}) {
    for (std::size_t at; (at = s.find(cur)) != std::string::npos;) s.erase(at, cur.size());
  }
  for (char& c : s) {
    if (c == ',') c = '.';
  }
  const auto x = parse_float(trim(s));
  // The bounds also remove the special values a float parser may return: NaN fails the first
  // comparison, infinity the second.
  return x && *x >= 0 && *x < 1000000;
}

// `low` is the lower-cased value.
bool value_is_kind(ValueKind kind, std::string_view v, std::string_view low) {
  switch (kind) {
    case ValueKind::IpAddress: return is_ip_value(v);
    case ValueKind::Email: return is_email_value(v);
    case ValueKind::Url: return is_url_value(low);
    case ValueKind::Phone: return is_phone_value(v);
    case ValueKind::Password: return is_password_value(v);
    case ValueKind::Date: return is_date_shape(v);
    case ValueKind::LicenseKey: return is_license_key_value(v);
    case ValueKind::ClientName: return is_client_name_value(v, low);
    case ValueKind::ContactPerson: return is_contact_person_value(v, low);
    case ValueKind::Port: return is_port_value(v);
    case ValueKind::Cost: return is_cost_value(v);
  }
  return false;
}

}  // namespace

bool value_is_kind(ValueKind kind, std::string_view v) { return value_is_kind(kind, v, lower(v)); }

namespace {

// Lower-cases into a buffer the caller reuses (ASCII without the case map).
void lower_into(std::string& out, std::string_view v) {
  // One byte outside ASCII sends the whole text through lower(), because letters like "Ä" span
  // several bytes. `out` is not written before this scan ends.
  for (char c : v) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      out = lower(v);
      return;
    }
  }
  out.assign(v);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
}

}  // namespace

std::optional<KindGuess> sniff_column_values(const std::vector<std::string_view>& texts) {
  constexpr std::size_t kKinds = 11;
  std::vector<std::string_view> values;
  values.reserve(texts.size());
  for (auto raw : texts) {
    const auto v = trim(raw);
    if (!v.empty() && !is_placeholder_value(v)) values.push_back(v);
  }
  const std::size_t n = values.size();
  if (n == 0) return std::nullopt;
  // Few values must agree more strongly: up to 3 all have to match, since 2 of 3 is only 0.67. Of
  // 10 values 7 are needed, of 50 it takes 25, of 100 it takes 40.
  const float threshold = n <= 3 ? 0.9f : n <= 10 ? 0.65f : n <= 50 ? 0.5f : 0.4f;
  std::array<std::size_t, kKinds> count{};
  std::string low;
  for (std::size_t i = 0; i < n; ++i) {
    // Once no kind can reach the threshold with the values left, the answer
    // is none whatever they hold.
    if (i % 1024 == 1023) {
      // `left` includes value i, which is not counted yet, so best + left is the highest count
      // still possible. With 4096 values and no match so far, the loop goes on at i = 2047 (2049
      // left, 0.50) and stops at i = 3071 (1025 left, 0.25).
      const std::size_t left = n - i;
      const std::size_t best = *std::max_element(count.begin(), count.end());
      if (static_cast<float>(best + left) / static_cast<float>(n) < threshold) return std::nullopt;
    }
    const auto v = values[i];
    lower_into(low, v);
    // A value can count for several kinds. The cast needs the ValueKind enumerators to run from 0
    // to 10 without a gap; a new kind has to be added to kKinds, kRank and the switch in
    // value_is_kind.
    for (std::size_t k = 0; k < kKinds; ++k) count[k] += value_is_kind(static_cast<ValueKind>(k), v, low) ? 1 : 0;
  }
  static constexpr std::array<ValueKind, kKinds> kRank = {
      ValueKind::IpAddress, ValueKind::Email,      ValueKind::Url,  ValueKind::Phone,
      ValueKind::Password,  ValueKind::Date,       ValueKind::LicenseKey, ValueKind::Port,
      ValueKind::Cost,      ValueKind::ClientName, ValueKind::ContactPerson};
  ValueKind best = kRank[0];
  float best_share = -1.0f;
  for (ValueKind k : kRank) {
    const float share = static_cast<float>(count[static_cast<std::size_t>(k)]) / static_cast<float>(n);
    // With >= the later kind in kRank wins a tie, so the order matters. A column of dates like
    // "2024-01-31" passes as Phone and as Date with share 1.0, and Date wins because it stands
    // later.
    if (share >= best_share) {
      best = k;
      best_share = share;
    }
  }
  if (best_share < threshold) return std::nullopt;
  // The confidence grows with the share and stays below certainty: 7 of 10 values give about 0.6,
  // a full match gives 0.85.
  return KindGuess{best, std::min(best_share * 0.85f, 0.9f)};
}

}  // namespace brisel::imports

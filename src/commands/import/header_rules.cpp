/*
 * Decides which field a sheet column feeds, first from its header and then from the values below
 * it. map_header takes text already passed through normalize_header and tries the synonym rules in
 * order, then, if the caller allows it, the most similar synonym by Jaro-Winkler. sniff_columns
 * runs on the finished mappings and may replace weak ones with what the cells suggest. Confidence
 * links the two stages: from 0.8 up, a field other than notes or unknown is shielded from the
 * second. The synonym tables are built on first use and stay constant.
 */
#include "commands/import/header_rules.hpp"

#include <algorithm>
#include <optional>
#include <set>

#include "commands/import/text_rules.hpp"

namespace brisel::imports {

namespace {

// One field with the words that name it. `base` is the confidence of a direct hit; a hit by
// likeness gets 85 percent of it.
struct SynonymRule {
  std::vector<std::string_view> synonyms;
  ImportField field;
  float base;
};

using F = ImportField;

// The order is part of the meaning, since the first rule with a hit wins: "user password" is a
// password because that rule stands before the user name. Synonyms must be in lower case, as
// headers are lowered before the comparison. The fuzzy list keeps pointers into this vector, so it
// must not change once built.
const std::vector<SynonymRule>& synonym_rules() {
  static const std::vector<SynonymRule> rules = {
      {{"passwort", "password", "pw", "kennwort", "pass", "secret", "geheimnis"}, F::Password, 0.95f},
      {{"benutzer", "benutzername", "user", "username", "login", "nutzer", "anmeldename", "anmeldung"}, F::Username,
       0.95f},
      {{"url", "webseite", "website", "link", "href", "webadresse", "url / host"}, F::Url, 0.9f},
      {{"name", "bezeichnung", "title", "titel", "dienst", "service", "system", "anwendung", "application", "zugang",
        "eintrag", "entry", "konto", "account", "produkt", "software", "gerät", "modell", "vertragsart", "segment"},
       F::Title, 0.95f},
      {{"ip", "ip-adresse", "ipadresse", "ipaddress", "host", "hostname", "rechner", "gateway", "netzwerk", "subnet",
        "dhcp"},
       F::IpAddress, 0.9f},
      {{"port"}, F::Port, 0.95f},
      {{"lizenzschlüssel", "license", "licensekey", "lizenzkey", "produktschlüssel", "license key", "license_key"},
       F::LicenseKey, 0.9f},
      {{"ablauf", "ablaufdatum", "expires", "expiry", "gültig bis", "valid until", "expires_at", "expiration",
        "laufzeit bis", "vertrag bis"},
       F::ExpiryDate, 0.9f},
      {{"vertragsbeginn", "startdatum", "contract_start", "beginn", "laufzeit von", "vertrag von", "gekauft am",
        "kaufdatum", "in betrieb seit", "inbetriebnahme", "gültig ab"},
       F::ContractStart, 0.85f},
      {{"vertragsende", "enddatum", "contract_end"}, F::ContractEnd, 0.85f},
      {{"kosten", "cost", "preis", "price", "betrag", "amount", "gebühr", "fee", "kosten / jahr", "kosten/jahr",
        "jahreskosten", "monatspreis"},
       F::Cost, 0.85f},
      {{"anbieter", "provider", "hoster", "registrar", "vendor", "hersteller", "lieferant", "lieferant / partner",
        "partner"},
       F::Vendor, 0.85f},
      {{"kündigung", "kündigungsfrist", "cancellation", "cancellation_period", "frist"}, F::CancellationPeriod, 0.9f},
      {{"typ", "type", "art", "kategorie", "category", "zugriffsart"}, F::CredentialType, 0.8f},
      {{"mac-adresse", "mac address", "mac_address", "macadresse", "mac"}, F::MacAddress, 0.9f},
      {{"seriennummer", "serial number", "serialnumber", "s/n", "serialnr"}, F::SerialNumber, 0.85f},
      {{"technologien", "technologies", "tech", "stack", "software-stack"}, F::Technologies, 0.85f},
      {{"laufzeit", "duration", "dauer", "vertragslaufzeit", "vertragsdauer"}, F::ContractDuration, 0.85f},
      {{"intervall", "interval", "abrechnungszeitraum", "billing", "zahlungsintervall", "abrechnungsintervall",
        "turnus"},
       F::CostInterval, 0.85f},
      {{"zugewiesen", "assigned", "seats", "plätze", "zugewiesen an", "anz. lizenzen", "anzahl lizenzen",
        "benutzer anzahl"},
       F::AssignedTo, 0.85f},
      {{"auto-verlängerung", "auto renew", "auto renewal", "auto-renewal", "verlängerung", "renewal"}, F::AutoRenew,
       0.85f},
      {{"kunde", "kundenname", "mandant", "client", "customer", "tenant", "firma", "company"}, F::ClientName, 0.9f},
      {{"kontakt", "kontaktperson", "ansprechpartner", "contact", "contactperson"}, F::ContactPerson, 0.85f},
      {{"telefon", "phone", "tel", "fon", "handy", "mobile", "rufnummer"}, F::Phone, 0.9f},
      {{"email", "e-mail", "mail", "e_mail"}, F::Email, 0.9f},
      {{"notiz", "notizen", "note", "notes", "bemerkung", "kommentar", "comment", "info", "information", "zweck",
        "standort", "status", "beschreibung", "rolle", "recht", "2fa", "mfa", "zuletzt geändert", "geändert am",
        "last changed", "lizenztyp", "betriebssystem", "os", "operating system", "ram", "speicher", "memory",
        "storage", "festplatte", "disk", "ssd", "hdd", "vlan", "vlan-id", "priorität", "priority", "massnahme",
        "maßnahme", "action", "measure", "tage bis ablauf", "days remaining", "vertragsnummer", "contract number",
        "sonstiges", "other", "details", "zusatz", "anmerkung", "remark"},
       F::Notes, 0.75f},
  };
  return rules;
}

// Fields typical of a kind of sheet. The bonus raises the confidence of a rule that has already
// matched and never changes which rule is chosen.
bool has_type_bonus(SheetType t, ImportField f) {
  switch (t) {
    case SheetType::Credentials: return f == F::Username || f == F::Password || f == F::Url;
    case SheetType::Servers: return f == F::IpAddress || f == F::Port;
    case SheetType::Licenses: return f == F::LicenseKey || f == F::Vendor;
    case SheetType::Contracts: return f == F::ContractStart || f == F::ContractEnd;
    case SheetType::Clients: return f == F::ClientName || f == F::ContactPerson;
    default: return false;
  }
}

// Maximal runs of letters and digits.
std::vector<std::string_view> words_of(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t start = std::string_view::npos;
  std::size_t i = 0;
  while (i < s.size()) {
    // next_code_point moves `i` on, so the start byte is kept first. Words are thus cut between
    // code points and an umlaut stays whole; "url / host" gives "url" and "host".
    const std::size_t at = i;
    const bool word = core::is_letter_or_digit(core::next_code_point(s, i));
    if (word && start == std::string_view::npos) start = at;
    if (!word && start != std::string_view::npos) {
      out.push_back(s.substr(start, at - start));
      start = std::string_view::npos;
    }
  }
  // A word that reaches the end of the text has no separator to close it.
  if (start != std::string_view::npos) out.push_back(s.substr(start));
  return out;
}

// A synonym of 5 or more bytes anywhere in the header; a shorter one as the
// whole header or one of its words.
bool synonym_hits(std::string_view h, const std::vector<std::string_view>& words, std::string_view syn) {
  // The length limit keeps short synonyms from hitting inside longer words: "ip" does not match
  // "zip code", while "benutzer" is found in "benutzerkonto". A short one with punctuation, such
  // as "s/n", can only match as the whole header, because words_of splits it.
  if (syn.size() >= 5) return contains(h, syn);
  return h == syn || std::find(words.begin(), words.end(), syn) != words.end();
}

std::optional<std::pair<ImportField, float>> match_header_synonyms(std::string_view h, SheetType t) {
  const auto words = words_of(h);
  for (const auto& rule : synonym_rules()) {
    for (auto syn : rule.synonyms) {
      if (synonym_hits(h, words, syn)) {
        // A vendor column on a licence sheet rises from 0.85 to 0.9; a user name on a credential
        // sheet reaches 1.0, the cap.
        const float bonus = has_type_bonus(t, rule.field) ? 0.05f : 0.0f;
        return std::make_pair(rule.field, std::min(rule.base + bonus, 1.0f));
      }
    }
  }
  return std::nullopt;
}

// Jaro-Winkler of texts of n and k code points is at most 0.8 + 0.2 * min/max
// (every code point of the shorter one matched, no transpositions, the full
// prefix bonus), so a pair whose lengths keep that below the threshold can
// never reach it and is not compared; the margin covers rounding.
bool lengths_can_reach(std::size_t n, std::size_t k, float threshold) {
  const auto lo = static_cast<double>(std::min(n, k));
  const auto hi = static_cast<double>(std::max(n, k));
  // Two empty texts count as equal, and the division below would be 0 by 0.
  if (hi == 0) return true;
  // A header of 12 code points against a synonym of 4 can reach at most 0.8 + 0.2 / 3 = 0.867, so
  // under a threshold of 0.88 the pair is skipped.
  return 0.8 + 0.2 * lo / hi >= static_cast<double>(threshold) - 1e-3;
}

// Likeness is measured in code points; in bytes, one wrong umlaut would count as up to two errors.
std::u32string code_point_text(std::string_view s) {
  std::u32string out;
  for (std::size_t i = 0; i < s.size();) out.push_back(core::next_code_point(s, i));
  return out;
}

double jaro_winkler_points(std::u32string_view a, std::u32string_view b);

// The synonyms the fuzzy match compares with, in the rules' order, decoded
// once instead of for every header.
struct FuzzySynonym {
  const SynonymRule* rule;
  std::u32string points;
  float threshold;
};

const std::vector<FuzzySynonym>& fuzzy_synonyms() {
  static const std::vector<FuzzySynonym> list = [] {
    std::vector<FuzzySynonym> out;
    for (const auto& rule : synonym_rules()) {
      for (auto syn : rule.synonyms) {
        // Synonyms under four bytes are left to the exact match, since a single differing letter
        // is already a large part of them.
        if (syn.size() < 4) continue;
        // Short synonyms need the higher likeness. The length is in bytes, so "gebühr" counts 7
        // and gets 0.82.
        out.push_back({&rule, code_point_text(syn), syn.size() < 7 ? 0.88f : 0.82f});
      }
    }
    return out;
  }();
  return list;
}

std::optional<std::pair<ImportField, float>> fuzzy_match_header(std::string_view h) {
  const SynonymRule* best_rule = nullptr;
  float best = 0.0f;
  const std::u32string h_points = code_point_text(h);
  for (const auto& syn : fuzzy_synonyms()) {
    if (!lengths_can_reach(h_points.size(), syn.points.size(), syn.threshold)) continue;
    const float s = static_cast<float>(jaro_winkler_points(h_points, syn.points));
    // Only a strictly better score replaces the best so far, so on a tie the earlier rule keeps
    // the header.
    if (s >= syn.threshold && (!best_rule || s > best)) {
      best_rule = syn.rule;
      best = s;
    }
  }
  if (!best_rule) return std::nullopt;
  // The confidence comes from the rule, not from the likeness. A base of 0.95 gives 0.8075, still
  // above the 0.8 that sniff_columns respects; a base of 0.9 gives 0.765, which the cell values
  // may overrule.
  return std::make_pair(best_rule->field, best_rule->base * 0.85f);
}

double jaro_winkler_points(std::u32string_view a, std::u32string_view b) {
  // Handled first because the formula below divides by both lengths.
  if (a.empty() || b.empty()) return a.empty() && b.empty() ? 1.0 : 0.0;
  const std::size_t longest = std::max(a.size(), b.size());
  // How far apart two equal characters may stand and still match: 2 places for a longest text of
  // 6. The test keeps the unsigned subtraction from wrapping for texts of one character.
  const std::size_t window = longest / 2 > 0 ? longest / 2 - 1 : 0;
  // Kept per thread: the header mapping compares millions of pairs.
  thread_local std::vector<bool> a_matched, b_matched;
  // assign also clears the flags left by the previous pair on this thread.
  a_matched.assign(a.size(), false);
  b_matched.assign(b.size(), false);
  std::size_t matches = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const std::size_t lo = i > window ? i - window : 0;
    const std::size_t hi = std::min(b.size(), i + window + 1);
    for (std::size_t j = lo; j < hi; ++j) {
      // Each character of `b` is used at most once, so repeated letters are not counted twice.
      if (!b_matched[j] && a[i] == b[j]) {
        a_matched[i] = b_matched[j] = true;
        ++matches;
        break;
      }
    }
  }
  if (matches == 0) return 0.0;
  std::size_t half_transpositions = 0;
  // Walks the matched characters of both texts in step. The inner loop needs no bound, because
  // both sides hold the same number of matches.
  for (std::size_t i = 0, j = 0; i < a.size(); ++i) {
    if (!a_matched[i]) continue;
    while (!b_matched[j]) ++j;
    if (a[i] != b[j]) ++half_transpositions;
    ++j;
  }
  const double m = static_cast<double>(matches);
  // Two characters out of place make one transposition. "martha" and "marhta" have 6 matches and 2
  // out of place, so t is 1 and jaro is (1 + 1 + 5/6) / 3 = 0.944; the shared "mar" then lifts it
  // to 0.961.
  const double t = static_cast<double>(half_transpositions) / 2.0;
  const double jaro = (m / static_cast<double>(a.size()) + m / static_cast<double>(b.size()) + (m - t) / m) / 3.0;
  // The prefix bonus is kept for pairs that are already similar, so a common beginning alone
  // cannot lift unlike words.
  if (jaro <= 0.7) return jaro;
  std::size_t prefix = 0;
  while (prefix < 4 && prefix < a.size() && prefix < b.size() && a[prefix] == b[prefix]) ++prefix;
  return jaro + 0.1 * static_cast<double>(prefix) * (1.0 - jaro);
}

}  // namespace

// Brings a header into the form the synonyms are written in; map_header and is_notes_header
// compare without doing so themselves.
std::string normalize_header(std::string_view header) { return std::string(trim(lower(header))); }

// Narrower than the notes rule of the table: "status" is mapped to notes there but is not one of
// these words, so its column can still be reassigned by its values.
bool is_notes_header(std::string_view normalized) {
  const auto words = words_of(normalized);
  for (auto syn : {"notiz", "notizen", "note", "notes", "bemerkung", "kommentar", "comment", "anmerkung", "remark"}) {
    if (synonym_hits(normalized, words, syn)) return true;
  }
  return false;
}

double jaro_winkler(std::string_view a_text, std::string_view b_text) {
  return jaro_winkler_points(code_point_text(a_text), code_point_text(b_text));
}

std::pair<ImportField, float> map_header(std::string_view normalized, SheetType sheet_type, bool by_likeness) {
  if (auto exact = match_header_synonyms(normalized, sheet_type)) return *exact;
  // An empty header stays unknown at confidence 0, which any positive guess from the cells can
  // beat. The flag lets a caller leave out the costly comparison with every synonym.
  if (normalized.empty() || !by_likeness) return {F::Unknown, 0.0f};
  if (auto near = fuzzy_match_header(normalized)) return *near;
  return {F::Unknown, 0.0f};
}

namespace {

std::string_view field_for_kind(ValueKind k, std::string_view source_header) {
  switch (k) {
    case ValueKind::IpAddress: return "IpAddress";
    case ValueKind::Email: return "Email";
    case ValueKind::Url: return "Url";
    case ValueKind::Phone: return "Phone";
    case ValueKind::Password: return "Password";
    case ValueKind::LicenseKey: return "LicenseKey";
    case ValueKind::ClientName: return "ClientName";
    case ValueKind::ContactPerson: return "ContactPerson";
    case ValueKind::Port: return "Port";
    case ValueKind::Cost: return "Cost";
    // A date's values do not tell which date it is, so the header decides below.
    case ValueKind::Date: break;
  }
  const std::string h = lower(source_header);
  // Start words are tested before end words. "Laufzeit von" becomes the contract start, "Laufzeit
  // bis" the contract end, and a header with neither is taken as an expiry date.
  if (contains_any(h, {"start", "beginn", "von", "from"})) return "ContractStart";
  if (contains_any(h, {"ende", "end", "bis", "to", "kündigung", "cancel"})) return "ContractEnd";
  return "ExpiryDate";
}

bool is_confident(const ColumnMapping& m) {
  // Notes and unknown are never confident, whatever their score, so such columns stay open to a
  // better guess.
  return m.target_field != "Notes" && m.target_field != "Unknown" && m.confidence >= 0.8f;
}

// A column its header calls notes holds what a person wrote there, whatever
// its texts look like: a note such as "Synology DS920+" is no company name.
bool is_named_notes(const ColumnMapping& m) {
  // The mapping holds the header as it was read, so it is normalised again here.
  return m.target_field == "Notes" && is_notes_header(normalize_header(m.source_header));
}

}  // namespace

void sniff_columns(const TextRows& rows, std::vector<ColumnMapping>& mappings) {
  std::set<std::string, std::less<>> taken;
  // Confident fields are collected before the loop, so a sure column further right also keeps its
  // field from being given to a weaker one on the left.
  for (const auto& m : mappings) {
    if (is_confident(m)) taken.insert(m.target_field);
  }
  std::vector<std::string_view> column;
  for (std::size_t i = 0; i < mappings.size(); ++i) {
    auto& m = mappings[i];
    if (is_confident(m) || is_named_notes(m)) continue;
    column.clear();
    column.reserve(rows.size());
    // A short row adds an empty value, so the column has one entry per row. The entries are views
    // into `rows` and nothing is copied.
    for (const auto& r : rows) column.push_back(i < r.size() ? std::string_view(r[i]) : std::string_view());
    const auto guess = sniff_column_values(column);
    if (!guess) continue;
    const std::string_view name = field_for_kind(guess->kind, m.source_header);
    // A guess for a field already taken is dropped and the column keeps its header's mapping.
    if (taken.contains(name)) continue;
    // A guess must beat the header strictly: a mapping at 0.765 gives way to 0.8 but not to an
    // equal score.
    if (guess->confidence > m.confidence) {
      m.target_field = std::string(name);
      m.confidence = guess->confidence;
      // Marking the field at once means that, of several columns with the same kind of values, the
      // leftmost one reassigned gets it.
      taken.insert(std::string(name));
    }
  }
}

}  // namespace brisel::imports

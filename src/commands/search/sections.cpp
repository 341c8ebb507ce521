// The sections of the global search: what each kind of record searches, the
// one statement per section and search, and the reading of its rows.
//
// The search index (search_index.hpp) pre-selects, from memory, the rows
// whose folded plain values or tenant name hold every term, and those whose
// secret texts or contact data are present; only these rows are read. Whether
// a row is a hit, and how good, is decided by the matcher on the values read.
#include <charconv>
#include <array>

#include <fmt/format.h>

#include "brisel/core/crypto.hpp"
#include "brisel/core/unicode.hpp"
#include "brisel/core/wipe.hpp"
#include "commands/search/search.hpp"
#include "commands/search/search_index.hpp"
#include "commands/security/security_support.hpp"
#include "utf8.hpp"

namespace brisel::commands {
namespace {

// Turns each kind of record into a table entry of SQL expressions and uses it to build, run and
// read one SELECT per section. A search refreshes the index, takes candidate rowids from it, reads
// them in ascending runs and has the matcher judge each row's values. Rows that match only through
// secret texts are either checked at once or put on a deferred list, which read_deferred_rows
// works through later. The column order produced by section_select is what SectionRowReader::read
// counts on, so the two must change together.
constexpr std::string_view kExpired = "x.expires_at IS NOT NULL AND x.expires_at < date('now')";
// Members of details_json; invalid JSON contributes nothing.
#define BRISEL_DETAILS_MEMBER(name) \
  "CASE WHEN json_valid(x.details_json) THEN json_extract(x.details_json, '$." name "') END"

// The position in this array is also the column position in the SELECT. Custom fields that are
// NULL or invalid JSON are replaced by an empty object, so json_each yields no rows, group_concat
// gives NULL and the field has no value instead of failing the statement.
constexpr std::array<SearchMatchColumn, 9> kTenantMatch{{
    {"name", "x.name"},
    {"customer_number", "x.customer_number"},
    {"contact_name", "x.contact_name"},
    {"contact_deputy", "x.contact_deputy"},
    {"address", "x.address"},
    {"zip", "x.zip"},
    {"city", "x.city"},
    {"website", "x.website"},
    {"custom_fields",
     "(SELECT group_concat(je.value, ' ') FROM json_each(CASE WHEN json_valid(x.custom_fields) THEN "
     "x.custom_fields ELSE '{}' END) je)"},
}};
constexpr std::array<SearchMatchColumn, 5> kCredentialMatch{{
    {"name", "x.name"}, {"username", "x.username"}, {"url", "x.url"}, {"host", "x.host"}, {"tags", "x.tags"},
}};
constexpr std::array<SearchMatchColumn, 3> kLicenseMatch{{
    {"software_name", "x.software_name"}, {"vendor", "x.vendor"}, {"assigned_to", "x.assigned_to"},
}};
constexpr std::array<SearchMatchColumn, 2> kContractMatch{{{"title", "x.title"}, {"provider", "x.provider"}}};
constexpr std::array<SearchMatchColumn, 6> kInfrastructureMatch{{
    {"name", "x.name"},
    {"ip_address", BRISEL_DETAILS_MEMBER("ip_address")},
    {"mac_address", BRISEL_DETAILS_MEMBER("mac_address")},
    {"serial_number", BRISEL_DETAILS_MEMBER("serial_number")},
    {"provider", "x.provider"},
    {"technologies", "x.technologies"},
}};
constexpr std::array<SearchMatchColumn, 2> kTitleTagsMatch{{{"title", "x.title"}, {"tags", "x.tags"}}};
constexpr std::array<SearchMatchColumn, 3> kTicketMatch{{
    {"subject", "x.subject"}, {"sender_name", "x.sender_name"}, {"sender_email", "x.sender_email"},
}};
#undef BRISEL_DETAILS_MEMBER

// The encrypted and the plain column share one label, so a hit reports the same field whichever of
// them held the term. Both are offered to the matcher when both are present; the plain one is not
// merely a fallback here.
constexpr std::array<SearchSecretColumn, 2> kNotesBoth{{
    {"notes", "x.notes_encrypted", true}, {"notes", "x.notes", false},
}};
constexpr std::array<SearchSecretColumn, 1> kNotesEncrypted{{{"notes", "x.notes_encrypted", true}}};
constexpr std::array<SearchSecretColumn, 2> kContentBoth{{
    {"content", "x.content_encrypted", true}, {"content", "x.content", false},
}};
constexpr std::array<SearchSecretColumn, 1> kContentEncrypted{{{"content", "x.content_encrypted", true}}};

constexpr std::array<SearchContactColumn, 2> kTenantContact{{
    {"contact_email", "x.contact_email_encrypted", "x.contact_email"},
    {"contact_phone", "x.contact_phone_encrypted", "x.contact_phone"},
}};

// The entries are positional. The tenant entry joins tenants to itself so that the t columns exist
// for it too; the others get that join from section_select. Neither section_select nor
// batch_statement applies the expiry expression or the row filter, so the rowids given to them
// must already respect the filter. Deferred rows keep pointers to these entries, which works
// because the array lives as long as the program.
const std::array<SearchSection, 8> kSections{{
    {"tenant", "tenants x LEFT JOIN tenants t ON t.id = x.id", "x.id", "x.name",
     "COALESCE(x.contact_name, x.city)", kTenantMatch, kNotesBoth, kTenantContact, std::nullopt, std::nullopt,
     std::nullopt},
    {"credential", "credentials x", "x.id", "x.name", "x.username", kCredentialMatch, kNotesEncrypted, {},
     "credentials", std::nullopt, std::nullopt},
    {"license", "licenses x", "x.id", "x.software_name", "x.vendor", kLicenseMatch, kNotesBoth, {}, "licenses",
     kExpired, std::nullopt},
    {"contract", "contracts x", "x.id", "x.title", "x.provider", kContractMatch, kNotesBoth, {}, "contracts",
     std::nullopt, std::nullopt},
    {"infrastructure", "infrastructure x", "x.id", "x.name", "x.provider", kInfrastructureMatch, kNotesBoth, {},
     "infrastructure", kExpired, std::nullopt},
    {"document", "documents x", "x.id", "x.title", "x.tags", kTitleTagsMatch, kContentBoth, {}, "documents",
     std::nullopt, std::nullopt},
    // Articles without a tenant belong to the handbook, not to a customer.
    {"kb", "kb_articles x", "x.id", "x.title", "x.tags", kTitleTagsMatch, kContentEncrypted, {}, "kb",
     std::nullopt, "x.tenant_id IS NOT NULL"},
    {"ticket", "tickets x", "x.id", "x.subject", "COALESCE(x.sender_name, x.sender_email)", kTicketMatch, {}, {},
     std::nullopt, std::nullopt, std::nullopt},
}};

// Decrypted texts of one row: wiped when the row is done.
class RowSecrets {
 public:
  RowSecrets() = default;
  // Without copying, and so without an implicit move, the decrypted texts of a row keep a single
  // owner whose destructor wipes them.
  RowSecrets(const RowSecrets&) = delete;
  RowSecrets& operator=(const RowSecrets&) = delete;
  ~RowSecrets() {
    for (auto& f : fields) {
      if (f.value) core::wipe_string(*f.value);
    }
    // The whole capacity is cleared, not just the size, because bytes may remain behind the
    // current end of a vector.
    for (auto& b : blobs) core::secure_zero(b.data(), b.capacity());
  }
  std::vector<core::SearchField> fields;
  // Column blobs as read, still encrypted; their decrypted texts go into the fields.
  std::vector<std::vector<std::uint8_t>> blobs;
};

// A match column's value as text: integers in decimal digits, reals in the
// shortest form that reads back the same; NULL and blobs are no value.
std::optional<std::string> match_value(const db::Statement& st, int col) {
  // SQLite types belong to the value, not the column, so the same column can take different
  // branches from row to row.
  switch (st.column_type(col)) {
    case db::ColumnType::Text:
      return st.column_text(col);
    case db::ColumnType::Integer:
      return std::to_string(st.column_int(col));
    case db::ColumnType::Float: {
      // 32 bytes are enough: the shortest form of a double needs at most 24 characters, as in
      // -2.2250738585072014e-308.
      char buf[32];
      const auto r = std::to_chars(buf, buf + sizeof buf, st.column_double(col));
      return std::string(buf, r.ptr);
    }
    default:
      return std::nullopt;
  }
}

// NULL is a normal empty result, while a value of another type, such as text in a blob column, is
// an error that ends the read.
Result<std::optional<std::vector<std::uint8_t>>> opt_blob(const db::Statement& st, int col) {
  switch (st.column_type(col)) {
    case db::ColumnType::Blob:
      return std::optional<std::vector<std::uint8_t>>(st.column_blob(col));
    case db::ColumnType::Null:
      return std::optional<std::vector<std::uint8_t>>();
    default:
      return fail(invalid_column(st, col));
  }
}

// Every message body of a ticket, decrypted where it can be; a message may
// give two texts (its encrypted and its plain body).
Status ticket_bodies(db::Statement& st, std::string_view ticket_id, const std::optional<core::Key32>& key,
                     RowSecrets& out) {
  // The statement is reused for each ticket, and SQLite refuses to bind to one that is still being
  // stepped. Resetting here also covers an earlier call that left through an error before its
  // final reset.
  st.reset();
  st.bind(1, ticket_id);
  for (;;) {
    BRISEL_TRY(bool row, st.step());
    if (!row) break;
    BRISEL_TRY(auto blob, opt_blob(st, 0));
    BRISEL_TRY(auto plain, column_opt_string(st, 1));
    if (blob) {
      // The blob is handed to the row's store before decryption, so it is wiped with the row
      // whether or not decryption succeeds.
      out.blobs.push_back(std::move(*blob));
      if (auto text = decrypt_search_text(out.blobs.back(), key))
        out.fields.push_back({"messages", std::move(text), true});
    }
    if (plain) out.fields.push_back({"messages", std::move(plain), true});
  }
  st.reset();
  return {};
}

}  // namespace

// A missing key, a failed decryption and bytes that are not UTF-8 all give no value, so one
// unreadable record does not abort the search. The returned string is a plain copy that the caller
// has to wipe; the callers here place it in RowSecrets.
std::optional<std::string> decrypt_search_text(const std::vector<std::uint8_t>& blob,
                                               const std::optional<core::Key32>& key) {
  if (!key) return std::nullopt;
  auto plain = core::decrypt_bytes(blob, *key);
  if (!plain) return std::nullopt;
  const std::string_view text(reinterpret_cast<const char*>(plain->vec().data()), plain->vec().size());
  if (!is_valid_utf8(text)) return std::nullopt;
  return std::string(text);
}

std::span<const SearchSection> search_sections() { return kSections; }

// Returns a pointer into the static table, or null for an unknown kind.
const SearchSection* find_search_section(std::string_view kind) {
  for (const auto& s : kSections) {
    if (s.kind == kind) return &s;
  }
  return nullptr;
}

bool searches_secret_texts(const SearchSection& section, const core::SearchQuery& query) {
  if (query.terms.empty()) return false;
  // Tickets have no secret columns in the table, but their message bodies count as secret texts,
  // hence the exception.
  if (section.kind != "ticket" && section.secret_columns.empty()) return false;
  // One short term switches off secret texts for the whole query: "vpn ab" does not search them,
  // "vpn abc" does. The length is in code points, so two umlauts are too short although they take
  // four bytes.
  for (const auto& term : query.terms) {
    if (core::code_point_count(term) < 3) return false;
  }
  return true;
}

// Columns come in a fixed order: six common ones, match columns, secret columns if asked for, an
// encrypted and plain pair per contact column, then the rowid. For a tenant with everything, that
// is 0 to 5, 6 to 14, 15 and 16, 17 to 20, and 21. There is no WHERE clause; the caller appends
// it.
std::string section_select(const SearchSection& s, bool secret, bool with_rowid) {
  std::string select = fmt::format(
      "SELECT {} AS id, t.id AS tenant_id, t.name AS tenant_name, t.color AS tenant_color, {} AS title, {} AS "
      "subtitle",
      s.id_expr, s.title_expr, s.subtitle_expr);
  for (std::size_t i = 0; i < s.match_columns.size(); ++i)
    select += fmt::format(", {} AS p{}", s.match_columns[i].expr, i);
  if (secret) {
    for (std::size_t i = 0; i < s.secret_columns.size(); ++i)
      select += fmt::format(", {} AS m{}", s.secret_columns[i].column, i);
  }
  for (std::size_t i = 0; i < s.contact_columns.size(); ++i)
    select += fmt::format(", {} AS d{}e, {} AS d{}p", s.contact_columns[i].encrypted, i, s.contact_columns[i].plain, i);
  // The rowid goes last so that read_rows finds it at the column count minus one, whatever the
  // section.
  if (with_rowid) select += ", x.rowid AS r";

  // The LEFT JOIN keeps rows whose tenant is missing; their tenant columns are then NULL.
  const std::string from =
      s.kind == "tenant" ? std::string(s.from_clause)
                         : fmt::format("{} LEFT JOIN tenants t ON t.id = x.tenant_id", s.from_clause);
  return fmt::format("{} FROM {}", select, from);
}

SectionRowReader::SectionRowReader(db::Connection& conn, const SearchSection& section, const core::SearchQuery& query,
                                   const std::optional<core::Key32>& key)
    : conn_(conn), section_(section), query_(query), key_(key), secret_(searches_secret_texts(section, query)) {}

// Deferral drops the secret columns from the statement, so defer_secret_texts must be called
// before this and stay unchanged while rows are read; otherwise the offsets in read no longer fit.
std::string SectionRowReader::select() const { return section_select(section_, secret_ && !deferred_, true); }

// Matches the plain and contact values first. A row that fails is then dropped, deferred or
// matched again with its secret texts added. A row that is no hit is still a success and just adds
// nothing to the hits.
Status SectionRowReader::read(const db::Statement& st, std::vector<core::SearchHit>& hits, std::int64_t rowid) {
  const SearchSection& s = section_;
  const int first_match = 6;
  const int first_secret = first_match + static_cast<int>(s.match_columns.size());
  // Mirrors the condition in select: without secret columns in the statement, the contact columns
  // move up to their place.
  const int first_contact = first_secret + (secret_ && !deferred_ ? static_cast<int>(s.secret_columns.size()) : 0);

  BRISEL_TRY(auto id, column_string(st, 0));
  BRISEL_TRY(auto tenant_id, column_opt_string(st, 1));
  BRISEL_TRY(auto tenant_name, column_opt_string(st, 2));
  BRISEL_TRY(auto tenant_color, column_opt_string(st, 3));
  BRISEL_TRY(auto title, column_opt_string(st, 4));
  BRISEL_TRY(auto subtitle, column_opt_string(st, 5));

  RowSecrets row_texts;  // contact values and secret texts, wiped with the row
  std::vector<core::SearchField>& fields = row_texts.fields;
  for (std::size_t i = 0; i < s.match_columns.size(); ++i)
    fields.push_back(
        {std::string(s.match_columns[i].label), match_value(st, first_match + static_cast<int>(i)), false});
  for (std::size_t i = 0; i < s.contact_columns.size(); ++i) {
    const int col = first_contact + 2 * static_cast<int>(i);
    BRISEL_TRY(auto blob, opt_blob(st, col));
    BRISEL_TRY(auto plain, column_opt_string(st, col + 1));
    std::optional<std::string> value;
    if (blob) {
      row_texts.blobs.push_back(std::move(*blob));
      value = decrypt_search_text(row_texts.blobs.back(), key_);
    }
    // The plain column stands in when the encrypted one is NULL or could not be decrypted, for
    // example without a key.
    if (!value) value = std::move(plain);
    fields.push_back({std::string(s.contact_columns[i].label), std::move(value), false});
  }

  auto match = core::match_search_fields(fields, tenant_name, query_.terms);
  if (!match && secret_ && deferred_) {
    // Tells whether some value already holds at least one term. With the terms alpha and beta, a
    // name holding only alpha makes the row partial. The terms are compared unchanged with folded
    // text, so they must be folded already.
    bool partial = false;
    for (const auto& f : fields) {
      if (!f.value) continue;
      const std::string folded = core::fold_text(*f.value);
      for (const auto& term : query_.terms) partial = partial || folded.find(term) != std::string::npos;
      if (partial) break;
    }
    deferred_->push_back({&s, rowid, std::move(tenant_id), partial});
    return {};
  }
  if (!match && secret_) {
    // A record that matches plainly is never reported as masked: secret
    // texts are read only for rows that did not.
    for (std::size_t i = 0; i < s.secret_columns.size(); ++i) {
      const auto& c = s.secret_columns[i];
      const int col = first_secret + static_cast<int>(i);
      if (c.encrypted) {
        BRISEL_TRY(auto blob, opt_blob(st, col));
        if (!blob) continue;
        row_texts.blobs.push_back(std::move(*blob));
        if (auto text = decrypt_search_text(row_texts.blobs.back(), key_))
          fields.push_back({std::string(c.label), std::move(text), true});
      } else {
        BRISEL_TRY(auto text, column_opt_string(st, col));
        if (text) fields.push_back({std::string(c.label), std::move(text), true});
      }
    }
    if (s.kind == "ticket") {
      // Prepared at the first ticket that needs its messages and kept for the following rows, so a
      // search without such tickets never prepares it.
      if (!bodies_) {
        BRISEL_TRY(auto b, conn_.prepare("SELECT body_encrypted, body_text FROM ticket_messages WHERE ticket_id = ?1"));
        bodies_.emplace(std::move(b));
      }
      BRISEL_CHECK(ticket_bodies(*bodies_, id, key_, row_texts));
    }
    // The plain fields are still in the list, so one term may be found in the title and another in
    // the notes.
    match = core::match_search_fields(fields, tenant_name, query_.terms);
  }
  if (!match) return {};

  core::SearchHit hit;
  hit.entity_type = std::string(s.kind);
  hit.entity_id = std::move(id);
  hit.tenant_id = std::move(tenant_id);
  hit.tenant_name = std::move(tenant_name);
  hit.tenant_color = std::move(tenant_color);
  hit.title = title.value_or("");
  hit.subtitle = std::move(subtitle);
  if (s.section) hit.section = std::string(*s.section);
  hit.match_field = std::move(match->match_field);
  hit.snippet = std::move(match->snippet);
  hit.masked = match->masked;
  hit.score = match->score;
  hits.push_back(std::move(hit));
  return {};
}

namespace {

// Reads the rows of ascending `rowids` with the reader's statement, a batch
// at a time, in rowid order; rows gone meanwhile are skipped.
Status read_rows(db::Statement& st, SectionRowReader& reader, std::span<const std::int64_t> rowids,
                 std::vector<core::SearchHit>& hits) {
  constexpr std::size_t kBatch = 500;
  // 1,200 rowids are read as 500, 500 and 200; an empty list runs no query.
  for (std::size_t at = 0; at < rowids.size(); at += kBatch) {
    st.reset();
    st.bind(1, json_rowid_list(rowids.subspan(at, std::min(kBatch, rowids.size() - at))));
    for (;;) {
      BRISEL_TRY(bool row, st.step());
      if (!row) break;
      BRISEL_CHECK(reader.read(st, hits, st.column_int(st.column_count() - 1)));
    }
  }
  st.reset();
  return {};
}

// Passing the rowids as one JSON parameter lets a single prepared statement serve batches of any
// size. IN does not keep the order of the list, so the ORDER BY sets it, and callers must split
// lists that are not ascending.
Result<db::Statement> batch_statement(db::Connection& conn, const SectionRowReader& reader) {
  return conn.prepare(reader.select() + " WHERE x.rowid IN (SELECT value FROM json_each(?1)) ORDER BY x.rowid");
}

}  // namespace

Status run_search_section(db::Connection& conn, const SearchSection& s, const core::SearchQuery& q,
                          const std::optional<core::Key32>& key, std::vector<core::SearchHit>& hits,
                          std::vector<DeferredSearchRow>* deferred) {
  SearchIndex& index = search_index_of(conn);
  // The refresh has to come before the candidates are chosen, or rows written since the last
  // search would be judged by old values.
  BRISEL_CHECK(refresh_search_index(conn, index, key));
  std::vector<SearchCandidate> candidates;
  BRISEL_CHECK(search_candidates(conn, index, s, q, deferred != nullptr, candidates));
  SectionRowReader reader(conn, s, q, key);
  // Must precede batch_statement, whose column list depends on it. A null list means that secret
  // texts are read right away.
  reader.defer_secret_texts(deferred);
  BRISEL_TRY(auto st, batch_statement(conn, reader));
  // Runs of rows to read in ascending rowid order, read before the next
  // deferred row is listed so the order of hits and deferred rows stays.
  std::vector<std::int64_t> run;
  auto flush = [&]() -> Status {
    BRISEL_CHECK(read_rows(st, reader, run, hits));
    run.clear();
    return {};
  };
  for (auto& c : candidates) {
    if (c.use == CandidateUse::Count) continue;
    if (c.use == CandidateUse::Read) {
      // A smaller rowid marks the start of the second candidate list. Rowids 3, 7, 9, 2, 5 are
      // read as 3, 7, 9 and then 2, 5, which keeps the candidates' order.
      if (!run.empty() && run.back() > c.rowid) BRISEL_CHECK(flush());
      run.push_back(c.rowid);
      continue;
    }
    // Reading the pending run may itself append deferred rows, so it has to finish before this one
    // is added.
    BRISEL_CHECK(flush());
    deferred->push_back({&s, c.rowid, std::move(c.tenant_id), c.partial});
  }
  return flush();
}

Status read_deferred_rows(db::Connection& conn, const core::SearchQuery& q, const std::optional<core::Key32>& key,
                          std::span<const DeferredSearchRow> rows, std::vector<core::SearchHit>& hits) {
  std::vector<std::int64_t> run;
  for (std::size_t at = 0; at < rows.size();) {
    const SearchSection& s = *rows[at].section;
    // No deferral is set on this reader, so its statement includes the secret columns and each row
    // is decided here for good.
    SectionRowReader reader(conn, s, q, key);
    BRISEL_TRY(auto st, batch_statement(conn, reader));
    // Neighbouring rows of the same section share one reader and statement; sections are told
    // apart by address, so the pointers must come from the static table. The first pass always
    // advances, which lets the outer loop end.
    for (; at < rows.size() && rows[at].section == &s; ++at) {
      // Equal rowids also start a new run, since IN would return a repeated rowid only once.
      if (!run.empty() && run.back() >= rows[at].rowid) {
        BRISEL_CHECK(read_rows(st, reader, run, hits));
        run.clear();
      }
      run.push_back(rows[at].rowid);
    }
    BRISEL_CHECK(read_rows(st, reader, run, hits));
    run.clear();
  }
  return {};
}

}  // namespace brisel::commands

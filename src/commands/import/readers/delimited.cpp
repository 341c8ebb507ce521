/*
 * Turns delimited text in memory into a ParsedImportFile with one sheet. read_delimited_bytes
 * picks the browser, KeePass or general parser by the decoded, lower-cased first line; the last
 * two get text from decode_file_bytes, while a browser export has to be UTF-8 already. The parsers
 * pull records from a CsvRecordReader until next returns false. The reader holds only a view, so
 * the text must outlive it, and the views it hands out end with the next call. The general and
 * KeePass parsers then ask too_wide to tell an oversized record from the end.
 */
#include "commands/import/readers/delimited.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "brisel/core/unicode.hpp"
#include "commands/import/text_rules.hpp"
#include "utf8.hpp"

namespace brisel::imports {

namespace {

// Bytes 80 to 9F of Windows-1252; its five unassigned bytes keep their value.
constexpr std::array<char32_t, 32> kCp1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

}  // namespace

std::string decode_import_text(std::string_view bytes) {
  if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
  if (is_valid_utf8(bytes)) {
    while (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
    return std::string(bytes);
  }
  std::string out;
  // Bytes from 0x80 up become two or three bytes in UTF-8, so a quarter more room covers text with
  // few of them; beyond that the string just grows.
  out.reserve(bytes.size() + bytes.size() / 4);
  for (char ch : bytes) {
    const auto b = static_cast<unsigned char>(ch);
    if (b < 0x80) {
      out += ch;
    } else {
      // From 0xA0 up the byte value is the code point itself: 0xFC becomes U+00FC. Only 0x80 to
      // 0x9F go through the table, at index b - 0x80.
      core::append_utf8(out, b >= 0x80 && b <= 0x9F ? kCp1252High[b - 0x80] : static_cast<char32_t>(b));
    }
  }
  return out;
}

// Gives the same text as decode_import_text, but valid UTF-8 stays in the buffer that was moved
// in, so a large file is not held twice.
std::string decode_file_bytes(std::string&& bytes) {
  std::string owned = std::move(bytes);
  std::size_t skip = owned.starts_with("\xEF\xBB\xBF") ? 3 : 0;
  if (!is_valid_utf8(std::string_view(owned).substr(skip))) return decode_import_text(owned);
  while (std::string_view(owned).substr(skip).starts_with("\xEF\xBB\xBF")) skip += 3;
  // The marks are counted in `skip` first and cut once, so the remaining text is shifted a single
  // time.
  owned.erase(0, skip);
  return owned;
}

namespace {

// The line starting at `pos` (without LF and a CR right before it); `pos`
// moves past its LF, or to npos after the last line.
std::string_view take_line(std::string_view text, std::size_t& pos) {
  // `pos` must not be npos on entry, since substr would throw; choose_delimiter tests for that
  // before each call.
  const std::size_t lf = text.find('\n', pos);
  std::string_view line = lf == std::string_view::npos ? text.substr(pos) : text.substr(pos, lf - pos);
  pos = lf == std::string_view::npos ? std::string_view::npos : lf + 1;
  // A CR goes only together with the LF after it: "a\r\nb\r" gives "a" and then "b\r".
  if (lf != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

}  // namespace

std::string first_line_lowercase(std::string_view text) {
  std::size_t pos = 0;
  return lower(take_line(text, pos));
}

bool is_browser_export_line(std::string_view line) {
  return line.starts_with("name,url,username,password") || line.starts_with("\"url\",\"username\",\"password\"") ||
         line.starts_with("url,username,password");
}

namespace {

// The number a trimmed field stands for, when it is written plainly.
std::optional<double> plain_number(std::string_view t) {
  // `t` must not be empty, because front() is read; both callers return early on an empty field.
  // The tests keep as text what a number would alter or misread: "007", "+49", "1/2" and long
  // digit strings. "0" and "0.5" still pass. Up to 15 digits fit a double exactly.
  if (t.find('-') == std::string_view::npos && t.find('/') == std::string_view::npos && t.size() <= 15 &&
      t.front() != '+' && !(t.size() > 1 && t[0] == '0' && t[1] != '.')) {
    return parse_float(t);
  }
  return std::nullopt;
}

}  // namespace

CellValue csv_field_to_cell(std::string_view field) {
  const std::string_view t = trim(field);
  if (t.empty()) return CellValue::empty();
  if (auto v = plain_number(t)) return CellValue::number(*v);
  return CellValue::text(std::string(t));
}

// The result points either into `field` or into `number`, so a caller that reuses `number` must be
// done with the view before the next call.
std::string_view csv_field_text(std::string_view field, std::string& number) {
  const std::string_view t = trim(field);
  if (t.empty()) return t;
  // Most fields are words: only one that starts like a number is parsed.
  const char c = t.front();
  // The letters let words such as "inf" and "nan" reach plain_number, as they do in
  // csv_field_to_cell. A leading '-' or '+' is not listed because plain_number turns both down
  // anyway.
  if (!((c >= '0' && c <= '9') || c == '.' || c == 'i' || c == 'I' || c == 'n' || c == 'N')) return t;
  if (auto v = plain_number(t)) {
    number = number_to_text(*v);
    return number;
  }
  return t;
}

std::string file_name_lossy(const std::filesystem::path& p) {
  const std::string name = p.filename().string();
  return core::utf8_replace_invalid(name);
}

// Copies the views into strings, so these fields stay valid after the next call.
bool CsvRecordReader::next(std::vector<std::string>& fields) {
  std::vector<std::string_view> views;
  const bool got = next(views);
  fields.assign(views.begin(), views.end());
  return got;
}

bool CsvRecordReader::next(std::vector<std::string_view>& fields) {
  fields.clear();
  spans_.clear();
  unquoted_.clear();
  // A record that was too wide leaves pos_ in its middle, so reading on would return its tail as a
  // new record.
  if (too_wide_) return false;
  const std::size_t n = text_.size();
  while (pos_ < n && (text_[pos_] == '\n' || text_[pos_] == '\r')) ++pos_;
  if (pos_ >= n) return false;
  auto is_end = [&](char c) { return c == delimiter_ || c == '\n' || c == '\r'; };
  for (;;) {
    // One field from pos_: a plain field is a stretch of the text; a quoted
    // one is too unless it holds doubled quotes or text after its closing
    // quote, which are joined in unquoted_.
    Span span{pos_, 0, false};
    // A quote opens a quoted field only as the field's very first character; after a blank it is
    // ordinary text.
    if (pos_ < n && text_[pos_] == '"') {
      ++pos_;
      span.from = pos_;
      for (;;) {
        // Only quotes are searched for here, so delimiters and line breaks inside a quoted field
        // are part of its content.
        const std::size_t q = text_.find('"', pos_);
        if (q == std::string_view::npos) {
          // An unterminated quote takes the rest of the text.
          if (span.own) unquoted_.append(text_.substr(pos_));
          else span.size = n - span.from;
          pos_ = n;
          break;
        }
        if (span.own) unquoted_.append(text_.substr(pos_, q - pos_));
        else span.size = q - span.from;
        pos_ = q + 1;
        // Two quotes in a row stand for one. With "a""b" the span first covers a in the text; the
        // doubled quote then moves a to unquoted_, adds one quote, and the next round appends b,
        // giving a"b with size 3.
        if (pos_ < n && text_[pos_] == '"') {
          if (!span.own) {
            span.own = true;
            // `at` has to be taken before the append: span.from changes from an offset in text_ to
            // one in unquoted_, which may already hold earlier fields of this record.
            const std::size_t at = unquoted_.size();
            unquoted_.append(text_.substr(span.from, span.size));
            span.from = at;
          }
          unquoted_ += '"';
          ++pos_;
          continue;
        }
        break;
      }
      // What follows a closing quote, up to the delimiter or the record's
      // end, is taken literally.
      const std::size_t start = pos_;
      while (pos_ < n && !is_end(text_[pos_])) ++pos_;
      // Text after the closing quote joins the field, so "a"b reads as ab. This too needs the
      // buffer, as the two pieces are not adjacent in the text.
      if (pos_ > start) {
        if (!span.own) {
          span.own = true;
          const std::size_t at = unquoted_.size();
          unquoted_.append(text_.substr(span.from, span.size));
          span.from = at;
        }
        unquoted_.append(text_.substr(start, pos_ - start));
      }
      // The field being read is the last one in unquoted_, so its size is whatever was added since
      // span.from.
      if (span.own) span.size = unquoted_.size() - span.from;
    } else {
      while (pos_ < n && !is_end(text_[pos_])) ++pos_;
      span.size = pos_ - span.from;
    }
    spans_.push_back(span);
    if (pos_ < n && text_[pos_] == delimiter_) {
      // A delimiter promises another field, so the limit is tested here: with a limit of 3, the
      // third delimiter fails the record. A delimiter at the very end of the text counts as well,
      // since "a," has two fields, the second one empty.
      if (spans_.size() >= max_fields_) {
        too_wide_ = true;
        spans_.clear();
        return false;
      }
      ++pos_;
      continue;
    }
    // The line break stays; the next record starts by skipping line breaks.
    break;
  }
  // Views are made only once the record is complete. Appending to unquoted_ may move its storage,
  // which is why spans hold offsets until now.
  fields.reserve(spans_.size());
  for (const auto& s : spans_)
    fields.push_back(s.own ? std::string_view(unquoted_).substr(s.from, s.size) : text_.substr(s.from, s.size));
  return true;
}

// Scores each candidate by its count on the first line, times ten if all sampled lines have the
// same count. For "a;b;c" and "1,5;2;3" the semicolon has 2 and 2 and scores 20; the comma is
// missing from the first line and scores 0.
char choose_delimiter(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t pos = 0;
  while (pos != std::string_view::npos && pos < text.size() && lines.size() < 5) lines.push_back(take_line(text, pos));
  if (lines.empty()) return ',';
  char best = ',';
  std::size_t best_score = 0;
  for (char c : {';', ',', '\t', '|'}) {
    std::vector<std::size_t> counts;
    for (auto l : lines) counts.push_back(static_cast<std::size_t>(std::count(l.begin(), l.end(), c)));
    std::size_t score = 0;
    if (counts[0] != 0) {
      bool same = true;
      for (auto k : counts) same = same && k == counts[0];
      score = same ? counts[0] * 10 : counts[0];
    }
    // Only a higher score replaces the best, so on a tie the earlier candidate wins, the semicolon
    // before the comma. With no candidate on the first line the comma stays.
    if (score > best_score) {
      best = c;
      best_score = score;
    }
  }
  return best;
}

ReadResult<ParsedImportFile> parse_csv_text(std::string_view text, std::string file_name) {
  CsvRecordReader reader(text, choose_delimiter(text), kMaxCsvFields);
  RawSheet sheet{"Sheet1"};
  // The cells' texts are no longer than the file's but for numbers written
  // out: one buffer of about the text's size holds them.
  sheet.texts.reserve(0, 0, text.size());
  std::vector<std::string_view> fields;
  std::string number;
  std::uint64_t cells = 0;
  while (reader.next(fields)) {
    // Counted before the row is stored, so the sheet never grows past the cell limit.
    cells += fields.size();
    if (cells > kMaxImportCells) return read_fail(ImportError::Kind::Parse, too_many_cells_text());
    sheet.texts.start_row();
    for (auto f : fields) sheet.texts.add_cell(csv_field_text(f, number));
  }
  // next returns false both at the end and on a record that is too wide, so this must be asked
  // before the sheet is used.
  if (reader.too_wide())
    return read_fail(ImportError::Kind::Parse,
                     fmt::format("Datei zu groß: Zeile {} hat mehr als 16.384 Felder", sheet.texts.size() + 1));
  if (!sheet.texts.whole()) return read_fail(ImportError::Kind::Parse, too_much_text_text());
  if (sheet.texts.empty()) return read_fail(ImportError::Kind::Parse, "CSV-Datei ist leer");
  ParsedImportFile file;
  file.sheets.push_back(std::move(sheet));
  file.file_name = std::move(file_name);
  file.format = "csv";
  return file;
}

ReadResult<ParsedImportFile> parse_browser_csv(std::string_view text, std::string file_name) {
  CsvRecordReader reader(text, ',');
  RawSheet sheet{"Browser Passwords", {}};
  std::vector<std::string> fields;
  ParsedImportFile file;
  file.file_name = std::move(file_name);
  file.format = "browser_csv";
  bool url_first = false;
  if (reader.next(fields)) {
    // The first record is consumed as the header whatever it holds. Its first field sets the
    // column order: "url" means URL, user, password, and anything else means title, URL, user,
    // password, notes.
    const std::string first = lower(fields.empty() ? std::string_view() : std::string_view(fields[0]));
    if (first == "name") {
      file.format = "chrome_csv";
    } else if (first == "url" || first == "\"url\"") {
      file.format = "firefox_csv";
      url_first = true;
    }
    // The export's own header is replaced, so both layouts end in the same five columns.
    RawRow header;
    for (const char* h : {"Title", "URL", "Username", "Password", "Notes"}) header.push_back(CellValue::text(h));
    sheet.rows.push_back(std::move(header));
  }
  auto field = [&](std::size_t i) { return i < fields.size() ? trim(fields[i]) : std::string_view(); };
  while (reader.next(fields)) {
    std::string title, url, user, pass, notes;
    if (url_first) {
      url = field(0);
      user = field(1);
      pass = field(2);
      std::string_view t = fields.empty() ? std::string_view() : std::string_view(fields[0]);
      while (t.starts_with("https://")) t.remove_prefix(8);
      while (t.starts_with("http://")) t.remove_prefix(7);
      // A url-first export has no title, so the host part serves as one: "host/login" gives
      // "host". Without a slash find returns npos and the whole rest is kept.
      t = t.substr(0, t.find('/'));
      title = trim(t);
    } else {
      title = field(0);
      url = field(1);
      user = field(2);
      pass = field(3);
      notes = field(4);
    }
    // A password alone does not make an entry; such a row is dropped.
    if (title.empty() && url.empty() && user.empty()) continue;
    sheet.rows.push_back({CellValue::text(std::move(title)), CellValue::text(std::move(url)),
                          CellValue::text(std::move(user)), CellValue::text(std::move(pass)),
                          CellValue::text(std::move(notes))});
  }
  // The header is the first row, so fewer than two rows means no entry was kept.
  if (sheet.rows.size() < 2) return read_fail(ImportError::Kind::Parse, "Browser-Export enthält keine Einträge");
  file.sheets.push_back(std::move(sheet));
  return file;
}

bool is_keepass_csv_line(std::string_view line) {
  return line.starts_with(R"("group","title","username","password","url","notes")");
}

// A password database's CSV export: every cell as written (passwords and
// notes keep their blanks), the icon number left out, the group path, the
// one-time-password secret and the two times as the columns they are.
ReadResult<ParsedImportFile> parse_keepass_csv(std::string_view text, std::string file_name) {
  // The order matters beyond the header: the check for blank entries reads cells 0, 1 and 3 as
  // title, user name and URL.
  static constexpr std::string_view kColumns[] = {"Title", "Username", "Password",      "URL",    "Notes",
                                                  "Group", "TOTP",     "Last Modified", "Created"};
  CsvRecordReader reader(text, ',', kMaxCsvFields);
  std::vector<std::string> fields;
  if (!reader.next(fields)) return read_fail(ImportError::Kind::Parse, "CSV-Datei ist leer");
  // For each output column, its position in the file's header, matched by name without regard to
  // case; the first match counts. A column the file lacks stays nullopt and gives empty cells.
  std::vector<std::optional<std::size_t>> source;
  for (auto column : kColumns) {
    std::optional<std::size_t> at;
    for (std::size_t i = 0; i < fields.size() && !at; ++i) {
      if (lower(trim(fields[i])) == lower(column)) at = i;
    }
    source.push_back(at);
  }
  RawSheet sheet{"KeePass", {}};
  RawRow header;
  for (auto column : kColumns) header.push_back(CellValue::text(std::string(column)));
  sheet.rows.push_back(std::move(header));
  std::uint64_t cells = 0;
  while (reader.next(fields)) {
    RawRow row;
    for (const auto& at : source) {
      row.push_back(CellValue::text(at && *at < fields.size() ? fields[*at] : std::string()));
    }
    // An entry without title, user name and URL, as the database's XML export reads it.
    if (trim(*row[0].as_text()).empty() && trim(*row[1].as_text()).empty() && trim(*row[3].as_text()).empty()) continue;
    cells += row.size();
    if (cells > kMaxImportCells) return read_fail(ImportError::Kind::Parse, too_many_cells_text());
    sheet.rows.push_back(std::move(row));
  }
  if (reader.too_wide())
    return read_fail(ImportError::Kind::Parse,
                     fmt::format("Datei zu groß: Zeile {} hat mehr als 16.384 Felder", sheet.rows.size() + 1));
  if (sheet.rows.size() < 2) return read_fail(ImportError::Kind::Parse, "KeePass-Datei enthält keine Einträge");
  ParsedImportFile file;
  file.sheets.push_back(std::move(sheet));
  file.file_name = std::move(file_name);
  file.format = "keepass_csv";
  return file;
}

std::string decoded_first_line_lower(std::string_view bytes) {
  std::string_view v = bytes;
  if (v.starts_with("\xEF\xBB\xBF")) v.remove_prefix(3);
  // The whole input is checked, not just the line, because one invalid byte further down changes
  // how all of it is decoded.
  const bool utf8 = is_valid_utf8(v);
  if (utf8) {
    while (v.starts_with("\xEF\xBB\xBF")) v.remove_prefix(3);
  }
  const std::size_t lf = v.find('\n');
  // The LF stays in the cut, since take_line removes a CR only when an LF follows it.
  const std::string_view line = lf == std::string_view::npos ? v : v.substr(0, lf + 1);
  return first_line_lowercase(utf8 ? std::string(line) : decode_import_text(line));
}

ReadResult<ParsedImportFile> read_delimited_bytes(std::string bytes, std::string browser_name, std::string text_name) {
  // Must run before `bytes` is moved from in the branches below.
  const std::string first = decoded_first_line_lower(bytes);
  if (is_browser_export_line(first)) {
    if (!is_valid_utf8(bytes)) return read_fail(ImportError::Kind::FileRead, "stream did not contain valid UTF-8");
    return parse_browser_csv(bytes, std::move(browser_name));
  }
  if (is_keepass_csv_line(first))
    return parse_keepass_csv(decode_file_bytes(std::move(bytes)), std::move(browser_name));
  const std::string text = decode_file_bytes(std::move(bytes));
  return parse_csv_text(text, std::move(text_name));
}

}  // namespace brisel::imports

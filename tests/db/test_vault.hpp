#pragma once
// Test helpers around a real SQLCipher vault file in a temporary folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "brisel/core/codec.hpp"
#include "brisel/core/crypto.hpp"
#include "db/connection.hpp"
#include "db/vault_db.hpp"
#include "logging.hpp"
#include "support/build_paths.hpp"

namespace brisel::test {

namespace fs = std::filesystem;

// A fresh folder below the system temp folder, removed afterwards.
class TempDir {
 public:
  TempDir() {
    path_ = fs::temp_directory_path() / ("brisel-db-test-" + core::uuid_v4());
    fs::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }
  fs::path operator/(const std::string& name) const { return path_ / name; }

 private:
  fs::path path_;
};

inline std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void write_file(const fs::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << bytes;
}

inline db::Connection create_vault(const fs::path& p, const core::Key32& key) {
  auto c = db::create_vault_db(p, key);
  if (!c) ADD_FAILURE() << "create_vault_db: " << c.error().text();
  return std::move(*c);
}

inline db::Connection open_vault(const fs::path& p, const core::Key32& key) {
  auto c = db::open_vault_db(p, key);
  if (!c) ADD_FAILURE() << "open_vault_db: " << c.error().text();
  return std::move(*c);
}

// One key for the vaults copied from the shared template below.
inline const core::Key32& shared_key() {
  static const core::Key32 key = core::random_key();
  return key;
}

// A new vault at `p` under shared_key(), copied from one made once per test
// program: making a vault costs about a second, opening a copy a few ms.
inline db::Connection copy_of_new_vault(const fs::path& p) {
  static TempDir* dir = nullptr;
  if (!dir) {
    dir = new TempDir();
    std::atexit([] { delete dir; });
    create_vault(dir->path() / "brisel.db", shared_key());  // closed again: one file, no WAL
  }
  fs::create_directories(p.parent_path());
  fs::copy_file(dir->path() / "brisel.db", p, fs::copy_options::overwrite_existing);
  return open_vault(p, shared_key());
}

inline void exec_ok(db::Connection& c, const std::string& sql) {
  auto r = c.exec(sql);
  ASSERT_TRUE(r) << sql << ": " << r.error();
}

inline std::int64_t count(db::Connection& c, const std::string& sql) {
  auto n = c.query_int(sql);
  if (!n || !*n) {
    ADD_FAILURE() << sql << (n ? ": no row" : ": " + n.error());
    return -1;
  }
  return **n;
}

inline std::vector<std::vector<std::string>> rows(db::Connection& c, const std::string& sql) {
  std::vector<std::vector<std::string>> out;
  auto st = c.prepare(sql);
  if (!st) {
    ADD_FAILURE() << sql << ": " << st.error();
    return out;
  }
  for (;;) {
    auto r = st->step();
    if (!r) {
      ADD_FAILURE() << sql << ": " << r.error();
      break;
    }
    if (!*r) break;
    std::vector<std::string> row;
    for (int i = 0; i < st->column_count(); ++i) row.push_back(st->column_text(i).value_or("<NULL>"));
    out.push_back(std::move(row));
  }
  return out;
}

inline int schema_version(db::Connection& c) {
  return static_cast<int>(count(c, "SELECT COALESCE(MAX(version), 0) FROM _migrations"));
}

inline std::string join(const std::vector<std::string>& v, const char* sep) {
  std::string s;
  for (std::size_t i = 0; i < v.size(); ++i) s += (i ? sep : "") + v[i];
  return s;
}

// sqlite_master (type|name|tbl_name, indexes with unique flag and columns),
// then per table its PRAGMA table_info rows and foreign keys: the format of
// the checked-in schema files.
inline std::string dump_schema(db::Connection& c) {
  std::string out = "# sqlite_master\n";
  for (const auto& r : rows(c, "SELECT type, name, tbl_name FROM sqlite_master ORDER BY type, name")) {
    if (r[0] == "table") {
      out += r[0] + "|" + r[1] + "|" + r[2] + "\n";
      continue;
    }
    const auto unique = rows(c, "SELECT \"unique\" FROM pragma_index_list('" + r[2] + "') WHERE name = '" + r[1] + "'");
    std::vector<std::string> cols;
    for (const auto& ic : rows(c, "SELECT name FROM pragma_index_info('" + r[1] + "') ORDER BY seqno"))
      cols.push_back(ic[0]);
    out += r[0] + "|" + r[1] + "|" + r[2] + "|" + (unique.empty() ? "?" : unique[0][0]) + "|" + join(cols, ",") + "\n";
  }
  out += "# tables\n";
  for (const auto& t : rows(c, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name")) {
    out += "table " + t[0] + "\n";
    for (const auto& col : rows(c, "SELECT cid, name, type, \"notnull\", dflt_value, pk FROM pragma_table_info('" +
                                       t[0] + "')")) {
      const std::string dflt = col[4] == "<NULL>" ? "" : col[4];
      out += "  col " + col[0] + "|" + col[1] + "|" + col[2] + "|" + col[3] + "|" + dflt + "|" + col[5] + "\n";
    }
    std::vector<std::string> fks;
    for (const auto& fk :
         rows(c, "SELECT \"from\", \"table\", \"to\", on_delete FROM pragma_foreign_key_list('" + t[0] + "')"))
      fks.push_back("  fk " + fk[0] + " -> " + fk[1] + "(" + fk[2] + ") on delete " + fk[3]);
    std::sort(fks.begin(), fks.end());
    for (const auto& f : fks) out += f + "\n";
  }
  return out;
}

// The same dump with each table's columns sorted by name and without their
// position: an upgraded vault gains columns in another order than a new one.
inline std::string without_column_order(const std::string& dump) {
  std::istringstream in(dump);
  std::string line, out;
  std::vector<std::string> cols;
  auto flush = [&] {
    std::sort(cols.begin(), cols.end());
    for (const auto& c : cols) out += c + "\n";
    cols.clear();
  };
  while (std::getline(in, line)) {
    if (line.rfind("  col ", 0) == 0) {
      cols.push_back("  col " + line.substr(line.find('|') + 1));
      continue;
    }
    flush();
    out += line + "\n";
  }
  flush();
  return out;
}

inline std::string golden(const std::string& name) { return read_file(test_data_dir() / "schema" / name); }

// The process logger, installed once with its file in a temporary folder;
// every record also goes to standard error.
inline TempDir*& log_dir() {
  static TempDir* dir = nullptr;
  return dir;
}
inline void ensure_logging() {
  if (log_dir()) return;
  log_dir() = new TempDir();  // removed at exit; the logger keeps its file open until then
  logging::setup_logging(log_dir()->path());
  std::atexit([] { delete log_dir(); });
}

// Captures what the logger writes to standard error while alive.
class StderrCapture {
 public:
  StderrCapture() {
    ensure_logging();
    ::testing::internal::CaptureStderr();
  }
  std::string text() {
    if (!done_) {
      text_ = ::testing::internal::GetCapturedStderr();
      done_ = true;
    }
    return text_;
  }
  ~StderrCapture() { text(); }

 private:
  bool done_ = false;
  std::string text_;
};

}  // namespace brisel::test

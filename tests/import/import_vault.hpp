/*
 * Runs an import from a CSV file to the stored rows and reads those rows back. A test writes its
 * file with csv(), builds the arguments with mapping_list(), sheets() and options(), and hands
 * them to run(), or to execute() if it wants the error. Both send import_execute through call().
 * Afterwards count(), text() and opened() query the same vault, the last one decrypting with key_.
 */
#pragma once
// A vault for the import execution tests: CSV files written into a temporary
// folder, imports through the real dispatcher, and readers of what landed.
#include <gtest/gtest.h>

#include <string>

#include "brisel/core/crypto.hpp"
#include "commands/import/faults.hpp"
#include "import_fixture.hpp"
#include "support/open_vault.hpp"

namespace brisel::test {

class ImportVault : public OpenVaultTest {
 public:
  static Json options(Json extra = Json::object()) {
    Json o = {{"assign_mode", "new"}, {"skip_duplicates", false}, {"import_id", "imp-1"}};
    // An entry of extra replaces the default of the same name: {"assign_mode", "auto"} overrides
    // "new" and leaves the other two as they are.
    for (auto& [k, v] : extra.items()) o[k] = v;
    return o;
  }
  // Mappings from "Header=Field" pairs, in column order.
  static Json mapping_list(std::initializer_list<std::pair<const char*, const char*>> list) {
    Json out = Json::array();
    for (const auto& [h, f] : list) out.push_back({{"source_header", h}, {"target_field", f}, {"confidence", 1.0}});
    return out;
  }
  static Json sheets(Json mappings, const char* name = "Sheet1") {
    return Json::array({{{"sheet_name", name}, {"mappings", std::move(mappings)}}});
  }

 protected:
  // The hook outlives the test that set it and may hold references to that test's locals, so it
  // must not stay for the next one.
  void TearDown() override { imports::set_import_fault_for_tests({}); }

  std::string csv(const std::string& name, const std::string& text) { return files.write(name, text).string(); }
  Result<Json> execute(const std::string& path, Json sheet_mappings, Json opts) {
    return call("import_execute",
                args({{"filePath", path}, {"sheetMappings", std::move(sheet_mappings)}, {"options", std::move(opts)}}));
  }
  Json run(const std::string& path, Json sheet_mappings, Json opts) {
    auto r = execute(path, std::move(sheet_mappings), std::move(opts));
    EXPECT_TRUE(r) << r.error();
    return r ? *r : Json();
  }
  // The fallback of -1 keeps a query without a value apart from a true count of 0.
  std::int64_t count(const std::string& sql) { return conn().query_int(sql)->value_or(-1); }
  std::string text(const std::string& sql) {
    auto st = conn().prepare(sql);
    EXPECT_TRUE(st) << st.error();
    // No row and a NULL column give different marker texts, so a failed comparison tells which one
    // it was.
    if (!st || !st->step().value_or(false)) return "<none>";
    return st->column_text(0).value_or("<null>");
  }
  // The plain text of a sealed column, "<null>" for NULL.
  std::string opened(const std::string& sql) {
    auto st = conn().prepare(sql);
    if (!st || !st->step().value_or(false)) return "<none>";
    // NULL is sorted out before decryption, or it would be reported as undecryptable.
    if (st->column_type(0) == db::ColumnType::Null) return "<null>";
    auto plain = core::decrypt_bytes(st->column_blob(0), key_);
    if (!plain) return "<undecryptable>";
    return std::string(plain->vec().begin(), plain->vec().end());
  }

  ImportFiles files;
};

}  // namespace brisel::test

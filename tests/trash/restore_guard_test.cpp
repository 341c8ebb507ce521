// A full row of every restorable type, with the rows its snapshot embeds,
// comes back from the trash exactly as it was. (That every column of the
// schema is restored or left out on purpose is the schema guard's check,
// tests/db/catalogue_test.cpp.)
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "fixture.hpp"

namespace brisel::test {
namespace {

using namespace commands;

class RestoreGuard : public TrashVault {
 protected:
  // The table each foreign-key column of `table` points at.
  std::map<std::string, std::string> references(std::string_view table) {
    std::map<std::string, std::string> out;
    for (const auto& r : q("SELECT \"from\", \"table\" FROM pragma_foreign_key_list('" + std::string(table) + "')"))
      out[r[0]] = r[1];
    return out;
  }

  // The id of a row of `table` that other rows may point at, inserted once.
  std::string parent_row(const std::string& table) {
    if (table == "tenants") return "t1";
    const std::string id = table + "-parent";
    if (n("SELECT COUNT(*) FROM " + table + " WHERE id = '" + id + "'") == 0) insert_full_row(table, id);
    return id;
  }

  // Inserts one row with every column filled: foreign keys point at rows that
  // exist (made on demand, a self-reference at the row itself), encrypted
  // columns hold values sealed with the vault's field key, the rest a value of
  // the column's declared type.
  void insert_full_row(std::string_view table, const std::string& id, const std::string& parent_column = "",
                       const std::string& parent_id = "") {
    std::string names, params;
    std::vector<std::function<void(db::Statement&, int)>> binds;
    const auto refs = references(table);
    int n = 0;
    for (const auto& c : table_columns(table)) {
      names += (n ? ", " : "") + c.name;
      params += (n ? ", ?" : "?") + std::to_string(n + 1);
      ++n;
      const std::string text = std::string(table) + "." + c.name;
      const auto ref = refs.find(c.name);
      if (c.name == "id") {
        binds.push_back([id](db::Statement& st, int i) { st.bind(i, id); });
      } else if (!parent_column.empty() && c.name == parent_column) {
        binds.push_back([parent_id](db::Statement& st, int i) { st.bind(i, parent_id); });
      } else if (c.name == "tenant_id") {
        binds.push_back([](db::Statement& st, int i) { st.bind(i, std::string("t1")); });
      } else if (ref != refs.end()) {
        const std::string target = ref->second == table ? id : parent_row(ref->second);
        binds.push_back([target](db::Statement& st, int i) { st.bind(i, target); });
      } else if (c.name.ends_with("_encrypted")) {
        auto sealed = core::encrypt_bytes(core::bytes_of(text), key_);
        ASSERT_TRUE(sealed);
        binds.push_back([blob = *sealed](db::Statement& st, int i) { st.bind(i, blob); });
      } else if (c.type.find("INT") != std::string::npos) {
        binds.push_back([n](db::Statement& st, int i) { st.bind(i, std::int64_t{40 + n}); });
      } else if (c.type.find("REAL") != std::string::npos || c.type.find("FLOA") != std::string::npos ||
                 c.type.find("DOUB") != std::string::npos) {
        binds.push_back([n](db::Statement& st, int i) { st.bind(i, 0.5 + n); });
      } else {
        binds.push_back([text](db::Statement& st, int i) { st.bind(i, text); });
      }
    }
    auto st = conn().prepare("INSERT INTO " + std::string(table) + " (" + names + ") VALUES (" + params + ")");
    ASSERT_TRUE(st) << st.error();
    for (int i = 0; i < n; ++i) binds[static_cast<std::size_t>(i)](*st, i + 1);
    auto run = st->run();
    ASSERT_TRUE(run) << table << ": " << run.error();
  }

  // The snapshot a delete writes of one row: json_object() over every column,
  // encrypted ones as hex().
  Json row_snapshot(std::string_view table, const std::string& id) {
    std::string args;
    for (const auto& c : table_columns(table)) {
      const std::string value = c.name.ends_with("_encrypted") ? "hex(" + c.name + ")" : c.name;
      args += (args.empty() ? "'" : ", '") + c.name + "', " + value;
    }
    auto r = q("SELECT json_object(" + args + ") FROM " + std::string(table) + " WHERE id = '" + id + "'");
    EXPECT_EQ(r.size(), 1u) << table;
    return r.empty() ? Json() : Json::parse(r[0][0]);
  }
};

TEST_F(RestoreGuard, AFullRowOfEveryTypeSurvivesDeleteAndRestore) {
  tenant("t1", "Acme");

  for (const auto& list : restore_column_lists()) {
    if (list.entity_type == "tenant" || list.embedded_in != "") continue;
    SCOPED_TRACE(std::string(list.entity_type));
    const std::string table(list.table);
    const std::string id = table + "-1";
    insert_full_row(table, id);

    // The rows its snapshot embeds, filled like the record itself.
    std::vector<RestoreColumnList> embedded;
    for (const auto& child : restore_column_lists())
      if (child.embedded_in == list.table) embedded.push_back(child);
    for (const auto& child : embedded) insert_full_row(child.table, std::string(child.table) + "-1",
                                                       std::string(child.parent_column), id);

    std::map<std::string, std::vector<std::vector<std::string>>> before;
    before[table] = quoted_rows(table);
    for (const auto& child : embedded) before[std::string(child.table)] = quoted_rows(child.table);

    // Tables of the shared delete snapshot themselves; the others are deleted
    // by their own commands, which write the whole row (a ticket's under
    // "ticket") with its embedded rows beside it.
    std::optional<std::string> snapshot;
    if (snapshot_columns(table) == "'id', id") {
      Json snap = list.entity_type == "ticket" ? Json{{"ticket", row_snapshot(table, id)}} : row_snapshot(table, id);
      for (const auto& child : embedded) {
        snap[std::string(child.member)] = Json::array({row_snapshot(child.table, std::string(child.table) + "-1")});
        sql("DELETE FROM " + std::string(child.table));
      }
      snapshot = snap.dump();
    }
    auto deleted = move_to_trash(conn(), key_, {std::string(list.entity_type), id, snapshot, "", true});
    ASSERT_TRUE(deleted) << deleted.error();
    ASSERT_EQ(n("SELECT COUNT(*) FROM " + table + " WHERE id = '" + id + "'"), 0);

    auto restored = call("restore_from_trash", args({{"trashId", trash_id_of(id)}}));
    ASSERT_TRUE(restored) << restored.error();
    EXPECT_EQ(*restored, "OK");
    for (const auto& [t, rows] : before) EXPECT_EQ(quoted_rows(t), rows) << t;
  }
}

}  // namespace
}  // namespace brisel::test

// The listings of the registers whose records are their columns (problems,
// runbooks, change requests, vulnerabilities, vendors), answered as the text
// the page receives, compared byte for byte with the answers the listings
// gave while they were built as trees of values (tests/data/listings). Every
// table is filled with rows whose texts need escaping or are not ASCII, NULLs
// in every optional column, numbers at the edges of their range, and one row
// per way of not reading whole, which the listing leaves out.
// BRISEL_WRITE_GOLDEN=1 rewrites the file instead of comparing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <future>
#include <sstream>

#include <fmt/format.h>

#include "support/build_paths.hpp"
#include "support/record_vault.hpp"

namespace brisel::test {
namespace {

struct BadRow {
  std::string_view column;
  std::string_view value;  // an SQL expression
};

struct ListedTable {
  std::string_view command;
  std::string_view table;
  bool by_tenant;
  std::vector<BadRow> bad;
};

const std::vector<ListedTable>& listed_tables() {
  static const std::vector<ListedTable> tables = {
      {"get_problems",
       "problems",
       true,
       {{"title", "CAST(x'c328' AS TEXT)"}, {"description", "x'00ff'"}, {"status", "x'01'"}}},
      {"get_runbooks",
       "incident_runbooks",
       false,
       {{"name", "CAST(x'c328' AS TEXT)"},
        {"trigger_conditions", "x'00ff'"},
        {"is_active", "'ja'"},
        {"trigger_count", "4294967296"},
        {"trigger_count", "NULL"}}},
      {"get_change_requests",
       "change_requests",
       true,
       {{"title", "CAST(x'c328' AS TEXT)"}, {"rollback_plan", "x'00ff'"}, {"status", "x'01'"}}},
      {"get_vulnerabilities",
       "vulnerabilities",
       true,
       {{"software_name", "CAST(x'c328' AS TEXT)"},
        {"compliance_level", "CAST(x'ff' AS TEXT)"},
        {"cvss_score", "'hoch'"},
        {"remediation_notes", "x'00ff'"}}},
      {"get_vendors",
       "vendors",
       false,
       {{"name", "CAST(x'c328' AS TEXT)"},
        {"risk_score", "NULL"},
        {"risk_score", "2147483648"},
        {"assessment_frequency_months", "'zwölf'"},
        {"website", "x'00ff'"}}},
  };
  return tables;
}

struct Column {
  std::string name;
  std::string type;
  bool not_null;
};

class MemberListings : public RecordVault {
 protected:
  std::vector<Column> columns_of(std::string_view table) {
    std::vector<Column> out;
    for (const auto& r :
         q(fmt::format("SELECT name, type, \"notnull\" FROM pragma_table_info('{}') ORDER BY cid", table))) {
      out.push_back({r[0], r[1], r[2] == "1"});
    }
    return out;
  }

  // Row k's value of column c: texts from odd_texts() or NULL, integers and
  // reals at their edges or NULL, distinct creation stamps for a fixed order.
  static Json value_of(const ListedTable& t, const Column& col, int k, int c) {
    const auto& texts = odd_texts();
    const int n = static_cast<int>(texts.size());
    if (col.name == "id") return std::to_string(k) + " " + texts[k % n];
    if (col.name == "tenant_id") return k == 1 || (k == 2 && col.not_null) ? Json("t2") : k == 2 ? Json() : Json("t1");
    if (col.name == "created_at" || col.name == "updated_at" || col.name == "discovered_at")
      return fmt::format("2026-{:02}-{:02} 08:{:02}:00", 1 + k % 12, 1 + k % 28, k);
    if (t.table == "change_requests" && col.name == "status" && k % 3 == 0) return "rejected";
    // Integers that must be there are; a vendor's audit interval may not be.
    if (col.name == "assessment_frequency_months" && k % 4 == 0) return nullptr;
    if (col.type == "INTEGER") {
      static const Json kIntegers[] = {0, 1, -7, 2147483647, -2147483648LL};
      return kIntegers[(k + c) % 5];
    }
    if (col.type == "REAL") {
      static const Json kReals[] = {7.0, 0.1 + 0.2, 1e21, 2.5, nullptr, 9};
      return kReals[(k + c) % 6];
    }
    // The listings ordered by name: one name per row, for one order.
    if (col.name == "name") return texts[k % n] + " " + std::to_string(k);
    const int pick = (k + c) % (n + 1);
    if (pick == n) return col.not_null ? Json(texts[0]) : Json(nullptr);
    return texts[pick];
  }

  void insert(const ListedTable& t, const std::vector<Column>& cols, int k, const BadRow* bad) {
    std::vector<std::string> names;
    std::vector<std::string> places;
    std::vector<Json> values;
    for (std::size_t c = 0; c < cols.size(); ++c) {
      names.push_back(cols[c].name);
      if (bad != nullptr && cols[c].name == bad->column) {
        places.emplace_back(bad->value);
        continue;
      }
      Json v = value_of(t, cols[c], k, static_cast<int>(c));
      if (bad != nullptr && cols[c].name == "id") v = "bad " + std::to_string(k);
      values.push_back(std::move(v));
      places.push_back("?" + std::to_string(values.size()));
    }
    auto st = conn().prepare(
        fmt::format("INSERT INTO {} ({}) VALUES ({})", t.table, fmt::join(names, ", "), fmt::join(places, ", ")));
    ASSERT_TRUE(st) << st.error();
    for (std::size_t i = 0; i < values.size(); ++i) {
      const int at = static_cast<int>(i) + 1;
      const Json& v = values[i];
      if (v.is_string()) {
        st->bind(at, v.get_ref<const std::string&>());
      } else if (v.is_number_float()) {
        st->bind(at, v.get<double>());
      } else if (v.is_number()) {
        st->bind(at, v.get<std::int64_t>());
      } else {
        st->bind(at, nullptr);
      }
    }
    auto run = st->run();
    ASSERT_TRUE(run) << t.table << " row " << k << ": " << run.error();
  }

  // A rejection's reason is the details of its newest entry outside the
  // chain: entries with a reason, an empty one, none, an older one replaced,
  // one in the chain ignored, and one for a request that is not rejected.
  void reject_change_requests() {
    const auto& texts = odd_texts();
    const auto entry = [&](const std::string& id, const Json& details, bool chained = false) {
      auto st = conn().prepare(
          "INSERT INTO audit_log (id, action, entity_type, entity_id, details, created_at, event_hash) "
          "VALUES (?1, 'rejected', 'change_request', ?2, ?3, '2026-12-01 10:00:00', ?4)");
      ASSERT_TRUE(st) << st.error();
      st->bind(1, "audit " + std::to_string(n("SELECT COUNT(*) FROM audit_log")));
      st->bind(2, id);
      if (details.is_string()) {
        st->bind(3, details.get_ref<const std::string&>());
      } else {
        st->bind(3, nullptr);
      }
      if (chained) {
        st->bind(4, std::string("0f"));
      } else {
        st->bind(4, nullptr);
      }
      ASSERT_TRUE(st->run());
    };
    const int n_texts = static_cast<int>(texts.size());
    const auto id = [&](int k) { return std::to_string(k) + " " + texts[k % n_texts]; };
    entry(id(0), "alter Grund");
    // Requests 0, 9, 18 with a reason, 3, 21 with an empty one, 6, 15 with none.
    for (int k = 0; k < kRows; k += 3) {
      if (k % 9 == 0) entry(id(k), texts[k % n_texts]);
      if (k % 9 == 3 && k != 12) entry(id(k), "");
    }
    entry(id(12), nullptr);
    entry(id(3), "in der Kette", true);
    entry(id(4), "nicht abgelehnt");
  }

  // The answer's text as the page receives it.
  std::string answer_text_of(const std::string& cmd, Json payload) {
    std::promise<Result<std::string>> p;
    auto f = p.get_future();
    dispatch::Request req{cmd, std::move(payload), false, [&p](Result<Answer> r) {
                            p.set_value(r ? Result<std::string>(answer_text(*r)) : fail(std::move(r.error())));
                          }};
    EXPECT_TRUE(dispatcher_.invoke_handler(std::move(req))) << cmd;
    auto text = f.get();
    EXPECT_TRUE(text) << cmd << ": " << text.error();
    return text ? *text : std::string();
  }

  static constexpr int kRows = 24;
};

TEST_F(MemberListings, AnswerTheTextsTheyAnsweredAsValues) {
  std::string answers;
  for (const auto& t : listed_tables()) {
    const auto cols = columns_of(t.table);
    for (int k = 0; k < kRows; ++k) insert(t, cols, k, nullptr);
    for (std::size_t b = 0; b < t.bad.size(); ++b) insert(t, cols, kRows + static_cast<int>(b), &t.bad[b]);
    if (t.table == "change_requests") reject_change_requests();

    const std::string text =
        answer_text_of(std::string(t.command), t.by_tenant ? args({{"tenantId", "t1"}}) : Json::object());
    const Json listed = Json::parse(text);
    // Every good row of the listing's tenant (two belong to another or none).
    EXPECT_EQ(listed.size(), static_cast<std::size_t>(t.by_tenant ? kRows - 2 : kRows)) << t.command;
    for (const auto& r : listed) EXPECT_NE(r["id"].get<std::string>().rfind("bad ", 0), 0u) << t.command;
    answers += fmt::format("{}\t{}\n", t.command, text);
  }

  const fs::path path = test_data_dir() / "listings" / "member_rows.txt";
  if (const char* w = std::getenv("BRISEL_WRITE_GOLDEN"); w && std::string(w) == "1") {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << answers;
    return;
  }
  const auto lines = [](const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  };
  const auto want = lines(read_file(path));
  const auto got = lines(answers);
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(got[i], want[i]) << got[i].substr(0, got[i].find('\t'));
}

}  // namespace
}  // namespace brisel::test

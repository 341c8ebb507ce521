// The built-in risk templates, answered without a vault.
#include <fstream>
#include <map>
#include <sstream>

#include "support/build_paths.hpp"
#include "support/open_vault.hpp"

namespace brisel::test {
namespace {

// Compares the reply of the built-in risk template command with expected values and with a golden
// file, entry by entry and byte for byte. The fixture supplies an open vault, which the test locks
// first to show that the answer needs none.
class RiskTemplates : public OpenVaultTest {};

TEST_F(RiskTemplates, TheCatalogueIsAnsweredWithoutAVaultAndMatchesItsGoldenFile) {
  lock_vault();
  const Json t = ok("get_risk_templates");
  // Asserted before the first entry is read. The categories below add up to it: 6 + 6 + 5 + 4 =
  // 21.
  ASSERT_EQ(t.size(), 21u);
  EXPECT_EQ(t[0].dump(),
            R"({"category":"physical","risk_name":"Brand","risk_name_en":"Fire","default_probability":2,)"
            R"("default_impact":5,"suggested_mitigation":"Brandmeldeanlage, Feuerlöscher, Brandschutztüren, )"
            R"(Notfallplan","iso_controls":["A.7.5","A.7.4","ISO22301:8.4"]})");
  std::map<std::string, int> per_category;
  std::vector<std::string> order;
  for (const auto& entry : t) {
    const std::string category = entry["category"];
    // A category is noted only when it differs from the one before, so entries of one category
    // that were not adjacent would appear twice here and fail the comparison.
    if (order.empty() || order.back() != category) order.push_back(category);
    ++per_category[category];
  }
  EXPECT_EQ(order, (std::vector<std::string>{"physical", "cyber", "technical", "organizational"}));
  EXPECT_EQ(per_category,
            (std::map<std::string, int>{{"physical", 6}, {"cyber", 6}, {"technical", 5}, {"organizational", 4}}));

  // One entry per line, as the golden file holds them.
  std::string answer = "[\n";
  for (std::size_t i = 0; i < t.size(); ++i) answer += t[i].dump() + (i + 1 < t.size() ? ",\n" : "\n");
  answer += "]\n";
  // Opened in binary mode so that line endings are compared as they are stored.
  std::ifstream in(test_data_dir() / "risk_templates.json", std::ios::binary);
  ASSERT_TRUE(in);
  std::ostringstream golden;
  golden << in.rdbuf();
  EXPECT_EQ(answer, golden.str());
}

}  // namespace
}  // namespace brisel::test

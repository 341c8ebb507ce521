// The IVs the cipher writes into each page: every write of a page carries a
// fresh one.
#include <set>
#include <string>

#include "db/test_vault.hpp"

namespace brisel::test {
namespace {

TEST(PageIvs, EveryWriteOfAPageCarriesAFreshIv) {
  TempDir dir;
  const auto path = dir / "brisel.db";
  auto c = copy_of_new_vault(path);
  exec_ok(c, "CREATE TABLE iv_probe (v TEXT); INSERT INTO iv_probe VALUES ('valx'); PRAGMA wal_checkpoint(TRUNCATE);");
  const auto page = count(c, "PRAGMA page_size");
  const auto pgno = count(c, "SELECT rootpage FROM sqlite_master WHERE name = 'iv_probe'");
  // The page's reserved tail: its 16-byte IV, then the 64-byte MAC.
  auto iv = [&] { return read_file(path).substr(static_cast<std::size_t>(pgno * page - 80), 16); };
  std::set<std::string> seen = {iv()};
  // A new value each time: the engine leaves a page it would write unchanged alone.
  for (int i = 0; i < 5; ++i) {
    exec_ok(c, "UPDATE iv_probe SET v = 'val" + std::to_string(i) + "'; PRAGMA wal_checkpoint(TRUNCATE);");
    seen.insert(iv());
  }
  EXPECT_EQ(seen.size(), 6u);
  EXPECT_EQ(seen.count(std::string(16, '\0')), 0u);
  EXPECT_EQ(count(c, "SELECT count(*) FROM iv_probe WHERE v = 'val4'"), 1);
}

}  // namespace
}  // namespace brisel::test

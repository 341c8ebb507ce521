/*
 * Checks which SQLite value kinds the strict row reader accepts by reading one row's columns both
 * as a 64-bit integer and as an optional blob.
 */
#include <gtest/gtest.h>

#include "db/typed_row.hpp"
#include "test_vault.hpp"

namespace brisel::test {
namespace {

// One row of every stored kind, read by the wide-integer and blob readers.
TEST(TypedRow, WideIntegerAndOptionalBlobTakeOnlyTheirKind) {
  TempDir dir;
  auto conn = copy_of_new_vault(dir / "v.db");
  auto st = conn.prepare("SELECT 9223372036854775807, NULL, 'x', x'0102', 1.5, -9223372036854775807 - 1");
  ASSERT_TRUE(st) << st.error();
  ASSERT_TRUE(*st->step());

  struct Case {
    int col;
    bool wide_ok;
    bool blob_ok;
  };
  // NULL is a valid optional blob without a value but no valid integer, while text and the real
  // 1.5 are refused by both readers.
  const Case cases[] = {{0, true, false}, {1, false, true},  {2, false, false},
                        {3, false, true}, {4, false, false}, {5, true, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.col);
    // A separate TypedRow for each read keeps ok() a verdict on that read alone.
    db::TypedRow wide(*st);
    const auto v = wide.i64(c.col);
    EXPECT_EQ(wide.ok(), c.wide_ok);
    db::TypedRow blob(*st);
    const auto b = blob.opt_blob(c.col);
    EXPECT_EQ(blob.ok(), c.blob_ok);
    if (c.col == 0) {
      EXPECT_EQ(v, INT64_MAX);
    }
    if (c.col == 5) {
      EXPECT_EQ(v, INT64_MIN);
    }
    if (c.col == 1) {
      EXPECT_FALSE(b.has_value());
    }
    if (c.col == 3) {
      EXPECT_EQ(*b, (std::vector<std::uint8_t>{1, 2}));
    }
  }
}

}  // namespace
}  // namespace brisel::test

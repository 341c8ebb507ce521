// The uniform draw of backup codes.
#include <gtest/gtest.h>

#include <deque>

#include "brisel/core/crypto.hpp"
#include "commands/auth/backup_codes.hpp"

namespace brisel::test {
namespace {

// Products whose low 32 bits fall below 2^32 mod 90,000,000 are drawn again;
// every other value maps to the high half + 10,000,000.
TEST(BackupCodeDraw, RedrawsExactlyBelowTheBound) {
  auto draw = [](std::deque<std::uint32_t> values, std::size_t& used) {
    const std::size_t n = values.size();
    const auto code = commands::draw_backup_code([&] {
      const auto v = values.front();
      values.pop_front();
      return v;
    });
    used = n - values.size();
    return code;
  };
  std::size_t used = 0;
  // 33554385 × 90e6 has the low half 64967296 (the bound itself): accepted.
  EXPECT_EQ(draw({33554385u}, used), 10703124u);
  EXPECT_EQ(used, 1u);
  // 17612564 gives 64967168 (128 below the bound): drawn again; so is 0.
  EXPECT_EQ(draw({17612564u, 0u, 0xFFFFFFFFu}, used), 99999999u);
  EXPECT_EQ(used, 3u);
  for (int i = 0; i < 1000; ++i) {
    const auto code = commands::draw_backup_code([] {
      std::array<std::uint8_t, 4> b{};
      core::random_bytes(b);
      return (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) | b[3];
    });
    ASSERT_GE(code, 10000000u);
    ASSERT_LE(code, 99999999u);
  }
}

}  // namespace
}  // namespace brisel::test

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "brisel/core/huge_pages.hpp"
#include "test_util.hpp"

namespace brisel::core {
namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;
using Range = std::pair<std::uintptr_t, std::uintptr_t>;
using testing::huge_marked;

// The process's whole mapped address space in KiB, read without allocating
// (an allocation could itself map memory and blur the count).
long mapped_kib() {
  char text[8192];
  const int fd = ::open("/proc/self/status", O_RDONLY);
  const ssize_t n = fd < 0 ? -1 : ::read(fd, text, sizeof text - 1);
  if (fd >= 0) ::close(fd);
  if (n <= 0) return -1;
  text[n] = '\0';
  const char* at = std::strstr(text, "VmSize:");
  return at == nullptr ? -1 : std::strtol(at + 7, nullptr, 10);
}

TEST(HugePages, MapsZeroedWholeHugePagesOnAHugePageBoundaryAndUnmapsThemAll) {
  for (std::size_t bytes : {std::size_t{1}, 2 * kMiB - 1, 2 * kMiB, 2 * kMiB + 1, 64 * kMiB}) {
    SCOPED_TRACE(bytes);
    const std::size_t whole = (bytes + kHugePageBytes - 1) / kHugePageBytes * kHugePageBytes;

    const long before = mapped_kib();
    auto* block = static_cast<unsigned char*>(map_huge_block(bytes));
    ASSERT_NE(block, nullptr);
    const auto at = reinterpret_cast<std::uintptr_t>(block);
    EXPECT_EQ(at % kHugePageBytes, 0u);
    // The extra huge page mapped to find the boundary is given back: only
    // the block itself stays.
    EXPECT_EQ(mapped_kib() - before, static_cast<long>(whole / 1024));
    EXPECT_EQ(huge_marked(at, at + whole), (std::vector<Range>{{at, at + whole}}));
    EXPECT_EQ(block[0], 0);
    EXPECT_EQ(block[whole - 1], 0);
    block[0] = block[whole - 1] = 0x5a;

    unmap_huge_block(block, bytes);
    EXPECT_EQ(mapped_kib(), before);
  }
}

}  // namespace
}  // namespace brisel::core

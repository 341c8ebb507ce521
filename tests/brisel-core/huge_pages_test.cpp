#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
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
    const std::size_t whole = huge_page_multiple(bytes);
    ASSERT_EQ(whole % kHugePageBytes, 0u);
    ASSERT_GE(whole, bytes);
    ASSERT_LT(whole - bytes, kHugePageBytes);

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

TEST(HugePages, AdvisesOnlyTheWholeHugePagesInsideARange) {
  constexpr std::uintptr_t H = kHugePageBytes;
  constexpr std::uintptr_t kPage = 4096;
  struct Case {
    std::uintptr_t offset, length;  // from a huge-page boundary inside the mapping
    std::vector<Range> marked;      // the same way, relative to that boundary
  } const cases[] = {
      {0, 2 * H, {{0, 2 * H}}},                  // two whole huge pages
      {kPage, 2 * H, {{H, 2 * H}}},              // the ends of the range are not advised
      {kPage, 3 * H - 2 * kPage, {{H, 2 * H}}},  // short of a boundary at both ends
      {kPage, H, {}},                            // a huge page's length, but across a boundary
      {0, H - 1, {}},                            // a byte short
      {H - kPage, 2 * kPage, {}},                // small pages on both sides of a boundary
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.offset << "+" << c.length);
    const std::size_t size = 8 * H;
    void* raw = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(raw, MAP_FAILED);
    const auto start = reinterpret_cast<std::uintptr_t>(raw);
    const std::uintptr_t base = (start + H - 1) / H * H + H;
    advise_huge_pages(reinterpret_cast<void*>(base + c.offset), c.length);
    std::vector<Range> expected;
    for (auto [from, to] : c.marked) expected.emplace_back(base + from, base + to);
    EXPECT_EQ(huge_marked(start, start + size), expected);
    munmap(raw, size);
  }
}

}  // namespace
}  // namespace brisel::core

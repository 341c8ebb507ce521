#include "brisel/core/huge_pages.hpp"

#include <sys/mman.h>

#include <cstdint>

namespace brisel::core {

namespace {
std::uintptr_t huge_page_up(std::uintptr_t v) { return (v + kHugePageBytes - 1) & ~(kHugePageBytes - 1); }
}  // namespace

void* map_huge_block(std::size_t bytes) {
  const std::size_t size = huge_page_up(bytes);
  // One huge page more, so that a start on a huge-page boundary lies inside;
  // the ends outside it are given back at once.
  void* raw = mmap(nullptr, size + kHugePageBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  const auto start = reinterpret_cast<std::uintptr_t>(raw);
  const std::uintptr_t aligned = huge_page_up(start);
  if (aligned > start) munmap(raw, aligned - start);
  if (const std::uintptr_t end = start + size + kHugePageBytes; end > aligned + size) {
    munmap(reinterpret_cast<void*>(aligned + size), end - aligned - size);
  }
  // Advice only: without huge pages the memory is simply mapped in small ones.
  (void)madvise(reinterpret_cast<void*>(aligned), size, MADV_HUGEPAGE);
  return reinterpret_cast<void*>(aligned);
}

void unmap_huge_block(void* block, std::size_t bytes) {
  if (block != nullptr) munmap(block, huge_page_up(bytes));
}

}  // namespace brisel::core

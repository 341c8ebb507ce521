#include "brisel/core/huge_pages.hpp"

#include <sys/mman.h>

#include <cstdint>

namespace brisel::core {

namespace {
std::uintptr_t huge_page_up(std::uintptr_t v) { return (v + kHugePageBytes - 1) & ~(kHugePageBytes - 1); }
std::uintptr_t huge_page_down(std::uintptr_t v) { return v & ~(kHugePageBytes - 1); }
}  // namespace

std::size_t huge_page_multiple(std::size_t bytes) { return huge_page_up(bytes); }

void* map_huge_block(std::size_t bytes) {
  const std::size_t size = huge_page_multiple(bytes);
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
  if (block != nullptr) munmap(block, huge_page_multiple(bytes));
}

void advise_huge_pages(void* data, std::size_t bytes) {
  const auto start = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t from = huge_page_up(start), to = huge_page_down(start + bytes);
  // The kernel can place a huge page only on a whole aligned 2 MiB of the
  // range; advising the ends as well would only split the mapping.
  if (to > from) (void)madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
}

void map_in(void* data, std::size_t bytes) {
#ifdef MADV_POPULATE_WRITE
  constexpr std::uintptr_t kPage = 4096;
  const auto start = reinterpret_cast<std::uintptr_t>(data) & ~(kPage - 1);
  const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(data) + bytes + kPage - 1) & ~(kPage - 1);
  if (bytes > 0) (void)madvise(reinterpret_cast<void*>(start), end - start, MADV_POPULATE_WRITE);
#else
  (void)data;
  (void)bytes;
#endif
}

}  // namespace brisel::core

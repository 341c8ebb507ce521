#pragma once
// Large blocks that are filled as soon as they are had (Argon2's memory, an
// import's cells, a long answer's text). Where the first touch of fresh
// memory is slow, faulting in a block 4 KiB at a time costs about as much as
// filling it; in the kernel's transparent huge pages, asked for by madvise,
// it is a fault for each 2 MiB.
#include <cstddef>
#include <utility>

namespace brisel::core {

inline constexpr std::size_t kHugePageBytes = std::size_t{2} << 20;

// `bytes` rounded up to whole huge pages.
std::size_t huge_page_multiple(std::size_t bytes);

// Maps `bytes` rounded up to whole huge pages of fresh zeroed memory, starting
// on a huge-page boundary and asked for in huge pages; nullptr when nothing
// can be mapped. Without huge pages the block is simply in small ones.
void* map_huge_block(std::size_t bytes);
// Unmaps a block from map_huge_block, given the same `bytes`.
void unmap_huge_block(void* block, std::size_t bytes);

// A block from map_huge_block, unmapped when dropped; empty (data() null)
// when nothing could be mapped.
class HugeBlock {
 public:
  HugeBlock() = default;
  explicit HugeBlock(std::size_t bytes)
      : data_(static_cast<char*>(map_huge_block(bytes))), bytes_(data_ != nullptr ? bytes : 0) {}
  HugeBlock(HugeBlock&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)), bytes_(std::exchange(other.bytes_, 0)) {}
  HugeBlock& operator=(HugeBlock&& other) noexcept {
    if (this != &other) {
      release();
      data_ = std::exchange(other.data_, nullptr);
      bytes_ = std::exchange(other.bytes_, 0);
    }
    return *this;
  }
  ~HugeBlock() { release(); }
  char* data() const { return data_; }
  std::size_t size() const { return bytes_; }

 private:
  void release() {
    if (data_ != nullptr) unmap_huge_block(data_, bytes_);
    data_ = nullptr;
    bytes_ = 0;
  }
  char* data_ = nullptr;
  std::size_t bytes_ = 0;
};

// Asks for huge pages for the whole huge pages lying inside the `bytes` at
// `data` (memory got elsewhere); advice only, and nothing for a range that
// holds no whole huge page.
void advise_huge_pages(void* data, std::size_t bytes);

// Has the pages of the `bytes` at `data` mapped in, writable, without
// touching what they hold: a thread that will fill a fresh block may have
// another do this ahead of it, sparing itself the kernel's zeroing of each
// page on its first write. Advice only: nothing where the kernel cannot.
void map_in(void* data, std::size_t bytes);

}  // namespace brisel::core

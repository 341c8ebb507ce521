#pragma once
// Argon2id's memory (64 MiB a derivation, filled as soon as it is had).
// Where the first touch of fresh memory is slow, faulting in a block 4 KiB at
// a time costs about as much as filling it; in the kernel's transparent huge
// pages, asked for by madvise, it is a fault for each 2 MiB.
#include <cstddef>

namespace brisel::core {

inline constexpr std::size_t kHugePageBytes = std::size_t{2} << 20;

// Maps `bytes` rounded up to whole huge pages of fresh zeroed memory, starting
// on a huge-page boundary and asked for in huge pages; nullptr when nothing
// can be mapped. Without huge pages the block is simply in small ones.
void* map_huge_block(std::size_t bytes);
// Unmaps a block from map_huge_block, given the same `bytes`.
void unmap_huge_block(void* block, std::size_t bytes);

}  // namespace brisel::core

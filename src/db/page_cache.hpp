#pragma once
// The engine's page cache, over memory this process locks once per block.
//
// Under memory security the engine's own page cache asks the allocator for
// every page it adds: an mlock per page, a first write to a fresh memory page
// (slow on the machines we run on), and on release a wipe and an munlock. A
// large cache (the vault connection keeps 64 MiB) pays that for every page a
// write adds or a read brings in for the first time.
//
// This cache takes its page buffers from 2 MiB blocks mapped for huge pages
// and locked as a whole when mapped, so a new page costs a pointer taken off
// a free list. What memory security promises still holds for the pages:
// - a page buffer lives only in a locked block (a block that cannot be locked
//   is logged and used, as the engine does with an mlock that fails);
// - a buffer is wiped the moment it leaves its cache (discarded, truncated,
//   evicted, shrunk, or its connection closed), before it joins the free list;
// - when the last page of the process is released, the blocks are unmapped.
// Page reuse inside one cache (an unpinned page recycled for another page
// number) overwrites the buffer with the new page, as the engine's cache does.
#include <cstddef>

namespace brisel::db {

// Installs the cache for every connection of the process. It must run before
// the engine is first initialised (the first connection opened does that);
// false when it is too late or the engine refused, and the engine's own cache
// stays. Idempotent.
bool install_locked_page_cache();

// Maps the block the caches will take next, and writes each of its pages
// once, when fewer than a block's pages are left: at a moment nobody waits
// on (the dispatcher calls it after an answer), so the command that grows
// the cache does not pay the first writes of fresh memory. At most one such
// block per page size, locked like the others, zeroed, and unmapped with
// them when the last page is released.
void prepare_page_cache_growth();

// What the cache holds at this moment, for tests and benchmarks.
struct PageCacheStats {
  bool installed = false;
  std::size_t blocks = 0;         // 2 MiB blocks mapped
  std::size_t locked_blocks = 0;  // of those, the ones the kernel locked
  std::size_t pages_in_use = 0;   // buffers held by the caches
  std::size_t free_pages = 0;     // wiped buffers on the free lists
  std::size_t spare_blocks = 0;   // blocks prepared ahead, not yet taken
};
PageCacheStats page_cache_stats();

// True when every buffer on the free lists reads as zeros (test builds check
// that a released page keeps no content).
bool page_cache_free_pages_are_wiped();

}  // namespace brisel::db

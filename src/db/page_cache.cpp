#include "db/page_cache.hpp"

#include <sqlite3.h>
#include <sys/mman.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "brisel/core/huge_pages.hpp"
#include "brisel/core/secret.hpp"
#include "logging.hpp"

namespace brisel::db {
namespace {

constexpr std::string_view kPageCacheLog = "brisel_lib::db::page_cache";
constexpr std::size_t kBlockBytes = core::kHugePageBytes;
constexpr std::size_t kFirstBuckets = 256;
constexpr std::size_t kSmallPageBytes = 4096;  // the first write of each faults it in

// One page of a cache. The slot is [page buffer][engine's extra][CachePage]:
// the header sits behind what the engine sees, so wiping the first two parts
// clears every byte the engine wrote.
struct CachePage {
  sqlite3_pcache_page base{};
  CachePage* hash_next = nullptr;  // in its bucket; on the free list, the next free slot
  CachePage* lru_prev = nullptr;   // in its cache's list of unpinned pages
  CachePage* lru_next = nullptr;
  unsigned key = 0;
  bool pinned = false;
};

std::size_t round_up_to(std::size_t n, std::size_t to) { return (n + to - 1) / to * to; }

// The slots of one size (page size plus the engine's extra), carved from
// locked blocks, shared by every cache of that size. Guarded by the registry's
// mutex.
struct SlotPool {
  std::size_t page_bytes = 0;  // what is wiped: the buffer and the extra
  std::size_t slot_bytes = 0;
  std::vector<void*> blocks;
  std::size_t locked_blocks = 0;
  bool lock_refusal_logged = false;
  CachePage* free = nullptr;
  std::size_t free_count = 0;
  std::size_t in_use = 0;

  CachePage* header_of(char* slot) const { return reinterpret_cast<CachePage*>(slot + page_bytes); }

  // The next slot never used yet: blocks are carved as the caches grow, so a
  // block's memory is first written when its pages are needed.
  char* fresh = nullptr;
  char* fresh_end = nullptr;

  // A block mapped, locked and first written ahead of need (prepare_spare).
  void* spare = nullptr;
  bool spare_locked = false;

  // A new block, `locked` telling whether the kernel locked it.
  void* map_block(bool& locked) {
    // One huge page costs its first write once instead of 512 times.
    void* block = core::map_huge_block(kBlockBytes);
    if (block == nullptr) return nullptr;
    // Locked as its pages are first written, so an idle block holds no memory.
    locked = ::mlock2(block, kBlockBytes, MLOCK_ONFAULT) == 0 || ::mlock(block, kBlockBytes) == 0;
    if (!locked && !lock_refusal_logged) {
      // Once: past the limit on locked memory every further block is refused
      // alike, and a line per 2 MiB would drown the log.
      lock_refusal_logged = true;
      logging::warn(kPageCacheLog, "Seitenblock nicht gesperrt (mlock errno {})", errno);
    }
    return block;
  }

  bool add_block() {
    bool locked = false;
    void* block = std::exchange(spare, nullptr);
    if (block != nullptr) {
      locked = spare_locked;
    } else if ((block = map_block(locked)) == nullptr) {
      return false;
    }
    if (locked) ++locked_blocks;
    blocks.push_back(block);
    fresh = static_cast<char*>(block);
    fresh_end = fresh + kBlockBytes;
    return true;
  }

  // Slots to be had without a new block.
  std::size_t room() const { return free_count + static_cast<std::size_t>(fresh_end - fresh) / slot_bytes; }

  // The next block, mapped and its pages first written now, when fewer than
  // a block's slots are left and the pool is in use.
  void prepare_spare() {
    if (spare != nullptr || in_use == 0 || room() >= kBlockBytes / slot_bytes) return;
    bool locked = false;
    void* block = map_block(locked);
    if (block == nullptr) return;
    auto* bytes = static_cast<volatile unsigned char*>(block);
    for (std::size_t at = 0; at < kBlockBytes; at += kSmallPageBytes) bytes[at] = 0;
    spare = block;
    spare_locked = locked;
  }

  CachePage* take(std::size_t extra_offset) {
    char* slot = nullptr;
    if (free) {
      slot = static_cast<char*>(free->base.pBuf);
      free = free->hash_next;
      --free_count;
    } else {
      if (fresh_end - fresh < static_cast<std::ptrdiff_t>(slot_bytes) && !add_block()) return nullptr;
      slot = fresh;
      fresh += slot_bytes;
    }
    ++in_use;
    CachePage* page = header_of(slot);
    *page = CachePage{};
    page->base.pBuf = slot;
    page->base.pExtra = slot + extra_offset;
    return page;
  }

  void give(CachePage* page) {
    char* slot = static_cast<char*>(page->base.pBuf);
    core::secure_zero(slot, page_bytes);
    *page = CachePage{};
    page->base.pBuf = slot;
    page->hash_next = free;
    free = page;
    ++free_count;
    --in_use;
    if (in_use == 0) release_blocks();
  }

  // Every slot is free and wiped: the blocks go back to the kernel, so a
  // closed vault leaves no locked memory behind.
  void release_blocks() {
    for (void* block : blocks) core::unmap_huge_block(block, kBlockBytes);
    if (spare != nullptr) core::unmap_huge_block(std::exchange(spare, nullptr), kBlockBytes);
    blocks.clear();
    locked_blocks = 0;
    free = nullptr;
    free_count = 0;
    fresh = fresh_end = nullptr;
  }
};

struct PoolRegistry {
  std::mutex mu;
  std::vector<std::unique_ptr<SlotPool>> pools;

  SlotPool* pool_for(std::size_t page_bytes, std::size_t slot_bytes) {
    for (auto& p : pools)
      if (p->page_bytes == page_bytes && p->slot_bytes == slot_bytes) return p.get();
    auto pool = std::make_unique<SlotPool>();
    pool->page_bytes = page_bytes;
    pool->slot_bytes = slot_bytes;
    pools.push_back(std::move(pool));
    return pools.back().get();
  }
};

PoolRegistry& pool_registry() {
  static PoolRegistry* r = new PoolRegistry();  // never destroyed: caches may close during exit
  return *r;
}

std::atomic<bool> g_installed = false;

// One connection's cache. The engine calls a cache from one thread at a time;
// only the shared pools need the lock.
class LockedCache {
 public:
  LockedCache(SlotPool* pool, std::size_t extra_offset, bool purgeable)
      : pool_(pool), extra_offset_(extra_offset), purgeable_(purgeable), buckets_(kFirstBuckets, nullptr) {
    lru_.lru_prev = lru_.lru_next = &lru_;
  }
  LockedCache(const LockedCache&) = delete;
  LockedCache& operator=(const LockedCache&) = delete;
  ~LockedCache() {
    release_where([](const CachePage&) { return true; });
  }

  void set_size(int n) {
    if (!purgeable_) return;
    max_pages_ = n < 0 ? 0 : static_cast<unsigned>(n);
    pinned_limit_ = max_pages_ / 10 * 9;
    while (pages_ > max_pages_ && lru_.lru_prev != &lru_) drop(lru_.lru_prev);
  }

  int page_count() const { return static_cast<int>(pages_); }

  sqlite3_pcache_page* fetch(unsigned key, int create) {
    if (CachePage* page = find(key)) {
      if (!page->pinned) {
        lru_unlink(page);
        page->pinned = true;
        ++pinned_;
      }
      return &page->base;
    }
    if (create == 0) return nullptr;
    // Near the limit with most pages pinned, "if easy" says no: the engine
    // then writes a dirty page out and asks again with create 2.
    if (create == 1 && purgeable_ && pinned_ >= pinned_limit_) return nullptr;
    CachePage* page = nullptr;
    if (purgeable_ && lru_.lru_prev != &lru_ && pages_ + 1 >= max_pages_) {
      page = lru_.lru_prev;  // the least recently used, recycled in place
      lru_unlink(page);
      hash_unlink(page);
      --pages_;
    } else {
      std::lock_guard lock(pool_registry().mu);
      page = pool_->take(extra_offset_);
    }
    if (!page) return nullptr;
    page->key = key;
    page->pinned = true;
    ++pinned_;
    // The engine's header in the extra reads as new only when it starts zeroed.
    *static_cast<void**>(page->base.pExtra) = nullptr;
    hash_link(page);
    ++pages_;
    if (key > max_key_) max_key_ = key;
    return &page->base;
  }

  void unpin(sqlite3_pcache_page* base, int discard) {
    CachePage* page = page_of(base);
    page->pinned = false;
    --pinned_;
    if (discard || (purgeable_ && pages_ > max_pages_)) {
      hash_unlink(page);
      --pages_;
      std::lock_guard lock(pool_registry().mu);
      pool_->give(page);
      return;
    }
    // Most recent at the front; the back is the first to be recycled.
    page->lru_next = lru_.lru_next;
    page->lru_prev = &lru_;
    lru_.lru_next->lru_prev = page;
    lru_.lru_next = page;
  }

  void rekey(sqlite3_pcache_page* base, unsigned new_key) {
    CachePage* page = page_of(base);
    hash_unlink(page);
    page->key = new_key;
    hash_link(page);
    if (new_key > max_key_) max_key_ = new_key;
  }

  void truncate(unsigned limit) {
    if (pages_ > 0 && limit <= max_key_) {
      if (max_key_ - limit < buckets_.size()) {
        // A few page numbers past the limit: each looked up, not every bucket walked.
        for (unsigned key = limit;; ++key) {
          if (CachePage* page = find(key)) drop(page);
          if (key == max_key_) break;
        }
      } else {
        release_where([limit](const CachePage& p) { return p.key >= limit; });
      }
    }
    if (limit <= max_key_) max_key_ = limit > 0 ? limit - 1 : 0;
  }

  void shrink() {
    if (!purgeable_) return;
    while (lru_.lru_prev != &lru_) drop(lru_.lru_prev);
  }

 private:
  CachePage* page_of(sqlite3_pcache_page* base) const {
    return reinterpret_cast<CachePage*>(static_cast<char*>(base->pBuf) + pool_->page_bytes);
  }
  std::size_t bucket(unsigned key) const { return key & (buckets_.size() - 1); }

  CachePage* find(unsigned key) const {
    for (CachePage* p = buckets_[bucket(key)]; p; p = p->hash_next)
      if (p->key == key) return p;
    return nullptr;
  }

  void hash_link(CachePage* page) {
    if (pages_ >= buckets_.size()) grow();
    CachePage*& head = buckets_[bucket(page->key)];
    page->hash_next = head;
    head = page;
  }

  void hash_unlink(CachePage* page) {
    for (CachePage** pp = &buckets_[bucket(page->key)]; *pp; pp = &(*pp)->hash_next) {
      if (*pp != page) continue;
      *pp = page->hash_next;
      page->hash_next = nullptr;
      return;
    }
  }

  void grow() {
    std::vector<CachePage*> old(buckets_.size() * 2, nullptr);
    old.swap(buckets_);
    for (CachePage* head : old) {
      while (head) {
        CachePage* next = head->hash_next;
        CachePage*& slot = buckets_[bucket(head->key)];
        head->hash_next = slot;
        slot = head;
        head = next;
      }
    }
  }

  static void lru_unlink(CachePage* page) {
    page->lru_prev->lru_next = page->lru_next;
    page->lru_next->lru_prev = page->lru_prev;
    page->lru_prev = page->lru_next = nullptr;
  }

  // A page leaves the cache, pinned or not, wiped.
  void drop(CachePage* page) {
    if (page->pinned) {
      --pinned_;
    } else {
      lru_unlink(page);
    }
    hash_unlink(page);
    --pages_;
    std::lock_guard lock(pool_registry().mu);
    pool_->give(page);
  }

  // Every page `pred` accepts leaves the cache, as drop does, under one lock.
  template <class Pred>
  void release_where(Pred&& pred) {
    std::vector<CachePage*> gone;
    for (CachePage*& head : buckets_) {
      for (CachePage** pp = &head; *pp;) {
        CachePage* page = *pp;
        if (!pred(*page)) {
          pp = &page->hash_next;
          continue;
        }
        *pp = page->hash_next;
        if (page->pinned) {
          --pinned_;
        } else {
          lru_unlink(page);
        }
        --pages_;
        gone.push_back(page);
      }
    }
    if (gone.empty()) return;
    std::lock_guard lock(pool_registry().mu);
    for (CachePage* page : gone) pool_->give(page);
  }

  SlotPool* pool_;
  std::size_t extra_offset_;
  bool purgeable_;
  std::vector<CachePage*> buckets_;
  CachePage lru_;  // the list's anchor
  unsigned max_pages_ = 0;
  unsigned pinned_limit_ = 0;
  unsigned pages_ = 0;
  unsigned pinned_ = 0;
  unsigned max_key_ = 0;
};

LockedCache* locked_cache_of(sqlite3_pcache* p) { return reinterpret_cast<LockedCache*>(p); }

int cache_init(void*) { return SQLITE_OK; }
void cache_shutdown(void*) {}

sqlite3_pcache* cache_create(int page_size, int extra_size, int purgeable) {
  const std::size_t extra_offset = static_cast<std::size_t>(page_size);
  const std::size_t page_bytes = extra_offset + round_up_to(static_cast<std::size_t>(extra_size), 8);
  const std::size_t slot_bytes = round_up_to(page_bytes + sizeof(CachePage), 64);
  SlotPool* pool = nullptr;
  {
    std::lock_guard lock(pool_registry().mu);
    pool = pool_registry().pool_for(page_bytes, slot_bytes);
  }
  // The engine owns the cache through this handle until cache_destroy.
  auto cache = std::make_unique<LockedCache>(pool, extra_offset, purgeable != 0);
  return reinterpret_cast<sqlite3_pcache*>(cache.release());
}

void cache_size(sqlite3_pcache* p, int n) { locked_cache_of(p)->set_size(n); }
int cache_page_count(sqlite3_pcache* p) { return locked_cache_of(p)->page_count(); }
sqlite3_pcache_page* cache_fetch(sqlite3_pcache* p, unsigned key, int create) {
  return locked_cache_of(p)->fetch(key, create);
}
void cache_unpin(sqlite3_pcache* p, sqlite3_pcache_page* page, int discard) {
  locked_cache_of(p)->unpin(page, discard);
}
void cache_rekey(sqlite3_pcache* p, sqlite3_pcache_page* page, unsigned, unsigned new_key) {
  locked_cache_of(p)->rekey(page, new_key);
}
void cache_truncate(sqlite3_pcache* p, unsigned limit) { locked_cache_of(p)->truncate(limit); }
void cache_destroy(sqlite3_pcache* p) { std::unique_ptr<LockedCache>(locked_cache_of(p)).reset(); }
void cache_shrink(sqlite3_pcache* p) { locked_cache_of(p)->shrink(); }

const sqlite3_pcache_methods2 kLockedCacheMethods = {
    1,           nullptr,     cache_init,  cache_shutdown, cache_create,  cache_size,  cache_page_count,
    cache_fetch, cache_unpin, cache_rekey, cache_truncate, cache_destroy, cache_shrink};

}  // namespace

bool install_locked_page_cache() {
  static const bool installed = [] {
    const int rc = sqlite3_config(SQLITE_CONFIG_PCACHE2, &kLockedCacheMethods);
    if (rc != SQLITE_OK) logging::warn(kPageCacheLog, "Seiten-LockedCache nicht eingerichtet: {}", sqlite3_errstr(rc));
    return rc == SQLITE_OK;
  }();
  g_installed = installed;
  return installed;
}

// Installed while the program loads: before any code of it can open a
// connection and so initialise the engine.
[[maybe_unused]] const bool kInstalledAtLoad = install_locked_page_cache();

void prepare_page_cache_growth() {
  if (!g_installed) return;
  std::lock_guard lock(pool_registry().mu);
  for (auto& p : pool_registry().pools) p->prepare_spare();
}

PageCacheStats page_cache_stats() {
  PageCacheStats s;
  s.installed = g_installed;
  std::lock_guard lock(pool_registry().mu);
  for (const auto& p : pool_registry().pools) {
    s.blocks += p->blocks.size();
    s.locked_blocks += p->locked_blocks;
    s.pages_in_use += p->in_use;
    s.free_pages += p->free_count;
    if (p->spare != nullptr) ++s.spare_blocks;
  }
  return s;
}

bool page_cache_free_pages_are_wiped() {
  std::lock_guard lock(pool_registry().mu);
  for (const auto& p : pool_registry().pools) {
    for (const CachePage* page = p->free; page; page = page->hash_next) {
      const auto* bytes = static_cast<const volatile unsigned char*>(page->base.pBuf);
      for (std::size_t i = 0; i < p->page_bytes; ++i)
        if (bytes[i] != 0) return false;
    }
  }
  return true;
}

}  // namespace brisel::db

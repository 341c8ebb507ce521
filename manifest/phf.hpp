#pragma once
// The perfect-hash scheme shared by the asset generator and the lookups.
// A key's bytes are hashed with SipHash-1-3 (128-bit output) under a 64-bit
// key chosen by the generator. The first half picks a bucket (g) and gives f1,
// the second half gives f2; the bucket's displacement pair (d1, d2) turns them
// into the slot index (d2 + f1 * d1 + f2) mod n, all in 32-bit wrapping
// arithmetic. One hash, one displacement and one key comparison per lookup.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace brisel::manifest::phf {

struct Hashes {
  std::uint32_t g;
  std::uint32_t f1;
  std::uint32_t f2;
};

struct Displacement {
  std::uint32_t d1;
  std::uint32_t d2;
};

struct Sip128 {
  std::uint64_t lo;
  std::uint64_t hi;
};

Sip128 siphash13_128(std::uint64_t k0, std::uint64_t k1, std::string_view data);

inline Hashes hash(std::string_view key, std::uint64_t seed) {
  const Sip128 h = siphash13_128(0, seed, key);
  return {static_cast<std::uint32_t>(h.lo >> 32), static_cast<std::uint32_t>(h.lo),
          static_cast<std::uint32_t>(h.hi)};
}

inline std::uint32_t displace(std::uint32_t f1, std::uint32_t f2, std::uint32_t d1, std::uint32_t d2) {
  return d2 + f1 * d1 + f2;
}

// The slot a key would occupy, or n when the table is empty.
inline std::size_t slot(std::string_view key, std::uint64_t seed, const Displacement* disps, std::size_t n_disps,
                        std::size_t n_slots) {
  if (n_slots == 0 || n_disps == 0) return n_slots;
  const Hashes h = hash(key, seed);
  const Displacement& d = disps[h.g % n_disps];
  return displace(h.f1, h.f2, d.d1, d.d2) % n_slots;
}

}  // namespace brisel::manifest::phf

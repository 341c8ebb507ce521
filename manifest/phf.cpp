/*
 * Computes the 128-bit SipHash-1-3 that hash() in the header splits into bucket and displacement
 * inputs. The generator and the lookups must get identical bits, so changing a constant, a
 * rotation or the byte order invalidates tables already generated.
 */
#include "phf.hpp"

#include <cstring>

namespace brisel::manifest::phf {
namespace {

// `b` must lie between 1 and 63; at 0 the right shift would be by 64, which is undefined.
inline std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

struct State {
  std::uint64_t v0, v1, v2, v3;
  void round() {
    v0 += v1; v1 = rotl(v1, 13); v1 ^= v0; v0 = rotl(v0, 32);
    v2 += v3; v3 = rotl(v3, 16); v3 ^= v2;
    v0 += v3; v3 = rotl(v3, 21); v3 ^= v0;
    v2 += v1; v1 = rotl(v1, 17); v1 ^= v2; v2 = rotl(v2, 32);
  }
  void compress(std::uint64_t m) {
    v3 ^= m;
    round();  // one compression round
    v0 ^= m;
  }
  std::uint64_t finish_half() {
    round(); round(); round();  // three finalisation rounds
    return v0 ^ v1 ^ v2 ^ v3;
  }
};

inline std::uint64_t load_le(const unsigned char* p, std::size_t n) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < n; ++i) v |= static_cast<std::uint64_t>(p[i]) << (8 * i);
  return v;
}

}  // namespace

Sip128 siphash13_128(std::uint64_t k0, std::uint64_t k1, std::string_view data) {
  State s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL ^ 0xee, k0 ^ 0x6c7967656e657261ULL,
          k1 ^ 0x7465646279746573ULL};
  const auto* p = reinterpret_cast<const unsigned char*>(data.data());
  const std::size_t len = data.size();
  const std::size_t whole = len & ~static_cast<std::size_t>(7);
  for (std::size_t i = 0; i < whole; i += 8) s.compress(load_le(p + i, 8));
  // A 10-byte key leaves two bytes here, with the length 10 in the top byte. At most seven bytes
  // are left over, so the two never overlap.
  const std::uint64_t last = (static_cast<std::uint64_t>(len) << 56) | load_le(p + whole, len - whole);
  s.compress(last);
  s.v2 ^= 0xee;
  const std::uint64_t lo = s.finish_half();
  s.v1 ^= 0xdd;
  const std::uint64_t hi = s.finish_half();
  return {lo, hi};
}

}  // namespace brisel::manifest::phf

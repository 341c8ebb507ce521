// The password generator: characters drawn uniformly and independently from
// the chosen classes, each class without its look-alikes (l; I, O; 0, 1).
#include <array>
#include <cstring>

#include "brisel/core/random.hpp"
#include "brisel/core/secret.hpp"
#include "commands/credentials/credentials.hpp"

namespace brisel::commands {
namespace {

constexpr std::string_view kLower = "abcdefghijkmnopqrstuvwxyz";
constexpr std::string_view kUpper = "ABCDEFGHJKLMNPQRSTUVWXYZ";
constexpr std::string_view kDigits = "23456789";
constexpr std::string_view kSpecial = "!@#$%&*+-=?";
constexpr std::string_view kRandomFailed = "E_CRYPTO: random source failed";

// 64-bit values from the source, fetched in blocks; the block is wiped.
class RandomWords {
 public:
  explicit RandomWords(const RandomSource& source) : source_(source) {}
  ~RandomWords() { core::secure_zero(block_.data(), block_.size()); }
  bool next(std::uint64_t& out) {
    if (used_ == block_.size()) {
      if (!source_(block_)) return false;
      used_ = 0;
    }
    std::memcpy(&out, block_.data() + used_, sizeof out);
    used_ += sizeof out;
    return true;
  }

 private:
  const RandomSource& source_;
  std::array<std::uint8_t, 512> block_{};
  std::size_t used_ = block_.size();
};

// An index below `n`, without bias: the high half of the 128-bit product of a
// random word and n, drawing again while the low half falls in the zone that
// would favour some indexes.
bool uniform_index(RandomWords& words, std::uint64_t n, std::uint64_t& index) {
  const std::uint64_t threshold = (0 - n) % n;  // 2^64 mod n
  for (;;) {
    std::uint64_t x = 0;
    if (!words.next(x)) return false;
    const unsigned __int128 m = static_cast<unsigned __int128>(x) * n;
    if (static_cast<std::uint64_t>(m) >= threshold) {
      index = static_cast<std::uint64_t>(m >> 64);
      return true;
    }
  }
}

}  // namespace

Result<Json> generate_password(const PasswordOptions& o, const RandomSource& random) {
  std::string alphabet;
  if (o.lowercase) alphabet += kLower;
  if (o.uppercase) alphabet += kUpper;
  if (o.digits) alphabet += kDigits;
  if (o.special) alphabet += kSpecial;
  if (alphabet.empty()) return fail(std::string("E_VALIDATION: at least one character class must be selected"));
  if (o.length > kMaxGeneratedLength) return fail(std::string("E_VALIDATION: password length must be at most 4096"));

  const RandomSource system = [](std::span<std::uint8_t> b) { return core::try_random_bytes(b); };
  RandomWords words(random ? random : system);
  std::string out;
  out.reserve(o.length);
  for (std::uint32_t i = 0; i < o.length; ++i) {
    std::uint64_t index = 0;
    if (!uniform_index(words, alphabet.size(), index)) {
      core::secure_zero(out.data(), out.size());
      return fail(std::string(kRandomFailed));
    }
    out += alphabet[index];
  }
  return Json(std::move(out));
}

}  // namespace brisel::commands

// Argon2 key derivation and password hashes.
//
// Stored hash (PHC string), as written by hash_password:
//   $argon2id$v=19$m=65536,t=3,p=4$<salt: 16 bytes, 22 B64 chars>$<hash: 32 bytes, 43 B64 chars>
// 97 characters in all; B64 is the standard alphabet without '=' padding.
// verify_password reads any Argon2 string of that shape, with its own
// algorithm, version, costs, optional keyid/data, salt and hash length; costs
// above m=1048576 KiB, t=10 or p=16 are refused (answered false).
#include <argon2.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "brisel/core/codec.hpp"
#include "brisel/core/crypto.hpp"
#include "brisel/core/derivation_memory.hpp"
#include "brisel/core/huge_pages.hpp"

namespace brisel::core {

namespace {

constexpr std::uint32_t kMemoryKiB = 65536;
constexpr std::uint32_t kIterations = 3;
constexpr std::uint32_t kLanes = 4;
constexpr std::size_t kHashLen = 32;
// Ceilings for the costs a stored string may name. The string comes from a
// file anyone with access to the data directory can edit; without them one
// edited hash would make every check allocate gigabytes or run for hours.
constexpr std::uint32_t kMaxMemoryKiB = 1048576;  // 1 GiB
constexpr std::uint32_t kMaxIterations = 10;
constexpr std::uint32_t kMaxLanes = 16;

struct Argon2Params {
  argon2_type type = Argon2_id;
  std::uint32_t version = ARGON2_VERSION_13;
  std::uint32_t m_cost = kMemoryKiB;
  std::uint32_t t_cost = kIterations;
  std::uint32_t lanes = kLanes;
};

// Argon2's memory (64 MiB a derivation, touched at once) is mapped in huge
// pages (brisel/core/huge_pages.hpp). libargon2 wipes it before handing it
// back; while a KeptDerivationMemory lives, blocks handed back are kept for
// the next derivation instead of unmapped.
struct KeptBlock {
  std::uint8_t* memory;
  std::size_t bytes;
};
// Two: as many derivations as an unlock runs at once.
constexpr std::size_t kMaxKeptBlocks = 2;

std::mutex g_kept_mutex;
std::size_t g_kept_holders = 0;
std::vector<KeptBlock> g_kept;

int argon2_map(std::uint8_t** memory, std::size_t bytes) {
  {
    std::lock_guard<std::mutex> hold(g_kept_mutex);
    const auto it = std::find_if(g_kept.begin(), g_kept.end(), [&](const KeptBlock& b) { return b.bytes == bytes; });
    if (it != g_kept.end()) {
      *memory = it->memory;
      g_kept.erase(it);
      return ARGON2_OK;
    }
  }
  void* block = map_huge_block(bytes);
  if (block == nullptr) return ARGON2_MEMORY_ALLOCATION_ERROR;
  *memory = static_cast<std::uint8_t*>(block);
  return ARGON2_OK;
}

void argon2_unmap(std::uint8_t* memory, std::size_t bytes) {
  {
    std::lock_guard<std::mutex> hold(g_kept_mutex);
    if (g_kept_holders > 0 && g_kept.size() < kMaxKeptBlocks) {
      g_kept.push_back({memory, bytes});
      return;
    }
  }
  unmap_huge_block(memory, bytes);
}

// Runs Argon2 over private copies of the password and salt (libargon2 takes
// them through non-const pointers); the password copy is wiped whatever the
// outcome.
bool run_argon2(const Argon2Params& p, std::span<const std::uint8_t> password, std::span<const std::uint8_t> salt,
                std::span<const std::uint8_t> ad, std::span<std::uint8_t> out) {
  if (password.size() > UINT32_MAX || salt.size() > UINT32_MAX || ad.size() > UINT32_MAX || out.size() > UINT32_MAX) {
    return false;
  }
  SecretBytes pwd(std::vector<std::uint8_t>(password.begin(), password.end()));
  std::vector<std::uint8_t> salt_copy(salt.begin(), salt.end());
  std::vector<std::uint8_t> ad_copy(ad.begin(), ad.end());

  argon2_context ctx{};
  ctx.out = out.data();
  ctx.outlen = static_cast<std::uint32_t>(out.size());
  ctx.pwd = pwd.vec().empty() ? nullptr : pwd.vec().data();
  ctx.pwdlen = static_cast<std::uint32_t>(pwd.vec().size());
  ctx.salt = salt_copy.empty() ? nullptr : salt_copy.data();
  ctx.saltlen = static_cast<std::uint32_t>(salt_copy.size());
  ctx.secret = nullptr;
  ctx.secretlen = 0;
  ctx.ad = ad_copy.empty() ? nullptr : ad_copy.data();
  ctx.adlen = static_cast<std::uint32_t>(ad_copy.size());
  ctx.t_cost = p.t_cost;
  ctx.m_cost = p.m_cost;
  ctx.lanes = p.lanes;
  ctx.threads = p.lanes;
  ctx.version = p.version;
  ctx.allocate_cbk = argon2_map;
  ctx.free_cbk = argon2_unmap;
  ctx.flags = ARGON2_DEFAULT_FLAGS;
  return argon2_ctx(&ctx, p.type) == ARGON2_OK;
}

struct PhcHash {
  Argon2Params params;
  std::vector<std::uint8_t> data;  // associated data, may be empty
  std::vector<std::uint8_t> salt;
  std::vector<std::uint8_t> hash;
};

std::optional<std::uint32_t> parse_decimal(std::string_view s) {
  if (s.empty() || s.size() > 10) {
    return std::nullopt;
  }
  std::uint32_t v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc{} || end != s.data() + s.size()) {
    return std::nullopt;
  }
  return v;
}

std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t pos = s.find(sep, start);
    if (pos == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, pos - start));
    start = pos + 1;
  }
}

// $<id>[$v=<version>]$m=<m>,t=<t>,p=<p>[,keyid=<b64>][,data=<b64>]$<salt>$<hash>
std::optional<PhcHash> parse_phc(std::string_view text) {
  if (text.empty() || text.front() != '$') {
    return std::nullopt;
  }
  const auto fields = split(text.substr(1), '$');
  PhcHash h;
  std::size_t i = 0;
  if (fields[i] == "argon2id") {
    h.params.type = Argon2_id;
  } else if (fields[i] == "argon2i") {
    h.params.type = Argon2_i;
  } else if (fields[i] == "argon2d") {
    h.params.type = Argon2_d;
  } else {
    return std::nullopt;
  }
  ++i;
  // Strings from before the version field existed mean the original 0x10.
  h.params.version = ARGON2_VERSION_10;
  if (i < fields.size() && fields[i].starts_with("v=")) {
    const auto v = parse_decimal(fields[i].substr(2));
    if (!v || (*v != ARGON2_VERSION_10 && *v != ARGON2_VERSION_13)) {
      return std::nullopt;
    }
    h.params.version = *v;
    ++i;
  }
  if (fields.size() != i + 3) {
    return std::nullopt;
  }

  bool seen_m = false, seen_t = false, seen_p = false, seen_keyid = false, seen_data = false;
  for (std::string_view item : split(fields[i], ',')) {
    const std::size_t eq = item.find('=');
    if (eq == std::string_view::npos) {
      return std::nullopt;
    }
    const std::string_view name = item.substr(0, eq);
    const std::string_view value = item.substr(eq + 1);
    auto take_number = [&](bool& seen, std::uint32_t& dst) {
      if (seen) {
        return false;
      }
      seen = true;
      const auto v = parse_decimal(value);
      if (!v) {
        return false;
      }
      dst = *v;
      return true;
    };
    bool ok = false;
    if (name == "m") {
      ok = take_number(seen_m, h.params.m_cost);
    } else if (name == "t") {
      ok = take_number(seen_t, h.params.t_cost);
    } else if (name == "p") {
      ok = take_number(seen_p, h.params.lanes);
    } else if (name == "keyid") {
      // Names a key the verifier would have to hold; no key is kept here, so
      // the identifier is read and otherwise ignored.
      ok = !seen_keyid && base64_decode_unpadded(value).has_value();
      seen_keyid = true;
    } else if (name == "data") {
      auto d = seen_data ? std::nullopt : base64_decode_unpadded(value);
      seen_data = true;
      if (d) {
        h.data = std::move(*d);
        ok = true;
      }
    }
    if (!ok) {
      return std::nullopt;
    }
  }
  if (!seen_m || !seen_t || !seen_p) {
    return std::nullopt;
  }
  if (h.params.m_cost > kMaxMemoryKiB || h.params.t_cost > kMaxIterations || h.params.lanes > kMaxLanes) {
    return std::nullopt;
  }

  auto salt = base64_decode_unpadded(fields[i + 1]);
  auto hash = base64_decode_unpadded(fields[i + 2]);
  if (!salt || !hash || salt->empty() || hash->empty()) {
    return std::nullopt;
  }
  h.salt = std::move(*salt);
  h.hash = std::move(*hash);
  return h;
}

}  // namespace

KeptDerivationMemory::KeptDerivationMemory() {
  std::lock_guard<std::mutex> hold(g_kept_mutex);
  ++g_kept_holders;
  // Room for the blocks up front: keeping one must not allocate.
  g_kept.reserve(kMaxKeptBlocks);
}

KeptDerivationMemory::~KeptDerivationMemory() {
  std::vector<KeptBlock> released;
  {
    std::lock_guard<std::mutex> hold(g_kept_mutex);
    if (--g_kept_holders == 0) released.swap(g_kept);
  }
  for (const auto& b : released) unmap_huge_block(b.memory, b.bytes);
}

CryptoResult<Key32> derive_key(std::span<const std::uint8_t> password, std::span<const std::uint8_t, kSaltLen> salt) {
  Key32 key;
  if (!run_argon2(Argon2Params{}, password, salt, {}, {key.data(), Key32::kSize})) {
    return tl::unexpected(CryptoError::key_derivation());
  }
  return key;
}

CryptoResult<std::string> hash_password(std::span<const std::uint8_t> password) {
  std::array<std::uint8_t, kSaltLen> salt{};
  random_bytes(salt);
  if (password.size() > UINT32_MAX) {
    return tl::unexpected(CryptoError::key_derivation());
  }
  const std::size_t len = argon2_encodedlen(kIterations, kMemoryKiB, kLanes, kSaltLen, kHashLen, Argon2_id);
  std::string encoded(len, '\0');
  const int rc = argon2_hash(kIterations, kMemoryKiB, kLanes, password.empty() ? nullptr : password.data(),
                             password.size(), salt.data(), salt.size(), nullptr, kHashLen, encoded.data(),
                             encoded.size(), Argon2_id, ARGON2_VERSION_13);
  if (rc != ARGON2_OK) {
    return tl::unexpected(CryptoError::key_derivation());
  }
  encoded.resize(encoded.find('\0'));
  return encoded;
}

bool verify_password(std::span<const std::uint8_t> password, std::string_view phc) {
  // Callers rely on a plain yes/no; even an allocation failure is a no.
  try {
    const auto parsed = parse_phc(phc);
    if (!parsed) {
      return false;
    }
    SecretBytes computed{std::vector<std::uint8_t>(parsed->hash.size())};
    if (!run_argon2(parsed->params, password, parsed->salt, parsed->data, computed.vec())) {
      return false;
    }
    return CRYPTO_memcmp(computed.vec().data(), parsed->hash.data(), parsed->hash.size()) == 0;
  } catch (...) {
    return false;
  }
}

}  // namespace brisel::core

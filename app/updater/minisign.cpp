/*
 * Reads minisign public keys and signature files and checks Ed25519 signatures with OpenSSL. The
 * parsers cut the text into lines, decode the Base64 ones and copy fixed byte ranges into arrays,
 * so their results hold no views of the input. verify_minisign then compares key ids and checks
 * two signatures, one over the message or its digest and one over the trusted comment.
 * verify_minisign_file supplies that message from disk, and Blake2b512 serves it as well as
 * callers that hash while they receive data.
 */
#include "minisign.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "brisel/core/codec.hpp"
#include "paths.hpp"

namespace brisel::updater {
namespace {

const std::string kBadKey = "E_VALIDATION: invalid update public key";
const std::string kBadSignature = "E_VALIDATION: invalid update signature";
const std::string kRefused = "E_VALIDATION: update signature verification failed";

// The views point into `text`, which must outlive them. A final newline adds no empty line: "a\n"
// gives one line, "a\n\n" gives two.
std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    auto line = text.substr(0, nl);
    if (line.ends_with('\r')) line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

std::optional<std::vector<std::uint8_t>> decode(std::string_view b64) {
  while (!b64.empty() && (b64.back() == ' ' || b64.back() == '\t')) b64.remove_suffix(1);
  return core::base64_decode(b64);
}

// `sig` must point to 64 bytes. A failed OpenSSL setup and a wrong signature both give false.
bool ed25519_verify(const std::array<std::uint8_t, 32>& key, const std::uint8_t* sig, std::string_view message) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()), EVP_PKEY_free);
  if (!pkey) return false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  // Ed25519 hashes internally, so the digest type is null and the message must go through the
  // one-shot call below.
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  return EVP_DigestVerify(ctx.get(), sig, 64, reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

}  // namespace

Result<MinisignKey> parse_minisign_key(std::string_view text) {
  auto ls = lines(text);
  std::string_view key_line;
  for (auto l : ls) {
    if (l.empty() || l.starts_with("untrusted comment:")) continue;
    key_line = l;
    break;
  }
  auto raw = decode(key_line);
  // 42 bytes are 2 of algorithm, 8 of key id and 32 of key. The size is tested first, so the
  // indexing and the copies below stay in range.
  if (!raw || raw->size() != 42 || (*raw)[0] != 'E' || (*raw)[1] != 'd') return fail(kBadKey);
  MinisignKey k;
  std::memcpy(k.id.data(), raw->data() + 2, 8);
  std::memcpy(k.key.data(), raw->data() + 10, 32);
  return k;
}

Result<MinisignKey> parse_minisign_key_base64(std::string_view base64) {
  auto text = decode(base64);
  if (!text) return fail(kBadKey);
  return parse_minisign_key(std::string_view(reinterpret_cast<const char*>(text->data()), text->size()));
}

Result<MinisignSignature> parse_minisign_signature(std::string_view text) {
  const auto ls = lines(text);
  if (ls.size() < 4 || !ls[0].starts_with("untrusted comment:")) return fail(kBadSignature);
  constexpr std::string_view kTrusted = "trusted comment: ";
  if (!ls[2].starts_with(kTrusted)) return fail(kBadSignature);
  // Blank lines after the fourth are tolerated; further text is not.
  for (std::size_t i = 4; i < ls.size(); ++i) {
    if (!ls[i].empty()) return fail(kBadSignature);
  }
  auto sig = decode(ls[1]);
  auto global = decode(ls[3]);
  // 74 bytes are 2 of algorithm, 8 of key id and 64 of signature; the global signature is bare.
  if (!sig || sig->size() != 74 || !global || global->size() != 64) return fail(kBadSignature);
  MinisignSignature s;
  if ((*sig)[0] != 'E') return fail(kBadSignature);
  if ((*sig)[1] == 'D') {
    s.prehashed = true;
  } else if ((*sig)[1] != 'd') {
    return fail(kBadSignature);
  }
  std::memcpy(s.key_id.data(), sig->data() + 2, 8);
  std::memcpy(s.signature.data(), sig->data() + 10, 64);
  std::memcpy(s.global_signature.data(), global->data(), 64);
  // Kept verbatim, trailing blanks included, because these bytes are signed.
  s.trusted_comment = std::string(ls[2].substr(kTrusted.size()));
  return s;
}

// Trusts the caller to have chosen digest or whole bytes by `sig.prehashed`; the flag is not
// looked at here.
Status verify_minisign(const MinisignKey& key, const MinisignSignature& sig, std::string_view message_or_digest) {
  if (sig.key_id != key.id) return fail(std::string("E_VALIDATION: update signed with another key"));
  if (!ed25519_verify(key.key, sig.signature.data(), message_or_digest)) return fail(kRefused);
  // The global signature covers the 64 signature bytes followed by the comment, which ties the
  // comment to this one signature: a 10-byte comment makes a 74-byte message.
  std::string global(reinterpret_cast<const char*>(sig.signature.data()), sig.signature.size());
  global += sig.trusted_comment;
  if (!ed25519_verify(key.key, sig.global_signature.data(), global)) {
    return fail(std::string("E_VALIDATION: trusted comment signature verification failed"));
  }
  return {};
}

Status verify_minisign_file(const MinisignKey& key, const MinisignSignature& sig, const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail("E_IO: " + paths::os_error_text(errno));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  if (sig.prehashed) {
    Blake2b512 hash;
    std::vector<char> buf(1 << 16);
    while (true) {
      const auto n = ::read(fd, buf.data(), buf.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return fail("E_IO: " + paths::os_error_text(errno));
      }
      if (n == 0) break;
      hash.update(std::string_view(buf.data(), static_cast<std::size_t>(n)));
    }
    return verify_minisign(key, sig, hash.finish());
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail("E_IO: " + paths::os_error_text(errno));
  const auto size = static_cast<std::size_t>(st.st_size);
  // mmap refuses a length of zero, so an empty file is verified as an empty message.
  if (size == 0) return verify_minisign(key, sig, std::string_view());
  void* map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  if (map == MAP_FAILED) return fail("E_IO: " + paths::os_error_text(errno));
  // The result is held so that the mapping can be released before returning; verification reads
  // straight from it.
  auto result = verify_minisign(key, sig, std::string_view(static_cast<const char*>(map), size));
  ::munmap(map, size);
  return result;
}

Blake2b512::Blake2b512() : ctx_(EVP_MD_CTX_new()) {
  EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(ctx_), EVP_blake2b512(), nullptr);
}
Blake2b512::~Blake2b512() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_)); }
void Blake2b512::update(std::string_view data) {
  EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(ctx_), data.data(), data.size());
}
// Ends the computation: the context takes no further update afterwards.
std::string Blake2b512::finish() {
  std::string out(64, '\0');
  unsigned int n = 0;
  EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(ctx_), reinterpret_cast<unsigned char*>(out.data()), &n);
  out.resize(n);
  return out;
}

}  // namespace brisel::updater

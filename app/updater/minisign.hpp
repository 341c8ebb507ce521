#pragma once
// Verification of minisign signatures: Ed25519 over the file itself ("Ed")
// or over its BLAKE2b-512 digest ("ED"), under a public key whose id the
// signature must name, plus the global signature over the trusted comment.
#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "result.hpp"

namespace brisel::updater {

struct MinisignKey {
  std::array<std::uint8_t, 8> id{};
  std::array<std::uint8_t, 32> key{};
};

struct MinisignSignature {
  bool prehashed = false;  // "ED": the signature covers the BLAKE2b-512 digest
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // the text after "trusted comment: "
  std::array<std::uint8_t, 64> global_signature{};
};

// A public-key file's text ("untrusted comment: …" and the key line), or the
// key line alone.
Result<MinisignKey> parse_minisign_key(std::string_view text);
// The updater setting's form: the Base64 text of a public-key file.
Result<MinisignKey> parse_minisign_key_base64(std::string_view base64);
// A signature file's text (four lines).
Result<MinisignSignature> parse_minisign_signature(std::string_view text);

// Checks the signature of a message whose digest (for "ED") or whose whole
// bytes (for "Ed") the caller supplies.
Status verify_minisign(const MinisignKey& key, const MinisignSignature& sig, std::string_view message_or_digest);

// Verifies the file at `path`: streams it through BLAKE2b-512 for "ED", maps
// it for "Ed".
Status verify_minisign_file(const MinisignKey& key, const MinisignSignature& sig, const std::filesystem::path& path);

// Incremental BLAKE2b-512.
class Blake2b512 {
 public:
  Blake2b512();
  ~Blake2b512();
  Blake2b512(const Blake2b512&) = delete;
  Blake2b512& operator=(const Blake2b512&) = delete;
  void update(std::string_view data);
  std::string finish();  // the 64 digest bytes

 private:
  void* ctx_;
};

}  // namespace brisel::updater

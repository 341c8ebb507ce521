/*
 * Checks AES-256-GCM encryption in its one-shot form and through the reusable Encryptor and
 * Decryptor, then key wrapping and the Key32 type. A sealed value is nonce, ciphertext and tag, 12
 * + n + 16 bytes. Published vectors pin both directions to the standard; tests with random keys
 * cover lengths, tampering and reuse, with the one-shot functions as the yardstick for the
 * reusable objects. Where the text of a decryption refusal is checked, it is the same for short
 * input, damage and a wrong key.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <new>

#include "brisel/core/crypto.hpp"
#include "brisel/core/crypto_nonce.hpp"
#include "brisel/core/decryptor.hpp"
#include "brisel/core/encryptor.hpp"
#include "test_util.hpp"

namespace brisel::core {
namespace {

using testing::bytes;
using testing::unhex;

// Written out in full, so that a change of the wording fails here. One text for every cause gives
// a caller no hint of what was wrong.
constexpr const char* kDecryptionText = "Decryption error: wrong key or corrupt data";

// The span takes 32 bytes from raw without looking at its size, so hex must give at least 32
// bytes, which is 64 digits, as the vectors' keys do.
Key32 key_from_hex(std::string_view hex) {
  const auto raw = unhex(hex);
  return Key32(std::span<const std::uint8_t, 32>(raw.data(), 32));
}

// A key with known content, for comparing equal keys and for telling a filled key from a wiped
// one.
Key32 key_filled(std::uint8_t b) {
  std::array<std::uint8_t, 32> raw{};
  raw.fill(b);
  return Key32(raw);
}

// AES-256 vectors from the GCM paper (McGrew/Viega test cases 13-15,
// also NIST SP 800-38D), all without associated data, fed through our
// layout nonce || ciphertext || tag.
struct GcmVector {
  const char* name;
  const char* key;
  // 24 hex digits, the 12 bytes that the fixed-size spans below ask for.
  const char* nonce;
  const char* plaintext;
  // As long as the plaintext, since GCM adds no padding.
  const char* ciphertext;
  const char* tag;
};

// The plaintexts are 0, 16 and 64 bytes long: nothing, one block and four blocks.
const GcmVector kGcmVectors[] = {
    {"case13", "0000000000000000000000000000000000000000000000000000000000000000", "000000000000000000000000", "", "",
     "530f8afbc74536b9a963b4f1c4cb738b"},
    {"case14", "0000000000000000000000000000000000000000000000000000000000000000", "000000000000000000000000",
     "00000000000000000000000000000000", "cea7403d4d606b6e074ec5d3baf39d18", "d0d1c8a799996bf0265b98b5d48ab919"},
    {"case15", "feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308", "cafebabefacedbaddecaf888",
     "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de65"
     "7ba637b391aafd255",
     "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0"
     "abcc9f662898015ad",
     "b094dac5d93471bdec1a502270e3cc6c"},
};

TEST(Aead, DecryptsPublishedGcmVectors) {
  for (const auto& v : kGcmVectors) {
    SCOPED_TRACE(v.name);
    // Joined as hex and decoded in one go. For case14 this gives 12 + 16 + 16 = 44 bytes.
    const std::string sealed = std::string(v.nonce) + v.ciphertext + v.tag;
    const auto plain = decrypt_bytes(unhex(sealed), key_from_hex(v.key));
    ASSERT_TRUE(plain.has_value());
    EXPECT_EQ(plain->vec(), unhex(v.plaintext));
  }
}

TEST(Aead, EncryptsPublishedGcmVectorsWithTheirNonce) {
  for (const auto& v : kGcmVectors) {
    SCOPED_TRACE(v.name);
    // Kept in a variable because the span passed below only refers to these bytes.
    const auto nonce = unhex(v.nonce);
    const auto sealed =
        encrypt_bytes_with_nonce(unhex(v.plaintext), key_from_hex(v.key), std::span<const std::uint8_t, 12>(nonce));
    ASSERT_TRUE(sealed.has_value());
    EXPECT_EQ(*sealed, unhex(std::string(v.nonce) + v.ciphertext + v.tag));
  }
}

TEST(Aead, RoundTripsAcrossBlockBoundaries) {
  const Key32 key = random_key();
  // 15, 16 and 17 lie around the 16-byte block; 4099 is 256 blocks and 3 bytes more.
  for (std::size_t len : {1u, 15u, 16u, 17u, 4099u}) {
    SCOPED_TRACE(len);
    const auto pt = random_vector(len);
    const auto sealed = encrypt_bytes(pt, key);
    ASSERT_TRUE(sealed.has_value());
    EXPECT_EQ(sealed->size(), len + kEncryptedOverhead);
    const auto back = decrypt_bytes(*sealed, key);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->vec(), pt);
  }
}

TEST(Aead, EmptyPlaintextIs28BytesAndRoundTrips) {
  const Key32 key = random_key();
  const auto sealed = encrypt_bytes({}, key);
  ASSERT_TRUE(sealed.has_value());
  // 12 bytes of nonce and 16 of tag, with nothing between them. The tag still has to match, so an
  // empty value is authenticated like any other.
  EXPECT_EQ(sealed->size(), 28u);
  const auto plain = decrypt_bytes(*sealed, key);
  ASSERT_TRUE(plain.has_value());
  EXPECT_TRUE(plain->vec().empty());
}

TEST(Aead, FreshNonceEveryCall) {
  const Key32 key = random_key();
  const auto msg = bytes("same message");
  const auto a = encrypt_bytes(msg, key);
  const auto b = encrypt_bytes(msg, key);
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
  // The first 12 bytes are the nonce. Using one twice under the same key breaks GCM, so a fresh
  // nonce matters more than the mere difference of the outputs.
  EXPECT_NE(std::vector<std::uint8_t>(a->begin(), a->begin() + 12), std::vector<std::uint8_t>(b->begin(), b->begin() + 12));
  EXPECT_EQ(decrypt_bytes(*a, key)->vec(), msg);
  EXPECT_EQ(decrypt_bytes(*b, key)->vec(), msg);
}

TEST(Aead, InputsShorterThan28BytesNeverDecrypt) {
  // A 28-byte value of the right key is valid; every prefix of it is not.
  const Key32 key = random_key();
  // Sealing nothing gives the shortest valid value, so the loop tries lengths 0 to 27 and stops
  // just before the one that opens.
  const auto sealed = *encrypt_bytes({}, key);
  for (std::size_t n = 0; n < 28; ++n) {
    SCOPED_TRACE(n);
    const auto r = decrypt_bytes(std::span(sealed.data(), n), key);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), CryptoError::Kind::Decryption);
    EXPECT_EQ(r.error().text(), kDecryptionText);
  }
}

TEST(Aead, EveryFlippedBitAndEveryOtherKeyFails) {
  const Key32 key = random_key();
  const auto sealed = *encrypt_bytes(bytes("secret"), key);
  // The value is 12 + 6 + 16 = 34 bytes, so 272 bits are tried across nonce, ciphertext and tag.
  // Bit 13, for example, is bit 5 of byte 1.
  for (std::size_t i = 0; i < sealed.size() * 8; ++i) {
    auto bad = sealed;
    bad[i / 8] ^= static_cast<std::uint8_t>(1u << (i % 8));
    const auto r = decrypt_bytes(bad, key);
    ASSERT_FALSE(r.has_value()) << "bit " << i;
    EXPECT_EQ(r.error().text(), kDecryptionText);
  }
  // With one more byte at the end, the last 16 bytes are no longer the original tag.
  auto longer = sealed;
  longer.push_back(0);
  EXPECT_FALSE(decrypt_bytes(longer, key).has_value());
  const auto other = decrypt_bytes(sealed, random_key());
  ASSERT_FALSE(other.has_value());
  EXPECT_EQ(other.error().text(), kDecryptionText);
}

// One decryptor over a run of values answers for each what decrypt_bytes
// answers, whatever came before it: a refused value (short, flipped, sealed
// under another key) leaves the next one unaffected.
TEST(Aead, DecryptorAnswersAsDecryptBytesValueAfterValue) {
  const Key32 key = random_key();
  const auto secret = *encrypt_bytes(bytes("secret"), key);
  auto flipped = secret;
  // Byte 14 is the third byte of the ciphertext, after the 12 of the nonce; the other damaged copy
  // is changed in its tag.
  flipped[14] ^= 0x01;
  auto bad_tag = secret;
  bad_tag.back() ^= 0x80;
  // Each value that is refused is followed by one that opens, so anything a failure left behind in
  // the decryptor would show in the next step.
  const std::vector<std::vector<std::uint8_t>> run = {
      secret,
      flipped,
      secret,
      std::vector<std::uint8_t>(secret.begin(), secret.begin() + 27),
      *encrypt_bytes({}, key),
      bad_tag,
      *encrypt_bytes(random_vector(4099), key),
      *encrypt_bytes(bytes("other key"), random_key()),
      *encrypt_bytes(bytes("last"), key),
  };
  Decryptor decryptor(key);
  // decrypt_into reuses one string over the run, as a listing does: each
  // value replaces the last, and a refused value leaves it empty.
  std::string text = "left over";
  for (std::size_t i = 0; i < run.size(); ++i) {
    SCOPED_TRACE(i);
    // The one-shot answer is the reference. Both methods of the shared decryptor then take the
    // same value, so it handles each one twice.
    const auto alone = decrypt_bytes(run[i], key);
    const auto batch = decryptor.decrypt(run[i]);
    ASSERT_EQ(batch.has_value(), alone.has_value());
    ASSERT_EQ(decryptor.decrypt_into(run[i], text), alone.has_value());
    if (alone) {
      EXPECT_EQ(batch->vec(), alone->vec());
      EXPECT_EQ(text, std::string(alone->vec().begin(), alone->vec().end()));
    } else {
      EXPECT_EQ(batch.error().text(), kDecryptionText);
      // The previous plaintext must not remain in the string after a refusal, or a caller could
      // take it for this value's.
      EXPECT_EQ(text, "");
    }
  }
  for (const auto& v : kGcmVectors) {
    SCOPED_TRACE(v.name);
    Decryptor published(key_from_hex(v.key));
    // A refused value comes first, so the published vector is opened by a decryptor that has just
    // failed.
    EXPECT_FALSE(published.decrypt(flipped).has_value());
    const auto plain = published.decrypt(unhex(std::string(v.nonce) + v.ciphertext + v.tag));
    ASSERT_TRUE(plain.has_value());
    EXPECT_EQ(plain->vec(), unhex(v.plaintext));
  }
}

// One encryptor over a run of values seals each as encrypt_bytes would: the
// published vectors with their nonces in any order after other values (the
// key set once, each value a message of its own), and with fresh nonces
// values that open under the key, never two with one nonce.
TEST(Aead, EncryptorSealsValueAfterValueAsEncryptBytes) {
  for (const auto& v : kGcmVectors) {
    SCOPED_TRACE(v.name);
    Encryptor sealer(key_from_hex(v.key));
    const auto nonce = unhex(v.nonce);
    const std::span<const std::uint8_t, 12> fixed(nonce);
    // Each round seals a long random message first. The second round also repeats a nonce the
    // sealer has used already, and must give the same bytes again.
    for (int round = 0; round < 2; ++round) {
      ASSERT_TRUE(sealer.encrypt(random_vector(4099)).has_value());
      const auto sealed = sealer.encrypt_with_nonce(unhex(v.plaintext), fixed);
      ASSERT_TRUE(sealed.has_value());
      EXPECT_EQ(*sealed, unhex(std::string(v.nonce) + v.ciphertext + v.tag));
      EXPECT_EQ(*sealed, *encrypt_bytes_with_nonce(unhex(v.plaintext), key_from_hex(v.key), fixed));
    }
  }
  const Key32 key = random_key();
  Encryptor sealer(key);
  std::vector<std::vector<std::uint8_t>> nonces;
  // 0 stands both first and right after the longest value, so leftovers of a long message would
  // show up in an empty one.
  for (std::size_t len : {0u, 1u, 16u, 17u, 4099u, 0u, 5u}) {
    SCOPED_TRACE(len);
    const auto pt = random_vector(len);
    const auto sealed = sealer.encrypt(pt);
    ASSERT_TRUE(sealed.has_value());
    EXPECT_EQ(sealed->size(), len + kEncryptedOverhead);
    const auto back = decrypt_bytes(*sealed, key);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->vec(), pt);
    nonces.emplace_back(sealed->begin(), sealed->begin() + kNonceLen);
  }
  // Sorting brings equal nonces next to each other, where adjacent_find sees them.
  std::sort(nonces.begin(), nonces.end());
  EXPECT_EQ(std::adjacent_find(nonces.begin(), nonces.end()), nonces.end());
}

TEST(Aead, WrapAndUnwrapKeys) {
  const Key32 kek = random_key();
  const Key32 key = random_key();
  const auto wrapped = wrap_key(key, kek);
  ASSERT_TRUE(wrapped.has_value());
  EXPECT_EQ(wrapped->size(), kWrappedKeyLen);
  const auto back = unwrap_key(*wrapped, kek);
  ASSERT_TRUE(back.has_value());
  EXPECT_TRUE(back->equals(key));
  EXPECT_FALSE(unwrap_key(*wrapped, random_key()).has_value());

  // Anything that decrypts to 32 bytes is a key, whatever produced it;
  // other lengths are refused with the decryption error.
  const std::vector<std::uint8_t> k32(32, 7);
  EXPECT_TRUE(unwrap_key(*encrypt_bytes(k32, kek), kek).has_value());
  // These values open correctly under kek, so it is the length of the content that gets them
  // refused.
  for (std::size_t len : {0u, 31u, 33u, 64u}) {
    SCOPED_TRACE(len);
    const auto r = unwrap_key(*encrypt_bytes(std::vector<std::uint8_t>(len, 7), kek), kek);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text(), kDecryptionText);
  }
}

TEST(Aead, ErrorTexts) {
  // Only the encryption error carries a detail from its caller; the other two texts are fixed.
  EXPECT_EQ(CryptoError::encryption("plaintext too long").text(), "Encryption error: plaintext too long");
  EXPECT_EQ(CryptoError::decryption().text(), kDecryptionText);
  EXPECT_EQ(CryptoError::key_derivation().text(), "Key derivation failed");
}

TEST(Key32, EqualsComparesAllBytes) {
  Key32 a = key_filled(1);
  Key32 b = key_filled(1);
  EXPECT_TRUE(a.equals(b));
  // Changes the last byte alone, which a comparison that stopped early would miss.
  b.data()[31] ^= 1;
  EXPECT_FALSE(a.equals(b));
}

// Reading through volatile makes the compiler perform each read instead of relying on what it
// knows about the memory.
bool all_zero(const volatile std::uint8_t* p, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    if (p[i] != 0) {
      return false;
    }
  }
  return true;
}

TEST(Key32, WipeAndDestructionLeaveZeros) {
  Key32 k = key_filled(0xA5);
  k.wipe();
  EXPECT_TRUE(all_zero(k.data(), Key32::kSize));

  // Destruction: keep the storage alive past the object and look at it.
  alignas(Key32) unsigned char storage[sizeof(Key32)];
  auto* key = new (storage) Key32(key_filled(0x5A));
  // Taken while the key exists, since its data() must not be called after the destructor has run.
  const volatile std::uint8_t* bytes = key->data();
  // Without this check, storage that was zero from the start would pass the test below.
  ASSERT_FALSE(all_zero(bytes, Key32::kSize));
  // An object made by placement new is not destroyed on its own, so the destructor is called by
  // hand; the array around it lives on to the end of the test.
  key->~Key32();
  EXPECT_TRUE(all_zero(bytes, Key32::kSize));
}

}  // namespace
}  // namespace brisel::core

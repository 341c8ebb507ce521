#include <argon2.h>
#include <gtest/gtest.h>

#include <future>

#include "brisel/core/codec.hpp"
#include "brisel/core/crypto.hpp"
#include "brisel/core/derivation_memory.hpp"
#include "test_util.hpp"

// Each derivation with the production costs fills 64 MiB and takes a few
// tenths of a second; the cases below keep those calls to a handful and use
// cheap costs wherever the costs themselves are not under test.

namespace brisel::core {
namespace {

using testing::unhex;

constexpr std::string_view kPassword = "correct horse battery staple";
constexpr std::string_view kSalt = "brisel-salt-16b!";

std::span<const std::uint8_t, kSaltLen> salt_of(std::string_view s) {
  return std::span<const std::uint8_t, kSaltLen>(reinterpret_cast<const std::uint8_t*>(s.data()), kSaltLen);
}

TEST(DeriveKey, MatchesReferenceTool) {
  // echo -n 'correct horse battery staple' | argon2 'brisel-salt-16b!' -id -t 3 -m 16 -p 4 -l 32 -r
  // (Debian's argon2 command-line tool, libargon2 0~20171227).
  const auto key = derive_key(bytes_of(kPassword), salt_of(kSalt));
  ASSERT_TRUE(key.has_value());
  EXPECT_EQ(hex_encode(key->span()), "5e355e2964c63955a4cc90882a44cdfcc64fba8dc277f695a799ca4298a116ef");
}

TEST(DeriveKey, EmptyPasswordAndOtherSalt) {
  const auto empty = derive_key({}, salt_of(kSalt));
  ASSERT_TRUE(empty.has_value());
  const auto other_salt = derive_key(bytes_of(kPassword), salt_of("brisel-salt-16b?"));
  ASSERT_TRUE(other_salt.has_value());
  EXPECT_NE(hex_encode(other_salt->span()), "5e355e2964c63955a4cc90882a44cdfcc64fba8dc277f695a799ca4298a116ef");
  EXPECT_FALSE(empty->equals(*other_salt));
}

TEST(HashPassword, WritesFreshArgon2idStringsThatVerify) {
  const auto a = hash_password(bytes_of("pässwörd"));
  const auto b = hash_password(bytes_of("pässwörd"));
  ASSERT_TRUE(a && b);
  for (const auto& h : {*a, *b}) {
    EXPECT_EQ(h.size(), 97u) << h;
    EXPECT_TRUE(h.starts_with("$argon2id$v=19$m=65536,t=3,p=4$")) << h;
  }
  EXPECT_NE(*a, *b);
  EXPECT_TRUE(verify_password(bytes_of("pässwörd"), *a));
  EXPECT_FALSE(verify_password(bytes_of("passwörd"), *a));
}

struct VerifyCase {
  const char* name;
  std::string_view password;
  std::string_view phc;
  bool expected;
};

// Strings made with Debian's argon2 tool, e.g.
//   echo -n hunter2 | argon2 otherSaltValue99 -id -t 2 -k 19456 -p 1 -l 32 -e
//   echo -n hunter2 | argon2 saltsaltsalt -i -t 2 -k 1024 -p 2 -l 24 -e
//   echo -n hunter2 | argon2 saltsaltsalt -d -t 1 -k 256 -p 1 -l 16 -v 10 -e
const VerifyCase kVerifyCases[] = {
    {"production costs", kPassword,
     "$argon2id$v=19$m=65536,t=3,p=4$YnJpc2VsLXNhbHQtMTZiIQ$XjVeKWTGOVWkzJCIKkTN/MZPuo3Cd/aVp5nKQpihFu8", true},
    {"other costs", "hunter2", "$argon2id$v=19$m=19456,t=2,p=1$b3RoZXJTYWx0VmFsdWU5OQ$ZLEGz/P/WkNBRCZc5++4VMYbB+LKVywHXi4NJ1zEu6E",
     true},
    {"other costs, wrong password", "hunter3",
     "$argon2id$v=19$m=19456,t=2,p=1$b3RoZXJTYWx0VmFsdWU5OQ$ZLEGz/P/WkNBRCZc5++4VMYbB+LKVywHXi4NJ1zEu6E", false},
    {"argon2i, 24-byte hash", "hunter2", "$argon2i$v=19$m=1024,t=2,p=2$c2FsdHNhbHRzYWx0$fwToM7LyNSbDJ7jeVxsOpvvnvM2lyfPp",
     true},
    {"argon2d, version 16", "hunter2", "$argon2d$v=16$m=256,t=1,p=1$c2FsdHNhbHRzYWx0$hr89TezwmyMiTOwbmjCEYA", true},
    // Strings from before the version field existed are version 16.
    {"no version field", "hunter2", "$argon2d$m=256,t=1,p=1$c2FsdHNhbHRzYWx0$hr89TezwmyMiTOwbmjCEYA", true},
    {"version 19 claimed for a version 16 hash", "hunter2",
     "$argon2d$v=19$m=256,t=1,p=1$c2FsdHNhbHRzYWx0$hr89TezwmyMiTOwbmjCEYA", false},
    {"other algorithm named", "hunter2", "$argon2i$v=16$m=256,t=1,p=1$c2FsdHNhbHRzYWx0$hr89TezwmyMiTOwbmjCEYA", false},
    {"wrong password", "Hunter2", "$argon2d$v=16$m=256,t=1,p=1$c2FsdHNhbHRzYWx0$hr89TezwmyMiTOwbmjCEYA", false},
    {"empty string", "hunter2", "", false},
    {"not a PHC string", "hunter2", "hunter2", false},
    {"no leading dollar", "hunter2", "argon2d$v=16$m=256,t=1,p=1$c2FsdHNhbHRzYWx0$hr89TezwmyMiTOwbmjCEYA", false},
    {"hash missing", "hunter2", "$argon2d$v=16$m=256,t=1,p=1$c2FsdHNhbHRzYWx0", false},
    {"hash empty", "hunter2", "$argon2d$v=16$m=256,t=1,p=1$c2FsdHNhbHRzYWx0$", false},
    {"extra field", "hunter2", "$argon2d$v=16$m=256,t=1,p=1$c2FsdHNhbHRzYWx0$hr89TezwmyMiTOwbmjCEYA$", false},
    {"unknown algorithm", "hunter2", "$argon2x$v=16$m=256,t=1,p=1$c2FsdHNhbHRzYWx0$hr89TezwmyMiTOwbmjCEYA", false},
    {"bcrypt", "hunter2", "$2b$12$GhvMmNVjRW29ulnudl.LbuAnUtN/LRfe1JsBm1Xu6LE3059z5Tr8m", false},
    {"unknown version", "hunter2", "$argon2d$v=18$m=256,t=1,p=1$c2FsdHNhbHRzYWx0$hr89TezwmyMiTOwbmjCEYA", false},
    {"cost missing", "hunter2", "$argon2d$v=16$m=256,p=1$c2FsdHNhbHRzYWx0$hr89TezwmyMiTOwbmjCEYA", false},
    {"cost repeated", "hunter2", "$argon2d$v=16$m=256,t=1,t=1,p=1$c2FsdHNhbHRzYWx0$hr89TezwmyMiTOwbmjCEYA", false},
    {"unknown parameter", "hunter2", "$argon2d$v=16$m=256,t=1,p=1,x=1$c2FsdHNhbHRzYWx0$hr89TezwmyMiTOwbmjCEYA", false},
    {"cost not a number", "hunter2", "$argon2d$v=16$m=256,t=one,p=1$c2FsdHNhbHRzYWx0$hr89TezwmyMiTOwbmjCEYA", false},
    {"padded salt", "hunter2", "$argon2d$v=16$m=256,t=1,p=1$c2FsdHNhbHRzYWx0==$hr89TezwmyMiTOwbmjCEYA", false},
    {"salt outside the alphabet", "hunter2", "$argon2d$v=16$m=256,t=1,p=1$c2FsdHNh-HRzYWx0$hr89TezwmyMiTOwbmjCEYA", false},
    {"salt too short for Argon2", "hunter2", "$argon2d$v=16$m=256,t=1,p=1$c2FsdA$hr89TezwmyMiTOwbmjCEYA", false},
    {"zero lanes", "hunter2", "$argon2d$v=16$m=256,t=1,p=0$c2FsdHNhbHRzYWx0$hr89TezwmyMiTOwbmjCEYA", false},
};

TEST(VerifyPassword, Table) {
  for (const auto& c : kVerifyCases) {
    EXPECT_EQ(verify_password(bytes_of(c.password), c.phc), c.expected) << c.name;
  }
}

TEST(VerifyPassword, DataIsAssociatedDataAndKeyidIsRead) {
  // Reference hash straight from libargon2 with associated data.
  std::string pwd = "hunter2";
  std::string salt = "saltsaltsalt";
  std::string ad = "tenant-42";
  std::vector<std::uint8_t> out(32);
  argon2_context ctx{};
  ctx.out = out.data();
  ctx.outlen = 32;
  ctx.pwd = reinterpret_cast<std::uint8_t*>(pwd.data());
  ctx.pwdlen = static_cast<std::uint32_t>(pwd.size());
  ctx.salt = reinterpret_cast<std::uint8_t*>(salt.data());
  ctx.saltlen = static_cast<std::uint32_t>(salt.size());
  ctx.ad = reinterpret_cast<std::uint8_t*>(ad.data());
  ctx.adlen = static_cast<std::uint32_t>(ad.size());
  ctx.t_cost = 1;
  ctx.m_cost = 256;
  ctx.lanes = 1;
  ctx.threads = 1;
  ctx.version = ARGON2_VERSION_13;
  ASSERT_EQ(argon2_ctx(&ctx, Argon2_id), ARGON2_OK);

  const std::string tail = "$" + base64_encode_unpadded(bytes_of(salt)) + "$" + base64_encode_unpadded(out);
  const std::string data = base64_encode_unpadded(bytes_of(ad));
  EXPECT_TRUE(verify_password(bytes_of(pwd), "$argon2id$v=19$m=256,t=1,p=1,data=" + data + tail));
  EXPECT_TRUE(verify_password(bytes_of(pwd), "$argon2id$v=19$m=256,t=1,p=1,keyid=a2V5,data=" + data + tail));
  EXPECT_FALSE(verify_password(bytes_of(pwd), "$argon2id$v=19$m=256,t=1,p=1" + tail));
  EXPECT_FALSE(verify_password(bytes_of(pwd), "$argon2id$v=19$m=256,t=1,p=1,keyid=a2V5,data=a2V5" + tail));
  EXPECT_FALSE(verify_password(bytes_of(pwd), "$argon2id$v=19$m=256,t=1,p=1,keyid=!!,data=" + data + tail));
}

// A stored hash may name costs far above the production ones; past the
// ceilings it is refused before anything is allocated, even when it is the
// true hash of the password. Memory is only shown refused: a true hash at
// 1 GiB would cost the test a gigabyte.
TEST(VerifyPassword, RefusesCostsAboveTheCeilings) {
  auto encoded = [](std::uint32_t t, std::uint32_t m, std::uint32_t p) {
    const std::string pwd = "hunter2";
    const std::string salt = "saltsaltsalt";
    std::string out(argon2_encodedlen(t, m, p, static_cast<std::uint32_t>(salt.size()), 16, Argon2_id), '\0');
    EXPECT_EQ(argon2_hash(t, m, p, pwd.data(), pwd.size(), salt.data(), salt.size(), nullptr, 16, out.data(),
                          out.size(), Argon2_id, ARGON2_VERSION_13),
              ARGON2_OK);
    out.resize(out.find('\0'));
    return out;
  };
  EXPECT_TRUE(verify_password(bytes_of("hunter2"), encoded(10, 8, 1)));
  EXPECT_FALSE(verify_password(bytes_of("hunter2"), encoded(11, 8, 1)));
  EXPECT_TRUE(verify_password(bytes_of("hunter2"), encoded(1, 128, 16)));
  EXPECT_FALSE(verify_password(bytes_of("hunter2"), encoded(1, 136, 17)));
  EXPECT_FALSE(verify_password(bytes_of("hunter2"),
                               "$argon2id$v=19$m=1048577,t=1,p=1$c2FsdHNhbHRzYWx0$hr89TezwmyMiTOwbmjCEYA"));
  EXPECT_FALSE(verify_password(bytes_of("hunter2"),
                               "$argon2id$v=19$m=4294967295,t=4294967295,p=1$c2FsdHNhbHRzYWx0$hr89TezwmyMiTOwbmjCEYA"));
}

// What is mapped marked for huge pages, in bytes: the derivations' memory.
std::size_t huge_marked_bytes() {
  std::size_t sum = 0;
  for (auto [from, to] : testing::huge_marked()) sum += to - from;
  return sum;
}

TEST(KeptDerivationMemory, DerivationsReuseTheKeptMemoryWithUnchangedResultsAndNothingOutlivesTheHolders) {
  constexpr std::string_view kReference = "5e355e2964c63955a4cc90882a44cdfcc64fba8dc277f695a799ca4298a116ef";
  constexpr std::size_t kBlock = std::size_t{64} << 20;
  const auto key_hex = [] {
    const auto key = derive_key(bytes_of(kPassword), salt_of(kSalt));
    return key ? hex_encode(key->span()) : std::string("failed");
  };
  const auto phc = hash_password(bytes_of(kPassword));
  ASSERT_TRUE(phc.has_value());
  const std::size_t before = huge_marked_bytes();
  {
    KeptDerivationMemory kept;
    // One after the other: the second and third run in the first one's memory.
    EXPECT_EQ(key_hex(), kReference);
    EXPECT_EQ(huge_marked_bytes() - before, kBlock);
    EXPECT_TRUE(verify_password(bytes_of(kPassword), *phc));
    EXPECT_FALSE(verify_password(bytes_of("correct horse battery stapler"), *phc));
    EXPECT_EQ(key_hex(), kReference);
    EXPECT_EQ(huge_marked_bytes() - before, kBlock);

    // Two at once on two threads, as an unlock runs them; a second holder
    // ending leaves what is kept to the first.
    {
      KeptDerivationMemory also;
      auto other = std::async(std::launch::async, key_hex);
      EXPECT_TRUE(verify_password(bytes_of(kPassword), *phc));
      EXPECT_EQ(other.get(), kReference);
    }
    const std::size_t pair = huge_marked_bytes() - before;
    EXPECT_TRUE(pair == kBlock || pair == 2 * kBlock) << pair;
    EXPECT_EQ(key_hex(), kReference);
    EXPECT_EQ(huge_marked_bytes() - before, pair);
  }
  EXPECT_EQ(huge_marked_bytes(), before);
  // Without a holder each derivation's memory goes when it ends.
  EXPECT_EQ(key_hex(), kReference);
  EXPECT_EQ(huge_marked_bytes(), before);
}

}  // namespace
}  // namespace brisel::core

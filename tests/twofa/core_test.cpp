// The pure pieces: RFC 6238 codes, Base32, the window, the provisioning URI
// and the uniform draw of backup codes.
#include <gtest/gtest.h>

#include <deque>

#include "brisel/core/crypto.hpp"
#include "brisel/core/totp.hpp"
#include "commands/auth/backup_codes.hpp"

namespace brisel::test {
namespace {

using core::bytes_of;

// RFC 6238 appendix B, the SHA-1 rows (8 digits), and their 6-digit forms.
TEST(TotpCore, Rfc6238Sha1Vectors) {
  const std::string secret = "12345678901234567890";
  struct Row {
    std::int64_t time;
    const char* code8;
  };
  for (const Row& r : {Row{59, "94287082"}, Row{1111111109, "07081804"}, Row{1111111111, "14050471"},
                       Row{1234567890, "89005924"}, Row{2000000000, "69279037"}, Row{20000000000, "65353130"}}) {
    // A step is 30 seconds counted from 0, so time 59 falls in step 1.
    const auto step = core::totp_step_at(r.time);
    EXPECT_EQ(core::hotp_code(bytes_of(secret), step, 8), r.code8) << r.time;
    // Both lengths are the same number cut by a power of ten, so the six-digit code is the tail of
    // the eight-digit one: 94287082 gives 287082.
    EXPECT_EQ(core::hotp_code(bytes_of(secret), step), std::string(r.code8).substr(2)) << r.time;
  }
  // Times before the epoch are held at step 0 instead of wrapping to a huge unsigned step.
  EXPECT_EQ(core::totp_step_at(-1), 0u);
  EXPECT_EQ(core::totp_step_at(29), 0u);
  EXPECT_EQ(core::totp_step_at(30), 1u);
}

TEST(TotpCore, WindowIsOneStepEitherSideAndTakenVerbatim) {
  const std::string secret = "12345678901234567890";
  const std::uint64_t now = 1000;
  for (int offset = -3; offset <= 3; ++offset) {
    // A negative offset wraps in the cast and wraps back in the sum: for -3 the result is 997.
    const std::uint64_t m = now + static_cast<std::uint64_t>(offset);
    const auto found = core::totp_matching_step(bytes_of(secret), core::hotp_code(bytes_of(secret), m), now);
    if (offset >= -1 && offset <= 1) {
      // The answer is the step that matched, not just a yes, so a caller can tell which of the
      // three it was.
      EXPECT_EQ(found, m) << offset;
    } else {
      EXPECT_FALSE(found) << offset;
    }
  }
  const std::string code = core::hotp_code(bytes_of(secret), now);
  // Blanks, a dash, five digits, nothing and seven digits all fail, because the typed text is
  // compared without any tidying.
  for (const std::string& typed : {" " + code, code + " ", code.substr(0, 3) + "-" + code.substr(3), code.substr(1),
                                   std::string(), code + "0"}) {
    EXPECT_FALSE(core::totp_matching_step(bytes_of(secret), typed, now)) << "'" << typed << "'";
  }
  // Step 0 has no step before it (no wrap-around to 2^64 − 1).
  EXPECT_EQ(core::totp_matching_step(bytes_of(secret), core::hotp_code(bytes_of(secret), 0), 0), 0u);
  EXPECT_FALSE(core::totp_matching_step(bytes_of(secret), core::hotp_code(bytes_of(secret), ~std::uint64_t{0}), 0));
}

TEST(TotpCore, Base32Rfc4648) {
  struct Row {
    const char* plain;
    const char* encoded;
  };
  // Output comes in groups of eight characters for five bytes; one byte needs two characters and
  // six '='.
  for (const Row& r : {Row{"", ""}, Row{"f", "MY======"}, Row{"fo", "MZXQ===="}, Row{"foo", "MZXW6==="},
                       Row{"foob", "MZXW6YQ="}, Row{"fooba", "MZXW6YTB"}, Row{"foobar", "MZXW6YTBOI======"}}) {
    EXPECT_EQ(core::base32_encode(bytes_of(r.plain)), r.encoded);
    const auto back = core::base32_decode(r.encoded);
    ASSERT_TRUE(back) << r.encoded;
    EXPECT_EQ(std::string(back->begin(), back->end()), r.plain);
  }
  const auto secret = core::random_vector(20);
  const auto text = core::base32_encode(secret);
  // 20 bytes are 160 bits, exactly 32 characters of five bits, so no padding is due.
  EXPECT_EQ(text.size(), 32u);
  EXPECT_EQ(text.find('='), std::string::npos);
  EXPECT_EQ(core::base32_decode(text), secret);
  // Refused in turn for lower case, a '1' and a '!' outside the alphabet, and missing padding.
  for (const char* bad : {"mzxw6ytb", "MZXW6YT1", "MZXW6YT!", "MZ"}) EXPECT_FALSE(core::base32_decode(bad)) << bad;
}

TEST(TotpCore, ProvisioningUri) {
  EXPECT_EQ(core::totp_provisioning_uri("BRISEL", "BRISEL", "ABC"), "otpauth://totp/BRISEL:BRISEL?secret=ABC&issuer=BRISEL");
  // The colon between issuer and account stays literal while one inside a part becomes %3A, so the
  // label splits in one place only.
  EXPECT_EQ(core::totp_provisioning_uri("A B", "x@y:z", "S"), "otpauth://totp/A%20B:x%40y%3Az?secret=S&issuer=A%20B");
}

// Products whose low 32 bits fall below 2^32 mod 90,000,000 are drawn again;
// every other value maps to the high half + 10,000,000.
TEST(BackupCodeDraw, RedrawsExactlyBelowTheBound) {
  // Feeds fixed values to the draw and reports how many it took; the list must end in an accepted
  // value, since front() on an empty deque is undefined.
  auto draw = [](std::deque<std::uint32_t> values, std::size_t& used) {
    const std::size_t n = values.size();
    const auto code = commands::draw_backup_code([&] {
      const auto v = values.front();
      values.pop_front();
      return v;
    });
    used = n - values.size();
    return code;
  };
  std::size_t used = 0;
  // 33554385 × 90e6 has the low half 64967296 (the bound itself): accepted.
  EXPECT_EQ(draw({33554385u}, used), 10703124u);
  EXPECT_EQ(used, 1u);
  // 17612564 gives 64967168 (128 below the bound): drawn again; so is 0.
  EXPECT_EQ(draw({17612564u, 0u, 0xFFFFFFFFu}, used), 99999999u);
  // 0xFFFFFFFF × 90e6 has the high half 89999999, which gives the largest code; two rejected
  // values and this one make three.
  EXPECT_EQ(used, 3u);
  for (int i = 0; i < 1000; ++i) {
    const auto code = commands::draw_backup_code([] {
      std::array<std::uint8_t, 4> b{};
      core::random_bytes(b);
      // Each byte is widened before its shift, as a plain byte would be promoted to signed int and
      // could overflow at 24 bits.
      return (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) | b[3];
    });
    ASSERT_GE(code, 10000000u);
    ASSERT_LE(code, 99999999u);
  }
}

}  // namespace
}  // namespace brisel::test

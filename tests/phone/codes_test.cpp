// The one-time-code core and the machine identifier.
#include <gtest/gtest.h>

#include "brisel/core/crypto.hpp"
#include "brisel/core/totp.hpp"
#include "db/test_vault.hpp"
#include "platform/machine_id.hpp"

namespace brisel::test {
namespace {

const std::string kRfcSecret = "12345678901234567890";

// The span only views the string, so the string must outlive it. A literal passed directly, as in
// bytes("f"), lasts just until the end of the full expression.
std::span<const std::uint8_t> bytes(const std::string& s) { return core::bytes_of(s); }

TEST(Totp, RfcVectorsAndTheWindow) {
  // RFC 6238, appendix B (SHA-1), cut to six digits; and the eight-digit form.
  const std::pair<std::int64_t, const char*> vectors[] = {
      {59, "287082"},         {1111111109, "081804"}, {1111111111, "050471"},
      {1234567890, "005924"}, {2000000000, "279037"}, {20000000000, "353130"}};
  for (const auto& [t, code] : vectors) {
    // The code depends on the number of whole 30-second steps since the epoch: 59 / 30 gives step
    // 1.
    EXPECT_EQ(core::totp_code(bytes(kRfcSecret), static_cast<std::uint64_t>(t / 30)), code) << t;
  }
  // The shorter code is the tail of the longer one: 94287082 ends in 287082.
  EXPECT_EQ(core::totp_code(bytes(kRfcSecret), 59 / 30, 8), "94287082");

  const std::int64_t now = 1111111109;  // step 37037036
  const auto step = static_cast<std::uint64_t>(now / 30);
  // One step either side is accepted, and the result names the step the code belongs to, not the
  // current one.
  for (int delta : {-1, 0, 1}) {
    EXPECT_EQ(core::totp_matching_step(bytes(kRfcSecret), core::totp_code(bytes(kRfcSecret), step + delta), now),
              step + delta);
  }
  for (int delta : {-2, 2}) {
    EXPECT_EQ(core::totp_matching_step(bytes(kRfcSecret), core::totp_code(bytes(kRfcSecret), step + delta), now),
              std::nullopt);
  }
  // The code must be exactly six digits. Spaces are not trimmed, a lost leading zero is not
  // restored, and the last entry has a letter l in place of the 1.
  for (const char* bad : {"081804 ", "81804", "0818040", "", "08l804"}) {
    EXPECT_EQ(core::totp_matching_step(bytes(kRfcSecret), bad, now), std::nullopt) << bad;
  }
  EXPECT_EQ(core::totp_matching_step(bytes(kRfcSecret), "081804", now), step);
  // Integer division rounds -1 / 30 to 0, which would match this code, so a time before the epoch
  // has to be refused separately.
  EXPECT_EQ(core::totp_matching_step(bytes(kRfcSecret), core::totp_code(bytes(kRfcSecret), 0), -1), std::nullopt);
  // At the epoch the step before does not exist; the current one still counts.
  EXPECT_EQ(core::totp_matching_step(bytes(kRfcSecret), core::totp_code(bytes(kRfcSecret), 0), 0), 0u);
}

TEST(Totp, Base32AndDescriptions) {
  EXPECT_EQ(core::base32_encode(bytes(kRfcSecret)), "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ");
  // Eight bits fill one five-bit group and part of a second: 01100 is M, and 110 padded to 11000
  // is Y. The encoder adds no = signs, while the decoder below accepts them as well as lower case.
  EXPECT_EQ(core::base32_encode(bytes("f")), "MY");
  EXPECT_EQ(core::base32_encode(bytes("foobar")), "MZXW6YTBOI");
  EXPECT_EQ(core::base32_decode("mzxw6ytboi======"), (std::vector<std::uint8_t>{'f', 'o', 'o', 'b', 'a', 'r'}));
  // The digit 1 is outside the Base32 alphabet, so the whole text is refused, not just that
  // character.
  EXPECT_EQ(core::base32_decode("MZXW1"), std::nullopt);
  const auto secret = core::random_vector(20);
  EXPECT_EQ(core::base32_decode(core::base32_encode(secret)), secret);

  EXPECT_EQ(core::totp_description_error(secret, "Handy"), std::nullopt);
  EXPECT_EQ(core::totp_description_error(secret, "a:b"), "Account Name can't contain a colon. \"a:b\" contains a colon");
  // The parentheses make eight zero bytes, hence 64 bits; braces would make a single byte of value
  // 8.
  EXPECT_EQ(core::totp_description_error(std::vector<std::uint8_t>(8), ""),
            "The length of the shared secret MUST be at least 128 bits. 64 bits is not enough");
  // The label is percent-encoded, but the colon between issuer and account stays raw, which is why
  // an account name may not contain one.
  EXPECT_EQ(core::totp_provisioning_uri("BRISEL", "Mein Handy/1", "MZXW6YTBOI"),
            "otpauth://totp/BRISEL:Mein%20Handy%2F1?secret=MZXW6YTBOI&issuer=BRISEL");
}

// Sources are tried in order and the first readable one wins, with surrounding whitespace removed.
// If none can be read, the host name and data path are joined with a dash, even when the host name
// is empty.
TEST(MachineId, FirstReadableSourceTrimmed) {
  TempDir dir;
  write_file(dir / "first", "  4c4c4544004d3510804cb4c04f4d3332\n");
  write_file(dir / "second", "second-id");
  const fs::path missing = dir / "missing";
  EXPECT_EQ(platform::machine_identifier_from({dir / "first", dir / "second"}, "host", "/data"),
            "4c4c4544004d3510804cb4c04f4d3332");
  EXPECT_EQ(platform::machine_identifier_from({missing, dir / "second"}, "host", "/data"), "second-id");
  EXPECT_EQ(platform::machine_identifier_from({missing, missing}, "werkstatt-pc", "/home/jo/brisel-data"),
            "werkstatt-pc-/home/jo/brisel-data");
  EXPECT_EQ(platform::machine_identifier_from({}, "", "/d"), "-/d");
  // The real value depends on the machine running the test, so only its stability between two
  // calls can be checked.
  EXPECT_EQ(platform::machine_identifier(), platform::machine_identifier());
}

}  // namespace
}  // namespace brisel::test

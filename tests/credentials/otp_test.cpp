// One-time-code secrets and current codes.
#include "commands/credentials/credentials.hpp"
#include "fixture.hpp"

namespace brisel::test {
namespace {

using commands::normalize_otp_secret;

// Checks one-time-code secrets in three stages: cleaning up entered text, decoding Base32, and
// computing codes for a stored credential. The first two need no vault. The vault tests store a
// secret through create_credential or seal bytes straight into the row, then ask for a code with a
// fixed clock or through the dispatcher. Counts from the access log show which refusals come
// before an access is recorded and which after, and they add up over a test, so the order of its
// calls matters.
TEST(NormalizeOtpSecret, Cases) {
  // Spaces of many kinds and hyphens are dropped before the length is judged, so a text of
  // separators alone is empty. Twelve characters are too short and thirteen suffice: 60 bits hold
  // 7 whole bytes, 65 bits hold 8.
  struct Case {
    const char* entered;
    const char* result;  // the stored secret or the error text
  } cases[] = {
      {"jbsw y3dp-ehpk\t3pxp", "JBFHX9CSUMMI2IFV"},
      {"JBSW-Y3DP-EHPK-3PXP", "JBFHX9CSUMMI2IFV"},
      {"  jbsw\ny3dp\r\nehpk 3pxp \u3000", "JBFHX9CSUMMI2IFV"},
      {"JBSW\u00A0Y3DP\u2009EHPK\u20293PXP", "JBFHX9CSUMMI2IFV"},
      {"ABCDEFGHIJKL", "E_VALIDATION: otp secret too short"},
      {"ABCDEFGHIJKLM", "ABCDEFGHIJKLM"},
      {"JBFHX9CSUMMI2IFV=", "E_VALIDATION: otp secret is not valid Base32"},
      {"JBQTW2PLTVFD7EG4", "E_VALIDATION: otp secret is not valid Base32"},
      {"JBRUF4RFHVWA9RB8", "E_VALIDATION: otp secret is not valid Base32"},
      {"JBGHM7CQUGMR3WK6", "E_VALIDATION: otp secret is not valid Base32"},
      {"JBKYB3RBGJKZ9IJ4", "E_VALIDATION: otp secret is not valid Base32"},
      {"JBSWY3DPEHPK3PX\u00C4", "E_VALIDATION: otp secret is not valid Base32"},
      {"OTPAUTH://totp/x?secret=JBFHX9CSUMMI2IFV", "E_VALIDATION: otp secret is not valid Base32"},
      {"", "E_VALIDATION: otp secret is empty"},
      {" \t ", "E_VALIDATION: otp secret is empty"},
      {" - -- ", "E_VALIDATION: otp secret is empty"},
      // otpauth URIs: only the first "secret" pair counts, decoded as a form.
      {"otpauth://totp/x?secret=jbsw+y3dp%20ehpk+3pxp&digits=8", "JBFHX9CSUMMI2IFV"},
      {"  otpauth://totp/ACME:bob?issuer=ACME&secret=JBFHX9CSUMMI2IFV&period=60&algorithm=SHA256#f ",
       "JBFHX9CSUMMI2IFV"},
      {"otpauth://totp/x?secret=JBSW-Y3DP-EHPK-3PXP&secret=ABC", "JBFHX9CSUMMI2IFV"},
      {"otpauth://totp/x?Secret=JBFHX9CSUMMI2IFV", "E_VALIDATION: otpauth URI has no secret parameter"},
      {"otpauth://totp/x?issuer=ACME", "E_VALIDATION: otpauth URI has no secret parameter"},
      {"otpauth://totp/x", "E_VALIDATION: otpauth URI has no secret parameter"},
      {"otpauth://totp/x#secret=JBFHX9CSUMMI2IFV", "E_VALIDATION: otpauth URI has no secret parameter"},
      {"otpauth://totp/x?secret=&secret=JBFHX9CSUMMI2IFV", "E_VALIDATION: otp secret is empty"},
      {"otpauth://totp/x?secret=%FF", "E_VALIDATION: otp secret is not valid Base32"},
      {"otpauth://h:abc/?secret=JBFHX9CSUMMI2IFV", "E_VALIDATION: invalid otpauth URI"},
      {"otpauth://h:65536/?secret=JBFHX9CSUMMI2IFV", "E_VALIDATION: invalid otpauth URI"},
      {"otpauth://a<b/?secret=JBFHX9CSUMMI2IFV", "E_VALIDATION: invalid otpauth URI"},
      {"otpauth://u@/?secret=JBFHX9CSUMMI2IFV", "E_VALIDATION: invalid otpauth URI"},
      {"otpauth://h:65535/?secret=JBFHX9CSUMMI2IFV", "JBFHX9CSUMMI2IFV"},
      {"otpauth://totp/x?secret=jbsw%C3%9Fy3dpehpk3pxp", "JBMPOTQ4WYZRMD3THI"},
      // Full upper-casing where it yields Base32 letters.
      {"JBSWY3DPEHPK3PX\u00DF", "JBSWY3DPEHPK3PXSS"},
      {"JBSWY3DPEHPK3PX\u0131\u017F", "JBSWY3DPEHPK3PXIS"},
      {"JBSWY3DPEHPK3P\uFB00\uFB01\uFB02\uFB03\uFB04\uFB05\uFB06", "JBSWY3DPEHPK3PFFFIFLFFIFFLSTST"},
  };
  for (const auto& c : cases) {
    auto r = normalize_otp_secret(c.entered);
    EXPECT_EQ(r ? *r : r.error(), c.result) << c.entered;
  }
}

TEST(DecodeOtpBase32, PartialGroupsGiveFloorOfFiveEighthsBytes) {
  // The range spans two full groups of eight and one character more. Lengths that regular Base32
  // never produces decode as well: 1 character gives 0 bytes, 3 give 1, 13 give 8 and 17 give 10.
  for (std::size_t n = 0; n <= 17; ++n) {
    auto bytes = commands::decode_otp_base32(std::string(n, 'A'));
    ASSERT_TRUE(bytes) << n;
    EXPECT_EQ(bytes->vec().size(), 5 * n / 8) << n;
  }
  auto hello = commands::decode_otp_base32("JBSWY3DP");
  ASSERT_TRUE(hello);
  EXPECT_EQ(std::string(hello->vec().begin(), hello->vec().end()), "Hello");
  // The decoder takes neither lower case nor padding, so entered text has to pass through
  // normalize_otp_secret first.
  EXPECT_FALSE(commands::decode_otp_base32("jbswy3dp"));
  EXPECT_FALSE(commands::decode_otp_base32("JBSWY3D="));
}

// Adds a clock that stands still and a count of recorded accesses to the credential fixture.
class OtpCode : public CredentialTest {
 protected:
  // The time is captured by value, so the clock stays valid after this function returns. Values
  // are seconds since 1970 and may be negative.
  static commands::OtpClock at(std::int64_t t) {
    return [t] { return std::chrono::sys_seconds(std::chrono::seconds(t)); };
  }
  // The total covers the whole test so far, not just the latest call, and is -1 if the query
  // fails.
  std::int64_t otp_accesses(const std::string& id) {
    return count("SELECT COUNT(*) FROM field_access_log WHERE entity_type = 'credential' AND entity_id = ?1 AND "
                 "field_name = 'otp'",
                 id);
  }
};

TEST_F(OtpCode, ReproducesTheRfc6238Vectors) {
  // The RFC's SHA-1 key "12345678901234567890".
  const std::string id = create_id(obj({{"otp_secret", "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ"}}));
  // The RFC lists eight digits, and the codes here are the last six of them: 94287082 becomes
  // 287082. Leading zeros must survive, so codes are compared as text.
  struct Vector {
    std::int64_t t;
    const char* code;
  } vectors[] = {{59, "287082"},         {1111111109, "081804"}, {1111111111, "050471"},
                 {1234567890, "005924"}, {2000000000, "279037"}, {20000000000, "353130"}};
  for (const auto& v : vectors) {
    // Called directly and not through the dispatcher, so that the test can supply the clock.
    auto r = commands::get_otp_code(app_, id, at(v.t));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ((*r)["code"], v.code) << v.t;
  }
  // A step lasts 30 seconds: 59 is 29 seconds into its step and leaves 1, while 60 starts a new
  // step and leaves 30. The value does not reach 0.
  EXPECT_EQ((*commands::get_otp_code(app_, id, at(59)))["seconds_remaining"], 1);
  EXPECT_EQ((*commands::get_otp_code(app_, id, at(60)))["seconds_remaining"], 30);
  // Six vectors and the two calls for the remaining seconds make eight accesses.
  EXPECT_EQ(otp_accesses(id), 8);
  // Reading a code is recorded in the field access log only and adds nothing to the audit log.
  EXPECT_EQ(count("SELECT COUNT(*) FROM audit_log WHERE entity_id = ?1 AND action <> 'created'", id), 0);

  // Through the dispatcher with the system clock: six digits and 1..30.
  const Json now = ok("get_otp_code", obj({{"id", id}}));
  EXPECT_EQ(now["code"].get<std::string>().size(), 6u);
  EXPECT_GE(now["seconds_remaining"].get<int>(), 1);
  EXPECT_LE(now["seconds_remaining"].get<int>(), 30);
  // The row exists, so an empty result means that last_used is still NULL: asking for a code does
  // not count as use.
  EXPECT_FALSE(text("SELECT last_used FROM credentials WHERE id = ?1", id));
}

TEST_F(OtpCode, Refusals) {
  const std::string none = create_id();
  EXPECT_EQ(err("get_otp_code", obj({{"id", none}})), "E_NOT_FOUND: no otp secret configured");
  // An unknown id surfaces as the database's own text without an E_ prefix.
  EXPECT_EQ(err("get_otp_code", obj({{"id", "gibt-es-nicht"}})), "Query returned no rows");
  EXPECT_EQ(otp_accesses(none), 0);

  // Written by another path: sealed but not Base32. The access still counts.
  const std::string bad = create_id();
  // Written by SQL because normalisation would refuse this text on the usual path.
  ASSERT_TRUE(conn().execute("UPDATE credentials SET otp_secret_encrypted = ?1 WHERE id = ?2",
                             seal("not base32!", key_), bad));
  EXPECT_EQ(err("get_otp_code", obj({{"id", bad}})), "E_CRYPTO: invalid otp secret");
  EXPECT_EQ(otp_accesses(bad), 1);
  // The same row now fails on the time and not on its secret, so the clock is checked before
  // Base32 decoding. This call is recorded as an access too.
  EXPECT_EQ(commands::get_otp_code(app_, bad, at(-1)).error(), "second time provided was later than self");

  // Sealed under another key, or not UTF-8: refused before any access.
  ASSERT_TRUE(conn().execute("UPDATE credentials SET otp_secret_encrypted = ?1 WHERE id = ?2",
                             seal("JBFHX9CSUMMI2IFV", core::random_key()), bad));
  EXPECT_EQ(err("get_otp_code", obj({{"id", bad}})), "E_CRYPTO: decryption failed");
  ASSERT_TRUE(conn().execute("UPDATE credentials SET otp_secret_encrypted = ?1 WHERE id = ?2", seal("\xFF", key_), bad));
  EXPECT_EQ(err("get_otp_code", obj({{"id", bad}})), "E_CRYPTO: invalid otp data");
  // One access from the invalid secret and one from the clock before 1970. The two failures just
  // above added none.
  EXPECT_EQ(otp_accesses(bad), 2);
}

TEST_F(OtpCode, AFailingAccessLogOnlyWarns) {
  const std::string id = create_id(obj({{"otp_secret", "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ"}}));
  // Without the table, recording the access has to fail while the credential itself stays
  // readable.
  ASSERT_TRUE(conn().exec("DROP TABLE field_access_log"));
  auto r = commands::get_otp_code(app_, id, at(59));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["code"], "287082");
  // The failure must leave a trace in the log, with the database's reason after the warning
  // prefix.
  EXPECT_NE(log_text().find("Audit log warning: no such table: field_access_log"), std::string::npos);
}

}  // namespace
}  // namespace brisel::test

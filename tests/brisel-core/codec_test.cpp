/*
 * Holds the text codecs, the digests and the random sources to known answers and to each other.
 * The decoders are strict and give an empty optional for malformed text. The forms that work in
 * pieces, Base64Appender and Sha256Stream, must agree with their one-shot counterparts. Random
 * values cannot be predicted, so for them the tests check shape and difference, including across a
 * fork.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <regex>
#include <set>
#include <string>

#include "brisel/core/base64_appender.hpp"
#include "brisel/core/codec.hpp"
#include "brisel/core/crypto.hpp"
#include "test_util.hpp"

namespace brisel::core {
namespace {

using testing::bytes;

TEST(Hex, EncodesLowerCaseAndDecodesBothCases) {
  const std::vector<std::uint8_t> data = {0x00, 0x01, 0x7f, 0x80, 0xab, 0xff};
  EXPECT_EQ(hex_encode(data), "00017f80abff");
  EXPECT_EQ(hex_encode({}), "");
  // The text already in the string must stay, and appending nothing must change nothing.
  std::string appended = "enc:";
  hex_append(appended, data);
  hex_append(appended, {});
  EXPECT_EQ(appended, "enc:00017f80abff");
  EXPECT_EQ(hex_decode("00017f80abff"), data);
  EXPECT_EQ(hex_decode("00017F80ABff"), data);
  EXPECT_EQ(hex_decode(""), std::vector<std::uint8_t>{});
  // Odd lengths and foreign characters, but also a space, "0x" and a sign, which number parsers
  // such as strtol would accept.
  for (std::string_view bad : {"0", "abc", "0g", "zz", " 00", "00 ", "0x00", "-1"}) {
    EXPECT_FALSE(hex_decode(bad).has_value()) << bad;
  }
}

TEST(Base64, StandardPaddedVectors) {
  // RFC 4648 section 10.
  const std::pair<std::string_view, std::string_view> vectors[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},        {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [plain, coded] : vectors) {
    EXPECT_EQ(base64_encode(bytes(plain)), coded);
    EXPECT_EQ(base64_decode(coded), bytes(plain)) << coded;
  }
  // These 24 bits split into the values 62, 63, 63 and 62, which reach the two characters of the
  // alphabet that are neither letters nor digits.
  const std::vector<std::uint8_t> high = {0xfb, 0xff, 0xfe};
  EXPECT_EQ(base64_encode(high), "+//+");
  EXPECT_EQ(base64_decode("+//+"), high);
}

TEST(Base64, RefusesMalformedText) {
  // Besides wrong padding, stray whitespace and the URL alphabet, this covers spare bits that are
  // not zero: "Zh==" would give "f" just as "Zg==" does, and a value must have one spelling only.
  for (std::string_view bad : {"Zg", "Zg=", "Zm8", "Z===", "====", "=Zg=", "Zg==Zg==", "Zm=v", "Zm9v\n", " Zm9v",
                               "Zm9-", "Zm9_", "Zh==", "Zm9=", "Zg=A"}) {
    EXPECT_FALSE(base64_decode(bad).has_value()) << bad;
  }
}

TEST(Base64, UnpaddedForm) {
  EXPECT_EQ(base64_encode_unpadded(bytes("f")), "Zg");
  EXPECT_EQ(base64_encode_unpadded(bytes("fo")), "Zm8");
  EXPECT_EQ(base64_decode_unpadded("Zm9vYmE"), bytes("fooba"));
  // Padding is an error in this form, and a lone "Z" carries 6 bits, too few for a byte.
  for (std::string_view bad : {"Zg==", "Z", "Zh", "Zm9"}) {
    // "Zm9" carries a set bit past the last whole byte, like "Zh".
    EXPECT_FALSE(base64_decode_unpadded(bad).has_value()) << bad;
  }
}

// Every way of cutting a text into three pieces encodes as the whole does.
TEST(Base64, AppendedPieceByPieceEqualsTheWhole) {
  std::vector<std::uint8_t> all;
  // The cast wraps modulo 256, so the bytes vary: i = 2 gives 274, stored as 18.
  for (int i = 0; i < 11; ++i) all.push_back(static_cast<std::uint8_t>(i * 37 + 200));
  for (std::size_t len = 0; len <= all.size(); ++len) {
    const std::span<const std::uint8_t> whole(all.data(), len);
    // a and b are the two cuts. Equal cuts give empty pieces, and a length of 5 cut at 1 and 2
    // gives pieces of 1, 1 and 3 bytes, so groups of three are filled across calls.
    for (std::size_t a = 0; a <= len; ++a) {
      for (std::size_t b = a; b <= len; ++b) {
        std::string out = "x";
        Base64Appender enc(out);
        enc.add(whole.first(a));
        enc.add(whole.subspan(a, b - a));
        enc.add(whole.subspan(b));
        // One or two bytes left over cannot be encoded until it is known that no more follow, so
        // the comparison has to wait for this call.
        enc.finish();
        EXPECT_EQ(out, "x" + base64_encode(whole)) << len << " cut at " << a << ", " << b;
      }
    }
  }
}

TEST(Uuid, RandomVersion4LowerCase) {
  // The fixed 4 is the version, and 8, 9, a or b carries the variant bits.
  const std::regex shape("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const std::string id = uuid_v4();
    ASSERT_TRUE(std::regex_match(id, shape)) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 200u);
}

// Ids and nonces come from a pool of each thread: a forked child must not
// hand out the bytes its parent still holds, whether as an id or a nonce.
TEST(Uuid, AForkedChildDrawsBytesOfItsOwn) {
  const Key32 key = random_key();
  (void)uuid_v4();  // the pool now holds bytes for the next draws
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Sends the 36 characters of an id followed by the nonce in hex, which is the start of the
    // sealed value.
    const std::string drawn = uuid_v4() + hex_encode(*encrypt_bytes(bytes("x"), key)).substr(0, 2 * kNonceLen);
    const bool sent = write(fds[1], drawn.data(), drawn.size()) == static_cast<ssize_t>(drawn.size());
    // _exit skips the exit handlers and the rest of the test program, which belong to the parent.
    _exit(sent ? 0 : 1);
  }
  // While the parent holds this end open, read() would never report the end of the data if the
  // child died early.
  close(fds[1]);
  const std::string parent = uuid_v4() + hex_encode(*encrypt_bytes(bytes("x"), key)).substr(0, 2 * kNonceLen);
  std::string child(parent.size(), '\0');
  std::size_t got = 0;
  // A pipe may hand over fewer bytes than asked for, so reading goes on until the text is full or
  // the pipe ends.
  while (got < child.size()) {
    const ssize_t n = read(fds[0], child.data() + got, child.size() - got);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  close(fds[0]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_EQ(got, child.size());
  // The two parts are compared separately, so a repeated nonce cannot hide behind ids that differ.
  EXPECT_NE(child.substr(0, 36), parent.substr(0, 36));
  EXPECT_NE(child.substr(36), parent.substr(36));
}

TEST(Digests, KnownAnswers) {
  EXPECT_EQ(hex_encode(sha256(bytes("abc"))), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(hex_encode(sha256({})), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(hex_encode(sha1(bytes("abc"))), "a9993e364706816aba3e25717850c26c9cd0d89d");
  // RFC 4231 test case 2 and RFC 2202 test case 2.
  const auto key = bytes("Jefe");
  const auto msg = bytes("what do ya want for nothing?");
  EXPECT_EQ(hex_encode(hmac_sha256(key, msg)), "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  EXPECT_EQ(hex_encode(hmac_sha1(key, msg)), "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79");
  EXPECT_EQ(hex_encode(hmac_sha256({}, {})), "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad");
}

// One stream started over after each digest answers what a fresh one-shot
// digest does, for every text after the first too (the empty text included).
TEST(Digests, OneStreamForManyDigests) {
  Sha256Stream stream;
  // "ab" and "c" follow each other on purpose: if finish() did not start over, their digests would
  // run together.
  const std::string texts[] = {"abc", "", std::string(200, 'x'), "ab", "c", "abc"};
  for (const auto& t : texts) {
    stream.update(bytes(t));
    EXPECT_EQ(hex_encode(stream.finish()), hex_encode(sha256(bytes(t)))) << t.size();
  }
  // Without a finish() between them, the two updates form one message, and the digest is that of
  // "abc".
  stream.update(bytes("ab"));
  stream.update(bytes("c"));
  EXPECT_EQ(hex_encode(stream.finish()), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Digests, ConstantTimeEqual) {
  EXPECT_TRUE(constant_time_equal(bytes("abc"), bytes("abc")));
  EXPECT_TRUE(constant_time_equal({}, {}));
  EXPECT_FALSE(constant_time_equal(bytes("abc"), bytes("abd")));
  // Different lengths compare as unequal; they are not an error.
  EXPECT_FALSE(constant_time_equal(bytes("abc"), bytes("ab")));
}

TEST(Random, FillsAndDiffers) {
  EXPECT_EQ(random_vector(0).size(), 0u);
  const auto a = random_vector(32);
  const auto b = random_vector(32);
  EXPECT_EQ(a.size(), 32u);
  // Two equal draws of 32 bytes are so unlikely that a failure here means the source repeats
  // itself.
  EXPECT_NE(a, b);
  EXPECT_FALSE(random_key().equals(random_key()));
}

}  // namespace
}  // namespace brisel::core

// generate_password: classes, bounds, uniformity and a failing source.
#include <map>

#include "commands/credentials/credentials.hpp"
#include "fixture.hpp"

namespace brisel::test {
namespace {

const std::string kAll = "abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789!@#$%&*+-=?";

using Generator = OpenVaultTest;

TEST_F(Generator, ClassesAndLengths) {
  ASSERT_EQ(kAll.size(), 68u);
  struct Case {
    Json args;
    std::size_t length;
    std::string alphabet;
  } cases[] = {
      {Json::object(), 20, kAll},
      {obj({{"length", nullptr}, {"digits", nullptr}}), 20, kAll},
      {obj({{"length", 0}}), 0, kAll},
      {obj({{"length", 64}, {"uppercase", false}, {"lowercase", false}, {"special", false}}), 64, "23456789"},
      {obj({{"length", 64}, {"lowercase", false}}), 64, kAll.substr(25)},
      {obj({{"length", 4096}}), 4096, kAll},
  };
  for (const auto& c : cases) {
    const Json pw = ok("generate_password", c.args);
    ASSERT_TRUE(pw.is_string()) << c.args.dump();
    EXPECT_EQ(pw.get<std::string>().size(), c.length) << c.args.dump();
    EXPECT_EQ(pw.get<std::string>().find_first_not_of(c.alphabet), std::string::npos) << c.args.dump();
  }
  const Json none = obj({{"uppercase", false}, {"lowercase", false}, {"digits", false}, {"special", false}});
  for (const Json& length : {Json(nullptr), Json(0), Json(5000)}) {
    Json a = none;
    a["length"] = length;
    EXPECT_EQ(err("generate_password", a), "E_VALIDATION: at least one character class must be selected");
  }
  EXPECT_EQ(err("generate_password", obj({{"length", 4097}})), "E_VALIDATION: password length must be at most 4096");
  for (const Json& bad : {Json(-1), Json(2.5), Json("20"), Json(4294967296LL)})
    EXPECT_NE(err("generate_password", obj({{"length", bad}})).find("invalid args `length`"), std::string::npos)
        << bad.dump();
  EXPECT_NE(err("generate_password", obj({{"digits", 1}})).find("invalid args `digits`"), std::string::npos);
  // No vault needed.
  lock_vault();
  EXPECT_TRUE(call("generate_password"));
}

TEST_F(Generator, EveryCharacterIsEquallyLikely) {
  std::map<char, std::int64_t> seen;
  std::int64_t total = 0;
  while (total < 680'000) {
    const std::string pw = ok("generate_password", obj({{"length", 4096}}));
    for (char c : pw) ++seen[c];
    total += static_cast<std::int64_t>(pw.size());
  }
  ASSERT_EQ(seen.size(), 68u);
  for (char c : std::string("lIO01")) EXPECT_EQ(seen.count(c), 0u) << c;
  // Chi-square with 67 degrees of freedom; 140 lies beyond p = 1e-6, so a
  // fair generator fails this about once in a million runs.
  const double expected = static_cast<double>(total) / 68.0;
  double chi2 = 0;
  for (const auto& [c, n] : seen) chi2 += (n - expected) * (n - expected) / expected;
  EXPECT_LT(chi2, 140.0);
}

TEST(GeneratorSource, AFailingRandomSourceIsAnErrorNotAWeakerPassword) {
  commands::PasswordOptions o;
  int calls = 0;
  const commands::RandomSource failing = [&](std::span<std::uint8_t>) {
    ++calls;
    return false;
  };
  EXPECT_EQ(commands::generate_password(o, failing).error(), "E_CRYPTO: random source failed");
  EXPECT_EQ(calls, 1);
  // The index draw rejects the words that would favour some characters: a
  // word of zero bits falls into the zone for 68 (2^64 mod 68 = 52), so a
  // source of zero words is drawn again until it fails.
  int left = 3;
  const commands::RandomSource zeros = [&](std::span<std::uint8_t> b) {
    std::fill(b.begin(), b.end(), std::uint8_t{0});
    return left-- > 0;
  };
  o.length = 1;
  EXPECT_EQ(commands::generate_password(o, zeros).error(), "E_CRYPTO: random source failed");
}

}  // namespace
}  // namespace brisel::test

// Where the local-address probe points: the product address, or in a test
// build a loopback address from the environment. Only loopback probes run.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "device_sync/sync_support.hpp"
#include "net/http_client.hpp"
#include "net/local_ip.hpp"
#include "support/build_paths.hpp"

namespace brisel::net {
namespace {

TEST(LocalIpProbe, TheVariableCountsInTestBuildsAndOnlyAsALoopbackAddress) {
  struct Case {
    bool test_build;
    const char* variable;
    std::optional<std::string> probe;
  };
  const std::string product(kLocalIpProbeAddress);
  const Case cases[] = {
      {true, nullptr, product},
      {true, "", product},
      {true, "127.0.0.1", "127.0.0.1"},
      {true, "127.5.6.7", "127.5.6.7"},
      {true, "192.0.2.1", std::nullopt},
      {true, "10.0.0.1", std::nullopt},
      {true, "192.168.1.20", std::nullopt},
      {true, "::1", std::nullopt},
      {true, "localhost", std::nullopt},
      {true, "127.0.0.01", std::nullopt},
      {true, " 127.0.0.1", std::nullopt},
      {true, "127.0.0.1:80", std::nullopt},
      {false, "127.0.0.1", product},
      {false, "10.0.0.1", product},
      {false, nullptr, product},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(local_ip_probe_address(c.test_build, c.variable), c.probe)
        << c.test_build << " " << (c.variable ? c.variable : "(unset)");
  }
  // Pins the literal itself. The table refuses this same address when it comes from the variable,
  // so equality with the product address is no way past the loopback rule.
  EXPECT_EQ(product, "192.0.2.1");
}

TEST(LocalIpProbe, ReadAtEveryCall) {
  ASSERT_TRUE(reads_test_network_variables());  // this program is a test build
  ::setenv(kSyncProbeVariable, "127.0.0.1", 1);
  EXPECT_EQ(detect_local_ip(), "127.0.0.1");
  ::setenv(kSyncProbeVariable, "10.0.0.1", 1);
  EXPECT_FALSE(local_ip_probe_address());
  EXPECT_FALSE(detect_local_ip());  // refused before any socket
  test::probe_loopback_only();
  EXPECT_EQ(detect_local_ip_via("127.0.0.9", 9), "127.0.0.1");
  EXPECT_FALSE(detect_local_ip_via("no address"));
}

TEST(LocalIpProbe, TheShippedBuildIgnoresTheVariable) {
  // The assignment in front of the command reaches only the child's environment. The single quotes
  // keep a build path with spaces in one piece.
  const std::string cmd =
      "BRISEL_TEST_SYNC_PROBE_ADDRESS=127.0.0.1 '" + ::brisel::test::build_path("shipped_sync_probe") + "'";
  // The deleter runs pclose on every way out, a failed assertion included. The child's exit status
  // is not looked at; the exact output below is the check.
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(cmd.c_str(), "r"), ::pclose);
  ASSERT_TRUE(pipe);
  std::string out;
  char buf[256];
  while (std::fgets(buf, sizeof buf, pipe.get())) out += buf;
  EXPECT_EQ(out, "reads_test_network_variables=0\nprobe_address=192.0.2.1\n");
}

}  // namespace
}  // namespace brisel::net

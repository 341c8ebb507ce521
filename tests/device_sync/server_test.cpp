// The sync server on 127.0.0.1 and ephemeral ports, its commands through the
// dispatcher, and one run on the real port 9847 when it is free.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "commands/device_sync/server.hpp"
#include "device_sync/sync_support.hpp"
#include "support/logged_vault.hpp"

namespace brisel::commands::device_sync {
namespace {

using namespace std::chrono_literals;
using test::frame;
using test::length_bytes;

const std::string kManifest =
    R"({"device_id":"d","device_name":"n","protocol_version":1,"last_sync":null,"change_count":0})";
const std::string kEmptyPreviewFrame = frame(R"({"incoming":[],"outgoing":[],"conflicts":[]})");

class SyncServerTest : public test::LoggedVaultTest {
 protected:
  void SetUp() override {
    test::probe_loopback_only();
    LoggedVaultTest::SetUp();
  }

  std::uint16_t start(ServerLimits limits = {}) {
    auto port = start_sync_server_at(sync_, ServerPlace{"127.0.0.1", 0, limits});
    EXPECT_TRUE(port) << port.error();
    return port ? *port : 0;
  }
  bool running() { return ok("get_sync_status")["is_server_running"].get<bool>(); }
  // The server thread has closed its listener once the flag is down.
  bool finished(std::uint16_t port) {
    return test::eventually([&] { return !running(); }) && !test::can_connect(port);
  }
};

TEST_F(SyncServerTest, OnePeerGetsTheEmptyPreviewThenThePortIsClosed) {
  const auto port = start();
  EXPECT_EQ(ok("get_sync_status"), Json::parse(R"({"is_server_running":true,"local_ip":"127.0.0.1","port":9847})"));
  EXPECT_EQ(test::talk(port, frame(kManifest)), kEmptyPreviewFrame);
  EXPECT_TRUE(finished(port));
  EXPECT_NE(log_text().find("Sync-Verbindung von 127.0.0.1:"), std::string::npos);
  // Served means done: a new start is free to bind the same port at once.
  auto again = start_sync_server_at(sync_, ServerPlace{"127.0.0.1", port, {}});
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(test::talk(port, frame(kManifest)), kEmptyPreviewFrame);
}

TEST_F(SyncServerTest, ABadFirstFrameClosesWithoutAnAnswer) {
  const std::string cases[] = {
      length_bytes(kMaxFrameBody + 1),
      frame("not json"),
      frame(R"({"device_name":"n","protocol_version":1,"change_count":0})"),
      frame(""),
      length_bytes(20) + "{",  // then the peer goes
      std::string("\0\0", 2),
  };
  for (const auto& sent : cases) {
    const auto port = start();
    const int fd = test::connect_loopback(port);
    ASSERT_GE(fd, 0);
    (void)!::send(fd, sent.data(), sent.size(), MSG_NOSIGNAL);
    ::shutdown(fd, SHUT_WR);
    EXPECT_EQ(test::read_to_end(fd, 10s), "") << sent;
    ::close(fd);
    EXPECT_TRUE(finished(port)) << sent;
  }
}

TEST_F(SyncServerTest, AnyProtocolVersionIsAnsweredAlike) {
  for (const char* version : {"0", "1", "2", "4294967295"}) {
    const auto port = start();
    const std::string manifest = std::string(R"({"device_id":"d","device_name":"n","protocol_version":)") + version +
                                 R"(,"last_sync":null,"change_count":0})";
    EXPECT_EQ(test::talk(port, frame(manifest)), kEmptyPreviewFrame) << version;
    EXPECT_TRUE(finished(port));
  }
}

TEST_F(SyncServerTest, StartStopAndStatus) {
  EXPECT_EQ(ok("stop_sync_server"), Json(nullptr));  // without a start
  EXPECT_FALSE(running());
  const auto port = start();
  EXPECT_EQ(start_sync_server_at(sync_, ServerPlace{"127.0.0.1", 0, {}}).error(),
            "E_CONFLICT: sync server already running");
  EXPECT_TRUE(running());
  // A stop while the listener waits closes it before it answers.
  EXPECT_EQ(ok("stop_sync_server"), Json(nullptr));
  EXPECT_FALSE(running());
  EXPECT_FALSE(test::can_connect(port));
  start();
  EXPECT_TRUE(running());
}

TEST_F(SyncServerTest, AHeldPortIsReportedAndTheFlagStaysDown) {
  const int holder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  auto a = test::loopback(0);
  ASSERT_EQ(::bind(holder, reinterpret_cast<const sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(holder, 1), 0);
  socklen_t len = sizeof a;
  ::getsockname(holder, reinterpret_cast<sockaddr*>(&a), &len);
  const auto port = ntohs(a.sin_port);
  auto r = start_sync_server_at(sync_, ServerPlace{"127.0.0.1", port, {}});
  ::close(holder);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "E_IO: port " + std::to_string(port) + " in use: Address already in use (os error 98)");
  EXPECT_FALSE(running());
}

TEST_F(SyncServerTest, ASilentPeerIsDroppedAfterTheTimeOut) {
  const auto port = start(ServerLimits{200ms, 1s});
  const int fd = test::connect_loopback(port);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(test::read_to_end(fd, 10s), "");  // closed by the server, no answer
  ::close(fd);
  EXPECT_TRUE(finished(port));

  // Half a frame, then silence: the same.
  const auto port2 = start(ServerLimits{200ms, 1s});
  EXPECT_EQ(test::talk(port2, length_bytes(100) + "{\"device_id\""), "");
  EXPECT_TRUE(finished(port2));
}

TEST_F(SyncServerTest, AStopEndsAConnectionInProgress) {
  const auto port = start(ServerLimits{60s, 60s});
  const int fd = test::connect_loopback(port);
  ASSERT_GE(fd, 0);
  // Accepted once logged (records are written unbuffered, so the file can be
  // read while the server thread runs).
  ASSERT_TRUE(test::eventually([&] {
    return test::read_file(dir_ / "logs" / "brisel.log").find("Sync-Verbindung von 127.0.0.1:") != std::string::npos;
  }));
  const auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(ok("stop_sync_server"), Json(nullptr));
  // Well before the server's own time-out: the stop woke it.
  EXPECT_LT(std::chrono::steady_clock::now() - before, 30s);
  EXPECT_EQ(test::read_to_end(fd, 10s), "");
  ::close(fd);
  EXPECT_FALSE(running());
  EXPECT_FALSE(test::can_connect(port));
}

// Whether a socket without SO_REUSEADDR can bind 127.0.0.1:port (not while a
// listener holds it); nothing connects.
bool port_free(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const auto a = test::loopback(port);
  const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return bound;
}

TEST_F(SyncServerTest, TheStateStopsItsServerWhenItGoes) {
  std::uint16_t port = 0;
  {
    SyncServerState state;
    auto started = start_sync_server_at(state, ServerPlace{"127.0.0.1", 0, {}});
    ASSERT_TRUE(started) << started.error();
    port = *started;
    EXPECT_FALSE(port_free(port));
  }
  EXPECT_TRUE(port_free(port));
}

TEST_F(SyncServerTest, StatusWithoutARouteHasNoAddress) {
  ::setenv(net::kSyncProbeVariable, "192.168.1.1", 1);  // refused as a probe: no socket is opened
  const auto status = ok("get_sync_status");
  test::probe_loopback_only();
  EXPECT_EQ(status, Json::parse(R"({"is_server_running":false,"local_ip":null,"port":9847})"));
}

// The commands themselves, on 0.0.0.0:9847; skipped when another program
// holds the port. Only 127.0.0.1 is ever connected to.
TEST_F(SyncServerTest, TheRealPortThroughTheCommands) {
  auto started = call("start_sync_server");
  if (!started && started.error().rfind("E_IO: port 9847 in use: ", 0) == 0) GTEST_SKIP() << started.error();
  ASSERT_TRUE(started) << started.error();
  EXPECT_EQ(*started, Json::parse(R"({"is_server_running":true,"local_ip":"127.0.0.1","port":9847})"));
  EXPECT_EQ(err("start_sync_server"), "E_CONFLICT: sync server already running");
  EXPECT_EQ(ok("connect_to_device", test::args({{"ip", "127.0.0.1"}})),
            Json::parse(R"({"incoming":[],"outgoing":[],"conflicts":[]})"));
  EXPECT_TRUE(finished(kSyncPort));
  auto restarted = call("start_sync_server");
  ASSERT_TRUE(restarted) << restarted.error();
  EXPECT_EQ(ok("execute_sync", test::args({{"ip", "127.0.0.1"}})), Json("0 \u00c4nderungen synchronisiert"));
  EXPECT_TRUE(finished(kSyncPort));
  EXPECT_EQ(ok("stop_sync_server"), Json(nullptr));
}

}  // namespace
}  // namespace brisel::commands::device_sync

// The sync client against fake peers on ephemeral ports of 127.0.0.1 (the
// tests' plain line server) and against this system's own server.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "commands/device_sync/client.hpp"
#include "commands/device_sync/server.hpp"
#include "device_sync/sync_support.hpp"
#include "support/loopback_server.hpp"
#include "support/open_vault.hpp"

namespace brisel::commands::device_sync {
namespace {

using namespace std::chrono_literals;
using test::frame;
using test::length_bytes;

// Compared with dump() as text, so the key order and the missing blanks count. It is 44 bytes
// long, a number the cut-short answers below build on.
const std::string kEmptyPreview = R"({"incoming":[],"outgoing":[],"conflicts":[]})";

// A peer that reads one frame (or whatever comes before the client closes)
// and then answers fixed bytes, or says nothing.
class FakePeer {
 public:
  // The same bytes go to each connection, so one peer can serve several calls of a test.
  static FakePeer answering(std::string bytes) { return FakePeer(std::move(bytes)); }
  static FakePeer silent() { return FakePeer(std::nullopt); }

  std::uint16_t port() const { return server_->port(); }
  // The bytes each connection sent.
  std::vector<std::string> received() {
    // The handler appends while the test thread may be reading, so the list is copied out under
    // the lock.
    std::lock_guard lock(*mutex_);
    return *received_;
  }
  // The manifest of the first connection.
  SyncManifest manifest() {
    const auto got = received();
    EXPECT_FALSE(got.empty());
    // The first four bytes are the frame length. A shorter record is caught before substr(4),
    // which would throw on it, and then reads as no manifest.
    auto m = got.empty() || got[0].size() < 4 ? std::nullopt : read_manifest(got[0].substr(4));
    EXPECT_TRUE(m);
    // ASSERT_TRUE cannot be used in a function that returns a value, so a missing manifest is
    // reported by the EXPECT above and an empty one lets the test run on.
    return m ? *m : SyncManifest{};
  }

 private:
  explicit FakePeer(std::optional<std::string> answer)
      : mutex_(std::make_shared<std::mutex>()), received_(std::make_shared<std::vector<std::string>>()) {
    test::ServerTls plain;
    plain.enabled = false;
    // The handler holds its own shared pointers to the mutex and the list and does not capture
    // this, so it depends neither on the address nor on the lifetime of the FakePeer object.
    server_ = std::make_shared<test::LoopbackServer>(
        plain, [answer, mutex = mutex_, received = received_](test::ServerConn& c) {
          std::string got;
          // A client that closes without sending leaves got empty, and that empty string is still
          // recorded: it is how a test sees a connection on which nothing was said.
          if (auto head = c.read_exact(4)) {
            got = *head;
            const auto* b = reinterpret_cast<const unsigned char*>(head->data());
            // The length is big-endian: the bytes 00 00 00 85 give 0x85 = 133. The first byte is
            // widened before the shift because 24 places could overflow an int.
            const std::size_t n = (std::size_t{b[0]} << 24) | (b[1] << 16) | (b[2] << 8) | b[3];
            // A body that does not arrive whole is not recorded; the entry then holds the four
            // length bytes alone.
            if (auto body = c.read_exact(n)) got += *body;
          }
          {
            std::lock_guard lock(*mutex);
            // Recorded before the answer goes out, so a client call that has its answer finds its
            // own bytes in received() without waiting.
            received->push_back(got);
          }
          if (answer) {
            c.send(*answer);
          } else {
            // Returning here would end the connection, which the client reports as a short read
            // and not as a timeout.
            c.stall();
          }
        });
  }

  std::shared_ptr<std::mutex> mutex_;
  std::shared_ptr<std::vector<std::string>> received_;
  std::shared_ptr<test::LoopbackServer> server_;
};

// An open vault for the client to work on, with a fixed host name. The calls ending in _at take
// the fake peer's address and port, while the plain commands are run by name through err().
class SyncClientTest : public test::OpenVaultTest {
 protected:
  void SetUp() override {
    test::probe_loopback_only();
    // The name goes into the manifest, so fixing it makes the bytes on the wire and their count of
    // 133 the same on any machine.
    set_host_name_for_tests("Unbekannt");
    OpenVaultTest::SetUp();
  }
  // The override is process-wide as far as these tests see it, so it is lifted again before the
  // next test reads the host name.
  void TearDown() override { set_host_name_for_tests(std::nullopt); }

  static SyncPeer at(std::uint16_t port, ClientLimits limits = {}) { return SyncPeer{"127.0.0.1", port, limits}; }
  // The rows name no synced_at, which is what pending() counts. Ids start at row0 on each call, so
  // a second call in one test would repeat them.
  void add_pending(int n) {
    for (int i = 0; i < n; ++i)
      ASSERT_TRUE(conn().execute(
          "INSERT INTO sync_log (id, device_id, entity_type, entity_id, action, timestamp) VALUES (?1, 'dev', "
          "'credential', 'c1', 'update', '2026-01-01T00:00:00+00:00')",
          "row" + std::to_string(i)));
  }
  // The fallback -1 can be no count, so a query without a value fails the comparison and does not
  // pass as zero.
  std::int64_t pending() {
    return conn().query_int("SELECT COUNT(*) FROM sync_log WHERE synced_at IS NULL")->value_or(-1);
  }
  // Reads the table directly and creates nothing, unlike get_or_create_device_id, so a test can
  // tell that no identity exists yet.
  std::optional<std::string> stored_device_id() {
    auto st = conn().prepare("SELECT value FROM settings WHERE key = 'device_id'");
    if (!st || !*st->step()) return std::nullopt;
    return st->column_text(0);
  }
};

TEST(SyncAddressRule, LocalNetworksOnly) {
  struct Case {
    const char* ip;
    std::string_view error;  // empty: passes
  };
  const Case cases[] = {
      {"192.168.0.10", ""},
      {"10.1.2.3", ""},
      {"172.16.0.1", ""},
      {"172.31.255.255", ""},
      {"127.0.0.1", ""},
      {"172.15.0.1", kNotLocalNetwork},
      {"172.32.0.1", kNotLocalNetwork},
      {"192.169.0.1", kNotLocalNetwork},
      {"169.254.1.1", kNotLocalNetwork},
      {"100.64.0.1", kNotLocalNetwork},
      {"0.0.0.0", kNotLocalNetwork},
      {"8.8.8.8", kNotLocalNetwork},
      {"::1", kIpv6Refused},
      {"fe80::1", kIpv6Refused},
      {"::ffff:192.168.0.10", kIpv6Refused},
      {"localhost", kInvalidAddress},
      {"192.168.0.10:9847", kInvalidAddress},
      {" 192.168.0.10", kInvalidAddress},
      {"192.168.0.10 ", kInvalidAddress},
      {"192.168.000.010", kInvalidAddress},
      {"[::1]", kInvalidAddress},
      {"192.168.0", kInvalidAddress},
      {"192.168.0.256", kInvalidAddress},
      {"", kInvalidAddress},
  };
  for (const auto& c : cases) {
    const auto r = check_sync_address(c.ip);
    EXPECT_EQ(r ? std::string() : r.error(), c.error) << c.ip;
  }
}

// The refusals come before any socket, from both commands alike.
TEST_F(SyncClientTest, BothCommandsRefuseBeforeConnecting) {
  // Three different errors are checked for each command, so the order of the checks shows too: a
  // valid IPv6 address gets its own text and not the one for an invalid address.
  for (const char* cmd : {"connect_to_device", "execute_sync"}) {
    EXPECT_EQ(err(cmd, test::args({{"ip", "172.32.0.1"}})), kNotLocalNetwork) << cmd;
    EXPECT_EQ(err(cmd, test::args({{"ip", "fe80::1"}})), kIpv6Refused) << cmd;
    EXPECT_EQ(err(cmd, test::args({{"ip", "localhost"}})), kInvalidAddress) << cmd;
    EXPECT_EQ(err(cmd, Json::object()),
              fmt::format("invalid args `ip` for command `{0}`: command {0} missing required key ip", cmd));
  }
}

TEST_F(SyncClientTest, AClosedPortIsAConnectionFailure) {
  // Only connect_to_device adds the question about the other device's server; execute_sync gives
  // the bare system error. Both texts are compared whole.
  const auto port = test::closed_port();
  EXPECT_EQ(connect_to_device_at(app_, at(port)).error(),
            "E_IO: connection failed: Connection refused (os error 111). Is the sync server running on the other "
            "device?");
  EXPECT_EQ(execute_sync_at(app_, at(port)).error(), "E_IO: connection failed: Connection refused (os error 111)");
}

TEST_F(SyncClientTest, TheManifestOnTheWireAndThePreviewBack) {
  auto peer = FakePeer::answering(frame(kEmptyPreview));
  auto r = connect_to_device_at(app_, at(peer.port()));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->dump(), kEmptyPreview);
  const auto sent = peer.received().at(0);
  // Four length bytes and the JSON body. The body is 133 bytes with a 36-character id, the name
  // Unbekannt and a one-digit change count; a count of 10 would make it 134.
  EXPECT_EQ(sent.size(), 4u + 133u);
  EXPECT_EQ(sent.substr(0, 4), length_bytes(133));
  const auto id = stored_device_id();
  ASSERT_TRUE(id);
  EXPECT_EQ(id->size(), 36u);
  EXPECT_EQ(sent.substr(4),
            R"({"device_id":")" + *id +
                R"(","device_name":"Unbekannt","protocol_version":1,"last_sync":null,"change_count":0})");
}

TEST_F(SyncClientTest, WhatThePeerAnswersIsHandedOnInTheKnownForm) {
  const std::string change =
      R"({"timestamp":"t","action":"update","entity_name":"Router","entity_type":"credential","x":1})";
  // The answer mixes what a reader must cope with: an unknown key at the top and in the change,
  // keys in another order, and a conflict given as an array. The result drops the unknown keys,
  // restores the fixed order and names the array's four values by position.
  auto peer = FakePeer::answering(
      frame(R"({"future":true,"incoming":[)" + change + R"(],"outgoing":[],"conflicts":[["a","b","l","r"]]})"));
  auto r = connect_to_device_at(app_, at(peer.port()));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(
      r->dump(),
      R"({"incoming":[{"entity_type":"credential","entity_name":"Router","action":"update","timestamp":"t"}],)"
      R"("outgoing":[],"conflicts":[{"entity_type":"a","entity_name":"b","local_updated":"l","remote_updated":"r"}]})");
}

TEST_F(SyncClientTest, AnUnreadableAnswerIsTheEmptyPreviewAndStillStamps) {
  add_pending(2);
  // No JSON, an empty body, and valid JSON without two of the required lists: each arrives as a
  // whole frame, so the transfer succeeded and only the reading failed.
  for (const auto& answer : {frame("not json"), frame(""), frame(R"({"incoming":[]})")}) {
    auto peer = FakePeer::answering(answer);
    auto r = connect_to_device_at(app_, at(peer.port()));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->dump(), kEmptyPreview);
  }
  auto peer = FakePeer::answering(frame("not json"));
  auto r = execute_sync_at(app_, at(peer.port()));
  ASSERT_TRUE(r) << r.error();
  // Still 2 after three calls of connect_to_device, so asking for the preview stamps nothing; only
  // execute_sync does.
  EXPECT_EQ(*r, Json("2 \u00c4nderungen synchronisiert"));
  EXPECT_EQ(pending(), 0);
}

TEST_F(SyncClientTest, ATooLargeAnswerIsRefusedAndNothingIsStamped) {
  add_pending(1);
  // One byte over the limit is announced but only two are sent, so the refusal must rest on the
  // length alone; waiting for the body would end in a short read.
  auto peer = FakePeer::answering(length_bytes(kMaxFrameBody + 1) + "{}");
  EXPECT_EQ(connect_to_device_at(app_, at(peer.port())).error(), kFrameTooLarge);
  EXPECT_EQ(execute_sync_at(app_, at(peer.port())).error(), kFrameTooLarge);
  EXPECT_EQ(pending(), 1);
}

TEST_F(SyncClientTest, AnAnswerCutShortIsTheIoErrorText) {
  // Cut inside the preview, after a byte that is no JSON, and after a whole
  // preview the length promised more than: each is the read failure, not a
  // preview.
  for (const std::string& cut :
       {length_bytes(44) + "{\"incoming\"", length_bytes(44) + "x{", length_bytes(60) + std::string(kEmptyPreview)}) {
    // In the last case all 44 bytes of a valid preview arrive, but 60 were promised. The frame is
    // judged first, so the complete text inside it does not count.
    auto peer = FakePeer::answering(cut);
    EXPECT_EQ(connect_to_device_at(app_, at(peer.port())).error(), "failed to fill whole buffer");
  }
  // Here the connection ends before the length, which gives the same error as an end inside the
  // body.
  auto closing = FakePeer::answering("");
  EXPECT_EQ(execute_sync_at(app_, at(closing.port())).error(), "failed to fill whole buffer");
}

TEST_F(SyncClientTest, ASilentPeerTimesOutAndReleasesTheVault) {
  add_pending(1);
  auto peer = FakePeer::silent();
  // Limits far below a normal wait keep the test short. Both calls run into them one after the
  // other.
  const ClientLimits quick{5s, 200ms, 200ms};
  EXPECT_EQ(connect_to_device_at(app_, at(peer.port(), quick)).error(), "Connection timed out (os error 110)");
  EXPECT_EQ(execute_sync_at(app_, at(peer.port(), quick)).error(), "Connection timed out (os error 110)");
  EXPECT_EQ(pending(), 1);  // the db lock is free again, and nothing was stamped
}

TEST_F(SyncClientTest, WithoutAnOpenVaultNothingIsSent) {
  close_vault();
  auto peer = FakePeer::answering(frame(kEmptyPreview));
  EXPECT_EQ(connect_to_device_at(app_, at(peer.port())).error(), kDbNotOpen);
  EXPECT_EQ(execute_sync_at(app_, at(peer.port())).error(), kDbNotOpen);
  // A poisoned lock is reported by its own text and not as a vault that is not open.
  app_.db.poison_for_test();
  EXPECT_EQ(execute_sync_at(app_, at(peer.port())).error(), kPoisonText);
  // All three calls did connect, and the vault was checked only afterwards. The handler records a
  // connection once it sees it end, possibly after the client has returned, so the test has to
  // wait for the third entry.
  ASSERT_TRUE(test::eventually([&] { return peer.received().size() == 3; }));
  for (const auto& got : peer.received()) EXPECT_EQ(got, "");
}

TEST_F(SyncClientTest, ExecuteSyncStampsThePendingRows) {
  add_pending(3);
  auto peer = FakePeer::answering(frame(kEmptyPreview));
  auto r = execute_sync_at(app_, at(peer.port()));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, Json("3 \u00c4nderungen synchronisiert"));
  // The manifest counts the pending rows before they are stamped, so the peer is told 3 although
  // none is pending afterwards.
  EXPECT_EQ(peer.manifest().change_count, 3u);
  EXPECT_EQ(pending(), 0);
  // The stamp has the form 2026-01-01 00:00:00, with a blank and no offset, unlike the timestamp
  // column, whose value has a T and +00:00.
  EXPECT_EQ(*conn().query_int("SELECT COUNT(*) FROM sync_log WHERE synced_at GLOB "
                              "'[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9] [0-9][0-9]:[0-9][0-9]:[0-9][0-9]'"),
            3);
  // Stamped rows are not counted again: a repeated sync succeeds, reports 0 and announces 0.
  for (int i = 0; i < 2; ++i) {
    auto again = FakePeer::answering(frame(kEmptyPreview));
    EXPECT_EQ(*execute_sync_at(app_, at(again.port())), Json("0 \u00c4nderungen synchronisiert"));
    EXPECT_EQ(again.manifest().change_count, 0u);
  }
}

TEST_F(SyncClientTest, TheIdentityIsCreatedOnceAndKept) {
  // Opening a vault gives it no identity; the first contact with a peer stores one, and the other
  // command then reuses it.
  EXPECT_FALSE(stored_device_id());
  auto first = FakePeer::answering(frame(kEmptyPreview));
  ASSERT_TRUE(connect_to_device_at(app_, at(first.port())));
  const auto id = stored_device_id();
  ASSERT_TRUE(id);
  EXPECT_EQ(first.manifest().device_id, *id);
  auto second = FakePeer::answering(frame(kEmptyPreview));
  ASSERT_TRUE(execute_sync_at(app_, at(second.port())));
  EXPECT_EQ(second.manifest().device_id, *id);
  EXPECT_EQ(stored_device_id(), id);

  // A value that is no text is replaced; any text is kept as it stands.
  ASSERT_TRUE(conn().execute("UPDATE settings SET value = NULL WHERE key = 'device_id'"));
  const auto fresh = get_or_create_device_id(conn());
  EXPECT_NE(fresh, *id);
  EXPECT_EQ(stored_device_id(), fresh);
  ASSERT_TRUE(conn().execute("UPDATE settings SET value = 'not-a-uuid' WHERE key = 'device_id'"));
  // The stored text is not checked for the form of a UUID, so an existing identity is never
  // exchanged for its looks.
  EXPECT_EQ(get_or_create_device_id(conn()), "not-a-uuid");
}

TEST(SyncDeviceName, HostNameUpToItsFirstDot) {
  EXPECT_EQ(device_name_from(std::string("buero-pc.firma.local")), "buero-pc");
  EXPECT_EQ(device_name_from(std::string("werkstatt")), "werkstatt");
  EXPECT_EQ(device_name_from(std::string("M\u00fcller-PC.lan")), "M\u00fcller-PC");
  // A name that is not valid UTF-8 falls back as a whole, although the bad byte stands before the
  // dot and the rest is readable.
  EXPECT_EQ(device_name_from(std::string("bad\xff.lan")), "Unbekannt");
  EXPECT_EQ(device_name_from(std::nullopt), "Unbekannt");
  set_host_name_for_tests("laptop.example");
  EXPECT_EQ(local_device_name(), "laptop");
  set_host_name_for_tests(std::nullopt);
  // Without the override the machine's real name is used, which the test cannot know, so it asks
  // only that there is one.
  EXPECT_FALSE(local_device_name().empty());
}

// Client and server of this system with each other.
TEST_F(SyncClientTest, AgainstTheServer) {
  // Port 0 lets the system pick a free port, and the call returns the one it got.
  auto port = start_sync_server_at(sync_, ServerPlace{"127.0.0.1", 0, {}});
  ASSERT_TRUE(port) << port.error();
  auto r = connect_to_device_at(app_, at(*port));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->dump(), kEmptyPreview);
}

}  // namespace
}  // namespace brisel::commands::device_sync

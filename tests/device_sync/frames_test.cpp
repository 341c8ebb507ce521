// The sync frame on a socket pair and the strict reading of the messages.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "commands/device_sync/frames.hpp"
#include "device_sync/sync_support.hpp"

namespace brisel::commands::device_sync {
namespace {

using test::frame;
using test::length_bytes;

// A connected pair of stream sockets; the reading end is non-blocking as the
// sync connections are.
struct Pair {
  // -1 stands for no descriptor.
  int reader = -1;
  int writer = -1;
  Pair() {
    int fds[2];
    ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds);
    reader = fds[0];
    writer = fds[1];
  }
  // The writer may already be closed by close_writer, the reader cannot be.
  ~Pair() {
    ::close(reader);
    if (writer >= 0) ::close(writer);
  }
  void close_writer() {
    ::close(writer);
    // Forgetting the number keeps the destructor from closing it a second time, when it may
    // already belong to another descriptor.
    writer = -1;
  }
  // Only a guard against a hang: on a loaded machine a test build moves the
  // 64 MiB frame slowly, so the bound is far above any real transfer.
  IoBound bound() const { return IoBound{Clock::now() + std::chrono::seconds(120)}; }
};

TEST(SyncFrame, TheLimitIsReadWholeAndOneByteMoreIsRefusedBeforeTheBody) {
  Pair p;
  // 67,108,864 bytes, written by a thread while the frame is read.
  std::thread writer([&] {
    // A frame this size does not fit the socket's buffer, so sending it from the reading thread
    // would block until the deadline with nobody to drain it.
    const std::string body(kMaxFrameBody, 'a');
    (void)send_all(p.writer, frame(body), p.bound());
  });
  auto body = read_frame(p.reader, p.bound());
  // Joined before the first ASSERT: a failed one returns from the test, and destroying a thread
  // that is still joinable ends the whole process.
  writer.join();
  ASSERT_TRUE(body) << body.error();
  EXPECT_EQ(body->size(), kMaxFrameBody);
  // npos means that no byte differs from 'a', so the body is checked for content as well as
  // length.
  EXPECT_EQ(body->find_first_not_of('a'), std::string::npos);

  // 67,108,865: refused, and the bytes after the length are still unread.
  ASSERT_TRUE(send_all(p.writer, length_bytes(kMaxFrameBody + 1) + "rest", p.bound()));
  EXPECT_EQ(read_frame(p.reader, p.bound()).error(), kFrameTooLarge);
  char rest[4];
  // Reading exactly four bytes now yields "rest", which proves that read_frame took the length and
  // nothing more. Had it begun on the body, these bytes would be gone.
  ASSERT_TRUE(recv_exact(p.reader, rest, sizeof rest, p.bound()));
  EXPECT_EQ(std::string(rest, 4), "rest");
}

TEST(SyncFrame, EmptyBodyReadsAndDoesNotParse) {
  Pair p;
  // A length of 0 is a valid frame. The empty body is refused one step later, by the message
  // readers, because an empty text is no JSON.
  ASSERT_TRUE(send_all(p.writer, length_bytes(0), p.bound()));
  auto body = read_frame(p.reader, p.bound());
  ASSERT_TRUE(body) << body.error();
  EXPECT_EQ(*body, "");
  EXPECT_FALSE(read_manifest(*body));
  EXPECT_FALSE(read_preview(*body));
}

TEST(SyncFrame, AnEarlyEndIsAReadFailure) {
  // The end comes inside the length, inside a body of which 3 of 10 bytes arrived, and before the
  // first byte. The size is given for the two zero bytes because a plain literal would stop at the
  // first and be empty.
  for (const std::string& sent : {std::string("\0\0", 2), length_bytes(10) + "abc", std::string()}) {
    Pair p;
    ASSERT_TRUE(send_all(p.writer, sent, p.bound()));
    // Closing is what makes the end visible to the reader; with the writer open it would wait for
    // more bytes until the deadline, as in the next test.
    p.close_writer();
    auto body = read_frame(p.reader, p.bound());
    ASSERT_FALSE(body) << sent.size();
    EXPECT_EQ(body.error(), "failed to fill whole buffer");
  }
}

TEST(SyncFrame, ASilentWriterRunsIntoTheDeadline) {
  Pair p;
  ASSERT_TRUE(send_all(p.writer, length_bytes(10), p.bound()));
  // The writer stays open and owes ten bytes, so only the deadline can end the read. It is a fixed
  // point in time, 50 ms from here, and the error is the system's text for a timeout.
  auto body = read_frame(p.reader, IoBound{Clock::now() + std::chrono::milliseconds(50)});
  ASSERT_FALSE(body);
  EXPECT_EQ(body.error(), "Connection timed out (os error 110)");
}

TEST(SyncMessages, WrittenFormsAndSizes) {
  SyncManifest m;
  m.device_id = "0f8fad5b-d9cb-469f-a165-70867728950e";
  m.device_name = "Unbekannt";
  const auto manifest = write_manifest(m);
  EXPECT_EQ(manifest, R"({"device_id":"0f8fad5b-d9cb-469f-a165-70867728950e","device_name":"Unbekannt",)"
                      R"("protocol_version":1,"last_sync":null,"change_count":0})");
  // The client test relies on this size for its own manifest, which has an id, a name and a count
  // of the same lengths.
  EXPECT_EQ(manifest.size(), 133u);

  const auto empty = write_preview({});
  EXPECT_EQ(empty, R"({"incoming":[],"outgoing":[],"conflicts":[]})");
  EXPECT_EQ(empty.size(), 44u);
  const auto wire = frame(empty);
  EXPECT_EQ(wire.size(), 48u);
  // 0x2c is 44, the size of the body. The length does not count its own four bytes, so the frame
  // is 48 bytes long.
  EXPECT_EQ(wire.substr(0, 4), std::string("\0\0\0\x2c", 4));
}

TEST(SyncMessages, WhatIsWrittenReadsBack) {
  // Values off the defaults, so that a field left out in writing or reading would show. 4294967295
  // is the largest 32-bit count.
  SyncManifest m{"id", "Büro-PC", 7, std::string("2026-03-01T10:00:00+00:00"), 4294967295u};
  auto back = read_manifest(write_manifest(m));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->device_id, "id");
  EXPECT_EQ(back->device_name, "Büro-PC");
  EXPECT_EQ(back->protocol_version, 7u);
  EXPECT_EQ(back->last_sync, m.last_sync);
  EXPECT_EQ(back->change_count, 4294967295u);

  SyncPreview p;
  // The quotation marks must be escaped in writing and restored in reading, or the text would not
  // read back as JSON.
  p.incoming = {{"credential", "Router \"Keller\"", "update", "t1"}};
  p.outgoing = {{"license", "Office", "create", "t2"}, {"contract", "Wartung", "delete", "t3"}};
  p.conflicts = {{"tenant", "Müller GmbH", "l", "r"}};
  const auto text = write_preview(p);
  auto read = read_preview(text);
  ASSERT_TRUE(read);
  // Writing the result again and comparing the texts covers all fields of all three lists at once.
  EXPECT_EQ(write_preview(*read), text);
}

// One body per row: whether it reads as a manifest, and what it tells.
TEST(SyncMessages, ManifestsAreReadStrictly) {
  // Without its braces, so that a case can put further keys or a repeated one after it.
  const std::string id = R"("device_id":"d","device_name":"n")";
  struct Case {
    std::string body;
    bool accepted;
  };
  // Only last_sync may be missing or null. Numbers must be written as integers from 0 to
  // 4294967295, so 1.0 and 1e2 fail although their values are whole. Unknown keys pass, but a key
  // repeated within one object fails, even inside an unknown value. An array needs exactly five
  // values, in the written order. Blanks around the document are allowed, any other text is not,
  // and 600 nested arrays are too deep.
  const Case cases[] = {
      {"{" + id + R"(,"protocol_version":1,"last_sync":null,"change_count":0})", true},
      {"{" + id + R"(,"protocol_version":1,"change_count":0})", true},  // without last_sync
      {"{" + id + R"(,"change_count":0})", false},                      // without protocol_version
      {"{" + id + R"(,"protocol_version":1})", false},                  // without change_count
      {R"({"device_name":"n","protocol_version":1,"change_count":0})", false},
      {"{" + id + R"(,"protocol_version":1,"change_count":-1})", false},
      {"{" + id + R"(,"protocol_version":1,"change_count":4294967296})", false},
      {"{" + id + R"(,"protocol_version":1,"change_count":1.0})", false},
      {"{" + id + R"(,"protocol_version":1,"change_count":1e2})", false},
      {"{" + id + R"(,"protocol_version":1,"change_count":"3"})", false},
      {"{" + id + R"(,"protocol_version":1,"change_count":4294967295})", true},
      {"{" + id + R"(,"protocol_version":4294967295,"change_count":0})", true},
      {R"({"device_id":null,"device_name":"n","protocol_version":1,"change_count":0})", false},
      {R"({"device_id":"d","device_name":5,"protocol_version":1,"change_count":0})", false},
      {"{" + id + R"(,"protocol_version":1,"last_sync":5,"change_count":0})", false},
      {"{" + id + R"(,"device_id":"e","protocol_version":1,"change_count":0})", false},  // repeated
      {"{" + id + R"(,"x":{"a":1,"a":2},"protocol_version":1,"change_count":0})", false},
      {"{" + id + R"(,"future":[1,{"b":2}],"protocol_version":1,"change_count":0})", true},
      {R"(["d","n",1,null,0])", true},
      {R"(["d","n",1,"2026-01-01",0])", true},
      {R"(["d","n",1,0])", false},
      {R"(["d","n",1,null,0,0])", false},
      {" \t\r\n{" + id + R"(,"protocol_version":1,"change_count":0} )" + "\t\r\n", true},
      {"{" + id + R"(,"protocol_version":1,"change_count":0}x)", false},
      {"{" + id + R"(,"protocol_version":1,"change_count":0}{})", false},
      {"\xEF\xBB\xBF{" + id + R"(,"protocol_version":1,"change_count":0})", false},  // byte-order mark
      {R"({"device_id":"\u00ff","device_name":"n","protocol_version":1,"change_count":0})", true},
      {"{\"device_id\":\"\xff\",\"device_name\":\"n\",\"protocol_version\":1,\"change_count\":0}", false},
      {"{" + id + ",\"x\":" + std::string(600, '[') + std::string(600, ']') +
           R"(,"protocol_version":1,"change_count":0})",
       false},
      {"\"text\"", false},
      {"{}", false},
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_manifest(c.body).has_value(), c.accepted) << c.body;
  }
  // Version 0 is read like any other: the reader checks the form and does not judge whether the
  // version is supported.
  const auto without = read_manifest("{" + id + R"(,"protocol_version":0,"change_count":3})");
  ASSERT_TRUE(without);
  EXPECT_FALSE(without->last_sync);
  EXPECT_EQ(without->protocol_version, 0u);
  EXPECT_EQ(without->change_count, 3u);
  // The five places are device_id, device_name, protocol_version, last_sync and change_count, so
  // "x" lands in last_sync and 9 in change_count.
  const auto array = read_manifest(R"(["d","n",2,"x",9])");
  ASSERT_TRUE(array);
  EXPECT_EQ(array->last_sync, "x");
  EXPECT_EQ(array->change_count, 9u);
}

TEST(SyncMessages, PreviewsAreReadStrictly) {
  // Four string fields like the conflict below, but two of the names differ, so one cannot be read
  // as the other.
  const std::string change = R"({"entity_type":"a","entity_name":"b","action":"c","timestamp":"d"})";
  const std::string conflict = R"({"entity_type":"a","entity_name":"b","local_updated":"l","remote_updated":"r"})";
  struct Case {
    std::string body;
    bool accepted;
  };
  // All three lists are required, as arrays, and their entries may be objects or arrays of exactly
  // four strings. Repeated keys are judged per object: two neighbouring objects may both have "a",
  // while one object with "c" twice spoils the whole message. The depth limit counts the outer
  // object: 511 arrays inside it make 512 levels and pass, 512 make 513 and fail.
  const Case cases[] = {
      {R"({"incoming":[],"outgoing":[],"conflicts":[]})", true},
      {R"({"conflicts":[],"outgoing":[],"incoming":[]})", true},
      {R"([[],[],[]])", true},
      {R"([[],[]])", false},
      {R"({"incoming":[],"outgoing":[]})", false},
      {R"({"incoming":{},"outgoing":[],"conflicts":[]})", false},
      {R"({"incoming":null,"outgoing":[],"conflicts":[]})", false},
      {R"({"incoming":[)" + change + R"(],"outgoing":[["a","b","c","d"]],"conflicts":[)" + conflict + "]}", true},
      {R"({"incoming":[{"entity_type":"a","entity_name":"b","action":"c"}],"outgoing":[],"conflicts":[]})", false},
      {R"({"incoming":[],"outgoing":[],"conflicts":[)" + change + "]}", false},  // a change is no conflict
      {R"({"incoming":[["a","b","c"]],"outgoing":[],"conflicts":[]})", false},
      {R"({"incoming":[{"entity_type":"a","entity_name":"b","action":"c","timestamp":1}],"outgoing":[],"conflicts":[]})",
       false},
      {R"({"incoming":[{"entity_type":"a","entity_type":"b","entity_name":"b","action":"c","timestamp":"d"}],)"
       R"("outgoing":[],"conflicts":[]})",
       false},
      {R"({"incoming":[{"entity_type":"a","entity_name":"b","action":"c","timestamp":"d","x":1}],)"
       R"("outgoing":[],"conflicts":[],"more":true})",
       true},
      {R"({"incoming":[],"outgoing":[],"conflicts":[]} x)", false},
      {R"({"incoming":[],"incoming":[],"outgoing":[],"conflicts":[]})", false},
      {R"([[],[],[],[]])", false},
      {R"({"incoming":[["a","b","c","d","e"]],"outgoing":[],"conflicts":[]})", false},
      {R"({"incoming":["a"],"outgoing":[],"conflicts":[]})", false},
      {R"({"incoming":[null],"outgoing":[],"conflicts":[]})", false},
      {R"({"incoming":[],"outgoing":[],"conflicts":[["a","b","l",null]]})", false},
      {R"({"incoming":[],"outgoing":[],"conflicts":[],"x":[{"a":1},{"b":[{"c":1,"c":2}]}]})", false},
      {R"({"incoming":[],"outgoing":[],"conflicts":[],"x":[{"a":1},{"a":1}]})", true},
      {R"({"incoming":[],"outgoing":[],"conflicts":[],"x":)" + std::string(511, '[') + std::string(511, ']') + "}",
       true},
      {R"({"incoming":[],"outgoing":[],"conflicts":[],"x":)" + std::string(512, '[') + std::string(512, ']') + "}",
       false},
      {"\xEF\xBB\xBF"
       R"({"incoming":[],"outgoing":[],"conflicts":[]})",
       false},
      {"{\"incoming\":[[\"a\",\"\xff\",\"c\",\"d\"]],\"outgoing\":[],\"conflicts\":[]}", false},
      {"[[],[],[]", false},
  };
  for (const auto& c : cases) {
    // The body is printed on failure because the cases have no names.
    EXPECT_EQ(read_preview(c.body).has_value(), c.accepted) << c.body;
  }
  // Each list's entries, in order, in their own list; array entries read by position.
  const auto read = read_preview(R"({"outgoing":[["o1","o2","o3","o4"]],"x":{"incoming":[]},)"
                                 R"("conflicts":[{"remote_updated":"r","entity_type":"t","local_updated":"l",)"
                                 R"("entity_name":"n"}],"incoming":[)" +
                                 change + "," + change + "]}");
  ASSERT_TRUE(read);
  // Two entries, both from the real list: the "incoming" inside the unknown "x" neither counts as
  // a repeated key nor replaces or empties it.
  ASSERT_EQ(read->incoming.size(), 2u);
  EXPECT_EQ(read->incoming[1].timestamp, "d");
  ASSERT_EQ(read->outgoing.size(), 1u);
  EXPECT_EQ(read->outgoing[0].entity_type, "o1");
  // The fourth place of a change is its timestamp, so the first and last fields together show the
  // order of the positions.
  EXPECT_EQ(read->outgoing[0].timestamp, "o4");
  ASSERT_EQ(read->conflicts.size(), 1u);
  // This conflict has its keys shuffled, so the values must have been assigned by name and not by
  // place.
  EXPECT_EQ(read->conflicts[0].entity_name, "n");
  EXPECT_EQ(read->conflicts[0].local_updated, "l");
  EXPECT_EQ(read->conflicts[0].remote_updated, "r");
}

}  // namespace
}  // namespace brisel::commands::device_sync

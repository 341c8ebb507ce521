#pragma once
// Device sync: the frame that carries every message on a sync connection, the
// four message types, and the bounded socket steps both sides use.
//
// SyncFrame, one each way per connection (the client's manifest, at most one
// preview back), then both sides close:
//   offset 0, 4 bytes  length: unsigned 32-bit, big-endian, the body's size
//   offset 4, length   body: the message as compact UTF-8 JSON, nothing after it
// No magic, version, checksum or padding. The length is checked before any
// body byte is read: above kMaxFrameBody (64 MiB, itself allowed) nothing
// further is read. A length of 0 is framed correctly and then fails to parse.
// A connection that ends before the 4 length bytes or the whole body is a read
// failure. The body is read as it arrives, never allocated from the length.
//
// Messages are written compactly with their members in the order of the
// structs below. They are read strictly: the value is an object (members in
// any order, unknown ones skipped) or an array of exactly its members in
// order; a member given twice anywhere refuses the message; every member but
// `last_sync` is required (null counts as absent); strings must be strings;
// the 32-bit counts take only integers from 0 to 4294967295; blanks (space,
// tab, CR, LF) may surround the value and nothing else may follow it.
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.hpp"
#include "result.hpp"

namespace brisel::commands::device_sync {

inline constexpr std::uint16_t kSyncPort = 9847;
inline constexpr std::uint32_t kMaxFrameBody = 67'108'864;
inline constexpr std::string_view kFrameTooLarge = "E_VALIDATION: sync message too large (max 64 MB)";
inline constexpr std::string_view kLogTarget = "brisel_lib::commands::network_sync";

// Client to server: who is asking and how many local changes wait.
struct SyncManifest {
  std::string device_id;
  std::string device_name;
  std::uint32_t protocol_version = 1;    // never compared by either side
  std::optional<std::string> last_sync;  // written as null when absent
  std::uint32_t change_count = 0;
};

struct SyncChange {
  std::string entity_type;
  std::string entity_name;
  std::string action;
  std::string timestamp;
};

struct SyncConflict {
  std::string entity_type;
  std::string entity_name;
  std::string local_updated;
  std::string remote_updated;
};

// Server to client; the server always answers three empty lists.
struct SyncPreview {
  std::vector<SyncChange> incoming;
  std::vector<SyncChange> outgoing;
  std::vector<SyncConflict> conflicts;
};

std::string write_manifest(const SyncManifest& manifest);
std::string write_preview(const SyncPreview& preview);
// The preview as the front end gets it (its strings moved out).
Json preview_json(SyncPreview&& preview);

// None when the body is not such a message.
std::optional<SyncManifest> read_manifest(std::string_view body);
std::optional<SyncPreview> read_preview(std::string_view body);

// --- the connection ----------------------------------------------------------

using Clock = std::chrono::steady_clock;

// How long a blocking step may take: until `deadline`, or until `stop` (an
// eventfd, -1 for none) becomes readable. Failures are I/O error texts:
// "failed to fill whole buffer" for an early end of the connection, the
// system's "message (os error N)" otherwise, ETIMEDOUT's after the deadline
// and ECANCELED's after a stop.
struct IoBound {
  Clock::time_point deadline;
  int stop = -1;
};

// The four length bytes of a body of `size` bytes.
std::array<char, 4> frame_length_bytes(std::uint32_t size);

// Works on a non-blocking stream socket. `more` holds the bytes back for what
// follows (the length before its body).
Status send_all(int fd, std::string_view bytes, const IoBound& bound, bool more = false);
Status recv_exact(int fd, char* out, std::size_t n, const IoBound& bound);

// One frame's body. A length above kMaxFrameBody answers kFrameTooLarge
// with nothing after the length read.
Result<std::string> read_frame(int fd, const IoBound& bound);
// The preview frame, parsed as it arrives into the answer the front end gets
// (its body is never held whole): a failure to read is the error, a body that
// is no preview answers the empty preview.
Result<Json> read_preview_frame(int fd, const IoBound& bound);

// A socket descriptor closed when the object goes.
class Socket {
 public:
  Socket() = default;
  explicit Socket(int fd) : fd_(fd) {}
  Socket(Socket&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  Socket& operator=(Socket&& o) noexcept;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket() { reset(); }

  int fd() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  void reset();
  // Gives the descriptor up to the caller.
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_ = -1;
};

}  // namespace brisel::commands::device_sync

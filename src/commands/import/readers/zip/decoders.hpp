#pragma once
// The entry methods decoded here rather than by libzip: the archive layer
// reads such an entry's compressed bytes as they stand (ZIP_FL_COMPRESSED)
// and pushes them through one of these. Each decoder is a plain state
// machine over caller-owned buffers, so the entry stream stays bounded in
// memory whatever the entry inflates to.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "result.hpp"

namespace brisel::imports::zip {

struct DecodeStep {
  std::size_t consumed = 0;
  std::size_t produced = 0;
  bool finished = false;  // the compressed stream has ended
};

class Decoder {
 public:
  virtual ~Decoder() = default;
  // Consumes from `in` and writes into `out`. `in_end` says no input follows
  // the bytes given. A step that neither consumes nor produces nor finishes
  // with input at its end means the data were cut short.
  virtual Result<DecodeStep> run(const std::uint8_t* in, std::size_t in_len, bool in_end, std::uint8_t* out,
                                 std::size_t out_len) = 0;
};

// ZIP compression method numbers.
inline constexpr std::uint16_t kMethodStored = 0;
inline constexpr std::uint16_t kMethodDeflate = 8;
inline constexpr std::uint16_t kMethodDeflate64 = 9;
inline constexpr std::uint16_t kMethodBzip2 = 12;
inline constexpr std::uint16_t kMethodLzma = 14;
inline constexpr std::uint16_t kMethodZstd = 93;
inline constexpr std::uint16_t kMethodXz = 95;

// The error of compressed data that do not decode, as libzip words it.
inline constexpr std::string_view kDataInvalid = "invalid Zip archive: Compressed data invalid";

// The decoder of a method this layer decodes itself; nullopt for the methods
// libzip decodes (stored, BZIP2) and for those no one here can read.
// `uncompressed_size` is the entry's size from the central directory.
std::optional<std::unique_ptr<Decoder>> make_decoder(std::uint16_t method, std::uint64_t uncompressed_size);

// Our own inflater for Deflate64 (enhanced deflate): no Debian library has one.
std::unique_ptr<Decoder> make_deflate64_decoder();

}  // namespace brisel::imports::zip

// Decoders for the entry methods read raw: Deflate (zlib), LZMA and XZ
// (liblzma), Zstandard (libzstd); Deflate64 lives in deflate64.cpp.
//
// Method 14 (LZMA) data start with a header of their own:
//   byte 0-1  LZMA SDK version (ignored)
//   byte 2-3  properties size, little-endian (5 for LZMA1)
//   then the properties: lc/lp/pb byte and the dictionary size (4 bytes LE)
//   then a raw LZMA1 stream.
// General-purpose flag bit 1 says the stream ends with an end marker; the
// decoder is given the central directory's size and accepts a marker either
// way, so it stops at the size and never reads past the entry.
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdlib>
#include <vector>

#include "commands/import/readers/zip/decoders.hpp"

namespace brisel::imports::zip {

namespace {

// Memory a decoder may take for its window: the formats allow dictionaries
// of gigabytes, which a few bytes of header could otherwise demand.
constexpr std::uint64_t kMemLimit = 256ull << 20;
constexpr int kZstdWindowLogMax = 27;

std::size_t clamp_uint(std::size_t n) { return std::min<std::size_t>(n, UINT_MAX); }

class InflateDecoder final : public Decoder {
 public:
  InflateDecoder() { ok_ = inflateInit2(&z_, -MAX_WBITS) == Z_OK; }
  InflateDecoder(const InflateDecoder&) = delete;
  InflateDecoder& operator=(const InflateDecoder&) = delete;
  ~InflateDecoder() override { inflateEnd(&z_); }

  Result<DecodeStep> run(const std::uint8_t* in, std::size_t in_len, bool, std::uint8_t* out,
                         std::size_t out_len) override {
    if (!ok_) {
      return fail("i/o error: Cannot allocate memory");
    }
    z_.next_in = const_cast<Bytef*>(in);
    z_.avail_in = static_cast<uInt>(clamp_uint(in_len));
    z_.next_out = out;
    z_.avail_out = static_cast<uInt>(clamp_uint(out_len));
    const uInt avail_in = z_.avail_in;
    const uInt avail_out = z_.avail_out;
    const int rc = inflate(&z_, Z_NO_FLUSH);
    DecodeStep step{avail_in - z_.avail_in, avail_out - z_.avail_out, rc == Z_STREAM_END};
    if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
      return fail(std::string(kDataInvalid));
    }
    return step;
  }

 private:
  z_stream z_{};
  bool ok_ = false;
};

class LzmaStreamDecoder final : public Decoder {
 public:
  // XZ (method 95), or LZMA (method 14) once its header has been read.
  explicit LzmaStreamDecoder(bool xz, std::uint64_t size) : xz_(xz), size_(size) {}
  LzmaStreamDecoder(const LzmaStreamDecoder&) = delete;
  LzmaStreamDecoder& operator=(const LzmaStreamDecoder&) = delete;
  ~LzmaStreamDecoder() override { lzma_end(&s_); }

  Result<DecodeStep> run(const std::uint8_t* in, std::size_t in_len, bool in_end, std::uint8_t* out,
                         std::size_t out_len) override {
    std::size_t header_used = 0;
    if (!started_) {
      if (xz_) {
        if (lzma_stream_decoder(&s_, kMemLimit, 0) != LZMA_OK) {
          return fail("i/o error: Cannot allocate memory");
        }
      } else {
        // The method-14 header: collect it whole, then start the raw decoder.
        while (header_.size() < kLzmaFixedHeader + props_size() && header_used < in_len) {
          header_.push_back(in[header_used++]);
        }
        if (header_.size() < kLzmaFixedHeader + props_size()) {
          return DecodeStep{header_used, 0, false};
        }
        BRISEL_CHECK(start_lzma());
      }
      started_ = true;
    }
    s_.next_in = in + header_used;
    s_.avail_in = in_len - header_used;
    s_.next_out = out;
    s_.avail_out = out_len;
    const lzma_ret rc = lzma_code(&s_, in_end ? LZMA_FINISH : LZMA_RUN);
    DecodeStep step{in_len - s_.avail_in, out_len - s_.avail_out, rc == LZMA_STREAM_END};
    if (rc == LZMA_MEMLIMIT_ERROR || rc == LZMA_MEM_ERROR) {
      return fail("unsupported Zip archive: LZMA dictionary too large");
    }
    if (rc != LZMA_OK && rc != LZMA_STREAM_END && rc != LZMA_BUF_ERROR) {
      return fail(std::string(kDataInvalid));
    }
    return step;
  }

 private:
  static constexpr std::size_t kLzmaFixedHeader = 4;
  static constexpr std::size_t kLzmaPropsSize = 5;

  std::size_t props_size() const {
    if (header_.size() < kLzmaFixedHeader) {
      return kLzmaPropsSize;
    }
    return static_cast<std::size_t>(header_[2]) | (static_cast<std::size_t>(header_[3]) << 8);
  }

  Status start_lzma() {
    if (props_size() != kLzmaPropsSize) {
      return fail(std::string(kDataInvalid));
    }
    lzma_options_lzma options{};
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, nullptr}, {LZMA_VLI_UNKNOWN, nullptr}};
    if (lzma_properties_decode(&filters[0], nullptr, header_.data() + kLzmaFixedHeader, kLzmaPropsSize) !=
        LZMA_OK) {
      return fail(std::string(kDataInvalid));
    }
    // lzma_properties_decode allocated the options; take them over.
    options = *static_cast<lzma_options_lzma*>(filters[0].options);
    free(filters[0].options);
    filters[0] = {LZMA_FILTER_LZMA1EXT, &options};
    if (options.dict_size > kMemLimit) {
      return fail("unsupported Zip archive: LZMA dictionary too large");
    }
    options.ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
    options.ext_size_low = static_cast<std::uint32_t>(size_);
    options.ext_size_high = static_cast<std::uint32_t>(size_ >> 32);
    if (lzma_raw_decoder(&s_, filters) != LZMA_OK) {
      return fail(std::string(kDataInvalid));
    }
    return {};
  }

  lzma_stream s_ = LZMA_STREAM_INIT;
  bool xz_;
  std::uint64_t size_;
  bool started_ = false;
  std::vector<std::uint8_t> header_;
};

class ZstdDecoder final : public Decoder {
 public:
  ZstdDecoder() : d_(ZSTD_createDCtx()) {
    if (d_ != nullptr) {
      ZSTD_DCtx_setParameter(d_, ZSTD_d_windowLogMax, kZstdWindowLogMax);
    }
  }
  ZstdDecoder(const ZstdDecoder&) = delete;
  ZstdDecoder& operator=(const ZstdDecoder&) = delete;
  ~ZstdDecoder() override { ZSTD_freeDCtx(d_); }

  Result<DecodeStep> run(const std::uint8_t* in, std::size_t in_len, bool in_end, std::uint8_t* out,
                         std::size_t out_len) override {
    if (d_ == nullptr) {
      return fail("i/o error: Cannot allocate memory");
    }
    // Frames may follow one another; the data end where the input ends
    // with a frame complete.
    if (in_len == 0 && in_end && frame_done_) {
      return DecodeStep{0, 0, true};
    }
    ZSTD_inBuffer ib{in, in_len, 0};
    ZSTD_outBuffer ob{out, out_len, 0};
    const std::size_t rc = ZSTD_decompressStream(d_, &ob, &ib);
    if (ZSTD_isError(rc) != 0) {
      if (ZSTD_getErrorCode(rc) == ZSTD_error_frameParameter_windowTooLarge) {
        return fail("unsupported Zip archive: Zstandard window too large");
      }
      return fail(std::string(kDataInvalid));
    }
    frame_done_ = rc == 0;
    return DecodeStep{ib.pos, ob.pos, false};
  }

 private:
  ZSTD_DCtx* d_;
  bool frame_done_ = false;
};

}  // namespace

std::optional<std::unique_ptr<Decoder>> make_decoder(std::uint16_t method, std::uint64_t uncompressed_size) {
  switch (method) {
    case kMethodDeflate:
      return std::unique_ptr<Decoder>(std::make_unique<InflateDecoder>());
    case kMethodDeflate64:
      return make_deflate64_decoder();
    case kMethodLzma:
      return std::unique_ptr<Decoder>(std::make_unique<LzmaStreamDecoder>(false, uncompressed_size));
    case kMethodXz:
      return std::unique_ptr<Decoder>(std::make_unique<LzmaStreamDecoder>(true, uncompressed_size));
    case kMethodZstd:
      return std::unique_ptr<Decoder>(std::make_unique<ZstdDecoder>());
    default:
      return std::nullopt;
  }
}

}  // namespace brisel::imports::zip

// An inflater for Deflate64 ("enhanced deflate", ZIP method 9). The stream is
// Deflate's (RFC 1951: stored, fixed and dynamic Huffman blocks) with three
// differences: a 64 KiB window, length code 285 meaning base 3 with 16 extra
// bits (lengths up to 65538), and distance codes 30 and 31 valid (bases 32769
// and 49153 with 14 extra bits).
//
// Input arrives in chunks. Each element (a block header, a symbol with its
// extra bits) is decoded whole or not at all: when the input runs out inside
// one, the bit reader is put back to where the element began and the decoder
// asks for more. Output is written to the caller's buffer and the window; a
// match longer than the buffer is finished on the next call.
#include <array>
#include <vector>

#include "commands/import/readers/zip/decoders.hpp"

namespace brisel::imports::zip {

namespace {

// Turns compressed bytes into output through a resumable state machine behind the Decoder
// interface. Each run() call moves the caller's input into an internal buffer and points the
// output fields at the caller's buffer. decode() then loops over the current state: header() sets
// up a block, the Stored branch or codes() produces its bytes, and the end of a block leads to the
// next header or to Done. Output passes through emit(), which also feeds the circular window that
// matches copy from. Everything that must survive between calls is in member fields, so one object
// serves one stream, with its calls made in order.
constexpr int kMaxBits = 15;
// Must stay a power of two: window positions wrap by masking with kWindow - 1. It also serves as
// the threshold for refilling and compacting the input buffer.
constexpr std::size_t kWindow = 65536;
constexpr int kMaxLitLen = 286;  // 257 + 29 length codes
constexpr int kMaxDist = 32;

constexpr std::array<std::uint16_t, 29> kLengthBase = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                                        31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 3};
constexpr std::array<std::uint8_t, 29> kLengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                       2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 16};
constexpr std::array<std::uint32_t, 32> kDistBase = {1,    2,    3,    4,    5,    7,     9,     13,    17,    25,   33,
                                                     49,   65,   97,   129,  193,  257,   385,   513,   769,   1025, 1537,
                                                     2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577, 32769, 49153};
constexpr std::array<std::uint8_t, 32> kDistExtra = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,  6,
                                                     7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14};
constexpr std::array<std::uint8_t, 19> kCodeLengthOrder = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// A canonical Huffman code: how many codes each length has, and the symbols
// ordered by code.
struct Huffman {
  // count[len] is the number of symbols whose code is len bits long. With symbol it is all that
  // decode_symbol() needs; the codes themselves are not stored.
  std::array<std::uint16_t, kMaxBits + 1> count{};
  std::vector<std::uint16_t> symbol;

  // False for an over-subscribed set of lengths.
  bool build(const std::uint8_t* lengths, int n) {
    count.fill(0);
    for (int i = 0; i < n; ++i) {
      ++count[lengths[i]];
    }
    // left counts the codes still free at each length, doubling with every extra bit. Three codes
    // of length 1 give 2 - 3 = -1, which is refused. An incomplete set (left above 0 at the end)
    // is accepted, and decode_symbol() returns -2 if an unassigned code turns up.
    int left = 1;
    for (int len = 1; len <= kMaxBits; ++len) {
      left = (left << 1) - count[len];
      if (left < 0) {
        return false;
      }
    }
    // offs[len] is where the symbols of that length start. For lengths {2, 1, 3, 3} the starts are
    // 0, 1 and 2 for lengths 1, 2 and 3, so symbol becomes {1, 0, 2, 3}.
    std::array<std::uint16_t, kMaxBits + 2> offs{};
    for (int len = 1; len <= kMaxBits; ++len) {
      offs[len + 1] = static_cast<std::uint16_t>(offs[len] + count[len]);
    }
    symbol.assign(static_cast<std::size_t>(n), 0);
    for (int i = 0; i < n; ++i) {
      if (lengths[i] != 0) {
        symbol[offs[lengths[i]]++] = static_cast<std::uint16_t>(i);
      }
    }
    count[0] = 0;
    return true;
  }
};

// More stays inside the class: decode() turns it into Ok, and the caller sees only a step with
// little or no output.
enum class Need : std::uint8_t { Ok, More, Bad };

class Deflate64Decoder final : public Decoder {
 public:
  Deflate64Decoder() : window_(kWindow) {}

  Result<DecodeStep> run(const std::uint8_t* in, std::size_t in_len, bool in_end, std::uint8_t* out,
                         std::size_t out_len) override {
    // The caller's bytes join what is left of earlier input, taken only
    // while little is left, so the buffer stays small when the output side
    // is slow.
    if (pos_ > 0 && pos_ == buf_.size()) {
      buf_.clear();
      pos_ = 0;
    } else if (pos_ > kWindow) {
      // Dropping the used front only after more than 64 KiB keeps the cost of moving the rest low.
      // Marks hold an index into buf_, so this may happen only here, before decode() takes one.
      buf_.erase(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(pos_));
      pos_ = 0;
    }
    std::size_t taken = 0;
    if (buf_.size() - pos_ < kWindow) {
      buf_.insert(buf_.end(), in, in + in_len);
      // consumed means taken into buf_, not decoded. The input is taken whole or not at all, and
      // the caller must offer refused bytes again.
      taken = in_len;
    }
    // While offered bytes are refused, the end has not been reached, so an element cut short must
    // not yet count as an error.
    in_end_ = in_end && taken == in_len;
    out_ = out;
    out_len_ = out_len;
    produced_ = 0;
    const Need need = decode();
    if (need == Need::Bad) {
      return fail(std::string(kDataInvalid));
    }
    return DecodeStep{taken, produced_, state_ == State::Done};
  }

 private:
  enum class State : std::uint8_t { Header, Stored, Codes, Done };

  // The whole state of the bit reader. Restoring it undoes any number of need() and take() calls
  // made within the same decode().
  struct Mark {
    std::size_t pos;
    std::uint64_t bits;
    int nbits;
  };
  Mark mark() const { return {pos_, bits_, nbits_}; }
  void rewind(const Mark& m) {
    pos_ = m.pos;
    bits_ = m.bits;
    nbits_ = m.nbits;
  }

  // Loads bytes above the bits already held, so the first bit of the stream is the lowest. On
  // false, the bytes loaded so far stay in bits_, and the caller must rewind.
  bool need(int n) {
    while (nbits_ < n) {
      if (pos_ == buf_.size()) {
        return false;
      }
      bits_ |= static_cast<std::uint64_t>(buf_[pos_++]) << nbits_;
      nbits_ += 8;
    }
    return true;
  }
  // The caller must have had need() succeed for at least n bits. With n = 0 it returns 0 and
  // changes nothing, which suits codes without extra bits.
  std::uint32_t take(int n) {
    const auto v = static_cast<std::uint32_t>(bits_ & ((std::uint64_t{1} << n) - 1));
    bits_ >>= n;
    nbits_ -= n;
    return v;
  }
  // -1: input ran out; -2: no symbol has this code.
  int decode_symbol(const Huffman& h) {
    // code is the bits read so far, first the lowest code of this length, index the place of that
    // code's symbol. With the lengths {2, 1, 3, 3}, the bits 1, 1, 0 pass lengths 1 and 2; at
    // length 3 code and first are both 6 and index is 2, giving symbol[2] = 2.
    int code = 0;
    int first = 0;
    int index = 0;
    for (int len = 1; len <= kMaxBits; ++len) {
      if (!need(1)) {
        return -1;
      }
      code |= static_cast<int>(take(1));
      const int count = h.count[static_cast<std::size_t>(len)];
      if (code - count < first) {
        return h.symbol[static_cast<std::size_t>(index + (code - first))];
      }
      index += count;
      first += count;
      first <<= 1;
      code <<= 1;
    }
    return -2;
  }

  void emit(std::uint8_t byte) {
    out_[produced_++] = byte;
    window_[wpos_] = byte;
    wpos_ = (wpos_ + 1) & (kWindow - 1);
    // Stops at 65536: beyond that every distance the tables can express is valid.
    if (total_ < kWindow) {
      ++total_;
    }
  }

  // An element cut short: wait for more input, or fail when none follows.
  Need short_input(const Mark& m) {
    rewind(m);
    return in_end_ ? Need::Bad : Need::More;
  }

  Need decode() {
    for (;;) {
      if (copy_len_ > 0) {
        while (copy_len_ > 0 && produced_ < out_len_) {
          // Byte by byte, since a match may overlap its own output: distance 1 repeats the last
          // byte. Distance 65536 masks to wpos_ itself, the oldest byte, which is read before
          // emit() overwrites it.
          emit(window_[(wpos_ - copy_dist_) & (kWindow - 1)]);
          --copy_len_;
        }
        if (copy_len_ > 0) {
          return Need::Ok;
        }
      }
      switch (state_) {
        case State::Done:
          return Need::Ok;
        case State::Header: {
          const Need r = header();
          if (r != Need::Ok) {
            return r == Need::More ? Need::Ok : r;
          }
          break;
        }
        case State::Stored: {
          while (stored_left_ > 0 && produced_ < out_len_ && pos_ < buf_.size()) {
            emit(buf_[pos_++]);
            --stored_left_;
          }
          if (stored_left_ > 0) {
            // Output may be full as well, but bytes of the block are still owed and none can come,
            // so the data are cut short.
            if (pos_ == buf_.size() && in_end_) {
              return Need::Bad;
            }
            return Need::Ok;
          }
          state_ = last_ ? State::Done : State::Header;
          break;
        }
        case State::Codes: {
          const Need r = codes();
          if (r != Need::Ok) {
            return r == Need::More ? Need::Ok : r;
          }
          break;
        }
      }
      // Without this a full buffer would spin in the Codes state, as codes() returns Ok without
      // progress. Done is let through so that the loop returns it at once.
      if (produced_ == out_len_ && state_ != State::Done) {
        return Need::Ok;
      }
    }
  }

  Need header() {
    const Mark m = mark();
    if (!need(3)) {
      return short_input(m);
    }
    // Kept local until the header is complete; a rewind then leaves no member but the bit reader
    // to restore.
    const bool last = take(1) != 0;
    const std::uint32_t type = take(2);
    if (type == 0) {
      // Stored: skip to the byte boundary, then LEN and its complement.
      take(nbits_ % 8);
      if (!need(32)) {
        return short_input(m);
      }
      const std::uint32_t len = take(16);
      const std::uint32_t nlen = take(16);
      // A length of 5 must be followed by 0xFFFA.
      if ((len ^ 0xFFFFu) != nlen) {
        return Need::Bad;
      }
      // Whole bytes still in the bit buffer go back to the input.
      pos_ -= static_cast<std::size_t>(nbits_ / 8);
      bits_ = 0;
      nbits_ = 0;
      stored_left_ = len;
      last_ = last;
      state_ = State::Stored;
      return Need::Ok;
    }
    if (type == 1) {
      std::array<std::uint8_t, 288 + kMaxDist> lengths{};
      for (int i = 0; i < 144; ++i) lengths[static_cast<std::size_t>(i)] = 8;
      for (int i = 144; i < 256; ++i) lengths[static_cast<std::size_t>(i)] = 9;
      for (int i = 256; i < 280; ++i) lengths[static_cast<std::size_t>(i)] = 7;
      for (int i = 280; i < 288; ++i) lengths[static_cast<std::size_t>(i)] = 8;
      for (int i = 0; i < kMaxDist; ++i) lengths[static_cast<std::size_t>(288 + i)] = 5;
      // The results need no check: 24 codes of 7 bits, 152 of 8 and 112 of 9 fill the code space
      // exactly, as do 32 distance codes of 5 bits.
      lit_.build(lengths.data(), 288);
      dist_.build(lengths.data() + 288, kMaxDist);
      last_ = last;
      state_ = State::Codes;
      return Need::Ok;
    }
    if (type == 3) {
      return Need::Bad;
    }
    if (!need(14)) {
      return short_input(m);
    }
    const int nlen = static_cast<int>(take(5)) + 257;
    const int ndist = static_cast<int>(take(5)) + 1;
    const int ncode = static_cast<int>(take(4)) + 4;
    // Five bits can give up to 288 literal/length codes, more than the lengths array below allows
    // for.
    if (nlen > kMaxLitLen || ndist > kMaxDist) {
      return Need::Bad;
    }
    std::array<std::uint8_t, 19> code_lengths{};
    for (int i = 0; i < ncode; ++i) {
      if (!need(3)) {
        return short_input(m);
      }
      // Lengths not sent stay 0, meaning the symbol is unused. With ncode 4, only symbols 16, 17,
      // 18 and 0 get one.
      code_lengths[kCodeLengthOrder[static_cast<std::size_t>(i)]] = static_cast<std::uint8_t>(take(3));
    }
    Huffman lencode;
    if (!lencode.build(code_lengths.data(), 19)) {
      return Need::Bad;
    }
    // Both sets of lengths are read as one sequence, so a repeat may run from the literal/length
    // codes into the distance codes.
    std::array<std::uint8_t, kMaxLitLen + kMaxDist> lengths{};
    int index = 0;
    while (index < nlen + ndist) {
      const int sym = decode_symbol(lencode);
      if (sym == -1) {
        return short_input(m);
      }
      if (sym < 0) {
        return Need::Bad;
      }
      if (sym < 16) {
        lengths[static_cast<std::size_t>(index++)] = static_cast<std::uint8_t>(sym);
        continue;
      }
      std::uint8_t value = 0;
      int repeat = 0;
      if (sym == 16) {
        if (index == 0) {
          return Need::Bad;
        }
        value = lengths[static_cast<std::size_t>(index - 1)];
        if (!need(2)) {
          return short_input(m);
        }
        repeat = 3 + static_cast<int>(take(2));
      } else if (sym == 17) {
        if (!need(3)) {
          return short_input(m);
        }
        repeat = 3 + static_cast<int>(take(3));
      } else {
        if (!need(7)) {
          return short_input(m);
        }
        repeat = 11 + static_cast<int>(take(7));
      }
      // Also keeps the writes below inside lengths.
      if (index + repeat > nlen + ndist) {
        return Need::Bad;
      }
      while (repeat-- > 0) {
        lengths[static_cast<std::size_t>(index++)] = value;
      }
    }
    // Symbol 256 ends a block; without a code for it the block could not end.
    if (lengths[256] == 0) {
      return Need::Bad;
    }
    if (!lit_.build(lengths.data(), nlen) || !dist_.build(lengths.data() + nlen, ndist)) {
      return Need::Bad;
    }
    last_ = last;
    state_ = State::Codes;
    return Need::Ok;
  }

  Need codes() {
    while (produced_ < out_len_) {
      // Marked afresh for each symbol, so a rewind never goes back over a literal or match already
      // emitted.
      const Mark m = mark();
      const int sym = decode_symbol(lit_);
      if (sym == -1) {
        return short_input(m);
      }
      // The fixed code also assigns codes to 286 and 287, which have no entry in the length
      // tables.
      if (sym < 0 || sym >= kMaxLitLen) {
        return Need::Bad;
      }
      if (sym < 256) {
        emit(static_cast<std::uint8_t>(sym));
        continue;
      }
      if (sym == 256) {
        state_ = last_ ? State::Done : State::Header;
        return Need::Ok;
      }
      const auto li = static_cast<std::size_t>(sym - 257);
      if (!need(kLengthExtra[li])) {
        return short_input(m);
      }
      const std::uint32_t len = kLengthBase[li] + take(kLengthExtra[li]);
      const int dsym = decode_symbol(dist_);
      if (dsym == -1) {
        return short_input(m);
      }
      if (dsym < 0 || dsym >= kMaxDist) {
        return Need::Bad;
      }
      const auto di = static_cast<std::size_t>(dsym);
      if (!need(kDistExtra[di])) {
        return short_input(m);
      }
      const std::uint32_t dist = kDistBase[di] + take(kDistExtra[di]);
      // Refuses a match that reaches back before the first byte of output, where the window holds
      // only its initial zeros.
      if (dist > total_) {
        return Need::Bad;
      }
      copy_len_ = len;
      copy_dist_ = dist;
      // If the buffer fills here, copy_len_ keeps the rest, and decode() finishes it before
      // reading another symbol.
      while (copy_len_ > 0 && produced_ < out_len_) {
        emit(window_[(wpos_ - copy_dist_) & (kWindow - 1)]);
        --copy_len_;
      }
    }
    return Need::Ok;
  }

  std::vector<std::uint8_t> buf_;
  std::size_t pos_ = 0;
  std::uint64_t bits_ = 0;
  int nbits_ = 0;
  bool in_end_ = false;

  std::uint8_t* out_ = nullptr;
  std::size_t out_len_ = 0;
  std::size_t produced_ = 0;

  State state_ = State::Header;
  bool last_ = false;
  std::uint32_t stored_left_ = 0;
  std::uint32_t copy_len_ = 0;
  std::uint32_t copy_dist_ = 0;
  Huffman lit_;
  Huffman dist_;
  // Kept apart from the caller's buffer, whose earlier contents are not relied on in later calls.
  std::vector<std::uint8_t> window_;
  std::size_t wpos_ = 0;
  std::uint64_t total_ = 0;
};

}  // namespace

std::unique_ptr<Decoder> make_deflate64_decoder() { return std::make_unique<Deflate64Decoder>(); }

}  // namespace brisel::imports::zip

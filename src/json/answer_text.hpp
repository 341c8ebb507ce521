#pragma once
// Answers whose list items are built as their JSON text straight away. A
// long list (the expiry calendar, the insights: tens of thousands of entries
// on a large vault) costs more as a tree of JSON values, every member its
// own allocation, than the reading of its rows; written as text each item is
// one small buffer, and the bridge joins the items' texts into its reply.
// Such a list stays a Json array, each item a binary value of its own
// subtype; whatever turns an answer into text (the bridge, brisel-invoke)
// asks append_answer_text(), and whatever reads an answer's members asks
// answer_value().
//
// An answer that is one large value rather than a list (a ticket with its
// thread of opened message bodies) is written whole, as one AnswerText, and
// answered as an Answer holding it; it is read through the same functions.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.hpp"
#include "result.hpp"

namespace brisel {

// The text of a whole answer, written once and read once: a ticket's thread
// holds megabytes of opened message bodies.
//
// Memory that was never touched costs far more on its first write (a page
// fault per page and the kernel's zeroing of it, on a virtual machine more
// than writing the text itself), and the allocator hands large blocks back
// to the system when they are freed, so every large answer would pay that
// again. The text is therefore written into a block of its own, asked for in
// huge pages, and when the text ends (however it ends: sent, failed, or
// dropped on the way) its written bytes are zeroed and the block is kept for
// the next answer. Nothing of the text outlives it, in the kept block or in
// the heap: every byte past the end of a text is zero, in a block fresh from
// the system as in a kept one, and whatever a text gives up is zeroed then.
class AnswerText {
 public:
  AnswerText() noexcept = default;
  explicit AnswerText(std::string_view text) { append(text); }
  AnswerText(AnswerText&& other) noexcept;
  AnswerText& operator=(AnswerText&& other) noexcept;
  AnswerText(const AnswerText&) = delete;
  AnswerText& operator=(const AnswerText&) = delete;
  ~AnswerText();

  const char* data() const noexcept { return block_; }
  char* data() noexcept { return block_; }
  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  std::string_view view() const noexcept { return {block_, size_}; }
  char operator[](std::size_t i) const noexcept { return block_[i]; }

  // Room for `extra` more bytes without moving the text.
  void reserve(std::size_t extra) {
    if (capacity_ - size_ < extra) move_to_larger(extra);
  }
  void push_back(char c) {
    reserve(1);
    block_[size_++] = c;
  }
  void append(const char* s, std::size_t n);
  void append(std::string_view s) { append(s.data(), s.size()); }
  // To `n` bytes: added bytes are zero (and cost no write), dropped ones are
  // zeroed.
  void resize(std::size_t n);
  // Zeros the text and empties it; the block stays the text's own.
  void wipe() noexcept;

 private:
  void move_to_larger(std::size_t extra);
  void give_back() noexcept;

  char* block_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// What a command answers: a JSON value, or a whole text (AnswerText). Every
// value converts to an answer as it is.
class Answer {
 public:
  Answer() = default;
  Answer(Json value) : value_(std::move(value)) {}                     // NOLINT(google-explicit-constructor)
  Answer(AnswerText text) : text_(std::move(text)), is_text_(true) {}  // NOLINT(google-explicit-constructor)

  bool is_text() const noexcept { return is_text_; }
  // The value; null for a text.
  const Json& value() const noexcept { return value_; }
  Json& value() noexcept { return value_; }
  // The text; empty for a value.
  const AnswerText& text() const noexcept { return text_; }
  AnswerText& text() noexcept { return text_; }

 private:
  Json value_;
  AnswerText text_;
  bool is_text_ = false;
};

// Whether `answer` is a list of items carried as their JSON texts.
bool is_json_text_answer(const Json& answer);

// Appends the answer's compact text as the page receives it: a whole text as
// it is, a list's item texts joined, else dump(-1, ' ', false, replace).
void append_answer_text(std::string& out, const Json& answer);
void append_answer_text(std::string& out, const Answer& answer);
std::string answer_text(const Json& answer);
std::string answer_text(const Answer& answer);

// The answer as a value: a whole text or the carried item texts parsed, else
// the value itself.
Json answer_value(Json answer);
Json answer_value(const Answer& answer);
Json answer_value(Answer&& answer);

// A command's result as a value (answer_value), or its error.
Result<Json> answered_value(Result<Answer> answer);

// One item of a list answer, `text` being one whole JSON value, or a run of
// items at once: their texts joined with commas, as the list's text holds
// them (never an empty run).
Json json_text_item(std::string_view text);

// Zeros every text an answer carries (an answer that held decrypted values,
// once its text has gone out); any other answer is left as it is. A whole
// text is zeroed by its own end as well.
void wipe_answer_text(Json& answer);
void wipe_answer_text(Answer& answer);

// Makes room for `extra` more bytes at the end of `text`, a working buffer of
// an answer's text that may grow to many megabytes: past a few hundred KiB
// the text moves into a block the allocator maps of its own (never a piece of
// the heap: unmapped again on free, so no freed copy of the text stays in
// the heap), marked for transparent huge pages. What the text held before
// the move is wiped.
void reserve_answer_room(std::string& text, std::size_t extra);
inline void reserve_answer_room(AnswerText& text, std::size_t extra) { text.reserve(extra); }

// Zeros and empties a buffer that reserve_answer_room grew and that never
// shrank: only its written bytes, since wiping the untouched rest of a large
// block would first fault in every page of it.
void wipe_answer_buffer(std::string& text);

// Writes JSON text into `out` (a std::string or an AnswerText) exactly as
// Json::dump(-1, ' ', false, replace) writes the same values: compact, a
// text's quote, backslash and control characters escaped as there, valid
// UTF-8 unchanged and a text that is not valid UTF-8 handed to the library's
// own writer, so that it is replaced byte for byte as there.
//
// A strict writer writes what the library's plain dump() writes instead, for
// text that is stored rather than shown: the same text for valid UTF-8, and
// for a text that is not, the library's own refusal (its type_error, thrown
// by its writer) in place of a replacement. The output is then incomplete.
template <class Out>
class BasicJsonTextWriter {
 public:
  enum class InvalidUtf8 { replace, fail };
  explicit BasicJsonTextWriter(Out& out, InvalidUtf8 invalid = InvalidUtf8::replace)
      : out_(out), strict_(invalid == InvalidUtf8::fail) {}

  void begin_object() { open('{'); }
  void end_object() { close('}'); }
  void begin_array() { open('['); }
  void end_array() { close(']'); }
  // A member's name: one of the program's own constants, which need no
  // escaping and are written as they are.
  template <std::size_t N>
  void key(const char (&name)[N]) {
    before_value();
    out_.push_back('"');
    out_.append(name, N - 1);
    out_.append("\":", 2);
    after_key_ = true;
  }
  void text(std::string_view s);
  void integer(std::int64_t v);
  void boolean(bool v);
  void null();
  // Any value, written as dump() writes it (a small part of a large answer
  // that was read as a Json value anyway); a strict writer refuses invalid
  // UTF-8 in it as the library does.
  void value(const Json& v);
  // A text of `size` bytes that `make(char* at)` puts in place at the end of
  // the output, answering whether it could: written as text() writes it,
  // without a copy of the whole text on its way (a body opened straight into
  // the answer). Answers false, having written nothing and wiped whatever
  // `make` put there, when `make` answers false or the text is not valid
  // UTF-8. The output needs room for `size` more bytes, and for the escapes
  // of a text that has any.
  template <class Make>
  bool text_made_in_place(std::size_t size, Make&& make) {
    const State before = state();
    const std::size_t start = out_.size();
    char* at = begin_in_place(size);
    return end_in_place(before, start, size, make(at));
  }

  // Room enough for one record holding `texts` (none for a null) besides
  // names, numbers and punctuation: escaping writes at most six bytes for one.
  static std::size_t room_for(std::initializer_list<std::optional<std::string_view>> texts) {
    constexpr std::size_t kPerMember = 64;
    std::size_t room = 256;
    for (const auto& t : texts) room += kPerMember + (t ? 6 * t->size() : 0);
    return room;
  }
  // A number, or null when there is none.
  void optional_integer(const std::optional<std::int64_t>& v) {
    if (v) {
      integer(*v);
    } else {
      null();
    }
  }
  // A text, or null when there is none.
  template <class Optional>
  void optional_text(const Optional& s) {
    if (s) {
      text(*s);
    } else {
      null();
    }
  }

 private:
  void before_value();
  void open(char bracket);
  void close(char bracket);
  void quoted(std::string_view s);
  struct State {
    bool first;
    bool after_key;
  };
  State state() const { return {first_, after_key_}; }
  Json::error_handler_t invalid_utf8() const {
    return strict_ ? Json::error_handler_t::strict : Json::error_handler_t::replace;
  }
  char* begin_in_place(std::size_t size);
  bool end_in_place(State before, std::size_t start, std::size_t size, bool made);

  Out& out_;
  bool strict_;
  bool first_ = true;       // nothing written yet in the innermost container
  bool after_key_ = false;  // a member's name written, its value not yet
};

extern template class BasicJsonTextWriter<std::string>;
extern template class BasicJsonTextWriter<AnswerText>;
using JsonTextWriter = BasicJsonTextWriter<std::string>;
using AnswerTextWriter = BasicJsonTextWriter<AnswerText>;

// Writes the items of a list answer one after another into runs of items
// (json_text_item) of some tens of KiB each. A run costs one allocation for
// hundreds of items, and such blocks come from heap memory that earlier
// calls freed, where one text of many megabytes would be fresh memory on
// every call, whose first writes cost more than writing the text.
class JsonItemRuns {
 public:
  static constexpr std::size_t kRunBytes = 32 * 1024;

  template <class Write>
  void item(Write&& write) {
    if (run_.empty()) {
      run_.reserve(kRunBytes + 1024);
    } else {
      run_.push_back(',');
    }
    JsonTextWriter w(run_);
    write(w);
    if (run_.size() >= kRunBytes) end_run();
  }

  // The items written so far, as runs, added to the end of `list` (an
  // array; the answer).
  void move_into(Json& list);

 private:
  void end_run();

  std::string run_;
  Json::array_t runs_;
};

// Writes one list item through `write(JsonTextWriter&)` into a buffer kept
// for the next item, and answers it as json_text_item.
class JsonItemWriter {
 public:
  template <class Write>
  Json item(Write&& write) {
    scratch_.clear();
    JsonTextWriter w(scratch_);
    write(w);
    return json_text_item(scratch_);
  }

 private:
  std::string scratch_;
};

}  // namespace brisel

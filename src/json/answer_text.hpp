#pragma once
// What a command answers, and the writer of answers built as their JSON text.
//
// Most commands answer a JSON value. A few large answers (the expiry
// calendar, the insights, a ticket's thread, the credential, licence,
// contract and risk listings, the registers whose records are their columns)
// are written straight as their text instead, which costs less than a tree of
// values with an allocation per member. An Answer holds one or the other;
// whatever sends or reads an answer asks append_answer_text() for its text and
// answer_value() for its value, so a text answer is never mistaken for a
// value.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/json.hpp"
#include "result.hpp"

namespace brisel {

// A JSON value, or a whole answer's JSON text. A text may hold decrypted
// values (a ticket's opened bodies): it is zeroed when the answer ends, and
// wipe_answer_text() zeros it once it has been sent.
class Answer {
 public:
  Answer() = default;
  Answer(Json value) : value_(std::move(value)) {}  // NOLINT(google-explicit-constructor)
  // `text` is one whole JSON value, as dump(-1, ' ', false, replace) writes it.
  static Answer from_text(std::string text);

  Answer(Answer&& other) noexcept = default;
  Answer& operator=(Answer&& other) noexcept;
  Answer(const Answer&) = delete;
  Answer& operator=(const Answer&) = delete;
  ~Answer();

  bool is_text() const noexcept { return is_text_; }
  // The value; null for a text.
  const Json& value() const noexcept { return value_; }
  Json& value() noexcept { return value_; }
  // The text; empty for a value.
  const std::string& text() const noexcept { return text_; }

 private:
  friend void wipe_answer_text(Answer& answer);
  friend std::string marked_answer_text(char mark, Answer&& answer);

  Json value_;
  std::string text_;
  bool is_text_ = false;
};

// Appends the answer's compact text as the page receives it: a text as it
// is, a value as dump(-1, ' ', false, replace) writes it.
void append_answer_text(std::string& out, const Answer& answer);
std::string answer_text(const Answer& answer);
// The same text behind one mark byte (the bridge's reply). A text answer with
// room for one more byte is moved into it, not copied: a listing of several
// megabytes is then held once, not twice, on its way to the page. The answer
// is left empty either way.
std::string marked_answer_text(char mark, Answer&& answer);

// The answer as a value: a text parsed, else the value itself.
Json answer_value(const Answer& answer);
Json answer_value(Answer&& answer);

// A command's result as a value (answer_value), or its error.
Result<Json> answered_value(Result<Answer> answer);

// Zeros and empties a text answer (it held decrypted values and has been
// sent); a value is left as it is.
void wipe_answer_text(Answer& answer);

// One opened secret (a revealed password) answered as a JSON text, written
// once into a buffer that is zeroed when the answer ends or has been sent.
Answer secret_text_answer(std::string_view secret);

// The part of reserve_wiping that moves the buffer.
void grow_wiping(std::string& text, std::size_t extra);

// Makes room for `extra` more bytes at the end of `text`, a buffer that holds
// decrypted values: when it has to move, the old buffer is zeroed before it
// is freed, so no copy of the text is left behind in the heap. Asked before
// every byte a writer puts, so the check that there is room is inline.
inline void reserve_wiping(std::string& text, std::size_t extra) {
  if (text.capacity() - text.size() < extra) grow_wiping(text, extra);
}

// Writes JSON text onto the end of a std::string exactly as
// Json::dump(-1, ' ', false, replace) writes the same values: compact, a
// text's quote, backslash and control characters escaped as there, valid
// UTF-8 unchanged, and a text that is not valid UTF-8 handed to the library's
// own writer, so that it is replaced byte for byte as there. The string grows
// through reserve_wiping.
//
// A strict writer writes what the library's plain dump() writes instead, for
// text that is stored rather than shown: the same for valid UTF-8, and for a
// text that is not, the library's own refusal (its type_error, thrown by its
// writer) in place of a replacement. The output is then incomplete.
class JsonTextWriter {
 public:
  enum class InvalidUtf8 { replace, fail };
  explicit JsonTextWriter(std::string& out, InvalidUtf8 invalid = InvalidUtf8::replace)
      : out_(out), strict_(invalid == InvalidUtf8::fail) {}

  void begin_object() { open('{'); }
  void end_object() { close('}'); }
  void begin_array() { open('['); }
  void end_array() { close(']'); }
  // A member's name: one of the program's own constants, which need no
  // escaping and are written as they are.
  template <std::size_t N>
  void key(const char (&name)[N]) {
    constant_key(std::string_view(name, N - 1));
  }
  // The same for such a constant held as a view (a register's member list).
  void constant_key(std::string_view name);
  void text(std::string_view s);
  // Writes `s` as text() does when it is valid UTF-8 and answers true;
  // writes nothing and answers false when it is not.
  bool valid_text(std::string_view s);
  void integer(std::int64_t v);
  // A floating-point number in the library's shortest form that reads back
  // the same (7.0, 0.1, 1e+20); an infinity is null, as there.
  void number(double v);
  void boolean(bool v);
  void null();
  // Any value, written as dump() writes it (a small part of a large answer
  // that was read as a Json value anyway); a strict writer refuses invalid
  // UTF-8 in it as the library does.
  void value(const Json& v);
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
  // A member's comma, and the bytes of names and values: several on each
  // member of a listing's every row, so inline.
  void before_value() {
    if (after_key_) {
      after_key_ = false;
    } else if (!first_) {
      put(',');
    }
    first_ = false;
  }
  void open(char bracket);
  void close(char bracket);
  void put(char c) {
    reserve_wiping(out_, 1);
    out_.push_back(c);
  }
  void put(std::string_view s) {
    reserve_wiping(out_, s.size());
    out_.append(s);
  }
  void quoted(std::string_view s);

  std::string& out_;
  bool strict_;
  bool first_ = true;       // nothing written yet in the innermost container
  bool after_key_ = false;  // a member's name written, its value not yet
};

}  // namespace brisel

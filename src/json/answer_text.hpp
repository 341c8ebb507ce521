#pragma once
// Answers whose list items are built as their JSON text straight away. A
// long list (the expiry calendar, the insights: tens of thousands of entries
// on a large vault) costs more as a tree of JSON values, every member its
// own allocation, than the reading of its rows; written as text each item is
// one small buffer, and the bridge joins the items' texts into its reply.
// The answer stays a Json array, each item a binary value of its own
// subtype, so the dispatcher's answers keep their one type; whatever turns
// an answer into text (the bridge, brisel-invoke) asks append_answer_text(),
// and whatever reads an answer's members asks answer_value().
//
// An answer that is one large value rather than a list (a ticket with its
// thread of message bodies) is carried whole, as one text written straight
// into a buffer from reserve_answer_room(); it too is a Json array (a marker
// and the text), read only through the same three functions.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.hpp"

namespace brisel {

// Whether `answer` is a list of items carried as their JSON texts.
bool is_json_text_answer(const Json& answer);

// Appends the answer's compact text as the page receives it: the items'
// texts joined, else answer.dump(-1, ' ', false, replace).
void append_answer_text(std::string& out, const Json& answer);
std::string answer_text(const Json& answer);

// The answer as a value: the carried texts parsed, else the answer itself.
Json answer_value(Json answer);

// One item of a list answer, `text` being one whole JSON value, or a run of
// items at once: their texts joined with commas, as the list's text holds
// them (never an empty run).
Json json_text_item(std::string_view text);

// A whole answer carried as its text, `text` being one whole JSON value; the
// text is taken over, not copied.
Json whole_text_answer(std::string text);

// Zeros every text an answer carries (an answer that held decrypted values,
// once its text has gone out); any other answer is left as it is.
void wipe_answer_text(Json& answer);

// Makes room for `extra` more bytes at the end of `text`, the buffer of an
// answer's text that may grow to many megabytes.
//
// Memory that was never touched costs far more on its first write (a page
// fault per 4 KiB page, tens of microseconds each on a virtual machine) than
// writing the text itself, and the allocator hands large blocks back to the
// system when they are freed, so every large answer would pay it again. A
// text past a few hundred KiB therefore moves into a block the allocator
// maps of its own (never a piece of the heap: unmapped again on free, so no
// freed copy of the text stays in the heap), marked for transparent huge
// pages: one fault per 2 MiB. What the text held before the move is wiped.
void reserve_answer_room(std::string& text, std::size_t extra);

// Zeros and empties a buffer that reserve_answer_room grew and that never
// shrank: only its written bytes, since wiping the untouched rest of a large
// block would first fault in every page of it.
void wipe_answer_buffer(std::string& text);

// Writes JSON text into `out` exactly as Json::dump(-1, ' ', false, replace)
// writes the same values: compact, a text's quote, backslash and control
// characters escaped as there, valid UTF-8 unchanged and a text that is not
// valid UTF-8 handed to the library's own writer, so that it is replaced
// byte for byte as there.
class JsonTextWriter {
 public:
  explicit JsonTextWriter(std::string& out) : out_(out) {}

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
  // that was read as a Json value anyway).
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
  char* begin_in_place(std::size_t size);
  bool end_in_place(State before, std::size_t start, std::size_t size, bool made);

  std::string& out_;
  bool first_ = true;       // nothing written yet in the innermost container
  bool after_key_ = false;  // a member's name written, its value not yet
};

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

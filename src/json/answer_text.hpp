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
#include <cstddef>
#include <cstdint>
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

// One item of a list answer, `text` being one whole JSON value.
Json json_text_item(std::string_view text);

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
  void null();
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

  std::string& out_;
  bool first_ = true;       // nothing written yet in the innermost container
  bool after_key_ = false;  // a member's name written, its value not yet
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

// Answers written as their JSON text: the writer's text is the one the
// library's dump writes for the same values, byte for byte, over the texts
// whose escaping or replacement differs; and a text answer reads back as its
// value and is sent as it is.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "json/answer_text.hpp"

using brisel::Json;
using namespace std::string_literals;

namespace {

std::string dumped(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

// An answer reads as the dump of `expected` every way a caller takes it: its
// text, its value, and the bridge's reply after the mark.
void expect_answer_reads_as(const brisel::Answer& answer, const Json& expected) {
  EXPECT_EQ(brisel::answer_text(answer), dumped(expected));
  EXPECT_EQ(brisel::answer_value(answer), Json::parse(dumped(expected)));
  std::string reply = "o";
  brisel::append_answer_text(reply, answer);
  EXPECT_EQ(reply, "o" + dumped(expected));
}

// Texts whose written form is not simply their bytes in quotes, or is
// easily got wrong.
const std::vector<std::string> kTexts = {
    "",
    "Kunde 12",
    "quote \" backslash \\ slash /",
    "\b\f\n\r\t",
    "\x01\x1f nul "s + '\0' + " end",
    "del \x7f",
    "Gerät Straße Ĳ ẞ",
    "\xF0\x9F\x97\x91 emoji",
    "invalid \xC3\x28 lone \xFF",
    "cut \xE2\x82",
    "overlong \xC0\xAF",
    "surrogate \xED\xA0\x80",
    "beyond \xF4\x90\x80\x80",
    "\x80 continuation first",
    "eight bytes ascii then ü and \"",
};

TEST(AnswerText, WriterWritesWhatDumpWrites) {
  for (const auto& s : kTexts) {
    Json expected = Json::array();
    Json object = Json::object();
    object["text"] = s;
    object["none"] = nullptr;
    object["nested"] = Json::array({s, -1});
    expected.push_back(object);
    expected.push_back(s);
    expected.push_back(Json::object());
    expected.push_back(Json::array());

    std::string out;
    brisel::JsonTextWriter w(out);
    w.begin_array();
    w.begin_object();
    w.key("text");
    w.text(s);
    w.key("none");
    w.null();
    w.key("nested");
    w.begin_array();
    w.text(s);
    w.integer(-1);
    w.end_array();
    w.end_object();
    w.text(s);
    w.begin_object();
    w.end_object();
    w.begin_array();
    w.end_array();
    w.end_array();
    EXPECT_EQ(out, dumped(expected)) << Json(s).dump(-1, ' ', true, Json::error_handler_t::replace);
  }
  for (const std::int64_t v : {std::int64_t{0}, std::int64_t{-90}, std::int64_t{1500},
                               std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()}) {
    std::string out;
    brisel::JsonTextWriter(out).integer(v);
    EXPECT_EQ(out, dumped(Json(v)));
  }
}

// A strict writer writes what the library's plain dump() writes, for an
// object whose members are written in its sorted order: the same bytes for
// every valid text and a null, and for a text that is not UTF-8 the
// library's own exception with its own message (which byte, which index).
TEST(AnswerText, StrictWriterWritesWhatDumpWritesOrRefusesAsItDoes) {
  for (const auto& s : kTexts) {
    for (const bool null_label : {false, true}) {
      const nlohmann::json object = {
          {"a", "plain"}, {"label", null_label ? nlohmann::json() : nlohmann::json(s)}, {"z", s}};
      std::string expected, refusal;
      try {
        expected = object.dump();
      } catch (const nlohmann::json::type_error& e) {
        refusal = e.what();
      }
      std::string out = "[";
      brisel::JsonTextWriter w(out, brisel::JsonTextWriter::InvalidUtf8::fail);
      std::string thrown;
      try {
        w.begin_object();
        w.key("a");
        w.text("plain");
        w.key("label");
        if (null_label) {
          w.null();
        } else {
          w.text(s);
        }
        w.key("z");
        w.text(s);
        w.end_object();
      } catch (const nlohmann::json::type_error& e) {
        thrown = e.what();
      }
      SCOPED_TRACE(Json(s).dump(-1, ' ', true, Json::error_handler_t::replace));
      EXPECT_EQ(thrown, refusal);
      if (refusal.empty()) {
        EXPECT_EQ(out, "[" + expected);
      }
      // A value handed over whole is refused alike.
      std::string whole;
      try {
        brisel::JsonTextWriter(whole, brisel::JsonTextWriter::InvalidUtf8::fail).value(Json::array({s}));
        EXPECT_EQ(whole, nlohmann::json::array({s}).dump());
      } catch (const nlohmann::json::type_error& e) {
        EXPECT_EQ(e.what(), refusal);
      }
    }
  }
}

TEST(AnswerText, NumbersFlagsAndValuesAreWrittenAsDumpWritesThem) {
  const Json values = Json::array({0.1, 12.0, -1e300, nullptr, Json::object({{"b", 1}, {"a", "\n"}}), 0, -42,
                                   std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max(),
                                   std::numeric_limits<std::uint64_t>::max(), std::uint64_t{7}});
  std::string out;
  brisel::JsonTextWriter w(out);
  w.begin_array();
  w.boolean(true);
  w.boolean(false);
  w.optional_integer(std::nullopt);
  w.optional_integer(-7);
  for (const auto& v : values) w.value(v);
  w.end_array();
  Json expected = Json::array({true, false, nullptr, -7});
  for (const auto& v : values) expected.push_back(v);
  EXPECT_EQ(out, dumped(expected));
}

// A text answer goes out as it is and reads back as its value, a long one
// grown through many moves of its buffer included; the wipe empties it. A
// value answer is its plain dump, whatever it holds: no value of it is read
// as a text carried inside.
TEST(AnswerText, TextAndValueAnswers) {
  std::string text;
  Json expected = Json::array();
  brisel::JsonTextWriter w(text);
  w.begin_array();
  for (int i = 0; i < 20'000; ++i) {
    const std::string& s = kTexts[static_cast<std::size_t>(i) % kTexts.size()];
    w.text(s);
    expected.push_back(s);
  }
  w.end_array();
  ASSERT_GT(text.size(), 256u * 1024);
  EXPECT_EQ(text, dumped(expected));
  auto answer = brisel::Answer::from_text(std::move(text));
  ASSERT_TRUE(answer.is_text());
  ASSERT_NO_FATAL_FAILURE(expect_answer_reads_as(answer, expected));
  brisel::wipe_answer_text(answer);
  EXPECT_EQ(brisel::answer_text(answer), "");

  const auto empty = brisel::Answer::from_text("[]");
  EXPECT_EQ(brisel::answer_text(empty), "[]");
  EXPECT_EQ(brisel::answer_value(empty), Json::array());
  const brisel::Answer plain(Json::array({Json::binary({1, 2}, 0x4A53), "[]", "\xC3\x28"}));
  EXPECT_FALSE(plain.is_text());
  EXPECT_EQ(brisel::answer_text(plain), dumped(plain.value()));
  EXPECT_EQ(brisel::answer_value(plain), plain.value());
  EXPECT_EQ(brisel::answered_value(brisel::Answer(Json(7))), Json(7));
  EXPECT_EQ(brisel::answered_value(tl::unexpected<std::string>("E_X: no")).error(), "E_X: no");
}

// The reply's text is the mark and the answer's text. A text answer with a
// byte to spare is moved into the reply, the bytes where they were; one
// without is copied; a value is dumped. The answer is empty afterwards.
TEST(AnswerText, MarkedTextMovesATextWithRoomAndCopiesOtherwise) {
  const Json expected = Json::array({"Zugang 1", "Zugang 2", Json::object({{"b", 1}, {"a", nullptr}})});
  std::string roomy = dumped(expected);
  roomy.reserve(roomy.size() + 1);
  const char* roomy_bytes = roomy.data();
  auto with_room = brisel::Answer::from_text(std::move(roomy));
  const std::string moved = brisel::marked_answer_text('o', std::move(with_room));
  EXPECT_EQ(moved, "o" + dumped(expected));
  EXPECT_EQ(moved.data(), roomy_bytes);
  EXPECT_EQ(brisel::answer_text(with_room), "");

  const std::string text = dumped(expected);
  std::string tight(text.begin(), text.end());
  tight.shrink_to_fit();
  auto without_room = brisel::Answer::from_text(std::move(tight));
  EXPECT_EQ(brisel::marked_answer_text('o', std::move(without_room)), "o" + text);
  EXPECT_EQ(brisel::answer_text(without_room), "");

  auto value = brisel::Answer(expected);
  EXPECT_EQ(brisel::marked_answer_text('o', std::move(value)), "o" + text);
  EXPECT_EQ(brisel::answer_value(value), Json());
  EXPECT_EQ(brisel::marked_answer_text('o', brisel::Answer::from_text("[]")), "o[]");
}

}  // namespace

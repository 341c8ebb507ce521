// Answers written as their JSON text: the writer's text is the one the
// library's dump writes for the same values, byte for byte, over the texts
// whose escaping or replacement differs; and a carried text reads back as
// its value and is sent joined.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "json/answer_text.hpp"

using brisel::Json;
using namespace std::string_literals;

namespace {

std::string dumped(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

// An answer carried as text reads as the dump of `expected` every way a
// caller takes it: its text, its value, and the bridge's reply after the mark.
template <class AnyAnswer>
void expect_answer_reads_as(const AnyAnswer& answer, const Json& expected) {
  if constexpr (std::is_same_v<AnyAnswer, Json>) {
    ASSERT_TRUE(brisel::is_json_text_answer(answer));
  } else {
    ASSERT_TRUE(answer.is_text());
  }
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

// The list item {"name": s, "n": n}, as its text.
void write_named(brisel::JsonTextWriter& w, const std::string& s, std::size_t n) {
  w.begin_object();
  w.key("name");
  w.text(s);
  w.key("n");
  w.integer(static_cast<std::int64_t>(n));
  w.end_object();
}

TEST(AnswerText, ListOfItemTextsIsSentJoinedAndReadsBackAsItsValue) {
  brisel::JsonItemWriter writer;
  Json answer = Json::array();
  Json expected = Json::array();
  for (std::size_t i = 0; i < 2 * kTexts.size(); ++i) {
    const std::string& s = kTexts[i % kTexts.size()];
    answer.push_back(writer.item([&](brisel::JsonTextWriter& w) { write_named(w, s, i); }));
    expected.push_back(Json{{"name", s}, {"n", i}});
  }
  ASSERT_NO_FATAL_FAILURE(expect_answer_reads_as(answer, expected));

  // Any other answer, a binary value of another kind included, is dumped.
  for (const Json& plain : {Json(kTexts[8]), Json::object(), Json::array(), Json::array({Json::binary({1, 2}, 7)}),
                            Json::array({Json::binary({1, 2})})}) {
    EXPECT_FALSE(brisel::is_json_text_answer(plain));
    EXPECT_EQ(brisel::answer_text(plain), dumped(plain));
    EXPECT_EQ(brisel::answer_value(plain), plain);
  }
}

// Items written in runs of many: lists that end inside a run, exactly at
// its end and beyond several runs, and lists of runs joined into one answer
// (one of them empty), read as the list of their items; wiping zeros every
// run.
TEST(AnswerText, ItemsWrittenInRunsReadAsTheirList) {
  const std::string long_text(brisel::JsonItemRuns::kRunBytes, 'x');
  Json answer = Json::array();
  Json expected = Json::array();
  std::size_t n = 0;
  for (const std::size_t count : {std::size_t{1}, std::size_t{0}, std::size_t{3}, std::size_t{2000}}) {
    brisel::JsonItemRuns runs;
    for (std::size_t i = 0; i < count; ++i, ++n) {
      // Now and then one item fills a run alone.
      const std::string& s = n % 700 == 5 ? long_text : kTexts[n % kTexts.size()];
      runs.item([&](brisel::JsonTextWriter& w) { write_named(w, s, n); });
      expected.push_back(Json{{"name", s}, {"n", n}});
    }
    runs.move_into(answer);
    runs.move_into(answer);  // nothing more to move
  }
  EXPECT_GT(answer.size(), 3u);
  EXPECT_LT(answer.size(), 100u);
  ASSERT_NO_FATAL_FAILURE(expect_answer_reads_as(answer, expected));

  brisel::wipe_answer_text(answer);
  for (const auto& run : answer)
    for (const auto byte : run.get_binary()) ASSERT_EQ(byte, 0);

  Json empty = Json::array();
  brisel::JsonItemRuns().move_into(empty);
  EXPECT_EQ(brisel::answer_text(empty), "[]");
}

// Plain runs are passed over eight bytes at a time: a byte to escape or a
// multi-byte sequence is found at every offset within and after a run.
TEST(AnswerText, EveryOffsetOfASpecialByteInALongText) {
  const std::string specials[] = {"\"", "\\", "\x1f", "\x7f", "\xC3\xA4", "\xFF", "\xE2\x82", "\x80"};
  for (const auto& special : specials) {
    for (std::size_t before = 0; before < 18; ++before) {
      const std::string s = std::string(before, 'a') + special + std::string(17 - before, 'b') + special;
      std::string out;
      brisel::JsonTextWriter(out).text(s);
      EXPECT_EQ(out, dumped(Json(s))) << before << " "
                                      << Json(special).dump(-1, ' ', true, Json::error_handler_t::replace);
    }
  }
}

// A text made where it is to end up is written as text() writes it, escapes
// at every offset included; one that is not valid UTF-8, or that could not be
// made, leaves nothing behind: not its bytes in the room it was made in, and
// no separator the next value would then double. Plain runs are passed over
// 32 and 8 bytes at a time, so the special bytes are placed at every offset
// around both steps; both kinds of output are written alike.
template <class Out>
void expect_texts_made_in_place_as_text(const std::vector<std::string>& texts) {
  for (const auto& s : texts) {
    for (const bool makes : {true, false}) {
      SCOPED_TRACE(Json(s).dump(-1, ' ', true, Json::error_handler_t::replace) + (makes ? " made" : " not made"));
      bool valid = true;  // as the library's strict writer judges it
      try {
        (void)Json(s).dump();
      } catch (const Json::type_error&) {
        valid = false;
      }
      Out out;
      brisel::reserve_answer_room(out, 64 + 6 * s.size());
      brisel::BasicJsonTextWriter<Out> w(out);
      w.begin_object();
      w.key("before");
      w.integer(1);
      w.key("text");
      const std::size_t start = out.size();
      const bool written = w.text_made_in_place(s.size(), [&](char* at) {
        std::copy(s.begin(), s.end(), at);
        return makes;
      });
      if (!written) {
        // The room the text was made in, still the buffer's own.
        EXPECT_EQ(std::string_view(out.data() + start + 1, s.size()), std::string(s.size(), '\0'));
        w.null();
      }
      w.end_object();
      const Json expected = {{"before", 1}, {"text", written ? Json(s) : Json(nullptr)}};
      EXPECT_EQ(std::string_view(out.data(), out.size()), dumped(expected));
      EXPECT_EQ(written, makes && valid);
    }
  }
}

TEST(AnswerText, TextMadeInPlaceIsWrittenAsTextOrLeavesNothing) {
  std::vector<std::string> texts = kTexts;
  for (const std::string special :
       {"\"", "\\", "\x01", "\n", "\x7f", "\xC3\xA4", "\xE2\x82\xAC", "\xFF", "\xE2\x82", "\xED\xA0\x80", "\x80"}) {
    for (std::size_t before = 0; before < 18; ++before)
      texts.push_back(std::string(before, 'a') + special + std::string(17 - before, 'b') + special);
    for (std::size_t before = 24; before < 72; ++before)
      texts.push_back(std::string(before, 'a') + special + std::string(71 - before, 'b'));
  }
  // A sequence cut by the end of the text, after a long plain run.
  texts.push_back(std::string(64, 'a') + "\xF0\x9F\x97");
  texts.push_back(std::string(64, 'a') + "\xF0\x9F\x97\x91");
  {
    SCOPED_TRACE("into a string");
    expect_texts_made_in_place_as_text<std::string>(texts);
  }
  {
    SCOPED_TRACE("into an answer's text");
    expect_texts_made_in_place_as_text<brisel::AnswerText>(texts);
  }
}

TEST(AnswerText, NumbersFlagsAndValuesAreWrittenAsDumpWritesThem) {
  const Json values = Json::array({0.1, 12.0, -1e300, nullptr, Json::object({{"b", 1}, {"a", "\n"}})});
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

// A whole answer's text goes out as it is, reads back as its value and is
// zeroed by the wipe; a buffer grown past the size where it moves to a block
// of its own keeps what it held, a string's as an answer's text.
TEST(AnswerText, WholeTextAnswerAndItsGrowingBuffer) {
  std::string text;
  brisel::AnswerText whole;
  Json expected = Json::array();
  brisel::JsonTextWriter w(text);
  brisel::AnswerTextWriter whole_writer(whole);
  w.begin_array();
  whole_writer.begin_array();
  for (int i = 0; i < 20'000; ++i) {
    const std::string& s = kTexts[static_cast<std::size_t>(i) % kTexts.size()];
    brisel::reserve_answer_room(text, brisel::JsonTextWriter::room_for({s}));
    w.text(s);
    whole_writer.text(s);
    expected.push_back(s);
  }
  w.end_array();
  whole_writer.end_array();
  ASSERT_GT(text.size(), 256u * 1024);
  EXPECT_EQ(whole.view(), text);
  brisel::Answer answer{brisel::AnswerText(std::string_view(text))};
  ASSERT_NO_FATAL_FAILURE(expect_answer_reads_as(answer, expected));
  ASSERT_NO_FATAL_FAILURE(expect_answer_reads_as(brisel::Answer(std::move(whole)), expected));
  brisel::wipe_answer_text(answer);
  EXPECT_EQ(brisel::answer_text(answer), "");

  const brisel::Answer empty(brisel::AnswerText("[]"));
  EXPECT_EQ(brisel::answer_text(empty), "[]");
  EXPECT_EQ(brisel::answer_value(empty), Json::array());
  // A text beside a binary is an answer's own value, as any value is.
  const brisel::Answer plain(Json::array({Json::binary({}, 7), "[]"}));
  EXPECT_FALSE(plain.is_text());
  EXPECT_EQ(brisel::answer_text(plain), dumped(plain.value()));
  EXPECT_EQ(brisel::answer_value(plain), plain.value());
}

// However an answer's text ends (wiped once sent, dropped with its answer on
// an error path, replaced, shortened, or moved on to a larger block), what
// it held is zero and its block serves the next text. The block is read
// back through a new text lengthened over it, which only ever finds zeros.
TEST(AnswerText, EveryEndOfATextLeavesItsBlockZeroedForTheNext) {
  const std::string secret = "Kennwort " + std::string(3 * 1024 * 1024, 's');
  // The block the next text is written in, and whether its first `n` bytes
  // are all zero.
  const auto next_block_is_zero = [](std::size_t n) {
    brisel::AnswerText next;
    next.resize(n);
    const std::string_view seen = next.view();
    return std::pair(next.data(), seen.find_first_not_of('\0') == std::string_view::npos);
  };
  struct Case {
    const char* name;
    std::function<const char*(const std::string&)> end;  // answers the block the text was in
  };
  const Case cases[] = {
      {"sent and wiped",
       [](const std::string& s) {
         brisel::Answer answer{brisel::AnswerText(s)};
         const char* block = answer.text().data();
         brisel::wipe_answer_text(answer);
         EXPECT_EQ(brisel::answer_text(answer), "");
         return block;
       }},
      {"dropped with its failed command's result",
       [](const std::string& s) {
         brisel::Result<brisel::Answer> r = brisel::Answer(brisel::AnswerText(s));
         const char* block = r->text().data();
         r = brisel::fail("E_INTERNAL: the reply could not be sent");
         return block;
       }},
      {"replaced by another text",
       [](const std::string& s) {
         brisel::AnswerText text(s);
         const char* block = text.data();
         text = brisel::AnswerText();
         return block;
       }},
      {"shortened, then dropped",
       [](const std::string& s) {
         brisel::AnswerText text(s);
         text.resize(4);
         EXPECT_EQ(text.view(), s.substr(0, 4));
         text.resize(s.size());
         EXPECT_EQ(text.view(), s.substr(0, 4) + std::string(s.size() - 4, '\0'));
         return static_cast<const char*>(text.data());
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const char* block = c.end(secret);
    const auto [next, zero] = next_block_is_zero(secret.size());
    EXPECT_EQ(next, block);
    EXPECT_TRUE(zero);
  }

  // Grown past its block, a text moves on whole and leaves the old block
  // zero; the next text takes the larger block, kept in its place.
  const char* small = nullptr;
  const char* large = nullptr;
  {
    brisel::AnswerText text(secret);
    small = text.data();
    const std::string more(1024 * 1024, 'm');
    while (text.data() == small) text.append(more);
    large = text.data();
    ASSERT_EQ(text.view().substr(0, secret.size()), secret);
    EXPECT_EQ(text.view().substr(text.size() - more.size()), more);
    brisel::AnswerText other(secret);  // takes the old block, which was kept
    EXPECT_EQ(other.data(), small);
    EXPECT_EQ(other.view(), secret);
  }
  const auto [next, zero] = next_block_is_zero(40 * 1024 * 1024);
  EXPECT_EQ(next, large);
  EXPECT_TRUE(zero);
}

}  // namespace

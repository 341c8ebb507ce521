// The nesting limit of arguments: 512 levels pass, 513 and a million are
// refused with one text and no crash, through the dispatcher and through
// brisel-invoke (request lines and one-shot). A member given twice in the
// request text is refused the same ways.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <vector>

#include "brisel/core/codec.hpp"
#include "dispatch/dispatcher.hpp"
#include "json/depth.hpp"
#include "support/build_paths.hpp"

using brisel::Json;
namespace dispatch = brisel::dispatch;
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTooDeep = "E_VALIDATION: JSON nested too deeply (more than 512 levels)";

// Arguments `levels` deep: an object holding arrays inside arrays.
Json nested_args(std::size_t levels) {
  // The object is one level and this array the second, so the loop adds levels - 2 more: for 3 it
  // wraps once and gives {"deep":[[]]}. Values below 2 still give two levels.
  Json inner = Json::array();
  for (std::size_t i = 2; i < levels; ++i) {
    Json outer = Json::array();
    // Moving costs the same at any depth. Copying inner would walk the levels built so far
    // recursively, and the tests ask for a million.
    outer.push_back(std::move(inner));
    inner = std::move(outer);
  }
  Json args = Json::object();
  args["deep"] = std::move(inner);
  return args;
}

// The text form of nested_args: 3 gives {"deep":[[]]}. levels must be at least 2 for valid JSON; 1
// leaves the member without a value, and 0 would wrap levels - 1 round to a huge length.
std::string nested_text(std::size_t levels) {
  return "{\"deep\":" + std::string(levels - 1, '[') + std::string(levels - 1, ']') + "}";
}

TEST(JsonDepth, TextScanCountsBracketsOutsideStringsOnly) {
  struct Case {
    std::string text;
    std::size_t limit;
    bool too_deep;
  };
  // A text is too deep once more brackets are open than the limit allows: [[]] reaches 2, so limit
  // 1 refuses it. Closing brackets with no partner must not take the depth below zero, or ]]]][[
  // would not reach 2 in the last case.
  for (const Case& c : std::vector<Case>{
           {"1", 0, false},
           {"[]", 0, true},
           {"[]", 1, false},
           {"[[]]", 1, true},
           {"{\"a\":[{}]}", 3, false},
           {"{\"a\":[{}]}", 2, true},
           {"[\"[[[[\"]", 1, false},
           {"[\"\\\"[[[[\"]", 1, false},  // an escaped quote does not end the string
           {"[\"\\\\\",[[]]]", 2, true},  // an escaped backslash does
           {"[][][][]", 1, false},
           {"]]]][[", 1, true},
       }) {
    EXPECT_EQ(brisel::json_text_too_deep(c.text, c.limit), c.too_deep) << c.text << " limit " << c.limit;
  }
  // With no limit given, the value check and the text scan must draw the line at the same place,
  // 512 in and 513 out.
  EXPECT_FALSE(brisel::json_value_too_deep(nested_args(512)));
  EXPECT_TRUE(brisel::json_value_too_deep(nested_args(513)));
  EXPECT_FALSE(brisel::json_text_too_deep(nested_text(512)));
  EXPECT_TRUE(brisel::json_text_too_deep(nested_text(513)));
  // Shows that both builders make the same value, so the two checks above were given the same
  // shape.
  EXPECT_EQ(Json::parse(nested_text(40)), nested_args(40));
}

TEST(JsonDepth, DispatcherRefusesDeepArgumentsBeforeAnyCommandSeesThem) {
  brisel::AppState app;
  brisel::TimerState timers;
  brisel::SyncServerState sync;
  dispatch::Dispatcher d(dispatch::Context{app, timers, sync}, dispatch::command_registry(), 1);
  const auto call = [&](const std::string& cmd, Json payload) {
    std::promise<brisel::Result<Json>> p;
    auto f = p.get_future();
    dispatch::Request req{cmd, std::move(payload), false, [&p](brisel::Result<brisel::Answer> r) {
                            p.set_value(brisel::answered_value(std::move(r)));
                          }};
    // True says that the command exists, not that its body ran: a refusal for depth still arrives
    // through the callback.
    EXPECT_TRUE(d.invoke_handler(std::move(req)));
    return f.get();
  };
  // A sync command that reads no arguments, an async one that does.
  for (const std::string cmd : {"get_app_mode", "unlock"}) {
    SCOPED_TRACE(cmd);
    // unlock reads its arguments, so its answer to this object would depend on more than the
    // depth.
    if (cmd == "get_app_mode") {
      EXPECT_TRUE(call(cmd, nested_args(512)));
    }
    EXPECT_EQ(call(cmd, nested_args(513)).error(), kTooDeep);
    EXPECT_EQ(call(cmd, nested_args(1'000'000)).error(), kTooDeep);
  }
}

struct InvokeRun {
  int exit_code;
  std::string out;
  std::string err;
};

// brisel-invoke on a fresh data directory, with `args` on its command line and
// `input` on stdin.
InvokeRun invoke(const std::string& args, const std::string& input) {
  // A random name keeps runs at the same time from sharing data or output files.
  const fs::path dir = fs::temp_directory_path() / ("brisel-nesting-" + brisel::core::uuid_v4());
  fs::create_directories(dir);
  // The temporary stream is closed at the end of this statement, so the input is complete before
  // the tool starts.
  std::ofstream(dir / "in", std::ios::binary) << input;
  // args goes into the shell command as it stands, so callers put their own single quotes around
  // JSON, and that JSON must hold no single quote.
  const std::string cmd = "'" + ::brisel::test::invoke_bin() + "' --data-dir '" + (dir / "data").string() + "' " +
                          args + " < '" + (dir / "in").string() + "' > '" + (dir / "out").string() + "' 2> '" +
                          (dir / "err").string() + "'";
  const int rc = std::system(cmd.c_str());
  const auto slurp = [](const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  };
  // rc describes the shell that system starts. If a signal ended it, the code is -1000 minus the
  // signal's number, -1011 for signal 11, which cannot be mistaken for an exit status of 0 to 255.
  // The outputs are read here, before the directory is removed.
  InvokeRun r{WIFEXITED(rc) ? WEXITSTATUS(rc) : -1000 - WTERMSIG(rc), slurp(dir / "out"), slurp(dir / "err")};
  fs::remove_all(dir);
  return r;
}

TEST(JsonDepth, BriselInvokeRequestLinesAreBoundedAndTheToolSurvives) {
  const auto line = [](std::size_t levels) {
    return "{\"cmd\":\"get_app_mode\",\"args\":" + nested_text(levels) + "}\n";
  };
  // The last line follows the million levels and has no arguments; its answer shows that the tool
  // went on reading after the refusals.
  const InvokeRun r = invoke("", line(512) + line(513) + line(1'000'000) + "{\"cmd\":\"get_app_mode\"}\n");
  // In this mode a refused line is an answer on stdout and the exit code stays 0, whereas a
  // refused one-shot call exits with 1 and writes plain text to stderr.
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::istringstream out(r.out);
  std::vector<nlohmann::json> answers;
  for (std::string l; std::getline(out, l);) answers.push_back(nlohmann::json::parse(l));
  ASSERT_EQ(answers.size(), 4u) << r.out;
  EXPECT_TRUE(answers[0].contains("ok")) << answers[0];
  EXPECT_EQ(answers[1], (nlohmann::json{{"error", kTooDeep}}));
  EXPECT_EQ(answers[2], (nlohmann::json{{"error", kTooDeep}}));
  EXPECT_TRUE(answers[3].contains("ok")) << answers[3];
}

TEST(JsonDepth, BriselInvokeOneShotIsBounded) {
  EXPECT_EQ(invoke("get_app_mode '" + nested_text(512) + "'", "").exit_code, 0);
  const InvokeRun deep = invoke("get_app_mode '" + nested_text(513) + "'", "");
  EXPECT_EQ(deep.exit_code, 1);
  EXPECT_EQ(deep.err, std::string(kTooDeep) + "\n");
  // The longest single argument the system passes (128 KiB) holds 65,000
  // levels, far past what a recursive copy survives.
  const InvokeRun deepest = invoke("get_app_mode '" + nested_text(65'000) + "'", "");
  // 65,000 levels make 2 x 64,999 brackets and 9 other characters, 130,007 bytes. The shell gets
  // its whole command as one argument, so the paths and redirections must fit into the 1,065 bytes
  // left of 131,072.
  EXPECT_EQ(deepest.exit_code, 1);
  EXPECT_EQ(deepest.err, std::string(kTooDeep) + "\n");
}

TEST(DuplicateMember, ParserNamesTheFirstRepeatedMemberByItsPath) {
  using Path = std::vector<std::string>;
  struct Case {
    std::string text;
    // The member names from the outermost value down to the repeated one. An array on the way adds
    // an empty string whatever the element's index, and an empty path means no repetition.
    Path duplicate;
  };
  for (const Case& c : std::vector<Case>{
           {R"({"a":1,"b":2})", {}},
           {R"({"a":1,"a":2})", {"a"}},
           {R"({"input":{"name":"x","notes":"","name":"y"}})", {"input", "name"}},
           {R"({"a":{"x":1},"b":{"x":1}})", {}},            // one name in two objects
           {R"({"a":[{"b":1},{"b":2}]})", {}},              // in two array elements
           {R"({"a":[1,{"b":1,"b":2}]})", {"a", "", "b"}},  // inside one element
           {R"({"a":{"b":{"c":1}},"d":{"c":1,"c":2}})", {"d", "c"}},
           {R"({"a":1,"a":2,"b":1,"b":2})", {"a"}},         // the first repetition
           {R"({"\u0061":1,"a":2})", {"a"}},                // names compared decoded
           {R"([{"a":1},{"a":1,"a":1}])", {"", "a"}},
       }) {
    // Filled beforehand, so the cases without a duplicate show that the parser clears it.
    Path found{"left over"};
    const Json v = brisel::parse_json_noting_duplicate(c.text, found);
    EXPECT_EQ(found, c.duplicate) << c.text;
    EXPECT_EQ(v, Json::parse(c.text)) << c.text;  // the last member counts, as before
  }
  Path found;
  // With false as the last argument broken text gives a discarded value; without it the parser
  // throws.
  EXPECT_TRUE(brisel::parse_json_noting_duplicate("{\"a\":", found, false).is_discarded());
  EXPECT_THROW(brisel::parse_json_noting_duplicate("{\"a\":", found), nlohmann::json::parse_error);
}

TEST(DuplicateMember, RefusedBeforeTheCommandRunsThroughBriselInvoke) {
  const InvokeRun lines = invoke(
      "", "{\"cmd\":\"generate_password\",\"args\":{\"length\":4,\"length\":5}}\n"
          "{\"cmd\":\"create_credential\",\"args\":{\"input\":{\"tenant_id\":\"t\",\"name\":\"a\",\"name\":\"b\"}}}\n"
          "{\"cmd\":\"get_app_mode\",\"cmd\":\"get_app_mode\"}\n"
          "{\"cmd\":\"no_such_command\",\"args\":{\"a\":1,\"a\":1}}\n"
          "{\"cmd\":\"generate_password\",\"args\":{\"length\":4}}\n");
  ASSERT_EQ(lines.exit_code, 0) << lines.err;
  std::istringstream out(lines.out);
  std::vector<nlohmann::json> answers;
  for (std::string l; std::getline(out, l);) answers.push_back(nlohmann::json::parse(l));
  ASSERT_EQ(answers.size(), 5u) << lines.out;
  EXPECT_EQ(answers[0]["error"], "invalid args `length` for command `generate_password`: duplicate field `length`");
  // The first name is the top-level argument, the second the repeated member inside it. For length
  // above, both are the same.
  EXPECT_EQ(answers[1]["error"], "invalid args `input` for command `create_credential`: duplicate field `name`");
  // This repetition lies in the request line itself and not in args, so the text names no command.
  EXPECT_EQ(answers[2]["error"], "invalid request line: duplicate member `cmd`");
  // The unknown name is reported although its arguments repeat a member too.
  EXPECT_EQ(answers[3]["error"], "Command no_such_command not found");
  EXPECT_EQ(answers[4]["ok"].get<std::string>().size(), 4u) << answers[4];

  const InvokeRun one = invoke("generate_password '{\"length\":4,\"length\":5}'", "");
  EXPECT_EQ(one.exit_code, 1);
  EXPECT_EQ(one.err, "invalid args `length` for command `generate_password`: duplicate field `length`\n");
  EXPECT_EQ(one.out, "");
}

}  // namespace

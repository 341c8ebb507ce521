/*
 * Checks how ArgReader turns a command's JSON payload into typed arguments, and the exact error
 * text when it cannot. A reader is built from a command name and a payload, then asked for one key
 * at a time; each answer holds either the value or an error naming both the key and the command.
 * Scalars come first, then optional arguments, a bytes payload, and records given as an object or
 * as a positional array. The texts are compared whole, so any change of wording in the reader
 * shows up here.
 */
#include <gtest/gtest.h>

#include "dispatch/args.hpp"

using brisel::Json;
using brisel::dispatch::ArgKind;
using brisel::dispatch::ArgReader;

namespace {

// Takes any expected-like result whatever its value type. A success becomes "<ok>", so a wrongly
// accepted argument fails the comparison instead of reading an error that is not there.
std::string err_of(const auto& r) { return r ? std::string("<ok>") : r.error(); }

TEST(ArgReader, RequiredArgumentFaultsHaveTheExactTexts) {
  struct Case {
    const char* payload;
    const char* kind;
    const char* expected;
  };
  // An array or a bare number as payload reads like an object without the key. For integers, out
  // of range is an invalid value while a fraction is an invalid type: 2147483648 is one past the
  // i32 maximum, and 2.0 is refused although it is whole.
  const Case cases[] = {
      {R"({})", "text", "invalid args `id` for command `get_tenant`: command get_tenant missing required key id"},
      {R"([1,2])", "text", "invalid args `id` for command `get_tenant`: command get_tenant missing required key id"},
      {R"(7)", "text", "invalid args `id` for command `get_tenant`: command get_tenant missing required key id"},
      {R"({"id":5})", "text", "invalid args `id` for command `get_tenant`: invalid type: integer `5`, expected a string"},
      {R"({"id":null})", "text", "invalid args `id` for command `get_tenant`: invalid type: null, expected a string"},
      {R"({"id":2147483648})", "i32", "invalid args `id` for command `get_tenant`: invalid value: integer `2147483648`, expected i32"},
      {R"({"id":-2147483649})", "i32", "invalid args `id` for command `get_tenant`: invalid value: integer `-2147483649`, expected i32"},
      {R"({"id":1.5})", "i32", "invalid args `id` for command `get_tenant`: invalid type: floating point `1.5`, expected i32"},
      {R"({"id":2.0})", "i32", "invalid args `id` for command `get_tenant`: invalid type: floating point `2.0`, expected i32"},
      {R"({"id":"5"})", "i32", "invalid args `id` for command `get_tenant`: invalid type: string \"5\", expected i32"},
      {R"({"id":-1})", "u32", "invalid args `id` for command `get_tenant`: invalid value: integer `-1`, expected u32"},
      {R"({"id":4294967296})", "u32", "invalid args `id` for command `get_tenant`: invalid value: integer `4294967296`, expected u32"},
      {R"({"id":"true"})", "bool", "invalid args `id` for command `get_tenant`: invalid type: string \"true\", expected a boolean"},
      {R"({"id":[]})", "f64", "invalid args `id` for command `get_tenant`: invalid type: sequence, expected f64"},
      {R"({"id":"x"})", "map", "invalid args `id` for command `get_tenant`: invalid type: string \"x\", expected a map"},
  };
  for (const auto& c : cases) {
    const Json payload = Json::parse(c.payload);
    ArgReader a("get_tenant", payload);
    std::string got;
    // Held as a std::string so that the tests below compare characters, not pointers. A kind that
    // matches none of them leaves `got` empty, which equals no expected text.
    const std::string kind = c.kind;
    if (kind == "text") got = err_of(a.text("id"));
    if (kind == "i32") got = err_of(a.i32("id"));
    if (kind == "u32") got = err_of(a.u32("id"));
    if (kind == "bool") got = err_of(a.boolean("id"));
    if (kind == "f64") got = err_of(a.f64("id"));
    if (kind == "map") got = err_of(a.map("id"));
    EXPECT_EQ(got, c.expected) << c.payload << " as " << c.kind;
  }
}

TEST(ArgReader, AcceptedValuesAndOptionalArguments) {
  // `a`, `b` and `c` sit exactly on the i32 and u32 limits, the counterparts of the values refused
  // one step beyond them in the fault table.
  const Json payload = Json::parse(
      R"({"a":2147483647,"b":-2147483648,"c":4294967295,"d":3,"e":null,"f":"x","g":true,"h":9007199254740993})");
  ArgReader a("cmd", payload);
  EXPECT_EQ(*a.i32("a"), 2147483647);
  EXPECT_EQ(*a.i32("b"), -2147483648);
  EXPECT_EQ(*a.u32("c"), 4294967295u);
  // An integer is accepted where a float is wanted, though not the other way round.
  EXPECT_DOUBLE_EQ(*a.f64("d"), 3.0);
  // This is 2^53 + 1, which a double cannot hold; a detour through floating point would give
  // 9007199254740992.
  EXPECT_EQ(*a.i64("h"), 9007199254740993LL);
  // null and absent are the same for optional arguments
  EXPECT_FALSE(a.opt_text("e")->has_value());
  // The outer result says whether reading went well, the inner optional whether there was a value.
  // Absence is therefore a success holding nothing.
  EXPECT_FALSE(a.opt_text("missing")->has_value());
  EXPECT_FALSE(a.opt_i32("e")->has_value());
  EXPECT_EQ(**a.opt_text("f"), "x");
  EXPECT_EQ(**a.opt_boolean("g"), true);
  // Optional covers only null and absent: a value of the wrong type is still an error, with the
  // same text a required argument gives.
  EXPECT_EQ(err_of(a.opt_i32("f")), "invalid args `f` for command `cmd`: invalid type: string \"x\", expected i32");
  // a payload that is not an object reads optional arguments as none
  const Json arr = Json::array({1, 2});
  ArgReader b("cmd", arr);
  EXPECT_FALSE(b.opt_text("f")->has_value());
}

TEST(ArgReader, BytesPayloadIsRefusedForEveryArgument) {
  const Json none;
  // The third argument marks the call as carrying bytes. It decides the text: the null payload
  // alone does not lead to the missing-key message.
  ArgReader a("upload_x", none, true);
  EXPECT_EQ(err_of(a.text("path")),
            "invalid args `path` for command `upload_x`: command upload_x expected a value for key path but the IPC "
            "call used a bytes payload");
}

TEST(ArgReader, RecordAsObjectOrArrayOfExactlyItsFieldCount) {
  auto read = [](const char* payload) {
    const Json p = Json::parse(payload);
    ArgReader a("create_customer_portal_token", p);
    // The `true` after a kind marks a field that may be null, or left out of an object; the other
    // two must be there.
    return a.record("input", "CreatePortalTokenInput",
                    {{"tenant_id", ArgKind::Text}, {"customer_email", ArgKind::Text}, {"expires_hours", ArgKind::I64, true}});
  };
  auto obj = read(R"({"input":{"tenant_id":"t","customer_email":"c@x","other":1}})");
  ASSERT_TRUE(obj) << obj.error();
  // The dump fixes three things: the unknown key `other` is dropped, the absent optional field is
  // filled in as null, and the fields keep their declared order, since sorting would put
  // customer_email first.
  EXPECT_EQ(obj->dump(), R"({"tenant_id":"t","customer_email":"c@x","expires_hours":null})");
  auto arr = read(R"({"input":["t","c@x",null]})");
  ASSERT_TRUE(arr) << arr.error();
  // Array elements are matched to fields by position, and the result is the same keyed object.
  EXPECT_EQ(*arr, *obj);
  auto arr24 = read(R"({"input":["t","c@x",24]})");
  EXPECT_EQ((*arr24)["expires_hours"], 24);

  const std::string prefix = "invalid args `input` for command `create_customer_portal_token`: ";
  // With no minimum given, an array must have an element for every field, so the optional third
  // one has to be written as null. An object may simply omit it.
  EXPECT_EQ(err_of(read(R"({"input":["t","c@x"]})")),
            prefix + "invalid length 2, expected struct CreatePortalTokenInput with 3 elements");
  EXPECT_EQ(err_of(read(R"({"input":{"tenant_id":"t"}})")), prefix + "missing field `customer_email`");
  EXPECT_EQ(err_of(read(R"({"input":{"tenant_id":"t","customer_email":3}})")),
            prefix + "invalid type: integer `3`, expected a string");
  EXPECT_EQ(err_of(read(R"({"input":"x"})")), prefix + "invalid type: string \"x\", expected struct CreatePortalTokenInput");
  // Here `input` itself is absent, which is reported as a missing key of the command, not as a
  // missing field of the record.
  EXPECT_EQ(err_of(read(R"({})")),
            prefix + "command create_customer_portal_token missing required key input");
}

TEST(ArgReader, RecordArrayMayLeaveOutTrailingFieldsDownToItsMinimum) {
  const brisel::dispatch::FieldSpec fields[] = {
      {"a", ArgKind::Text}, {"b", ArgKind::Bool}, {"c", ArgKind::Bool, true}, {"d", ArgKind::Bool, true}};
  auto read = [&](const char* payload) {
    const Json p = Json::parse(payload);
    ArgReader a("export_data", p);
    // The last argument is the smallest array length accepted. With four fields and a minimum of
    // 2, lengths 2 to 4 pass and the fields left out at the end become null.
    return a.record("options", "Opts", fields, 2);
  };
  const std::string prefix = "invalid args `options` for command `export_data`: ";
  struct Case {
    const char* payload;
    const char* answer;  // the record's JSON, or the error after the prefix
  };
  // Lengths 1 and 5 fall just outside the range, and both errors name the full count of 4, not the
  // minimum. An optional element that is present is still type-checked, as the integer in third
  // place shows.
  const Case cases[] = {
      {R"({"options":["x",true]})", R"({"a":"x","b":true,"c":null,"d":null})"},
      {R"({"options":["x",true,true]})", R"({"a":"x","b":true,"c":true,"d":null})"},
      {R"({"options":["x",true,false,true]})", R"({"a":"x","b":true,"c":false,"d":true})"},
      {R"({"options":["x"]})", "invalid length 1, expected struct Opts with 4 elements"},
      {R"({"options":["x",true,true,true,true]})", "invalid length 5, expected struct Opts with 4 elements"},
      {R"({"options":["x",true,1]})", "invalid type: integer `1`, expected a boolean"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payload);
    auto r = read(c.payload);
    // A record's JSON starts with a brace and the error texts here with a letter, so the first
    // character tells which outcome is expected.
    if (c.answer[0] == '{') {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(r->dump(), c.answer);
    } else {
      EXPECT_EQ(err_of(r), prefix + c.answer);
    }
  }
}

}  // namespace

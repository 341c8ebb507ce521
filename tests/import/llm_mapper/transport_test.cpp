// The remote transports and test_llm_connection against recording fakes on
// 127.0.0.1, and the refusals of other hosts with the network replaced.
#include <gtest/gtest.h>

#include "commands/import/llm_mapper/llm_mapper.hpp"
#include "commands/import/llm_mapper/transport.hpp"
#include "import/import_fixture.hpp"
#include "llm_fakes.hpp"
#include "support/open_vault.hpp"

namespace brisel::test {
namespace {

using imports::llm::LlmConfig;

// The model is the same "m-1" that connection_test sends. Full data is off unless asked for, so
// mapping calls mask their samples by default.
LlmConfig config(std::string provider, std::string url, std::string key = "", bool full = false) {
  return LlmConfig(std::move(provider), std::move(url), std::move(key), "m-1", full);
}

// The smallest answer the Anthropic form accepts: the text sits in the first element of "content".
Json anthropic_text(const std::string& text) {
  return Json{{"content", Json::array({Json{{"type", "text"}, {"text", text}}})}};
}
// The content is taken as Json and not as a string, so that a test can also place a value of the
// wrong type there.
Json openai_text(const Json& content) {
  return Json{{"choices", Json::array({Json{{"message", Json{{"role", "assistant"}, {"content", content}}}}})}};
}

// Each test gets its own fake service, so the recorded requests start empty and can be counted
// exactly. Shortened limits are in force during the test and lifted afterwards, since they are set
// outside the fixture object.
class RemoteTransport : public OpenVaultTest {
 protected:
  void SetUp() override {
    OpenVaultTest::SetUp();
    imports::llm::set_llm_limits_for_tests(short_limits());
  }
  void TearDown() override { imports::llm::set_llm_limits_for_tests(std::nullopt); }
  // Goes through the dispatcher like a call from the application, so argument checks, the URL rule
  // and the error prefix are all part of what is tested.
  Result<Json> connection_test(const std::string& provider, const std::string& url, const std::string& key = "") {
    return call("test_llm_connection", args({{"provider", provider}, {"apiUrl", url}, {"apiKey", key}, {"model", "m-1"}}));
  }

  LlmService fake_;
};

TEST_F(RemoteTransport, AnthropicFormSendsItsHeadersAndBodyToMessages) {
  fake_.answer("/v1/messages", 200, anthropic_text("OK\n").dump());
  for (const std::string key : {"", "k-123"}) {
    // The trailing slashes must be dropped before the path is added, or the request would go to
    // "/v1///messages". The answer keeps its newline: the command returns the model's text
    // untrimmed.
    const auto r = connection_test("anthropic", fake_.origin() + "/v1//", key);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, Json("OK\n"));
  }
  const auto seen = fake_.seen();
  ASSERT_EQ(seen.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    const auto& call = seen[i];
    EXPECT_EQ(call.method, "POST");
    EXPECT_EQ(call.path, "/v1/messages");
    // (The fake's parser drops a header without a value: the empty one is
    // checked on the wire below.)
    if (i == 1) {
      // Requests are recorded in loop order, so index 1 is the call with the key.
      EXPECT_EQ(call.header("x-api-key"), "k-123");
    }
    EXPECT_EQ(call.header("anthropic-version"), "2023-06-01");
    EXPECT_EQ(call.header("Content-Type"), "application/json");
    EXPECT_EQ(call.headers.count("Authorization"), 0u);
    const Json body = Json::parse(call.body);
    // In this form the system text is a member of its own next to "messages", which holds just the
    // user's turn.
    const Json expected = {{"model", "m-1"},
                           {"max_tokens", 1024},
                           {"system", imports::llm::kLlmSystemText},
                           {"messages", Json::array({Json{{"role", "user"}, {"content", "Antworte mit genau einem Wort: OK"}}})}};
    EXPECT_EQ(body, expected);
  }
}

TEST_F(RemoteTransport, AnEmptyAnthropicKeyIsStillSent) {
  const std::string body = anthropic_text("OK").dump();
  // The raw peer sends these bytes as they stand, so Content-Length must match the body exactly
  // for the client to read a complete answer.
  RawPeer peer(RawPeer::Mode::Answer, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                                          std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
  const auto r = connection_test("anthropic", peer.origin() + "/v1", "");
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(peer.requests().size(), 1u);
  const std::string raw = peer.requests()[0];
  // The leading line break ties the match to the start of a header line.
  const auto at = raw.find("\r\nx-api-key:");
  ASSERT_NE(at, std::string::npos) << raw;
  // The search starts two bytes further on, past the line break that was just matched; otherwise
  // it would find that one again.
  const auto line_end = raw.find("\r\n", at + 2);
  // Looks past the ten characters of "x-api-key:" for something other than a space. Not finding it
  // means that the header was sent with an empty value.
  EXPECT_EQ(raw.substr(at + 2, line_end - at - 2).find_first_not_of(" ", std::string("x-api-key:").size()),
            std::string::npos)
      << "an empty value";
  EXPECT_NE(raw.find("POST /v1/messages "), std::string::npos);
}

TEST_F(RemoteTransport, OtherProvidersSpeakTheOpenAiForm) {
  fake_.answer("/v1/chat/completions", 200, openai_text(" OK ").dump());
  // The provider test is exact: only "anthropic" picks the other form.
  for (const std::string provider : {"openai", "Anthropic", "off"}) {
    const auto r = connection_test(provider, fake_.origin() + "/v1/", "");
    ASSERT_TRUE(r) << provider << ": " << r.error();
    EXPECT_EQ(*r, Json(" OK "));
  }
  ASSERT_TRUE(connection_test("openai", fake_.origin() + "/v1", "k-9"));
  const auto seen = fake_.seen();
  // Three calls from the loop without a key, then one with it at index 3.
  ASSERT_EQ(seen.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(seen[i].path, "/v1/chat/completions");
    EXPECT_EQ(seen[i].headers.count("x-api-key"), 0u);
    EXPECT_EQ(seen[i].headers.count("anthropic-version"), 0u);
    EXPECT_EQ(seen[i].header("Content-Type"), "application/json");
  }
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(seen[i].headers.count("Authorization"), 0u) << "no header for no key";
  EXPECT_EQ(seen[3].header("Authorization"), "Bearer k-9");
  // Here the system text is the first message instead of a separate member, and a temperature is
  // sent as well.
  const Json expected = {
      {"model", "m-1"},
      {"messages", Json::array({Json{{"role", "system"}, {"content", imports::llm::kLlmSystemText}},
                                Json{{"role", "user"}, {"content", "Antworte mit genau einem Wort: OK"}}})},
      {"temperature", 0.1},
      {"max_tokens", 1024}};
  EXPECT_EQ(Json::parse(seen[3].body), expected);
}

TEST_F(RemoteTransport, FailuresAnswerTheirTexts) {
  const std::string origin = fake_.origin();
  struct Case {
    const char* provider;
    int status;
    std::string body;
    std::string expected;  // a whole text, or a prefix when it ends in "…"
  };
  // The cases follow the stages of a call: a bad status names the full address, an unreadable body
  // names the parser's complaint, and readable JSON without a text in the expected place gives the
  // "Keine Antwort" message. The 200 nested brackets are well-formed JSON but too deep, so they
  // fail in the parser.
  const std::vector<Case> cases = {
      {"anthropic", 401, R"({"error":"bad key"})",
       "LLM-Fehler: Anthropic-Anfrage fehlgeschlagen: " + origin + "/v1/messages: status code 401"},
      {"openai", 404, "{}", "LLM-Fehler: API-Anfrage fehlgeschlagen: " + origin + "/v1/chat/completions: status code 404"},
      {"anthropic", 200, "<html>", "LLM-Fehler: Anthropic-Antwort parsen: Failed to read JSON: …"},
      {"openai", 200, "not json", "LLM-Fehler: API-Antwort parsen: Failed to read JSON: …"},
      {"anthropic", 200, R"({"content":[]})", "LLM-Fehler: Keine Antwort in Anthropic-Response"},
      {"anthropic", 200, R"({"content":[{"type":"text","text":7}]})", "LLM-Fehler: Keine Antwort in Anthropic-Response"},
      {"openai", 200, R"({"choices":[{"text":"OK"}]})", "LLM-Fehler: Keine Antwort in API-Response"},
      {"openai", 200, openai_text(Json::array({"OK"})).dump(), "LLM-Fehler: Keine Antwort in API-Response"},
      {"openai", 200, R"({"choices":[]})", "LLM-Fehler: Keine Antwort in API-Response"},
      {"openai", 200, std::string(200, '[') + std::string(200, ']'), "LLM-Fehler: API-Antwort parsen: Failed to read JSON: …"},
  };
  for (const auto& c : cases) {
    const std::string path = std::string(c.provider) == "anthropic" ? "/v1/messages" : "/v1/chat/completions";
    fake_.answer(path, c.status, c.body);
    const auto r = connection_test(c.provider, origin + "/v1");
    ASSERT_FALSE(r) << c.body;
    if (c.expected.ends_with("…")) {
      // The ellipsis takes several bytes in UTF-8, so its length is computed rather than assumed
      // to be one.
      const auto prefix = c.expected.substr(0, c.expected.size() - std::string("…").size());
      // The error must be longer than the prefix, so a message without the parser's own detail
      // fails.
      EXPECT_TRUE(r.error().starts_with(prefix) && r.error().size() > prefix.size()) << r.error();
    } else {
      EXPECT_EQ(r.error(), c.expected);
    }
  }
}

TEST_F(RemoteTransport, ServiceThatNeverAnswersEndsAtTheLimit) {
  fake_.hold();
  const auto r = connection_test("openai", fake_.origin() + "/v1");
  // Released before the first assertion, because a failed ASSERT would leave the test with the
  // service still holding its request.
  fake_.release();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("LLM-Fehler: API-Anfrage fehlgeschlagen: ")) << r.error();
  EXPECT_NE(r.error().find("timed out"), std::string::npos) << r.error();
  // One request: a timeout is not followed by a second try.
  EXPECT_EQ(fake_.seen().size(), 1u);
}

TEST_F(RemoteTransport, MissingArgumentsAreRefusedByTheCommandLayer) {
  const auto r = call("test_llm_connection", args({{"provider", "openai"}, {"apiUrl", fake_.origin()}, {"model", "m"}}));
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("apiKey"), std::string::npos) << r.error();
  EXPECT_TRUE(fake_.seen().empty());
}

TEST_F(RemoteTransport, PlainHttpToAnotherHostIsNeverSent) {
  // A named object, so that it lives to the end of the test and covers the mapping call as well as
  // the loop.
  NoNetwork recorder;
  for (const std::string url : {"http://192.168.1.5", "http://192.168.1.5:8080/v1", "http://localhost.evil/v1",
                                "HTTPS://x", "ftp://x", ""}) {
    const auto r = connection_test("openai", url, "secret-key");
    ASSERT_FALSE(r) << url;
    // The wording is written out here instead of being taken from the constant.
    EXPECT_EQ(r.error(), "E_VALIDATION: LLM API URL must use HTTPS (except localhost for local models)") << url;
  }
  // A configuration read from the vault is held to the same rule before a
  // mapping call.
  const auto mapped = imports::llm::llm_map_columns_remote(config("anthropic", "http://192.168.1.5/v1", "secret-key"),
                                                           sheet("S", {"A"}, {{"1"}}));
  ASSERT_FALSE(mapped);
  EXPECT_EQ(mapped.error().kind, imports::ImportError::Kind::Llm);
  // The same rule with another wrapping: the mapping call reports kind Llm and leaves the
  // "E_VALIDATION: " prefix out.
  EXPECT_EQ(mapped.error().text, "LLM API URL must use HTTPS (except localhost for local models)");
}

TEST_F(RemoteTransport, RemoteMappingReadsTheAnswerAgainstTheHeaders) {
  fake_.answer("/v1/chat/completions", 200,
               openai_text(R"(Hier: {"mappings":[{"source":"Kennung","target":"Username","confidence":0.9}]} fertig)").dump());
  const auto mapped =
      imports::llm::llm_map_columns_remote(config("openai", fake_.origin() + "/v1"), sheet("S", {"Kennung", "Z"}, {{"a", "b"}}));
  ASSERT_TRUE(mapped) << mapped.error().text;
  // The answer covers one of the two headers; "Z" is filled in as Unknown, so the caller gets an
  // entry for it too.
  ASSERT_EQ(mapped->size(), 2u);
  EXPECT_EQ((*mapped)[0].source_header, "Kennung");
  EXPECT_EQ((*mapped)[0].target_field, "Username");
  EXPECT_FLOAT_EQ((*mapped)[0].confidence, 0.9f);
  EXPECT_EQ((*mapped)[1].target_field, "Unknown");
}

TEST_F(RemoteTransport, MaskedSamplesKeepRawValuesAtHome) {
  fake_.answer("/v1/chat/completions", 200, openai_text(R"({"mappings":[]})").dump());
  const std::vector<std::string> raw = {"anna.berg@kunde-mueller.de", "10.20.30.40", "https://intranet.kunde-mueller.de/login",
                                        "Der Server steht im Keller hinter der blauen Tür rechts"};
  // None of these headers counts as secret. A secret one would be starred even with full data and
  // fail the last check in the loop below.
  const auto s = sheet("Kunden", {"Kontakt", "Adresse", "Seite", "Hinweis"}, {raw, raw});
  // Fixes the order of the requests: index 0 is masked, index 1 carries full data.
  for (const bool full : {false, true}) {
    ASSERT_TRUE(imports::llm::llm_map_columns_remote(config("openai", fake_.origin() + "/v1", "", full), s));
  }
  const auto seen = fake_.seen();
  ASSERT_EQ(seen.size(), 2u);
  const auto prompt = [&](std::size_t i) {
    // In the OpenAI form message 0 is the system text and message 1 the prompt.
    return Json::parse(seen[i].body)["messages"][1]["content"].get<std::string>();
  };
  for (const auto& value : raw) {
    // The decoded prompt is searched first, because JSON escapes in the raw body could hide a
    // value; the raw search below then covers the other members.
    EXPECT_EQ(prompt(0).find(value), std::string::npos) << value << " left the machine";
    EXPECT_EQ(seen[0].body.find(value), std::string::npos) << value;
    EXPECT_NE(prompt(1).find(value), std::string::npos) << "full data sends " << value;
  }
  // The two flags run opposite ways: a configuration with full data off corresponds to masking on.
  EXPECT_EQ(prompt(0), imports::llm::build_llm_prompt(s, true));
}

}  // namespace
}  // namespace brisel::test

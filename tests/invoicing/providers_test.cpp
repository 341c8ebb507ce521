// The service clients on their own: addresses, ids read from answers, the
// payload, and the table that sorts libcurl's failures.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include "commands/invoicing/invoicing.hpp"

namespace brisel::test {
namespace {

namespace inv = commands::invoicing;

// The lookup compares the whole key byte for byte, so another case, a trailing space or an empty
// string gives a null pointer. The tests below dereference the result without a check and rely on
// the two keys confirmed here.
TEST(InvoiceProviders, AreChosenByTheirExactKey) {
  ASSERT_NE(inv::find_invoice_provider("lexoffice"), nullptr);
  ASSERT_NE(inv::find_invoice_provider("sevdesk"), nullptr);
  for (const char* key : {"Lexoffice", "SEVDESK", "lexoffice ", "", "rmm:netbox"}) EXPECT_EQ(inv::find_invoice_provider(key), nullptr) << key;
}

TEST(InvoiceProviders, EndpointsDropEveryTrailingSlashAndKeepTheStoredPath) {
  const auto& lex = *inv::find_invoice_provider("lexoffice");
  const auto& sev = *inv::find_invoice_provider("sevdesk");
  EXPECT_EQ(lex.endpoint_url("https://api.example.test///"), "https://api.example.test/v1/invoices");
  EXPECT_EQ(lex.endpoint_url("https://api.example.test/v1/invoices"), "https://api.example.test/v1/invoices/v1/invoices");
  EXPECT_EQ(sev.endpoint_url("https://x.test/a/"), "https://x.test/a/api/v1/Invoice");
  // The pair is header name and value. One service gets the key behind "Bearer ", the other gets
  // it bare.
  EXPECT_EQ(lex.auth_header("k").second, "Bearer k");
  EXPECT_EQ(sev.auth_header("k"), (std::pair<std::string, std::string>{"Authorization", "k"}));
}

TEST(InvoiceProviders, OnlyTextIdsCount) {
  const auto& lex = *inv::find_invoice_provider("lexoffice");
  const auto& sev = *inv::find_invoice_provider("sevdesk");
  struct Case {
    const char* answer;
    std::optional<std::string> lexoffice;
    std::optional<std::string> sevdesk;
  };
  // lexoffice reads the id at the top level. sevdesk looks into an object under "objects" first
  // and falls back to the top level when there is no text there, so {"objects":{"id":5},"id":"T"}
  // still gives "T". An array under "objects" is not searched, a number is not turned into text,
  // and " A " keeps its spaces.
  const Case cases[] = {
      {R"({"id":"A"})", "A", "A"},
      {R"({"id":" A "})", " A ", " A "},
      {R"({"id":123})", std::nullopt, std::nullopt},
      {R"({"objects":{"id":"S"},"id":"T"})", "T", "S"},
      {R"({"objects":{"id":5},"id":"T"})", "T", "T"},
      {R"({"objects":[{"id":"S"}]})", std::nullopt, std::nullopt},
      {R"(["A"])", std::nullopt, std::nullopt},
      {R"("A")", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    const auto answer = Json::parse(c.answer);
    EXPECT_EQ(lex.extract_external_id(answer), c.lexoffice);
    EXPECT_EQ(sev.extract_external_id(answer), c.sevdesk);
  }
}

TEST(InvoiceProviders, ThePayloadCopiesSevenMembersInByteOrder) {
  // invoice_number goes out as brisel_invoice_number; the creation time, the period and vat_amount
  // stay behind.
  const Json doc = Json::parse(
      R"({"created_at":"c","currency":"EUR","gross_amount":119.0,"invoice_number":"2026-0001","net_amount":100.0,
          "period_end":"e","period_start":"s","positions":[{"amount":1.0}],"tenant":null,"vat_amount":19.0,"vat_rate":19.0})");
  EXPECT_EQ(inv::build_provider_payload(doc).dump(),
            R"({"brisel_invoice_number":"2026-0001","currency":"EUR","gross_amount":119.0,"net_amount":100.0,"positions":[{"amount":1.0}],"tenant":null,"vat_rate":19.0})");
  // Input that is not an object still gives the seven members, with null for each, instead of an
  // exception.
  EXPECT_EQ(inv::build_provider_payload(Json::array()).dump(),
            R"({"brisel_invoice_number":null,"currency":null,"gross_amount":null,"net_amount":null,"positions":null,"tenant":null,"vat_rate":null})");
}

TEST(InvoiceProviders, TransportFailuresAreNotSentOnlyWhenTheRequestCannotHaveLeft) {
  using TC = inv::TransportClass;
  struct Case {
    CURLcode code;
    bool started;
    TC expected;
  };
  // The timeout is listed twice because the started flag decides it: NotSent before the start,
  // Unclear after. The last two rows stay Unclear although nothing was started.
  const Case cases[] = {
      {CURLE_URL_MALFORMAT, false, TC::NotSent},
      {CURLE_UNSUPPORTED_PROTOCOL, false, TC::NotSent},
      {CURLE_COULDNT_RESOLVE_HOST, false, TC::NotSent},
      {CURLE_COULDNT_CONNECT, false, TC::NotSent},
      {CURLE_SSL_CONNECT_ERROR, false, TC::NotSent},
      {CURLE_PEER_FAILED_VERIFICATION, false, TC::NotSent},
      {CURLE_SSL_CACERT_BADFILE, false, TC::NotSent},
      {CURLE_OPERATION_TIMEDOUT, false, TC::NotSent},
      {CURLE_OPERATION_TIMEDOUT, true, TC::Unclear},
      {CURLE_GOT_NOTHING, true, TC::Unclear},
      {CURLE_RECV_ERROR, true, TC::Unclear},
      {CURLE_SEND_ERROR, true, TC::Unclear},
      {CURLE_WEIRD_SERVER_REPLY, true, TC::Unclear},
      {CURLE_TOO_MANY_REDIRECTS, true, TC::Unclear},
      {CURLE_COULDNT_RESOLVE_PROXY, false, TC::Unclear},
      {CURLE_OUT_OF_MEMORY, false, TC::Unclear},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(curl_easy_strerror(c.code));
    EXPECT_EQ(inv::classify_transport(static_cast<int>(c.code), c.started), c.expected);
  }
  // libcurl read the address otherwise: refused before anything was sent.
  EXPECT_EQ(inv::classify_transport(net::HttpFailure{net::HttpFailureKind::Refused, "x"}), TC::NotSent);
  // The failure kind outweighs the curl code here: CURLE_COULDNT_CONNECT alone gives NotSent in
  // the table above, but with kind Read the outcome is Unclear.
  EXPECT_EQ(inv::classify_transport(net::HttpFailure{net::HttpFailureKind::Read, "x", 200, CURLE_COULDNT_CONNECT}),
            TC::Unclear);
}

TEST(InvoiceProviders, CentsRoundHalvesAwayFromZero) {
  // The comparison is exact, so the result has to be the same double as the literal 0.01.
  EXPECT_EQ(inv::round_cents(0.005), 0.01);
  EXPECT_EQ(inv::round_cents(-0.005), -0.01);
}

}  // namespace
}  // namespace brisel::test

// The mail intake on a real vault, each workload as a ratio against a floor
// measured in the same run:
//   - ingest of 1,000 mails (20 KB of text and HTML each, 2 % with a 5 MB
//     attachment) against 2,000 tenants with sealed contact addresses: time
//     per mail against parsing the same mails alone (x_floor), and the share
//     of the sender lookups of the run (lookup_share; goal <= 0.1), which
//     open every tenant's address once per run, as the fetch does;
//   - "mail-huge": the growth of the resident set while one 100 MB mail is
//     ingested (sampled), against the mail's size (x_mail; goal: well under 1,
//     so that mail and intake together stay well under 2x the mail);
//   - the sanitiser on a 5 MB newsletter against gumbo parsing it alone
//     (x_floor), on 10,000 nested elements (completes), and the worst of
//     eight kinds of hostile markup of 1 MB against gumbo on 1 MB of
//     ordinary paragraphs (x_floor);
//   - fetch_emails from a private Dovecot on loopback: 500 messages against
//     50 in the same run (x_50; goal about 10: linear, one login per fetch);
//   - "smtp-send": 200 replies of 20 KB (one to each of 200 tickets) through
//     send_email to the loopback SMTP sink over STARTTLS, against the same
//     composed messages sent by a bare libcurl handle per mail (x_floor; goal
//     <= 1.5: composing and recording add little to the submission; the
//     recording ends in one durable commit of the vault).
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <gumbo.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "brisel/core/codec.hpp"
#include "brisel/core/crypto.hpp"
#include "commands/mail/imap.hpp"
#include "commands/mail/mail.hpp"
#include "commands/mail/smtp.hpp"
#include "commands/tenants/tenants.hpp"
#include "db/vault_db.hpp"
#include "paths.hpp"
#include "support/dovecot.hpp"
#include "support/smtp_sink.hpp"

namespace {

namespace fs = std::filesystem;
using namespace brisel;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

long status_kib(const char* field) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(field, 0) == 0) return std::strtol(line.c_str() + std::strlen(field), nullptr, 10);
  }
  return 0;
}

// The largest resident set seen while `work` runs, sampled every millisecond
// (the kernel's own peak cannot be reset everywhere).
template <class F>
long peak_rss_kib_during(F&& work) {
  std::atomic<bool> done{false};
  std::atomic<long> peak{status_kib("VmRSS:")};
  std::thread sampler([&] {
    while (!done.load()) {
      const long now = status_kib("VmRSS:");
      if (now > peak.load()) peak.store(now);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  work();
  done.store(true);
  sampler.join();
  return std::max(peak.load(), status_kib("VmRSS:"));
}

std::span<const std::uint8_t> bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

struct BenchVault {
  explicit BenchVault(int tenants) : dir(fs::temp_directory_path() / ("brisel-bench-mail-" + core::uuid_v4())) {
    fs::create_directories(dir);
    paths::set_data_dir_override(dir);
    auto conn = db::create_vault_db(dir / "brisel.db", key);
    if (!conn) std::abort();
    (void)conn->exec("BEGIN");
    for (int i = 0; i < tenants; ++i) {
      auto sealed = core::encrypt_bytes(core::bytes_of("info@tenant" + std::to_string(i) + ".example"), key);
      if (!sealed || !conn->execute("INSERT INTO tenants (id, name, contact_email_encrypted) VALUES (?1, ?2, ?3)",
                                    "t" + std::to_string(i), "Kunde " + std::to_string(i), *sealed))
        std::abort();
    }
    if (!conn->execute("INSERT INTO email_accounts (id, label, imap_host, smtp_host, email_address, username) "
                       "VALUES ('acc', 'Support', 'imap.example.org', 'smtp.example.org', 's@example.org', 's')"))
      std::abort();
    (void)conn->exec("COMMIT");
    **app.db.lock() = std::make_unique<db::Connection>(std::move(*conn));
    **app.field_key.lock() = key;
  }
  ~BenchVault() {
    (**app.db.lock()).reset();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  fs::path dir;
  core::Key32 key = core::random_key();
  AppState app;
};

std::string base64_lines(const std::string& data) {
  const std::string b64 = core::base64_encode(bytes(data));
  std::string out;
  out.reserve(b64.size() + b64.size() / 76 * 2);
  for (std::size_t i = 0; i < b64.size(); i += 76) out.append(b64, i, 76).append("\r\n");
  return out;
}

// A mail of about 20 KB of text and HTML, with an attachment of
// `attachment_bytes` when not 0; `tag` makes its Message-ID unique.
std::string make_mail(int i, const std::string& tag, std::size_t attachment_bytes) {
  std::string text, html = "<html><body>";
  while (text.size() < 10'000) {
    text += "Zeile " + std::to_string(text.size()) + ": der Server antwortet nicht mehr.\r\n";
    html += "<p>Zeile <b>" + std::to_string(html.size()) + "</b>: der <a href=\"https://kunde.example/\">Server</a> "
            "antwortet nicht mehr.</p>\r\n";
  }
  html += "</body></html>";
  std::string m = "From: Kunde <kunde@tenant" + std::to_string(i % 2000) + ".example>\r\nSubject: Störung " +
                  std::to_string(i) + "\r\nMessage-ID: <" + tag + "-" + std::to_string(i) +
                  "@bench>\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"M\"\r\n\r\n"
                  "--M\r\nContent-Type: multipart/alternative; boundary=\"A\"\r\n\r\n"
                  "--A\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" +
                  text + "\r\n--A\r\nContent-Type: text/html; charset=utf-8\r\n\r\n" + html + "\r\n--A--\r\n";
  if (attachment_bytes > 0) {
    std::string payload(attachment_bytes, '\0');
    for (std::size_t k = 0; k < payload.size(); ++k) payload[k] = static_cast<char>((k * 131 + k / 7) & 0xFF);
    m += "--M\r\nContent-Type: application/octet-stream\r\nContent-Disposition: attachment; filename=\"log.bin\"\r\n"
         "Content-Transfer-Encoding: base64\r\n\r\n" +
         base64_lines(payload);
  }
  m += "--M--\r\n";
  return m;
}

std::vector<std::string> thousand_mails(const std::string& tag) {
  std::vector<std::string> mails;
  for (int i = 0; i < 1000; ++i) mails.push_back(make_mail(i, tag, i % 50 == 0 ? 5'000'000 : 0));
  return mails;
}

void BM_Ingest1000Mails(benchmark::State& state) {
  BenchVault v(2000);
  int round = 0;
  double ingest_s = 0, parse_s = 0, lookup_s = 0;
  for (auto _ : state) {
    const auto mails = thousand_mails("r" + std::to_string(round++));
    auto t0 = Clock::now();
    for (const auto& m : mails) {
      auto parsed = commands::parse_mail(bytes(m));
      benchmark::DoNotOptimize(parsed);
    }
    parse_s += seconds_since(t0);
    t0 = Clock::now();
    {
      commands::SenderLookups lookups(v.app);
      for (int i = 0; i < 1000; ++i)
        benchmark::DoNotOptimize(lookups.tenant_of("kunde@tenant" + std::to_string(i % 2000) + ".example"));
    }
    lookup_s += seconds_since(t0);
    commands::SenderLookups senders(v.app);
    t0 = Clock::now();
    for (const auto& m : mails) {
      auto r = commands::ingest_fetched_mail(v.app, bytes(m), "acc", v.key, &senders);
      if (!r || *r != commands::IngestOutcome::NewTicket) {
        state.SkipWithError(r ? "not a new ticket" : r.error().c_str());
        return;
      }
    }
    const double took = seconds_since(t0);
    ingest_s += took;
    state.SetIterationTime(took);
  }
  state.counters["ms_per_mail"] = ingest_s * 1000.0 / (1000.0 * static_cast<double>(state.iterations()));
  state.counters["x_floor"] = ingest_s / parse_s;
  state.counters["lookup_share"] = lookup_s / ingest_s;
}
BENCHMARK(BM_Ingest1000Mails)->Unit(benchmark::kMillisecond)->Iterations(2)->UseManualTime();

void BM_MailHuge(benchmark::State& state) {
  BenchVault v(10);
  const std::string mail = make_mail(1, "huge", 75'000'000);  // about 100 MB once in base64
  long growth = 0;
  int round = 0;
  for (auto _ : state) {
    std::string m = mail;
    const std::string id = "<huge-1@bench>";
    m.replace(m.find(id), id.size(), "<huge-" + std::to_string(round++) + "@bench>");
    const long before = status_kib("VmRSS:");
    Result<commands::IngestOutcome> r = fail(std::string("not run"));
    const auto t0 = Clock::now();
    const long peak = peak_rss_kib_during([&] { r = commands::ingest_fetched_mail(v.app, bytes(m), "acc", v.key); });
    state.SetIterationTime(seconds_since(t0));
    growth = std::max(growth, peak - before);
    if (!r) {
      state.SkipWithError(r.error().c_str());
      return;
    }
  }
  state.counters["mail_mib"] = static_cast<double>(mail.size()) / (1024.0 * 1024.0);
  state.counters["peak_growth_mib"] = static_cast<double>(growth) / 1024.0;
  state.counters["x_mail"] = static_cast<double>(growth) * 1024.0 / static_cast<double>(mail.size());
}
BENCHMARK(BM_MailHuge)->Name("mail-huge")->Unit(benchmark::kMillisecond)->Iterations(2)->UseManualTime();

std::string newsletter() {
  std::string html = "<html><head><style>td{}</style></head><body><table>";
  while (html.size() < 5'000'000)
    html += "<tr><td class=\"c\" style=\"color:red\"><a href=\"https://news.example/item?id=1&amp;x=2\" "
            "onclick=\"track()\">Angebot</a> <img src=\"https://news.example/p.gif\" width=\"1\" height=\"1\">"
            "<span>Nur heute &amp; morgen</span><!-- tracking --></td></tr>\n";
  return html + "</table></body></html>";
}

void BM_SanitiseNewsletter5MB(benchmark::State& state) {
  const std::string html = newsletter();
  double sanitise_s = 0, parse_s = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    GumboOutput* out = gumbo_parse_with_options(&kGumboDefaultOptions, html.data(), html.size());
    gumbo_destroy_output(&kGumboDefaultOptions, out);
    parse_s += seconds_since(t0);
    t0 = Clock::now();
    benchmark::DoNotOptimize(commands::sanitize_html(html));
    const double took = seconds_since(t0);
    sanitise_s += took;
    state.SetIterationTime(took);
  }
  state.counters["x_floor"] = sanitise_s / parse_s;
}
BENCHMARK(BM_SanitiseNewsletter5MB)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();

void BM_SanitiseNested10000(benchmark::State& state) {
  std::string html;
  for (int i = 0; i < 10'000; ++i) html += "<div>";
  html += "tief";
  for (auto _ : state) {
    const std::string out = commands::sanitize_html(html);
    if (out.find("tief") == std::string::npos) state.SkipWithError("text lost");
  }
}
BENCHMARK(BM_SanitiseNested10000)->Unit(benchmark::kMillisecond)->Iterations(1);

// Hostile markup of about 1 MB each (deep or hidden nesting, a select that
// ignores end tags, one tag of 100,000 attributes, reopened formatting,
// tables) against gumbo parsing 1 MB of ordinary paragraphs (x_floor: the
// worst case's time over the floor's; sanitising is linear when it stays
// near 1-2).
std::string repeated(const std::string& unit, std::size_t size, const std::string& before = {}) {
  std::string s = before;
  while (s.size() < size) s += unit;
  return s;
}

void BM_SanitiseHostile1MB(benchmark::State& state) {
  constexpr std::size_t kSize = 1'000'000;
  const std::string ordinary = repeated(
      "<p>Zeile <b>12345</b>: der <a href=\"https://kunde.example/\">Server</a> antwortet nicht mehr.</p>\r\n", kSize);
  const std::vector<std::string> hostile = {
      repeated("<div>", kSize),
      repeated("<div>", kSize, "<div =\"x>"),
      repeated("<div>", kSize, "<select><style></select>"),
      repeated("<div><select></div></select>", kSize),
      repeated(" a=1", kSize, "<p") + ">",
      repeated("<b><i><u><s>x</p>", kSize),
      repeated("<table><tr><td>a<td>b<tr><td>c</table>", kSize),
      repeated("<a href=x>x<p>y", kSize),
  };
  double floor_s = 0, worst_s = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    GumboOutput* out = gumbo_parse_with_options(&kGumboDefaultOptions, ordinary.data(), ordinary.size());
    gumbo_destroy_output(&kGumboDefaultOptions, out);
    floor_s += seconds_since(t0);
    double worst = 0;
    for (const auto& html : hostile) {
      t0 = Clock::now();
      benchmark::DoNotOptimize(commands::sanitize_html(html));
      worst = std::max(worst, seconds_since(t0));
    }
    worst_s += worst;
    state.SetIterationTime(worst);
  }
  state.counters["worst_ms"] = worst_s * 1000.0 / static_cast<double>(state.iterations());
  state.counters["floor_ms"] = floor_s * 1000.0 / static_cast<double>(state.iterations());
  state.counters["x_floor"] = worst_s / floor_s;
}
BENCHMARK(BM_SanitiseHostile1MB)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();

// --- smtp-send ---------------------------------------------------------------

struct Upload {
  const std::string* data;
  std::size_t pos = 0;
};

size_t read_upload(char* buf, size_t size, size_t n, void* p) {
  auto* u = static_cast<Upload*>(p);
  const std::size_t k = std::min(size * n, u->data->size() - u->pos);
  std::memcpy(buf, u->data->data() + u->pos, k);
  u->pos += k;
  return k;
}

// The floor: one bare handle per mail, the same server, TLS and login.
bool bare_send(const std::string& message, const std::string& ca, curl_slist* connect_to, curl_slist* rcpt) {
  CURL* h = curl_easy_init();
  if (!h) return false;
  Upload up{&message};
  curl_easy_setopt(h, CURLOPT_URL, "smtp://smtp.mail.test:587");
  curl_easy_setopt(h, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
  curl_easy_setopt(h, CURLOPT_CAINFO, ca.c_str());
  curl_easy_setopt(h, CURLOPT_CONNECT_TO, connect_to);
  curl_easy_setopt(h, CURLOPT_USERNAME, "support");
  curl_easy_setopt(h, CURLOPT_PASSWORD, "bench-pass");
  curl_easy_setopt(h, CURLOPT_MAIL_FROM, "<support@brisel.test>");
  curl_easy_setopt(h, CURLOPT_MAIL_RCPT, rcpt);
  curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(h, CURLOPT_READFUNCTION, read_upload);
  curl_easy_setopt(h, CURLOPT_READDATA, &up);
  const bool ok = curl_easy_perform(h) == CURLE_OK;
  curl_easy_cleanup(h);
  return ok;
}

void BM_SmtpSend(benchmark::State& state) {
  constexpr int kMails = 200;
  BenchVault v(10);
  const fs::path dir = v.dir / "smtp";
  fs::create_directories(dir);
  const auto certs = test::mail_pki().server("smtp.mail.test");
  const std::string ca = test::mail_pki().ca().string();
  test::SmtpSink sink(test::SmtpSink::Mode::StartTls, certs, dir / "events.jsonl", "support", "bench-pass");
  const std::string map = "smtp.mail.test:587:127.0.0.1:" + std::to_string(sink.port());
  setenv("BRISEL_TEST_CA_FILE", ca.c_str(), 1);
  setenv("BRISEL_TEST_CONNECT_TO", map.c_str(), 1);
  auto sealed = core::encrypt_bytes(core::bytes_of("bench-pass"), v.key);
  {
    auto& conn = ***v.app.db.lock();
    if (!sealed ||
        !conn.execute("INSERT INTO email_accounts (id, label, imap_host, smtp_host, smtp_port, email_address, username, "
                      "password_encrypted) VALUES ('out', 'Out', 'imap.mail.test', 'smtp.mail.test', 587, "
                      "'support@brisel.test', 'support', ?1)",
                      *sealed) ||
        !conn.execute("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 199) "
                      "INSERT INTO tickets (id, subject, sender_email) SELECT 'tk' || i, 'Stoerung', 'kunde@cust.test' FROM n"))
      std::abort();
  }
  std::string body;
  while (body.size() < 20'000) body += "Sehr geehrte Kundin, die St\xC3\xB6rung ist behoben. Zeile " + std::to_string(body.size()) + "\n";
  auto from = commands::parse_mailbox("support@brisel.test");
  auto to = commands::parse_mailbox("kunde@cust.test");
  std::vector<std::string> composed;
  for (int i = 0; i < kMails; ++i) {
    auto m = commands::compose_reply({*from, *to, "Re: Stoerung", commands::new_message_id(), std::nullopt, body});
    if (!m) std::abort();
    composed.push_back(std::move(*m));
  }
  curl_slist* connect_to = curl_slist_append(nullptr, map.c_str());
  curl_slist* rcpt = curl_slist_append(nullptr, "<kunde@cust.test>");

  double send_s = 0, floor_s = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    for (const auto& m : composed) {
      if (!bare_send(m, ca, connect_to, rcpt)) {
        state.SkipWithError("bare libcurl send failed");
        return;
      }
    }
    floor_s += seconds_since(t0);
    t0 = Clock::now();
    for (int i = 0; i < kMails; ++i) {
      auto r = commands::send_email(v.app, "out", "tk" + std::to_string(i), "kunde@cust.test", "Re: Stoerung", body);
      if (!r) {
        state.SkipWithError(r.error().c_str());
        return;
      }
    }
    const double took = seconds_since(t0);
    send_s += took;
    state.SetIterationTime(took);
    sink.clear();
  }
  curl_slist_free_all(connect_to);
  curl_slist_free_all(rcpt);
  state.counters["ms_per_mail"] = send_s * 1000.0 / (kMails * static_cast<double>(state.iterations()));
  state.counters["x_floor"] = send_s / floor_s;
}
BENCHMARK(BM_SmtpSend)->Name("smtp-send")->Unit(benchmark::kMillisecond)->Iterations(2)->UseManualTime();

// One fetch of `count` fresh unseen mails (seeded outside the timing) by a
// new account of a new user; answers the seconds the fetch took.
double timed_fetch(BenchVault& v, test::Dovecot& server, int count, const std::string& tag) {
  const std::string user = "bench" + tag;
  for (int i = 0; i < count; ++i) {
    std::string m = "From: Kunde <kunde@tenant" + std::to_string(i % 10) + ".example>\r\nSubject: Anfrage " +
                    std::to_string(i) + "\r\nMessage-ID: <" + tag + "-" + std::to_string(i) +
                    "@bench>\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" + std::string(4000, 'x') + "\r\n";
    server.save(user, m);
  }
  Json in = {{"label", user},      {"imap_host", "imap.mail.test"}, {"smtp_host", "smtp.mail.test"},
             {"email_address", user + "@mail.test"}, {"username", user}, {"password", "pw"},
             {"id", nullptr},      {"imap_port", nullptr},          {"imap_tls", nullptr},
             {"smtp_port", nullptr}, {"smtp_tls", nullptr},         {"poll_interval_seconds", nullptr}};
  auto saved = commands::save_email_account(v.app, in);
  if (!saved) return -1;
  const auto t0 = Clock::now();
  auto r = commands::fetch_emails(v.app, (*saved)["id"].get<std::string>());
  const double took = seconds_since(t0);
  if (!r || (*r)["new_tickets"] != count) return -1;
  return took;
}

void BM_FetchDovecot500vs50(benchmark::State& state) {
  if (!test::dovecot_available()) {
    state.SkipWithError("dovecot-imapd is not installed");
    return;
  }
  BenchVault v(10);
  test::Dovecot server;
  ::setenv("BRISEL_TEST_CA_FILE", test::mail_pki().ca().c_str(), 1);
  ::setenv("BRISEL_TEST_CONNECT_TO", ("imap.mail.test:993:127.0.0.1:" + std::to_string(server.port())).c_str(), 1);
  // Users up front: Dovecot notices a changed user file only once a second.
  for (int r = 0; r < 8; ++r)
    for (const char* kind : {"s", "l"}) server.add_user("bench" + std::string(kind) + std::to_string(r), "pw");
  double small_s = 0, large_s = 0;
  int round = 0;
  for (auto _ : state) {
    const std::string r = std::to_string(round++);
    const double small = timed_fetch(v, server, 50, "s" + r);
    const double large = timed_fetch(v, server, 500, "l" + r);
    if (small < 0 || large < 0) {
      state.SkipWithError("fetch failed");
      return;
    }
    small_s += small;
    large_s += large;
    state.SetIterationTime(large);
  }
  state.counters["ms_per_mail"] = large_s * 1000.0 / (500.0 * static_cast<double>(state.iterations()));
  state.counters["x_50"] = large_s / small_s;
}
BENCHMARK(BM_FetchDovecot500vs50)->Name("fetch-dovecot-500-vs-50")->Unit(benchmark::kMillisecond)->Iterations(2)->UseManualTime();

}  // namespace

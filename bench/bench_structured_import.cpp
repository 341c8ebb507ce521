// The structured-export readers on large exports. Each figure is a ratio
// against a floor measured in the same run on the same bytes.
//   bitwarden-50mb  a Bitwarden export of 100,000 items (about 50 MB) read by
//                   read_bitwarden_json. Floor: nlohmann-json's SAX parse of
//                   the same text with a handler that does nothing.
//                   x_floor = reader / floor (goal: at most 3).
//   keepass-100k    a KeePass XML export of 100,000 entries in 1,000 groups
//                   (about 96 MB) read by read_keepass_xml. Floor: pugixml
//                   parsing the same text with its default options. The best
//                   of the iterations counts. x_floor = the reader's CPU time
//                   / the floor's (goal: at most 3), x_floor_wall the same
//                   for the wall time; rss_x = the growth of the peak
//                   resident set while the reader runs first, against the
//                   size of the text (the tree pugixml builds takes about
//                   three times the text).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>
#include <pugixml.hpp>

#include "commands/import/readers/formats/structured.hpp"

namespace {

using namespace brisel;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

constexpr int kBitwardenItems = 100000;
constexpr std::size_t kBitwardenItemBytes = 500;  // 100,000 items of about this make 50 MB

// Logins with URIs, TOTP and notes in 50 folders, and a note item every
// tenth; the notes pad every item to about the same length.
std::string bitwarden_export() {
  std::string out = R"({"encrypted": false, "folders": [)";
  for (int f = 0; f < 50; ++f) {
    out += (f ? "," : "") + std::string(R"({"id": "folder-)") + std::to_string(f) + R"(", "name": "Kunde )" +
           std::to_string(f) + "\"}";
  }
  out += R"(], "items": [)";
  std::string item;
  for (int i = 0; i < kBitwardenItems; ++i) {
    const std::string n = std::to_string(i);
    item = std::string(i ? ",\n" : "\n") + R"({"id": "item-)" + n + R"(", "organizationId": null, "folderId": "folder-)" +
           std::to_string(i % 50) + R"(", "type": )" + (i % 10 == 9 ? "2" : "1") + R"(, "reprompt": 0, "name": "Dienst )" +
           n + R"(", "favorite": false, "login": {"uris": [{"match": null, "uri": "https://host)" + std::to_string(i % 997) +
           R"(.example.org/login"}], "username": "user)" + n + R"(", "password": "Xy9!)" + std::to_string(i * 7919) +
           R"(", "totp": "otpauth://totp/Dienst?secret=JBSWY3DPEHPK3PXP"}, "notes": ")";
    while (item.size() + 3 < kBitwardenItemBytes) item += "Wartungsfenster Sonntag ";
    item.resize(kBitwardenItemBytes - 3);
    item += "\"}";
    out += item;
  }
  out += "\n]}\n";
  return out;
}

struct NullHandler : nlohmann::json_sax<nlohmann::json> {
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return true; }
  bool key(string_t&) override { return true; }
  bool end_object() override { return true; }
  bool start_array(std::size_t) override { return true; }
  bool end_array() override { return true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }
};

void BM_Bitwarden50mb(benchmark::State& state) {
  const std::string text = bitwarden_export();
  for (auto _ : state) {
    auto t0 = Clock::now();
    NullHandler floor_handler;
    const bool parsed = nlohmann::json::sax_parse(text.data(), text.data() + text.size(), &floor_handler);
    const double floor_s = seconds_since(t0);
    t0 = Clock::now();
    auto r = imports::read_bitwarden_json(text, "bitwarden-50mb.json");
    const double reader_s = seconds_since(t0);
    if (!parsed || !r || r->sheets.at(0).rows.size() != kBitwardenItems + 1) {
      state.SkipWithError(r ? "the export did not read whole" : imports::import_error_to_string(r.error()).c_str());
      break;
    }
    state.SetIterationTime(reader_s);
    state.counters["mb"] = static_cast<double>(text.size()) / 1e6;
    state.counters["floor_ms"] = floor_s * 1e3;
    state.counters["reader_ms"] = reader_s * 1e3;
    state.counters["x_floor"] = reader_s / floor_s;
  }
}
BENCHMARK(BM_Bitwarden50mb)->Name("bitwarden-50mb")->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();

// Wall time and the thread's CPU time: on a shared machine the CPU time of
// the floor and the reader compare fairly where the wall time does not.
struct Times {
  double wall;
  double cpu;
  Times min(const Times& o) const { return {std::min(wall, o.wall), std::min(cpu, o.cpu)}; }
};
double thread_cpu() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}
struct Start {
  Clock::time_point wall;
  double cpu;
};
Start now() { return {Clock::now(), thread_cpu()}; }
Times since(const Start& s) {
  return {std::chrono::duration<double>(Clock::now() - s.wall).count(), thread_cpu() - s.cpu};
}

long status_kib(const char* field) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(field, 0) == 0) return std::strtol(line.c_str() + std::strlen(field), nullptr, 10);
  }
  return 0;
}
void reset_peak_rss() { std::ofstream("/proc/self/clear_refs") << "5"; }

constexpr int kKeePassGroups = 1000;
constexpr int kKeePassEntriesPerGroup = 100;

// The layout KeePass writes: tab-indented, every entry with its times,
// strings and auto-type block; a protected password in clear as exported.
std::string keepass_export() {
  std::string x;
  x.reserve(64u << 20);
  x += "<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"yes\"?>\n<KeePassFile>\n\t<Meta>\n\t\t<Generator>KeePass"
       "</Generator>\n\t\t<DatabaseName>Kunden</DatabaseName>\n\t</Meta>\n\t<Root>\n\t\t<Group>\n\t\t\t<UUID>"
       "AAAAAAAAAAAAAAAAAAAAAA==</UUID>\n\t\t\t<Name>Datenbank</Name>\n";
  for (int g = 0; g < kKeePassGroups; ++g) {
    x += "\t\t\t<Group>\n\t\t\t\t<UUID>G" + std::to_string(g) + "AAAAAAAAAAAAAAAAAA==</UUID>\n\t\t\t\t<Name>Kunde " +
         std::to_string(g) + " &amp; Partner</Name>\n\t\t\t\t<IconID>48</IconID>\n";
    for (int e = 0; e < kKeePassEntriesPerGroup; ++e) {
      const std::string n = std::to_string(g * kKeePassEntriesPerGroup + e);
      x += "\t\t\t\t<Entry>\n\t\t\t\t\t<UUID>E" + n + "BBBBBBBBBBBBBBBBBB==</UUID>\n\t\t\t\t\t<IconID>0</IconID>\n"
           "\t\t\t\t\t<Tags>server;kunde</Tags>\n\t\t\t\t\t<Times>\n\t\t\t\t\t\t<CreationTime>2026-01-15T10:00:00Z"
           "</CreationTime>\n\t\t\t\t\t\t<LastModificationTime>2026-06-01T08:30:00Z</LastModificationTime>\n"
           "\t\t\t\t\t\t<Expires>False</Expires>\n\t\t\t\t\t</Times>\n"
           "\t\t\t\t\t<String>\n\t\t\t\t\t\t<Key>Notes</Key>\n\t\t\t\t\t\t<Value>Wartung sonntags, Ansprechpartner im "
           "Ticket</Value>\n\t\t\t\t\t</String>\n"
           "\t\t\t\t\t<String>\n\t\t\t\t\t\t<Key>Password</Key>\n\t\t\t\t\t\t<Value ProtectInMemory=\"True\">Xy9!" +
           std::to_string((g * kKeePassEntriesPerGroup + e) * 7919) +
           "</Value>\n\t\t\t\t\t</String>\n"
           "\t\t\t\t\t<String>\n\t\t\t\t\t\t<Key>Title</Key>\n\t\t\t\t\t\t<Value>Dienst " + n +
           "</Value>\n\t\t\t\t\t</String>\n"
           "\t\t\t\t\t<String>\n\t\t\t\t\t\t<Key>URL</Key>\n\t\t\t\t\t\t<Value>https://host" + n +
           ".example.org/login</Value>\n\t\t\t\t\t</String>\n"
           "\t\t\t\t\t<String>\n\t\t\t\t\t\t<Key>UserName</Key>\n\t\t\t\t\t\t<Value>user" + n +
           "</Value>\n\t\t\t\t\t</String>\n"
           "\t\t\t\t\t<AutoType>\n\t\t\t\t\t\t<Enabled>True</Enabled>\n\t\t\t\t\t\t<DataTransferObfuscation>0"
           "</DataTransferObfuscation>\n\t\t\t\t\t</AutoType>\n\t\t\t\t\t<History />\n\t\t\t\t</Entry>\n";
    }
    x += "\t\t\t</Group>\n";
  }
  x += "\t\t</Group>\n\t\t<DeletedObjects />\n\t</Root>\n</KeePassFile>\n";
  return x;
}

void BM_KeePass100k(benchmark::State& state) {
  const std::string text = keepass_export();
  const auto pugixml_parse = [&text] {
    pugi::xml_document doc;
    const auto parsed = doc.load_buffer(text.data(), text.size(), pugi::parse_default, pugi::encoding_utf8);
    benchmark::DoNotOptimize(parsed.status);
  };
  // The peak resident set first, while nothing has been parsed yet.
  const long rss_before = status_kib("VmRSS:");
  reset_peak_rss();
  const bool read_all = [&text] {
    auto read = brisel::imports::read_keepass_xml(text, "kunden.xml");
    return read && read->sheets.at(0).rows.size() == kKeePassGroups * kKeePassEntriesPerGroup + 1;
  }();
  const long rss_growth = status_kib("VmHWM:") - rss_before;
  if (!read_all) {
    state.SkipWithError("the reader did not read every entry");
    return;
  }
  pugixml_parse();  // the allocator's pages touched once before either is timed
  Times floor{1e9, 1e9};
  Times reader{1e9, 1e9};
  for (auto _ : state) {
    auto t0 = now();
    pugixml_parse();
    floor = floor.min(since(t0));
    t0 = now();
    auto read = brisel::imports::read_keepass_xml(text, "kunden.xml");
    const Times took = since(t0);
    benchmark::DoNotOptimize(read);
    reader = reader.min(took);
    state.SetIterationTime(took.wall);
  }
  state.counters["size_mb"] = static_cast<double>(text.size()) / 1e6;
  state.counters["floor_ms"] = floor.cpu * 1e3;
  state.counters["reader_ms"] = reader.cpu * 1e3;
  state.counters["x_floor"] = reader.cpu / floor.cpu;
  state.counters["x_floor_wall"] = reader.wall / floor.wall;
  state.counters["rss_x"] = static_cast<double>(rss_growth) * 1024.0 / static_cast<double>(text.size());
}
BENCHMARK(BM_KeePass100k)->Name("keepass-100k")->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();


}  // namespace

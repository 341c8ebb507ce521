// The structured-export readers on large exports. Each figure is a ratio
// against a floor measured in the same run on the same bytes.
//   bitwarden-50mb  a Bitwarden export of 100,000 items (about 50 MB) read by
//                   read_bitwarden_json. Floor: nlohmann-json's SAX parse of
//                   the same text with a handler that does nothing.
//                   x_floor = reader / floor (goal: at most 3).
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include <nlohmann/json.hpp>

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

}  // namespace

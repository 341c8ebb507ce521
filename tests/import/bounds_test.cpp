// Small files built to cost gigabytes: through the front door each answers
// a clear refusal, and the resident memory it takes stays low (measured in
// a child process by its own high-water mark).
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <random>

#include "commands/import/header_rules.hpp"
#include "commands/import/loader.hpp"
#include "import_fixture.hpp"
#include "support/peak_memory.hpp"

namespace brisel::imports {
namespace {

using test::ImportFiles;

struct HostileImport : ::testing::Test {
  ImportFiles files;
  // The refusal of the file and how much the load grew the child's memory.
  std::pair<std::string, std::int64_t> refuse(const std::filesystem::path& p) {
    const std::filesystem::path answer = files.dir / "answer.txt";
    const auto peak = test::peak_in_child([&] {
      AppState app;
      auto r = load_import_file(app, p.string());
      std::ofstream(answer) << (r ? std::string("<loaded>") : r.error());
      return true;
    });
    EXPECT_TRUE(peak.completed);
    std::ifstream in(answer);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return {text, peak.grown_kib};
  }
};

constexpr std::int64_t kMiB = 1024;

TEST_F(HostileImport, DelimitedRowsAndFieldsAreBounded) {
  // One record of 100,001 fields among 500 short ones (each short row was
  // widened to the widest, 50 million texts).
  std::string wide = "Name,Benutzer,Passwort\n";
  for (int i = 0; i < 250; ++i) wide += "a,b,c\n";
  wide += std::string(100'000, ',') + "\n";
  for (int i = 0; i < 250; ++i) wide += "a,b,c\n";
  auto [text, grown] = refuse(files.write("wide.csv", wide));
  EXPECT_EQ(text, "Parser-Fehler: Datei zu groß: Zeile 252 hat mehr als 16.384 Felder");
  EXPECT_LT(grown, 64 * kMiB);

  // A line of commas (about 70 bytes each as fields).
  std::tie(text, grown) = refuse(files.write("commas.csv", std::string(4u << 20, ',')));
  EXPECT_EQ(text, "Parser-Fehler: Datei zu groß: Zeile 1 hat mehr als 16.384 Felder");
  EXPECT_LT(grown, 64 * kMiB);

  // Rows within the field bound whose widening passes the file's cells.
  std::string widened = "Name;Benutzer;Passwort;URL\n" + std::string(16'000, ';') + "x\n";
  for (int i = 0; i < 700; ++i) widened += "a;b\n";
  std::tie(text, grown) = refuse(files.write("widened.csv", widened));
  EXPECT_EQ(text, "Parser-Fehler: Datei zu groß: mehr als 10.000.000 Zellen");
  EXPECT_LT(grown, 64 * kMiB);

  // At the bound itself a file still loads.
  AppState app;
  auto edge = load_import_file(app, files.write("edge.csv", std::string(16'383, ',') + "\nx\n").string());
  ASSERT_TRUE(edge) << edge.error();
  EXPECT_EQ(edge->get()->sheets.at(0).headers.size(), 16'384u);
}

TEST_F(HostileImport, DelimitedCellsAreHeldCompactly) {
  // Files within the size limit whose cells, one string object each, took
  // 532 MB (100 MiB, 9 million cells of ten characters) or over a gigabyte
  // (ten million one-cell rows, or numbers that a few bytes write out as
  // 309 digits): the whole load stays far below that.
  struct Case {
    const char* what;
    std::function<std::string()> file;
    const char* answer;  // the refusal, or "<loaded>"
    std::int64_t below_mib;
  };
  const Case cases[] = {
      {"100 MiB of short cells",
       [] {
         std::string csv = "Name;Benutzer;Passwort;URL;Notiz;Ort;Gruppe;Kennung;Typ\n";
         csv.reserve(kMaxImportBytes);
         const std::string cells[] = {"srv", "admi", "Gehe", "exam", "Noti", "Köln", "Grup", "0815", "A"};
         for (std::uint32_t i = 0; csv.size() + 120 < kMaxImportBytes; ++i) {
           for (std::size_t c = 0; c < 9; ++c) {
             csv += cells[c];
             csv += std::to_string(1'000'000 + i);
             csv += c == 8 ? '\n' : ';';
           }
         }
         return csv;
       },
       "<loaded>", 320},
      {"ten million rows of one cell",
       [] {
         std::string csv;
         for (int i = 0; i < 10'000'000; ++i) csv += "x\n";
         return csv;
       },
       "<loaded>", 256},
      {"numbers written out in full",
       [] {
         std::string csv;
         for (int i = 0; i < 1'000'000; ++i) csv += "1e308;1e308\n";
         return csv;
       },
       "Parser-Fehler: Datei zu groß: mehr als 100 MB Text in Zellen", 256},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto [text, grown] = refuse(files.write("gross.csv", c.file()));
    EXPECT_EQ(text, c.answer);
    EXPECT_LT(grown, c.below_mib * kMiB);
  }
}

TEST_F(HostileImport, GenericJsonColumnsAreBounded) {
  // Entries that all name different members: one column per name.
  auto entries = [](int n) {
    std::string json = "[";
    for (int i = 0; i < n; ++i) json += (i ? ",{\"feld" : "{\"feld") + std::to_string(i) + "\":\"x\"}";
    return json + "]";
  };
  auto [text, grown] = refuse(files.write("spalten.json", entries(8000)));
  EXPECT_EQ(text, "Parser-Fehler: Datei zu groß: mehr als 1.000 verschiedene Felder (Spalten)");
  EXPECT_LT(grown, 64 * kMiB);
  AppState app;
  EXPECT_TRUE(load_import_file(app, files.write("tausend.json", entries(1000)).string()));
}

TEST_F(HostileImport, GroupPathsAreBounded) {
  // Nested groups of long names: every entry carried the whole path.
  const std::string name(605, 'g');
  auto keepass = [&](int depth) {
    std::string xml =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?><KeePassFile><Meta><Generator>KeePass</Generator>"
        "</Meta><Root>";
    const std::string entry =
        "<Entry><String><Key>Title</Key><Value>t</Value></String><String><Key>UserName</Key>"
        "<Value>u</Value></String></Entry>";
    for (int i = 0; i < depth; ++i) xml += "<Group><Name>" + name + "</Name>" + entry;
    for (int i = 0; i < depth; ++i) xml += "</Group>";
    return xml + "</Root></KeePassFile>";
  };
  auto [text, grown] = refuse(files.write("gruppen.xml", keepass(2500)));
  EXPECT_EQ(text, "Parser-Fehler: Datei zu groß: Gruppenpfad länger als 4.096 Bytes");
  EXPECT_LT(grown, 64 * kMiB);
  AppState app;
  auto six = load_import_file(app, files.write("sechs.xml", keepass(6)).string());
  ASSERT_TRUE(six) << six.error();

  const std::string folders = [&] {
    std::string xml = "<?xml version=\"1.0\"?><FileZilla3><Servers>";
    for (int i = 0; i < 10; ++i) xml += "<Folder>" + name;
    xml += "<Server><Host>h</Host><Port>21</Port><Protocol>0</Protocol><User>u</User><Name>n</Name></Server>";
    for (int i = 0; i < 10; ++i) xml += "</Folder>";
    return xml + "</Servers></FileZilla3>";
  }();
  EXPECT_EQ(refuse(files.write("filezilla.xml", folders)).first,
            "Parser-Fehler: Datei zu groß: Gruppenpfad länger als 4.096 Bytes");
  const std::string containers = [&] {
    std::string xml = "<?xml version=\"1.0\"?><mrng:Connections xmlns:mrng=\"http://mremoteng.org\" Name=\"C\">";
    for (int i = 0; i < 10; ++i) xml += "<Node Name=\"" + name + "\" Type=\"Container\">";
    xml += "<Node Name=\"s\" Type=\"Connection\" Hostname=\"h\" Protocol=\"RDP\" Port=\"3389\" Username=\"u\"/>";
    for (int i = 0; i < 10; ++i) xml += "</Node>";
    return xml + "</mrng:Connections>";
  }();
  EXPECT_EQ(refuse(files.write("mremoteng.xml", containers)).first,
            "Parser-Fehler: Datei zu groß: Gruppenpfad länger als 4.096 Bytes");
}

// Just inside the import's size limit; the load of such a file, its text
// and its tree together, stays below 512 MiB.
constexpr std::uint64_t kFileLimit = kMaxImportBytes - 4096;

TEST_F(HostileImport, TreesOfStructuredExportsAreBounded) {
  // Objects of many small members: about a hundred bytes of tree for each
  // eight bytes of text.
  {
    std::string one = "{";
    for (int i = 0; i < 100; ++i) one += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":1";
    one += "}";
    std::string json = "[" + one;
    json.reserve(kFileLimit + one.size());
    while (json.size() + one.size() + 2 < kFileLimit) json += "," + one;
    json += "]";
    const auto p = files.write("werte.json", json);
    json.clear();
    json.shrink_to_fit();
    auto [text, grown] = refuse(p);
    EXPECT_EQ(text, "Parser-Fehler: JSON-Fehler: Datei zu groß: die JSON-Struktur braucht mehr als 256 MB Speicher");
    EXPECT_LT(grown, 512 * kMiB);
  }
  // Empty elements of four bytes each.
  {
    std::string xml = "<?xml version=\"1.0\"?><KeePassFile><Root>";
    xml.reserve(kFileLimit);
    while (xml.size() + 64 < kFileLimit) xml += "<a/>";
    xml += "</Root></KeePassFile>";
    const auto p = files.write("knoten.xml", xml);
    xml.clear();
    xml.shrink_to_fit();
    auto [text, grown] = refuse(p);
    EXPECT_EQ(text, "Parser-Fehler: Datei zu groß: die XML-Struktur braucht mehr als 320 MB Speicher");
    EXPECT_LT(grown, 512 * kMiB);
  }
}

TEST_F(HostileImport, LargeExportsStillLoad) {
  // Exports of the size real ones reach stay far inside the trees' bounds:
  // 20,000 KeePass entries as KeePass writes them (indented, with times),
  // 40,000 Bitwarden items.
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<KeePassFile>\n\t<Root>\n\t\t<Group>\n\t\t\t<Name>Kunden</Name>\n";
  for (int i = 0; i < 20'000; ++i) {
    const std::string n = std::to_string(i);
    xml +=
        "\t\t\t<Entry>\n\t\t\t\t<UUID>E" + n + "BBBBBBBBBBBBBB==</UUID>\n\t\t\t\t<IconID>0</IconID>\n\t\t\t\t<Times>\n";
    for (const char* t : {"CreationTime", "LastModificationTime", "LastAccessTime", "ExpiryTime"})
      xml += std::string("\t\t\t\t\t<") + t + ">2024-01-01T00:00:00Z</" + t + ">\n";
    xml += "\t\t\t\t\t<Expires>False</Expires>\n\t\t\t\t</Times>\n";
    for (const char* k : {"Title", "UserName", "Password", "URL", "Notes"})
      xml += std::string("\t\t\t\t<String>\n\t\t\t\t\t<Key>") + k + "</Key>\n\t\t\t\t\t<Value>" + k + n +
             "</Value>\n\t\t\t\t</String>\n";
    xml +=
        "\t\t\t\t<AutoType>\n\t\t\t\t\t<Enabled>True</Enabled>\n\t\t\t\t</AutoType>\n\t\t\t\t<History />\n"
        "\t\t\t</Entry>\n";
  }
  xml += "\t\t</Group>\n\t</Root>\n</KeePassFile>\n";
  AppState app;
  auto keepass = load_import_file(app, files.write("kunden.xml", xml).string());
  ASSERT_TRUE(keepass) << keepass.error();
  EXPECT_EQ(keepass->get()->sheets.at(0).rows.size(), 20'000u);

  std::string json = R"({"encrypted": false, "folders": [], "items": [)";
  for (int i = 0; i < 40'000; ++i) {
    const std::string n = std::to_string(i);
    json += (i ? "," : "") + std::string(R"({"id": "a3f1c2d4-0000-4000-8000-)") + n +
            R"(", "organizationId": null, "folderId": null, "type": 1, "reprompt": 0, "name": "Server )" + n +
            R"(", "notes": "Notiz", "favorite": false, "login": {"uris": [{"match": null, "uri": "https://h)" + n +
            R"(.example"}], "username": "admin", "password": "geheim)" + n +
            R"(", "totp": null}, "collectionIds": [], "revisionDate": "2024-01-01T00:00:00.000Z"})";
  }
  json += "]}";
  auto bitwarden = load_import_file(app, files.write("bitwarden.json", json).string());
  ASSERT_TRUE(bitwarden) << bitwarden.error();
  EXPECT_EQ(bitwarden->get()->sheets.at(0).rows.size(), 40'000u);
}

TEST(HeaderMatching, JaroWinklerNeverPassesItsLengthBound) {
  // The header mapping skips pairs by this bound, so it must hold for all.
  std::mt19937 rng(54);
  const std::string alphabet = "abcdeäö";
  auto word = [&](std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) {
      const std::size_t k = rng() % 7;
      s += k < 5 ? std::string(1, alphabet[k]) : (k == 5 ? "ä" : "ö");
    }
    return s;
  };
  for (int i = 0; i < 20000; ++i) {
    const std::size_t n = 1 + rng() % 30, k = 1 + rng() % 30;
    const std::string a = word(n), b = word(k);
    const double bound = 0.8 + 0.2 * static_cast<double>(std::min(n, k)) / static_cast<double>(std::max(n, k));
    ASSERT_LE(jaro_winkler(a, b), bound + 1e-9) << a << " / " << b;
  }
}

}  // namespace
}  // namespace brisel::imports

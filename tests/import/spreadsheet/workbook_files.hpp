/*
 * Turns lists of part names and contents into archives on disk, and can assemble such a list for a
 * workbook from sheet fragments. The steps stay separate: the package comes back as plain name and
 * data pairs, so a caller can alter, drop or add parts before handing them to the ZIP step.
 * Failures while writing surface as std::runtime_error.
 */
#pragma once
// Workbook files built by the tests: a ZIP written with libzip, and a small
// Office Open XML package around hand-written sheet XML, for the damaged and
// crafted cases no writer produces.
#include <zip.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace brisel::test {

using ZipEntries = std::vector<std::pair<std::string, std::string>>;

inline void write_zip(const std::filesystem::path& path, const ZipEntries& entries) {
  int err = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (!za) throw std::runtime_error("zip_open failed");
  for (const auto& [name, data] : entries) {
    // The last argument 0 leaves the buffer with the caller: libzip reads it only in zip_close, so
    // the entries must stay alive and unchanged until then.
    zip_source_t* src = zip_source_buffer(za, data.data(), data.size(), 0);
    // With ZIP_FL_OVERWRITE a repeated name replaces the earlier entry, so the last one wins.
    if (!src || zip_file_add(za, name.c_str(), src, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8) < 0) {
      // A successful add hands the source to the archive; after a failed one it is still ours to
      // free. zip_discard then drops the archive without writing it.
      zip_source_free(src);
      zip_discard(za);
      throw std::runtime_error("zip_file_add failed");
    }
  }
  if (zip_close(za) != 0) throw std::runtime_error("zip_close failed");
}

// A file that cannot be opened gives an empty string, the same as an empty file.
inline std::string read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

struct XlsxSheet {
  std::string name;
  // Pasted in unescaped, as is the name, so markup characters must arrive already escaped unless
  // broken XML is wanted.
  std::string sheet_data;  // the children of <sheetData>
};

// A minimal workbook package: the sheets in order, shared strings given as
// whole <si> items, and the cellXfs/numFmts of a styles part.
inline ZipEntries xlsx_package(const std::vector<XlsxSheet>& sheets, const std::vector<std::string>& shared_items = {},
                               const std::string& styles_inner = {}, const std::string& workbook_pr = {}) {
  const std::string ns = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
  const std::string rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
  std::string types =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Types xmlns=\"http://schemas.openxmlformats.org/package/2006/"
      "content-types\"><Override PartName=\"/xl/workbook.xml\" ContentType=\"application/"
      "vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/></Types>";
  std::string workbook = "<workbook xmlns=\"" + ns + "\" xmlns:r=\"" + rel + "\">" + workbook_pr + "<sheets>";
  std::string rels = "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
  ZipEntries parts;
  for (std::size_t i = 0; i < sheets.size(); ++i) {
    // One number ties the three places together: the second sheet gets sheetId 2, rId2 and
    // worksheets/sheet2.xml, a target relative to xl/.
    const std::string n = std::to_string(i + 1);
    workbook += "<sheet name=\"" + sheets[i].name + "\" sheetId=\"" + n + "\" r:id=\"rId" + n + "\"/>";
    rels += "<Relationship Id=\"rId" + n + "\" Type=\"" + rel + "/worksheet\" Target=\"worksheets/sheet" + n + ".xml\"/>";
    parts.push_back({"xl/worksheets/sheet" + n + ".xml",
                     "<worksheet xmlns=\"" + ns + "\"><sheetData>" + sheets[i].sheet_data + "</sheetData></worksheet>"});
  }
  workbook += "</sheets></workbook>";
  if (!shared_items.empty()) {
    // The letter suffix keeps this id apart from the numbered sheet ids.
    rels += "<Relationship Id=\"rIdS\" Type=\"" + rel + "/sharedStrings\" Target=\"sharedStrings.xml\"/>";
    std::string sst = "<sst xmlns=\"" + ns + "\">";
    for (const auto& si : shared_items) sst += si;
    parts.push_back({"xl/sharedStrings.xml", sst + "</sst>"});
  }
  if (!styles_inner.empty()) {
    rels += "<Relationship Id=\"rIdT\" Type=\"" + rel + "/styles\" Target=\"styles.xml\"/>";
    parts.push_back({"xl/styles.xml", "<styleSheet xmlns=\"" + ns + "\">" + styles_inner + "</styleSheet>"});
  }
  rels += "</Relationships>";
  ZipEntries out = {{"[Content_Types].xml", types}, {"xl/workbook.xml", workbook}, {"xl/_rels/workbook.xml.rels", rels}};
  out.insert(out.end(), parts.begin(), parts.end());
  return out;
}

}  // namespace brisel::test

#pragma once
// The embedded front end and the rules by which the host serves it: path to
// key, fallbacks to the page, the content-security policy on HTML pages.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "asset_data.hpp"
#include "result.hpp"

namespace brisel::manifest {

class AssetTable {
 public:
  explicit AssetTable(const AssetTables& tables);
  ~AssetTable();
  AssetTable(const AssetTable&) = delete;
  AssetTable& operator=(const AssetTable&) = delete;

  // Decompresses the start page and the files it names (its scripts, the
  // modules it preloads, its style sheet, icon and manifest) and keeps them
  // for the life of the table, so the window's first requests are answered
  // without decompressing. Safe beside plain() on another thread: a request
  // for a file being decompressed waits for it rather than doing it again.
  void prepare() const;
  // The plain bytes of the asset; nothing when absent or when its stream
  // does not decompress.
  std::optional<std::string> lookup(std::string_view key) const;
  // The same, shared: the kept bytes of a file prepare() chose, otherwise
  // bytes decompressed for this call alone.
  std::shared_ptr<const std::string> plain(std::string_view key) const;
  // Every (key, stored bytes) pair as stored, compressed.
  std::vector<std::pair<std::string_view, std::string_view>> entries() const;
  // The global hashes in table order, then the page's own ones.
  std::vector<PolicyHash> page_policy_hashes(std::string_view key) const;

  const AssetTables& tables() const { return t_; }

 private:
  struct Kept;
  const AssetTables& t_;
  std::unique_ptr<Kept[]> kept_;  // one per entry, in slot order
};

// The paths of the files an HTML page names for its start: the values of its
// src and href attributes that are paths of this origin ("/…", not "//…").
std::vector<std::string> start_files_of(std::string_view html);

// Brotli-decompresses one complete stream; nothing when it is not one.
std::optional<std::string> brotli_decompress(std::string_view stored);

// The nonce placeholders a page may carry; each occurrence becomes a fresh
// random number and the directive admits it.
inline constexpr std::string_view kScriptNoncePlaceholder = "__BRISEL_SCRIPT_NONCE__";
inline constexpr std::string_view kStyleNoncePlaceholder = "__BRISEL_STYLE_NONCE__";

// Applies the configured policy to one HTML page: replaces the nonce
// placeholders in `html` and answers the policy text for the response header.
std::string apply_csp(std::string& html, std::string_view configured_csp, const std::vector<PolicyHash>& hashes);

struct ServedAsset {
  std::string key;
  // Shared with the table where it keeps the file; a page of its own (its
  // nonces are fresh for every request).
  std::shared_ptr<const std::string> body;
  std::string mime;
  std::optional<std::string> csp;  // the "Content-Security-Policy" header
};

// Serves one request path of the app scheme; fails with "asset not found: "
// followed by the path.
Result<ServedAsset> serve_asset(const AssetTable& table, const std::optional<std::string>& configured_csp,
                                std::string_view request_path);

// Drops the query and fragment, then percent-decodes (invalid UTF-8 replaced).
std::string decode_request_path(std::string_view raw);
// The MIME type from the path's extension (and the content for files without one).
std::string mime_for(std::string_view key, std::string_view body);

// Tenant logos come from the data directory's `logos` folder under this path;
// only plain file names are accepted (no separators, no dot files).
inline constexpr std::string_view kLogoPrefix = "/logos/";
bool is_plain_file_name(std::string_view name);

}  // namespace brisel::manifest

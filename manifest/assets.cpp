/*
 * Turns a request path into a response: a decoded key, the decompressed body, its MIME type and,
 * for HTML pages under a configured policy, the header text. serve_asset() drives this through
 * decode_request_path(), AssetTable::plain(), mime_for() and apply_csp(). Table lookups compute
 * one slot from the key and compare the key stored there. prepare() marks the start page and the
 * files it names, after which plain() hands out one shared buffer for each of them; other files
 * are decompressed per call. The mutable state of a table is its kept_ array, guarded by an atomic
 * flag and a once flag per entry.
 */
#include "assets.hpp"

#include <brotli/decode.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <mutex>
#include <random>

#include "logging.hpp"

namespace brisel::manifest {
namespace {

constexpr std::string_view kLogTarget = "brisel_lib::manifest::assets";

// A slot also comes out for a key the table does not hold, so only the comparison with the stored
// key proves a hit. The range check has to come first and also makes an empty table answer
// nullptr.
const AssetEntry* find_asset(const AssetTables& t, std::string_view key) {
  const std::size_t s = phf::slot(key, t.asset_seed, t.asset_disps.data(), t.asset_disps.size(), t.assets.size());
  if (s >= t.assets.size() || t.assets[s].key != key) return nullptr;
  return &t.assets[s];
}

// The page tables have their own seed and displacements, so a slot found here must not be used as
// an index into the assets.
const PageHashEntry* find_page(const AssetTables& t, std::string_view key) {
  const std::size_t s = phf::slot(key, t.page_seed, t.page_disps.data(), t.page_disps.size(), t.pages.size());
  if (s >= t.pages.size() || t.pages[s].key != key) return nullptr;
  return &t.pages[s];
}

std::string trim(std::string_view s) {
  const auto b = s.find_first_not_of(" \t\r\n");
  // For a blank text there is no first character to start from, and substr() with npos would
  // throw.
  if (b == std::string_view::npos) return {};
  const auto e = s.find_last_not_of(" \t\r\n");
  return std::string(s.substr(b, e - b + 1));
}

std::string random_nonce() {
  std::uint64_t n = 0;
  // RAND_bytes reports success with 1 only; otherwise the 64 bits are put together from two 32-bit
  // draws.
  if (RAND_bytes(reinterpret_cast<unsigned char*>(&n), sizeof n) != 1) {
    std::random_device rd;
    n = (static_cast<std::uint64_t>(rd()) << 32) | rd();
  }
  return std::to_string(n);
}

// Replaces every occurrence of the placeholder by a fresh number each.
std::vector<std::string> replace_nonces(std::string& html, std::string_view placeholder) {
  std::vector<std::string> nonces;
  std::size_t pos = 0;
  while ((pos = html.find(placeholder, pos)) != std::string::npos) {
    std::string n = random_nonce();
    html.replace(pos, placeholder.size(), n);
    // Continues behind the inserted number, whose length usually differs from that of the
    // placeholder.
    pos += n.size();
    nonces.push_back(std::move(n));
  }
  return nonces;
}

// Replaces each invalid UTF-8 sequence by U+FFFD.
std::string sanitize_utf8(const std::string& in) {
  std::string out;
  out.reserve(in.size());
  std::size_t i = 0;
  while (i < in.size()) {
    const auto c = static_cast<unsigned char>(in[i]);
    // The high bits of the lead byte give the length: 0xC3 >> 5 is 6, so two bytes. A stray
    // continuation byte (10xxxxxx) or a byte from 0xF8 up matches no pattern and gets 0, which
    // marks it invalid.
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xe ? 3 : (c >> 3) == 0x1e ? 4 : 0;
    bool ok = len > 0 && i + len <= in.size();
    for (std::size_t k = 1; ok && k < len; ++k) ok = (static_cast<unsigned char>(in[i + k]) >> 6) == 0x2;
    if (ok && len > 1) {
      // Overlong forms, surrogates and values beyond U+10FFFF are invalid.
      std::uint32_t cp = c & (0xff >> (len + 1));
      // Each continuation byte adds six bits: C3 A9 starts with 0xC3 & 0x1F = 3 and becomes (3 <<
      // 6) | 0x29 = 0xE9.
      for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(in[i + k]) & 0x3f);
      // Indexed by length, the smallest code point that needs that many bytes. C0 AF decodes to
      // 0x2F, which is below 0x80, and is refused as overlong.
      static constexpr std::uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
      ok = cp >= kMin[len] && cp <= 0x10ffff && !(cp >= 0xd800 && cp <= 0xdfff);
    }
    if (ok) {
      out.append(in, i, len);
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      // Moves on by one byte only, so a valid character right behind a broken one survives. A
      // cut-off E2 82 at the end therefore yields two replacement characters.
      i += 1;
    }
  }
  return out;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

std::optional<std::string> brotli_decompress(std::string_view stored) {
  BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!st) return std::nullopt;
  std::string out;
  out.reserve(stored.size());
  const auto* next_in = reinterpret_cast<const uint8_t*>(stored.data());
  std::size_t avail_in = stored.size();
  std::array<uint8_t, 1 << 16> buf{};
  // This start value only lets the loop run once. All input is offered at the first call, so a
  // request for more input means a truncated stream; it ends the loop and counts as failure.
  BrotliDecoderResult r = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    // The same buffer serves every round, so pointer and room are reset before each call; what the
    // call used up of the room is what gets appended.
    uint8_t* next_out = buf.data();
    std::size_t avail_out = buf.size();
    r = BrotliDecoderDecompressStream(st, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(buf.data()), buf.size() - avail_out);
  }
  // Trailing bytes after the end of the stream make it no valid stream either.
  const bool ok = r == BROTLI_DECODER_RESULT_SUCCESS && avail_in == 0;
  BrotliDecoderDestroyInstance(st);
  if (!ok) return std::nullopt;
  return out;
}

namespace {

std::optional<std::string> decompress_entry(const AssetEntry& e) {
  return brotli_decompress({reinterpret_cast<const char*>(e.stored), e.stored_size});
}

}  // namespace

// A file prepare() keeps: marked before it is decompressed, decompressed
// once by whoever comes first (a corrupt stream stays empty).
struct AssetTable::Kept {
  // Goes from false to true and never back. The release store in prepare() pairs with the acquire
  // load in plain().
  std::atomic<bool> wanted{false};
  std::once_flag once;
  // Written only inside call_once and read only after it, which is why the pointer needs no lock
  // of its own.
  std::shared_ptr<const std::string> bytes;
};

// The tables are held by reference and must outlive this object. kept_ has one element per asset,
// at the same index as the entry.
AssetTable::AssetTable(const AssetTables& tables) : t_(tables), kept_(std::make_unique<Kept[]>(tables.assets.size())) {}

// Defined here because Kept is incomplete in the header, and unique_ptr needs the full type to
// delete the array.
AssetTable::~AssetTable() = default;

// Goes past the kept bytes: each call decompresses again and the caller owns the result.
std::optional<std::string> AssetTable::lookup(std::string_view key) const {
  const AssetEntry* e = find_asset(t_, key);
  if (!e) return std::nullopt;
  return decompress_entry(*e);
}

std::shared_ptr<const std::string> AssetTable::plain(std::string_view key) const {
  const AssetEntry* e = find_asset(t_, key);
  if (!e) return nullptr;
  // The entry's distance from the start of the assets is its slot, and so its index in kept_.
  Kept& k = kept_[static_cast<std::size_t>(e - t_.assets.data())];
  if (!k.wanted.load(std::memory_order_acquire)) {
    auto bytes = decompress_entry(*e);
    return bytes ? std::make_shared<const std::string>(std::move(*bytes)) : nullptr;
  }
  // Callers arriving during the first run block here until it has finished. A corrupt stream also
  // completes the run, so it is not tried again and later calls get nullptr; an exception would
  // leave the flag open for the next caller.
  std::call_once(k.once, [&] {
    if (auto bytes = decompress_entry(*e)) k.bytes = std::make_shared<const std::string>(std::move(*bytes));
  });
  return k.bytes;
}

void AssetTable::prepare() const {
  auto keep = [&](std::string_view key) -> std::shared_ptr<const std::string> {
    const AssetEntry* e = find_asset(t_, key);
    if (!e) return nullptr;
    // The mark must be set before plain() is called, or plain() would take the unshared branch and
    // the work would be lost with the returned pointer.
    kept_[static_cast<std::size_t>(e - t_.assets.data())].wanted.store(true, std::memory_order_release);
    return plain(key);
  };
  const auto page = keep("/index.html");
  if (!page) return;
  // Decoding gives the same key a later request will produce: "/app.js?v=1" is kept as "/app.js".
  // Paths that are not in the table are passed over, and one named twice is decompressed once.
  for (const auto& path : start_files_of(*page)) keep(decode_request_path(path));
}

std::vector<std::string> start_files_of(std::string_view html) {
  std::vector<std::string> out;
  // The leading blank in the search text keeps attributes such as data-src from matching. Values
  // come out with all src ones first, then the href ones, not in page order.
  for (const std::string_view attribute : {std::string_view(" src=\""), std::string_view(" href=\"")}) {
    std::size_t pos = 0;
    while ((pos = html.find(attribute, pos)) != std::string_view::npos) {
      pos += attribute.size();
      const std::size_t end = html.find('"', pos);
      // Without a closing quote there is no value to take, and the pass for this attribute ends.
      if (end == std::string_view::npos) break;
      const std::string_view value = html.substr(pos, end - pos);
      if (value.starts_with('/') && !value.starts_with("//")) out.emplace_back(value);
      pos = end;
    }
  }
  return out;
}

// The views point into the tables' storage; no asset bytes are copied.
std::vector<std::pair<std::string_view, std::string_view>> AssetTable::entries() const {
  std::vector<std::pair<std::string_view, std::string_view>> out;
  out.reserve(t_.assets.size());
  for (const auto& a : t_.assets) out.emplace_back(a.key, std::string_view(reinterpret_cast<const char*>(a.stored), a.stored_size));
  return out;
}

std::vector<PolicyHash> AssetTable::page_policy_hashes(std::string_view key) const {
  std::vector<PolicyHash> out(t_.global_hashes.begin(), t_.global_hashes.end());
  // A page without an entry of its own still gets the global hashes.
  if (const PageHashEntry* p = find_page(t_, key)) out.insert(out.end(), p->hashes, p->hashes + p->count);
  return out;
}

std::string apply_csp(std::string& html, std::string_view configured_csp, const std::vector<PolicyHash>& hashes) {
  struct Directive {
    std::string name;
    std::vector<std::string> sources;
  };
  std::vector<Directive> directives;
  std::size_t start = 0;
  // The last part ends at size(), which sets start to size() + 1 and stops the loop. An empty
  // policy passes through once and yields no directive.
  while (start <= configured_csp.size()) {
    std::size_t end = configured_csp.find(';', start);
    if (end == std::string_view::npos) end = configured_csp.size();
    const std::string d = trim(configured_csp.substr(start, end - start));
    if (!d.empty()) {
      Directive dir;
      std::size_t p = 0;
      while (p < d.size()) {
        const std::size_t q = d.find_first_of(" \t", p);
        const std::string tok = d.substr(p, q == std::string::npos ? std::string::npos : q - p);
        // Runs of blanks produce empty tokens, which are dropped; the first real token is the
        // directive's name, the others its sources.
        if (!tok.empty()) {
          if (dir.name.empty()) dir.name = tok;
          else dir.sources.push_back(tok);
        }
        if (q == std::string::npos) break;
        p = q + 1;
      }
      directives.push_back(std::move(dir));
    }
    start = end + 1;
  }

  auto extend = [&](std::string_view name, const std::vector<std::string>& nonces, HashKind kind) {
    std::vector<std::string_view> kind_hashes;
    for (const auto& h : hashes) {
      if (h.kind == kind) kind_hashes.push_back(h.source);
    }
    // With nothing to admit the directive stays as configured. This matters for 'unsafe-inline',
    // which browsers ignore as soon as the same directive lists a nonce or a hash.
    if (nonces.empty() && kind_hashes.empty()) return;
    auto it = std::find_if(directives.begin(), directives.end(), [&](const Directive& d) { return d.name == name; });
    if (it == directives.end()) {
      directives.push_back({std::string(name), {}});
      // push_back may have moved the vector's storage, so the iterator is taken anew.
      it = directives.end() - 1;
    }
    if (std::find(it->sources.begin(), it->sources.end(), "'self'") == it->sources.end()) {
      // A directive created here takes the place of default-src for its kind of content, so
      // without 'self' the page's own files would be blocked.
      it->sources.push_back("'self'");
    }
    for (const auto& n : nonces) it->sources.push_back("'nonce-" + n + "'");
    for (auto h : kind_hashes) it->sources.emplace_back(h);
  };
  // Both replacements have to run before extend(), which needs the numbers now standing in the
  // page. A placeholder found twice gives two nonces, and both are listed.
  const auto script_nonces = replace_nonces(html, kScriptNoncePlaceholder);
  const auto style_nonces = replace_nonces(html, kStyleNoncePlaceholder);
  extend("script-src", script_nonces, HashKind::Script);
  extend("style-src", style_nonces, HashKind::Style);

  std::string out;
  for (const auto& d : directives) {
    if (!out.empty()) out += "; ";
    out += d.name;
    for (const auto& s : d.sources) out += " " + s;
  }
  return out;
}

std::string decode_request_path(std::string_view raw) {
  // The cut comes before decoding, so an escaped "%3F" becomes a question mark inside the path and
  // does not start a query.
  const std::size_t cut = raw.find_first_of("?#");
  if (cut != std::string_view::npos) raw = raw.substr(0, cut);
  std::string bytes;
  bytes.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    // Two more characters must follow the percent sign. "%41" gives 4 * 16 + 1 = 65, an "A"; an
    // incomplete or malformed escape such as "%zz" stays as written.
    if (raw[i] == '%' && i + 2 < raw.size()) {
      const int hi = hex_value(raw[i + 1]);
      const int lo = hex_value(raw[i + 2]);
      if (hi >= 0 && lo >= 0) {
        bytes += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    bytes += raw[i];
  }
  // Checked only after all escapes are decoded, because one character can span several: "%C3%A9"
  // is valid only as a pair.
  return sanitize_utf8(bytes);
}

std::string mime_for(std::string_view key, std::string_view body) {
  static const std::pair<std::string_view, std::string_view> kTable[] = {
      {".html", "text/html"},       {".htm", "text/html"},          {".js", "text/javascript"},
      {".mjs", "text/javascript"},  {".css", "text/css"},           {".json", "application/json"},
      {".webmanifest", "application/manifest+json"},                {".map", "application/json"},
      {".svg", "image/svg+xml"},    {".png", "image/png"},          {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},      {".gif", "image/gif"},          {".webp", "image/webp"},
      {".ico", "image/x-icon"},     {".wasm", "application/wasm"},  {".woff", "font/woff"},
      {".woff2", "font/woff2"},     {".ttf", "font/ttf"},           {".otf", "font/otf"},
      {".txt", "text/plain"},       {".xml", "application/xml"},    {".pdf", "application/pdf"},
  };
  // The table holds lower-case extensions, so a lowered copy lets "/LOGO.PNG" match. The dot is
  // part of each entry, which keeps ".js" from matching "/a.mjs".
  std::string lower(key);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  for (const auto& [ext, mime] : kTable) {
    if (ends_with(lower, ext)) return std::string(mime);
  }
  // No known extension: a little sniffing of the content.
  auto starts = [&](std::string_view magic) { return body.substr(0, magic.size()) == magic; };
  if (starts("\x89PNG")) return "image/png";
  if (starts("\xFF\xD8\xFF")) return "image/jpeg";
  if (starts("GIF8")) return "image/gif";
  if (starts("<!DOCTYPE html") || starts("<!doctype html") || starts("<html")) return "text/html";
  if (starts("\0asm")) return "application/wasm";
  return "application/octet-stream";
}

Result<ServedAsset> serve_asset(const AssetTable& table, const std::optional<std::string>& configured_csp,
                                std::string_view request_path) {
  std::string_view raw = request_path;
  // Drops a single trailing slash: "/docs/" becomes "/docs", and "/" becomes empty, which selects
  // the start page below.
  if (!raw.empty() && raw.back() == '/') raw.remove_suffix(1);
  const std::string path = decode_request_path(raw);
  std::string key = path.empty() ? std::string("/index.html") : "/" + (path[0] == '/' ? path.substr(1) : path);

  std::shared_ptr<const std::string> body = table.plain(key);
  if (!body) {
    // For "/settings" this tries "/settings.html", "/settings/index.html" and last the start page,
    // so an unknown path is answered with the start page.
    const std::string candidates[] = {key + ".html", key + "/index.html", "/index.html"};
    std::string missing = key;
    for (const auto& c : candidates) {
      logging::debug(kLogTarget, "asset {} not found; trying {}", missing, c);
      body = table.plain(c);
      if (body) {
        // From here on the key names the file actually found, so the MIME type and the page hashes
        // belong to it and not to the path asked for.
        key = c;
        break;
      }
      missing = c;
    }
  }
  // Reached only when the start page could not be had either.
  if (!body) {
    std::string err = "asset not found: " + path;
    logging::error(kLogTarget, "{}", err);
    return fail(std::move(err));
  }
  ServedAsset out;
  out.mime = mime_for(key, *body);
  if (ends_with(key, ".html") && configured_csp) {
    // The page's own copy: its nonces are fresh for every request.
    auto page = std::make_shared<std::string>(*body);
    // Rewrites the copy, since *body may be the buffer shared with other requests. The key is
    // still needed here and is moved away only afterwards.
    out.csp = apply_csp(*page, *configured_csp, table.page_policy_hashes(key));
    body = std::move(page);
  }
  out.key = std::move(key);
  out.body = std::move(body);
  return out;
}

bool is_plain_file_name(std::string_view name) {
  // Refusing a leading dot also rules out "." and "..".
  if (name.empty() || name.size() > 255 || name.front() == '.') return false;
  // The explicit length 3 keeps the NUL in the set; a view made from the bare literal would end
  // before it.
  return name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

}  // namespace brisel::manifest

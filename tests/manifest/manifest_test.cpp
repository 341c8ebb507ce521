// The application context: admission table, policy merge, serving rules and
// the invariants of the generated asset table.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "assets.hpp"
#include "config.hpp"
#include "context.hpp"
#include "permissions.hpp"
#include "support/build_paths.hpp"

namespace brisel::manifest {
// The tables built from the small fixture_dist folder. Its known file names let tests spell out
// exact keys and orders, while embedded_asset_tables covers the real frontend.
const AssetTables& fixture_asset_tables();
}

namespace fs = std::filesystem;
using namespace brisel::manifest;

namespace {

// Binary mode keeps the bytes as they are, which the hash and content comparisons need. A file
// that cannot be opened yields an empty string, so it shows up as a mismatch and not as an
// exception.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Builds a CSP hash source independently of the generated table. The 32 digest bytes become 44
// Base64 characters; with the 7 of "sha256-" and two quotes that makes 53, the length checked
// further down. The buffer also has room for the null that EVP_EncodeBlock appends.
std::string sha256_source(const std::string& data) {
  unsigned char d[32];
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), d, &n, EVP_sha256(), nullptr);
  unsigned char b64[64];
  const int len = EVP_EncodeBlock(b64, d, static_cast<int>(n));
  return "'sha256-" + std::string(reinterpret_cast<char*>(b64), len) + "'";
}

// The keys take the form the asset table uses, a leading slash and forward slashes below the
// folder. The map returns them in byte order, in which capitals precede small letters.
std::map<std::string, std::string> files_below(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (e.is_regular_file()) out["/" + fs::relative(e.path(), dir).generic_string()] = read_file(e.path());
  }
  return out;
}

bool is_script(const std::string& key) {
  return key.ends_with(".js") || key.ends_with(".mjs");
}

std::string lower(std::string s) {
  // The parameter is unsigned char because std::tolower is undefined for negative values, which
  // bytes above 127 become where char is signed.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

// Copied out of a temporary configuration before that is destroyed. The optional is dereferenced
// unchecked, so the configuration has to carry a policy for this program to start properly.
const std::string kCsp = *build_app_config().security.csp;

}  // namespace

// ---- permissions -----------------------------------------------------------

TEST(Admission, TableOfCalls) {
  const Authority a = build_authority();
  const Caller main{"main", "main", true};
  struct Case {
    std::string key;
    Caller caller;
    bool admitted;
  };
  // Reading and changing calls of the same plugin stand side by side, such as title and set_title.
  // The three restart rows with other callers show that the plugin command alone is not enough: a
  // window called main-2 is refused although its second name is main.
  const Case cases[] = {
      {"plugin:process|restart", main, true},
      {"plugin:process|exit", main, false},
      {"plugin:http|fetch", main, true},
      {"plugin:dialog|save", main, true},
      {"plugin:dialog|ask", main, false},
      {"plugin:window|title", main, true},
      {"plugin:window|set_title", main, false},
      {"plugin:window|close", main, false},
      {"plugin:window|create", main, false},
      {"plugin:webview|internal_toggle_devtools", main, true},
      {"plugin:fs|read_text_file", main, true},
      {"plugin:fs|remove", main, false},
      {"plugin:fs|write_text_file", main, true},
      {"plugin:fs|scope-app-index", main, true},
      {"plugin:opener|open_url", main, true},
      {"plugin:opener|open_path", main, true},
      {"plugin:process|restart", {"other", "other", true}, false},
      {"plugin:process|restart", {"main-2", "main", true}, false},
      {"plugin:process|restart", {"main", "main", false}, false},
      {"plugin:nothing|restart", main, false},
      {"get_app_mode", main, false},  // own commands never pass through the tables
  };
  for (const auto& c : cases) {
    auto r = admit(a, c.key, c.caller);
    EXPECT_EQ(r.has_value(), c.admitted) << c.key << " from " << c.caller.window;
    if (!r) {
      // The text names the command but not the reason, so an unknown plugin, a wrong window and an
      // ungranted command give the same form of answer.
      EXPECT_EQ(r.error(), "Command " + c.key + " not allowed by ACL");
    }
  }
}

TEST(Admission, GrantsAreLocalToMainWindowWithHttpScopes) {
  const Authority a = build_authority();
  EXPECT_TRUE(a.denied.empty());
  // The listed 116 grants, plus the writes and the path opening of the save flows.
  EXPECT_EQ(a.allowed.size(), 119u);
  for (const auto& [key, grants] : a.allowed) {
    // One grant per command means the checks on element 0 below cover all grants of that command.
    ASSERT_EQ(grants.size(), 1u) << key;
    EXPECT_EQ(grants[0].context, ExecutionContext::Local);
    EXPECT_EQ(grants[0].windows, std::vector<std::string>{"main"});
    EXPECT_TRUE(grants[0].webviews.empty());
    EXPECT_EQ(grants[0].scope_id.has_value(), key.starts_with("plugin:http|")) << key;
  }
  const std::map<std::string, std::uint64_t> ids = {{"fetch", 1}, {"fetch_cancel", 2}, {"fetch_send", 3},
                                                     {"fetch_read_body", 4}, {"fetch_cancel_body", 5}};
  // The ids link a grant to its entry in command_scopes. The five HTTP commands are the only ones
  // with an id, which agrees with the five command scopes counted next.
  for (const auto& [cmd, id] : ids) EXPECT_EQ(a.allowed.at("plugin:http|" + cmd)[0].scope_id, id);
  EXPECT_EQ(a.command_scopes.size(), 5u);
  EXPECT_EQ(a.global_scopes.size(), 2u);
}

TEST(Admission, HttpAndOpenerScopes) {
  const Authority a = build_authority();
  const Caller main{"main", "main", true};
  auto fetch = admit(a, "plugin:http|fetch", main);
  ASSERT_TRUE(fetch);
  ASSERT_EQ(fetch->command_scopes.size(), 1u);
  // The HTTP scope admits https only, even though the policy's connect-src is a separate rule.
  // Plain http is refused for public hosts and loopback alike.
  EXPECT_TRUE(url_scope_admits(fetch->command_scopes, fetch->global_scope, "https://example.com/api?x=1"));
  EXPECT_FALSE(url_scope_admits(fetch->command_scopes, fetch->global_scope, "http://example.com/"));
  EXPECT_FALSE(url_scope_admits(fetch->command_scopes, fetch->global_scope, "http://127.0.0.1:8080/"));
  EXPECT_FALSE(url_scope_admits(fetch->command_scopes, fetch->global_scope, "ftp://example.com/"));

  auto open = admit(a, "plugin:opener|open_url", main);
  ASSERT_TRUE(open);
  // Opener rules sit in the plugin's global scope, not with the single command. They are wider
  // than the HTTP scope and also admit mailto, tel and plain http.
  EXPECT_TRUE(open->command_scopes.empty());
  for (std::string url : {"mailto:a@example.com", "tel:+4930123", "https://brisel.example/x", "http://intranet/"}) {
    EXPECT_TRUE(opener_scope_admits(open->global_scope, url)) << url;
  }
  for (std::string url : {"file:///etc/passwd", "javascript:alert(1)", "smb://host/share", ""}) {
    EXPECT_FALSE(opener_scope_admits(open->global_scope, url)) << url;
  }
  auto fs_read = admit(a, "plugin:fs|read_file", main);
  ASSERT_TRUE(fs_read);
  // The command is admitted, yet its scope names no path, neither allowed nor denied. Admission by
  // itself therefore lists no file.
  EXPECT_TRUE(fs_read->global_scope.allow.empty());
  EXPECT_TRUE(fs_read->global_scope.deny.empty());
}

TEST(Admission, GlobPatterns) {
  EXPECT_TRUE(glob_match("main", "main"));
  // A pattern has to cover the whole text; a matching prefix is not enough. The last case shows
  // that a star also matches nothing.
  EXPECT_FALSE(glob_match("main", "mainx"));
  EXPECT_TRUE(glob_match("ma*", "main"));
  EXPECT_TRUE(glob_match("m?in", "main"));
  EXPECT_TRUE(glob_match("https://**", "https://a/b/c"));
  EXPECT_FALSE(glob_match("http://**", "https://a"));
  EXPECT_TRUE(glob_match("*", ""));
}

// ---- configuration ---------------------------------------------------------

TEST(Config, IdentityWindowAndPolicy) {
  const AppConfig c = build_app_config();
  EXPECT_EQ(c.product_name, "BRISEL");
  EXPECT_EQ(c.identifier, "com.brisel.app");
  ASSERT_EQ(c.windows.size(), 1u);
  const WindowConfig& w = c.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.title, "BRISEL");
  EXPECT_EQ(w.width, 1100);
  EXPECT_EQ(w.height, 750);
  EXPECT_TRUE(w.resizable);
  EXPECT_FALSE(w.center);
  EXPECT_FALSE(w.maximized);
  // Compared as a whole string, so a reordered directive fails as well. The merge tests below
  // search for parts of this text and depend on its order.
  EXPECT_EQ(kCsp,
            "default-src 'self'; script-src 'self' 'wasm-unsafe-eval'; style-src 'self' 'unsafe-inline'; "
            "img-src 'self' data:; connect-src 'self' ipc: http://ipc.localhost https: wss: ws:; font-src 'self'; "
            "object-src 'none'; base-uri 'self'; form-action 'self'; frame-ancestors 'none'");
  EXPECT_EQ(c.plugins["updater"].size(), 2u);
  EXPECT_EQ(c.plugins["updater"]["pubkey"].get<std::string>().size(), 152u);
  EXPECT_TRUE(c.plugins["updater"]["endpoints"][0].get<std::string>().ends_with("/brisel/update.json"));
  const PackageInfo p = build_package_info();
  EXPECT_EQ(semver_text(p.version), "2610.1.0");
  EXPECT_EQ(p.version.major, 2610u);
  EXPECT_EQ(p.description, "Der sichere lokale Tresor f\u00fcr IT-Dienstleister");
}

TEST(Config, SemverParsing) {
  EXPECT_TRUE(parse_semver("1.2.3"));
  // The pre-release part ends at the plus sign; the build metadata b5 is not part of it.
  EXPECT_EQ(parse_semver("1.2.3-rc.1+b5")->pre, "rc.1");
  // Exactly three numeric parts are required, and 01 fails because semantic versioning forbids
  // leading zeros.
  for (std::string bad : {"1.2", "1.2.3.4", "01.2.3", "a.b.c", "", "1..3"}) EXPECT_FALSE(parse_semver(bad)) << bad;
}

// ---- policy merge ----------------------------------------------------------

TEST(PolicyMerge, HashesFollowTheConfiguredScriptSources) {
  std::string html = "<html></html>";
  const std::vector<PolicyHash> hashes = {{HashKind::Script, "'sha256-AAA='"}, {HashKind::Script, "'sha256-BBB='"}};
  // The page is passed along because apply_csp may rewrite it. Without nonce placeholders it has
  // to come back unchanged, as checked at the end.
  const std::string out = apply_csp(html, kCsp, hashes);
  // The closing semicolon in the expected text proves that both hashes come last in the directive,
  // in the given order.
  EXPECT_NE(out.find("script-src 'self' 'wasm-unsafe-eval' 'sha256-AAA=' 'sha256-BBB=';"), std::string::npos) << out;
  EXPECT_NE(out.find("style-src 'self' 'unsafe-inline';"), std::string::npos);
  EXPECT_NE(out.find("frame-ancestors 'none'"), std::string::npos);
  EXPECT_EQ(html, "<html></html>");
}

TEST(PolicyMerge, WithoutHashesOrNoncesThePolicyStays) {
  std::string html = "<p>plain</p>";
  EXPECT_EQ(apply_csp(html, kCsp, {}), kCsp);
}

TEST(PolicyMerge, NoncesAreFreshPerPlaceholder) {
  // Two script placeholders and one style placeholder, so a nonce reused for the second script
  // would show up in the count at the end.
  std::string html = std::string("<script nonce=\"") + std::string(kScriptNoncePlaceholder) + "\"></script><script nonce=\"" +
                     std::string(kScriptNoncePlaceholder) + "\"></script><style nonce=\"" +
                     std::string(kStyleNoncePlaceholder) + "\"></style>";
  const std::string out = apply_csp(html, "default-src 'none'; style-src 'unsafe-inline'", {{HashKind::Style, "'sha256-S='"}});
  EXPECT_EQ(html.find("__BRISEL_"), std::string::npos);
  // Missing script-src is created with 'self'; style-src gains 'self', its nonce, then the hash.
  const auto script = out.find("script-src 'self' 'nonce-");
  ASSERT_NE(script, std::string::npos) << out;
  const auto style = out.find("style-src 'unsafe-inline' 'self' 'nonce-");
  ASSERT_NE(style, std::string::npos) << out;
  EXPECT_TRUE(out.find("'sha256-S='") > style);
  std::set<std::string> nonces;
  // Collects each nonce from the policy. The marker 'nonce- is 7 characters long with its quote,
  // so the value runs from p + 7 to the next quote. Stepping p by one keeps find from returning
  // the same match again.
  for (std::size_t p = 0; (p = out.find("'nonce-", p)) != std::string::npos; ++p) {
    const auto end = out.find('\'', p + 7);
    const std::string n = out.substr(p + 7, end - p - 7);
    nonces.insert(n);
    // The policy and the page must agree: a nonce missing from the markup would leave its script
    // or style blocked.
    EXPECT_NE(html.find("nonce=\"" + n + "\""), std::string::npos);
  }
  EXPECT_EQ(nonces.size(), 3u);
}

// ---- serving rules ---------------------------------------------------------

TEST(Serving, PathsAndFallbacks) {
  const AssetTable table(fixture_asset_tables());
  const std::optional<std::string> csp = kCsp;
  struct Case {
    std::string path;
    std::string key;
  };
  // The cases show the order of attempts: the exact key, the path with .html, the folder's
  // index.html, and at last /index.html, so client-side routes load the page. Query and fragment
  // are cut off and percent escapes decoded in either case. An escape that is cut short or gives
  // invalid UTF-8 also ends at the start page.
  const Case cases[] = {
      {"/", "/index.html"},
      {"", "/index.html"},
      {"/index.html", "/index.html"},
      {"/tickets", "/index.html"},
      {"/icon-192.png", "/index.html"},
      {"/icon-512.png", "/index.html"},
      {"/docs", "/docs.html"},
      {"/guide", "/guide/index.html"},
      {"/guide/", "/guide/index.html"},
      {"/my%20file.txt", "/my file.txt"},
      {"/gr%C3%BC%C3%9Fe.txt", "/gr\u00fc\u00dfe.txt"},
      {"/gr%c3%bc%c3%9fe.txt?x=1#top", "/gr\u00fc\u00dfe.txt"},
      {"/%FF", "/index.html"},
      {"/my%2", "/index.html"},
      {"/assets/alpha-x1.js", "/assets/alpha-x1.js"},
  };
  for (const auto& c : cases) {
    auto r = serve_asset(table, csp, c.path);
    ASSERT_TRUE(r) << c.path << ": " << r.error();
    EXPECT_EQ(r->key, c.key) << c.path;
    // Decided by the key that was found, not by the requested path: /tickets carries a policy
    // because it is answered with index.html.
    EXPECT_EQ(r->csp.has_value(), c.key.ends_with(".html")) << c.path;
  }
  auto js = serve_asset(table, csp, "/assets/alpha-x1.js");
  EXPECT_EQ(js->mime, "text/javascript");
  EXPECT_EQ(*js->body, read_file(fs::path(::brisel::test::build_path("fixture_dist")) / "assets/alpha-x1.js"));
  auto page = serve_asset(table, csp, "/");
  EXPECT_EQ(page->mime, "text/html");
  // The fixture's four scripts, in case-blind path order, the root one last.
  EXPECT_NE(page->csp->find("script-src 'self' 'wasm-unsafe-eval' 'sha256-"), std::string::npos);
  auto png = serve_asset(table, csp, "/noise.png");
  EXPECT_EQ(png->mime, "image/png");
  EXPECT_EQ(png->body->size(), 3000u);
  // Without a configured policy no header is made.
  EXPECT_FALSE(serve_asset(table, std::nullopt, "/")->csp);
}

TEST(Serving, NothingFoundFailsWithThePath) {
  // Static because an AssetTable refers to its tables instead of copying them, so they must
  // outlive it. With no entries, even the fallback to the start page finds nothing.
  static const AssetTables empty{0, {}, {}, {}, 0, {}, {}, {}, 0, 0};
  const AssetTable table(empty);
  auto r = serve_asset(table, kCsp, "/tickets");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "asset not found: /tickets");
}

TEST(Serving, CorruptStreamCountsAsMissing) {
  static const unsigned char garbage[] = {0xff, 0xfe, 0x00, 0x13, 0x37};
  static const AssetEntry entries[] = {{"/index.html", garbage, sizeof garbage}};
  // With one bucket and one entry there is only slot 0 to land in, so the lookup does reach the
  // garbage bytes and fails on decompression, not on the key.
  static const phf::Displacement disps[] = {{0, 0}};
  static const AssetTables t{7, disps, entries, {}, 0, {}, {}, {}, 0, 0};
  const AssetTable table(t);
  EXPECT_FALSE(table.lookup("/index.html"));
  // The start page's key exists here, but its unreadable stream makes even the last fallback fail.
  EXPECT_FALSE(serve_asset(table, kCsp, "/"));
  EXPECT_FALSE(brotli_decompress(""));
  // A valid stream with trailing bytes is no valid stream either.
  const AssetTable real(fixture_asset_tables());
  // Copied into a string of its own, so that a byte can be added or removed without touching the
  // table.
  auto stored = std::string(real.entries().front().second);
  ASSERT_TRUE(brotli_decompress(stored));
  EXPECT_FALSE(brotli_decompress(stored + "x"));
  EXPECT_FALSE(brotli_decompress(stored.substr(0, stored.size() - 1)));
}

TEST(Serving, StartFilesAreThePathsOfThisOrigin) {
  struct Case {
    std::string html;
    std::vector<std::string> files;
  };
  const Case cases[] = {
      {R"(<script type="module" crossorigin src="/assets/a.js"></script>)", {"/assets/a.js"}},
      {R"(<link rel="modulepreload" crossorigin href="/assets/b.js"><link rel="icon" href="/i.png">)",
       {"/assets/b.js", "/i.png"}},
      {R"(<script src="/a.js"></script><link href="/b.css">)", {"/a.js", "/b.css"}},
      // Other origins, relative paths and attributes that only end in src.
      {R"(<script src="//cdn.example/x.js"></script><img src="https://x/y.png"><link href="c.css">)", {}},
      {R"(<img data-src="/lazy.png"><a href="#top">)", {}},
      {R"(<script src="/cut.js)", {}},
      {"", {}},
  };
  // A file counts if its src or href begins with exactly one slash. Files are listed in the order
  // of the markup, and a value without a closing quote is ignored.
  for (const auto& c : cases) EXPECT_EQ(start_files_of(c.html), c.files) << c.html;
}

TEST(Serving, TheStartPagesFilesAreKeptAndServedAsKept) {
  const AssetTable table(fixture_asset_tables());
  const fs::path dist = ::brisel::test::build_path("fixture_dist");
  const std::string named[] = {"/assets/alpha-x1.js", "/assets/beta-x3.mjs", "/assets/index-x4.css"};
  // Before prepare() every request decompresses bytes of its own.
  EXPECT_NE(table.plain(named[0]), table.plain(named[0]));
  // From here on the files named by the start page are held in memory. The comparisons between
  // results of plain() are on pointers, so equality means the same buffer and not just the same
  // content.
  table.prepare();
  for (const auto& key : named) {
    const auto kept = table.plain(key);
    ASSERT_TRUE(kept) << key;
    EXPECT_EQ(*kept, read_file(dist / key.substr(1))) << key;
    EXPECT_EQ(table.plain(key), kept) << key;
    auto served = serve_asset(table, kCsp, key);
    ASSERT_TRUE(served) << key;
    // Pointer equality again: the response shares the kept bytes and makes no copy.
    EXPECT_EQ(served->body, kept) << key;
  }
  // A file the page does not name is not kept; the page itself is served as
  // a copy of its own (its nonces are fresh for every request).
  EXPECT_NE(table.plain("/assets/Zeta-x2.js"), table.plain("/assets/Zeta-x2.js"));
  auto page = serve_asset(table, kCsp, "/");
  ASSERT_TRUE(page);
  EXPECT_NE(page->body, table.plain("/index.html"));
  EXPECT_EQ(*page->body, read_file(dist / "index.html"));
}

TEST(Serving, PlainFileNamesForLogos) {
  for (std::string ok : {"a.png", "tenant-1.svg", "logo \u00e4.jpg"}) EXPECT_TRUE(is_plain_file_name(ok)) << ok;
  // Refused are the empty name, names starting with a dot, both kinds of slash and an embedded
  // null. The explicit length of 3 keeps that null in the string, as a plain literal would end at
  // it.
  for (std::string bad : {std::string(), std::string("."), std::string(".."), std::string(".hidden"),
                          std::string("../x.png"), std::string("a/b.png"), std::string("a\\b.png"),
                          std::string("a\0b", 3)}) {
    EXPECT_FALSE(is_plain_file_name(bad)) << bad;
  }
}

// ---- the generated tables --------------------------------------------------

struct TableCase {
  // A function and not the tables themselves, so the tables are fetched when a test runs and not
  // while the parameters are being set up.
  const AssetTables& (*tables)();
  const char* dist;  // the folder's name in the build's test paths
};

class GeneratedTable : public ::testing::TestWithParam<TableCase> {};

TEST_P(GeneratedTable, OneEntryPerFileEachDecompressingToItsSource) {
  const AssetTable table(GetParam().tables());
  const auto files = files_below(::brisel::test::build_path(GetParam().dist));
  ASSERT_FALSE(files.empty());
  const auto entries = table.entries();
  EXPECT_EQ(entries.size(), files.size());
  std::set<std::string> keys;
  for (const auto& [key, stored] : entries) keys.emplace(key);
  // The number of entries equals the number of files, no key occurs twice, and the loop below
  // finds each file. Together these make a one-to-one match, so a stale entry would fail too.
  EXPECT_EQ(keys.size(), entries.size());
  for (const auto& [key, bytes] : files) {
    auto plain = table.lookup(key);
    ASSERT_TRUE(plain) << key;
    // Compared inside EXPECT_TRUE, so a failure prints the key and not the full contents of two
    // files.
    EXPECT_TRUE(*plain == bytes) << key;
  }
  EXPECT_FALSE(table.lookup("/no-such-file"));
  // Keys include their leading slash; lookup does not add one.
  EXPECT_FALSE(table.lookup("index.html"));
}

TEST_P(GeneratedTable, OneHashPerScriptInPathOrderRootLast) {
  const AssetTable table(GetParam().tables());
  const auto files = files_below(::brisel::test::build_path(GetParam().dist));
  std::vector<std::string> scripts;
  for (const auto& [key, bytes] : files) {
    if (is_script(key)) scripts.push_back(key);
  }
  std::stable_sort(scripts.begin(), scripts.end(), [](const std::string& a, const std::string& b) {
    // A key without a second slash lies in the root, so /sw.js sorts after /assets/a.js. Within
    // each group case is ignored. Keys that differ only in case keep the map's byte order, since
    // the sort is stable.
    const bool ra = a.find('/', 1) == std::string::npos, rb = b.find('/', 1) == std::string::npos;
    if (ra != rb) return rb;
    return lower(a) < lower(b);
  });
  const auto& hashes = table.tables().global_hashes;
  ASSERT_EQ(hashes.size(), scripts.size());
  for (std::size_t i = 0; i < scripts.size(); ++i) {
    EXPECT_EQ(hashes[i].kind, HashKind::Script);
    EXPECT_EQ(hashes[i].source, sha256_source(files.at(scripts[i]))) << scripts[i];
    EXPECT_EQ(hashes[i].source.size(), 53u);
  }
  // The page's entry exists and adds nothing of its own.
  ASSERT_EQ(table.tables().pages.size(), 1u);
  EXPECT_EQ(table.tables().pages[0].key, "/index.html");
  EXPECT_EQ(table.page_policy_hashes("/index.html").size(), scripts.size());
  // The table has no page entry for docs.html, yet it gets the global script hashes all the same.
  EXPECT_EQ(table.page_policy_hashes("/docs.html").size(), scripts.size());

  // The page's header lists every hash after the configured sources.
  auto served = serve_asset(table, kCsp, "/");
  ASSERT_TRUE(served);
  std::string expected = "script-src 'self' 'wasm-unsafe-eval'";
  for (const auto& h : hashes) expected += " " + std::string(h.source);
  EXPECT_NE(served->csp->find(expected + ";"), std::string::npos) << *served->csp;
}

INSTANTIATE_TEST_SUITE_P(Tables, GeneratedTable,
                         ::testing::Values(TableCase{embedded_asset_tables, "frontend_dist"},
                                           TableCase{fixture_asset_tables, "fixture_dist"}));

TEST(FixtureTable, ScriptOrderIgnoresCaseAndPutsRootLast) {
  // Spells the order out instead of computing it. In byte order Zeta would come before alpha,
  // since capitals sort first; here it follows beta.
  const auto& hashes = fixture_asset_tables().global_hashes;
  ASSERT_EQ(hashes.size(), 4u);
  const fs::path d = ::brisel::test::build_path("fixture_dist");
  EXPECT_EQ(hashes[0].source, sha256_source(read_file(d / "assets/alpha-x1.js")));
  EXPECT_EQ(hashes[1].source, sha256_source(read_file(d / "assets/beta-x3.mjs")));
  EXPECT_EQ(hashes[2].source, sha256_source(read_file(d / "assets/Zeta-x2.js")));
  EXPECT_EQ(hashes[3].source, sha256_source(read_file(d / "sw.js")));
}

// ---- the context -----------------------------------------------------------

TEST(Context, MembersAndIcon) {
  const AppContext ctx = build_app_context(embedded_asset_tables());
  ASSERT_TRUE(ctx.default_window_icon);
  EXPECT_EQ(ctx.default_window_icon->width, 256);
  EXPECT_EQ(ctx.default_window_icon->height, 256);
  // 256 times 256 pixels at 4 bytes each make 262144.
  EXPECT_EQ(ctx.default_window_icon->rgba.size(), 262144u);
  // Used in place: the pixels are the table's own.
  EXPECT_EQ(ctx.default_window_icon->rgba.data(), embedded_asset_tables().icon_rgba.data());
  EXPECT_FALSE(ctx.app_icon);
  EXPECT_TRUE(ctx.plugin_global_scripts.empty());
  // Compares addresses: the context refers to the given tables, so these must live at least as
  // long as the context.
  EXPECT_EQ(&ctx.assets->tables(), &embedded_asset_tables());
  EXPECT_EQ(ctx.config.windows.at(0).label, "main");
  EXPECT_EQ(ctx.authority.allowed.size(), 119u);
}

TEST(Context, BuiltOnItsOwnThreadWithAnEightMegabyteStack) {
  // Static because the probe below must convert to a plain function pointer, which a lambda with
  // captures cannot do.
  static std::size_t seen_stack = 0;
  auto probe = +[](const AssetTables& t) {
    pthread_attr_t attr;
    // Reads the attributes of the running thread, so it has to be called inside the probe. The
    // attribute object is filled by this call and must be destroyed afterwards.
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &seen_stack);
    pthread_attr_destroy(&attr);
    return build_app_context(t);
  };
  auto ctx = build_app_context_on_thread(embedded_asset_tables(), probe);
  ASSERT_TRUE(ctx);
  EXPECT_GE(seen_stack, kContextThreadStack);
  // The upper bound leaves room for rounding by the thread library, yet fails if the build ran on
  // a much larger stack.
  EXPECT_LT(seen_stack, 2 * kContextThreadStack);
}

TEST(Context, AFailureInsideIsReportedOnStandardError) {
  // The return type is written out because a body that only throws would be deduced as void and
  // not match the expected pointer type.
  auto boom = +[](const AssetTables&) -> AppContext { throw std::runtime_error("boom"); };
  testing::internal::CaptureStderr();
  auto ctx = build_app_context_on_thread(embedded_asset_tables(), boom);
  // Ends the capture before the checks, so their own output goes to the real standard error.
  const std::string err = testing::internal::GetCapturedStderr();
  // The exception does not leave the helper thread or reach the caller; an empty result is the
  // only sign besides the printed line.
  EXPECT_FALSE(ctx);
  EXPECT_NE(err.find("the generated application context panicked during its creation\n"), std::string::npos) << err;
}

// Build-time generator of the embedded asset table. Reads the built front end
// (a folder), compresses every file into one Brotli stream, computes the
// policy hashes of the scripts, places the keys into perfect-hash tables and
// draws the default window icon; writes all of it as one C++ source.
//
//   brisel-assetgen --dist DIR --out FILE.cpp --function NAME
//
// NAME is the function (namespace brisel::manifest) that answers the tables.
#include <brotli/encode.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "phf.hpp"

namespace fs = std::filesystem;
using brisel::manifest::phf::Displacement;

namespace {

constexpr int kIconSize = 256;
constexpr double kLoadFactor = 5.0;  // keys per displacement bucket

struct File {
  std::string key;
  std::string plain;
  std::string stored;
};

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  if (!in && !in.eof()) throw std::runtime_error("cannot read " + p.string());
  return s.str();
}

std::string brotli(const std::string& plain) {
  std::size_t out_size = BrotliEncoderMaxCompressedSize(plain.size());
  if (out_size == 0) out_size = plain.size() + 1024;
  std::string out(out_size, '\0');
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, plain.size(),
                             reinterpret_cast<const uint8_t*>(plain.data()), &out_size,
                             reinterpret_cast<uint8_t*>(out.data()))) {
    throw std::runtime_error("brotli compression failed");
  }
  out.resize(out_size);
  return out;
}

std::string sha256_source(const std::string& plain) {
  unsigned char digest[32];
  unsigned int len = 0;
  EVP_Digest(plain.data(), plain.size(), digest, &len, EVP_sha256(), nullptr);
  unsigned char b64[64];
  const int n = EVP_EncodeBlock(b64, digest, static_cast<int>(len));
  return "'sha256-" + std::string(reinterpret_cast<char*>(b64), n) + "'";
}

bool is_script(const std::string& key) {
  auto ends = [&](std::string_view ext) {
    return key.size() >= ext.size() && key.compare(key.size() - ext.size(), ext.size(), ext) == 0;
  };
  return ends(".js") || ends(".mjs");
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

struct Placement {
  std::uint64_t seed = 0;
  std::vector<Displacement> disps;
  std::vector<std::size_t> order;  // slot -> index into keys
};

std::optional<Placement> try_place(const std::vector<std::string>& keys, std::uint64_t seed) {
  const std::size_t n = keys.size();
  const std::size_t n_buckets = std::max<std::size_t>(1, static_cast<std::size_t>(std::ceil(n / kLoadFactor)));
  std::vector<brisel::manifest::phf::Hashes> hashes;
  for (const auto& k : keys) hashes.push_back(brisel::manifest::phf::hash(k, seed));
  std::vector<std::vector<std::size_t>> buckets(n_buckets);
  for (std::size_t i = 0; i < n; ++i) buckets[hashes[i].g % n_buckets].push_back(i);
  std::vector<std::size_t> bucket_order(n_buckets);
  for (std::size_t b = 0; b < n_buckets; ++b) bucket_order[b] = b;
  std::stable_sort(bucket_order.begin(), bucket_order.end(),
                   [&](std::size_t a, std::size_t b) { return buckets[a].size() > buckets[b].size(); });

  Placement p;
  p.seed = seed;
  p.disps.assign(n_buckets, Displacement{0, 0});
  std::vector<std::optional<std::size_t>> slots(n);
  for (std::size_t b : bucket_order) {
    const auto& members = buckets[b];
    if (members.empty()) continue;
    bool placed = false;
    for (std::uint32_t d1 = 0; d1 < n && !placed; ++d1) {
      for (std::uint32_t d2 = 0; d2 < n && !placed; ++d2) {
        std::vector<std::size_t> taken;
        bool ok = true;
        for (std::size_t i : members) {
          const std::size_t s = brisel::manifest::phf::displace(hashes[i].f1, hashes[i].f2, d1, d2) % n;
          if (slots[s] || std::find(taken.begin(), taken.end(), s) != taken.end()) {
            ok = false;
            break;
          }
          taken.push_back(s);
        }
        if (!ok) continue;
        for (std::size_t j = 0; j < members.size(); ++j) slots[taken[j]] = members[j];
        p.disps[b] = {d1, d2};
        placed = true;
      }
    }
    if (!placed) return std::nullopt;
  }
  for (const auto& s : slots) p.order.push_back(*s);
  return p;
}

Placement place(const std::vector<std::string>& keys) {
  std::uint64_t seed = 0x62726973656c3031ULL;
  for (int attempt = 0; attempt < 100000; ++attempt) {
    if (auto p = try_place(keys, seed)) return *p;
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
  }
  throw std::runtime_error("no perfect hash found");
}

// A string literal of arbitrary bytes; octal escapes never swallow a digit
// that follows because they are always three digits long.
void write_literal(std::ostream& out, const std::string& bytes) {
  out << '"';
  std::size_t col = 0;
  for (unsigned char c : bytes) {
    if (col >= 100) {
      out << "\"\n\"";
      col = 0;
    }
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '?') {
      out << static_cast<char>(c);
      col += 1;
    } else {
      char buf[5];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out << buf;
      col += 4;
    }
  }
  out << '"';
}

std::string cpp_text(const std::string& s) {
  std::ostringstream o;
  write_literal(o, s);
  return o.str();
}

// The default window icon: a green strongbox with a keyhole and a group of
// three people above it, on a transparent ground.
std::string draw_icon() {
  std::string px(static_cast<std::size_t>(kIconSize) * kIconSize * 4, '\0');
  auto set = [&](int x, int y, unsigned r, unsigned g, unsigned b) {
    const std::size_t i = (static_cast<std::size_t>(y) * kIconSize + x) * 4;
    px[i] = static_cast<char>(r);
    px[i + 1] = static_cast<char>(g);
    px[i + 2] = static_cast<char>(b);
    px[i + 3] = static_cast<char>(255);
  };
  auto inside_rounded = [](int x, int y, int x0, int y0, int x1, int y1, int r) {
    if (x < x0 || x > x1 || y < y0 || y > y1) return false;
    const int cx = std::clamp(x, x0 + r, x1 - r);
    const int cy = std::clamp(y, y0 + r, y1 - r);
    return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r;
  };
  auto in_circle = [](int x, int y, int cx, int cy, int r) { return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r; };
  for (int y = 0; y < kIconSize; ++y) {
    for (int x = 0; x < kIconSize; ++x) {
      // People: three heads and shoulders above the box.
      const int heads[3][2] = {{88, 40}, {128, 30}, {168, 40}};
      bool person = false;
      for (const auto& h : heads) {
        const bool middle = h[0] == 128;
        if (in_circle(x, y, h[0], h[1], middle ? 17 : 14)) person = true;
        const int sy = h[1] + (middle ? 48 : 42);
        if (y < sy && in_circle(x, y, h[0], sy, middle ? 30 : 25)) person = true;
      }
      if (inside_rounded(x, y, 28, 78, 228, 236, 22)) {
        const bool door = inside_rounded(x, y, 52, 100, 204, 214, 12);
        const bool keyhole = in_circle(x, y, 128, 142, 16) || (y >= 142 && y <= 186 && std::abs(x - 128) <= 5 + (y - 142) / 5);
        if (keyhole) {
          set(x, y, 0x12, 0x2e, 0x16);
        } else if (door) {
          set(x, y, 0x43, 0xa0, 0x47);
        } else {
          set(x, y, 0x2e, 0x7d, 0x32);
        }
      } else if (person) {
        set(x, y, 0x1b, 0x5e, 0x20);
      }
    }
  }
  return px;
}

}  // namespace

int main(int argc, char** argv) {
  std::string dist, out_path, function;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--dist") dist = argv[i + 1];
    else if (a == "--out") out_path = argv[i + 1];
    else if (a == "--function") function = argv[i + 1];
  }
  if (dist.empty() || out_path.empty() || function.empty()) {
    std::cerr << "usage: brisel-assetgen --dist DIR --out FILE.cpp --function NAME\n";
    return 2;
  }
  try {
    std::vector<File> files;
    for (const auto& e : fs::recursive_directory_iterator(dist)) {
      if (!e.is_regular_file()) continue;
      File f;
      f.key = "/" + fs::relative(e.path(), dist).generic_string();
      f.plain = read_all(e.path());
      f.stored = brotli(f.plain);
      files.push_back(std::move(f));
    }
    std::sort(files.begin(), files.end(), [](const File& a, const File& b) { return a.key < b.key; });

    // Script hashes: by path without regard to case, scripts at the root last.
    std::vector<const File*> scripts;
    for (const auto& f : files) {
      if (is_script(f.key)) scripts.push_back(&f);
    }
    std::stable_sort(scripts.begin(), scripts.end(), [](const File* a, const File* b) {
      const bool ra = a->key.find('/', 1) == std::string::npos;
      const bool rb = b->key.find('/', 1) == std::string::npos;
      if (ra != rb) return rb;
      return lower(a->key) < lower(b->key);
    });

    std::vector<std::string> keys;
    for (const auto& f : files) keys.push_back(f.key);
    const Placement assets = place(keys);
    std::vector<std::string> pages;
    for (const auto& f : files) {
      if (f.key == "/index.html") pages.push_back(f.key);
    }
    const Placement page_map = place(pages);

    std::ofstream out(out_path, std::ios::binary);
    out << "// Generated by brisel-assetgen from the built front end. Do not edit.\n"
        << "#include \"asset_data.hpp\"\n\nnamespace {\nusing namespace brisel::manifest;\n\n";
    for (std::size_t i = 0; i < files.size(); ++i) {
      out << "// " << files[i].key << ": " << files[i].plain.size() << " bytes plain\n";
      out << "const char kStored" << i << "[] = ";
      write_literal(out, files[i].stored);
      out << ";\n";
    }
    out << "\nconst phf::Displacement kAssetDisps[] = {";
    for (const auto& d : assets.disps) out << "{" << d.d1 << "u, " << d.d2 << "u}, ";
    out << "};\n";
    if (files.empty()) {
      out << "const AssetEntry* const kAssets = nullptr;\n";
    } else {
      out << "const AssetEntry kAssets[] = {\n";
      for (std::size_t idx : assets.order) {
        out << "  {" << cpp_text(files[idx].key) << ", reinterpret_cast<const unsigned char*>(kStored" << idx
            << "), sizeof(kStored" << idx << ") - 1},\n";
      }
      out << "};\n";
    }
    if (scripts.empty()) {
      out << "const PolicyHash* const kGlobalHashes = nullptr;\n";
    } else {
      out << "const PolicyHash kGlobalHashes[] = {\n";
      for (const File* s : scripts) out << "  {HashKind::Script, \"" << sha256_source(s->plain) << "\"},\n";
      out << "};\n";
    }
    out << "const phf::Displacement kPageDisps[] = {";
    for (const auto& d : page_map.disps) out << "{" << d.d1 << "u, " << d.d2 << "u}, ";
    out << "};\n";
    if (pages.empty()) {
      out << "const PageHashEntry* const kPages = nullptr;\n";
    } else {
      // The page has no inline script or style, so its own list is empty.
      out << "const PageHashEntry kPages[] = {\n";
      for (std::size_t idx : page_map.order) out << "  {" << cpp_text(pages[idx]) << ", nullptr, 0},\n";
      out << "};\n";
    }
    out << "const char kIcon[] = ";
    write_literal(out, draw_icon());
    out << ";\n}  // namespace\n\nnamespace brisel::manifest {\n\n"
        << "const AssetTables& " << function << "() {\n"
        << "  static const AssetTables tables{\n"
        << "      " << assets.seed << "ULL,\n"
        << "      {kAssetDisps, " << assets.disps.size() << "},\n"
        << "      {kAssets, " << files.size() << "},\n"
        << "      {kGlobalHashes, " << scripts.size() << "},\n"
        << "      " << page_map.seed << "ULL,\n"
        << "      {kPageDisps, " << page_map.disps.size() << "},\n"
        << "      {kPages, " << pages.size() << "},\n"
        << "      {reinterpret_cast<const unsigned char*>(kIcon), sizeof(kIcon) - 1},\n"
        << "      " << kIconSize << ", " << kIconSize << "};\n"
        << "  return tables;\n}\n\n}  // namespace brisel::manifest\n";
    if (!out) throw std::runtime_error("cannot write " + out_path);
  } catch (const std::exception& e) {
    std::cerr << "brisel-assetgen: " << e.what() << "\n";
    return 1;
  }
  return 0;
}

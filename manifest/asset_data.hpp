#pragma once
// The static tables the asset generator writes at build time. Everything here
// lives in read-only data and is only referenced, never copied.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "phf.hpp"

namespace brisel::manifest {

enum class HashKind { Script, Style };

// A source added to "script-src" or "style-src": "'sha256-<base64>'".
struct PolicyHash {
  HashKind kind;
  std::string_view source;
};

// One embedded file: its URL path ("/assets/index-abc.js") and one complete
// Brotli stream of the whole file.
struct AssetEntry {
  std::string_view key;
  const unsigned char* stored;
  std::size_t stored_size;
};

// The policy hashes of one HTML page alone.
struct PageHashEntry {
  std::string_view key;
  const PolicyHash* hashes;
  std::size_t count;
};

struct AssetTables {
  std::uint64_t asset_seed;
  std::span<const phf::Displacement> asset_disps;
  std::span<const AssetEntry> assets;  // in slot order
  std::span<const PolicyHash> global_hashes;
  std::uint64_t page_seed;
  std::span<const phf::Displacement> page_disps;
  std::span<const PageHashEntry> pages;  // in slot order
  // The default window icon: raw 8-bit RGBA, rows top to bottom.
  std::span<const unsigned char> icon_rgba;
  int icon_width;
  int icon_height;
};

// The front end of the product, generated from the built page.
const AssetTables& embedded_asset_tables();

}  // namespace brisel::manifest

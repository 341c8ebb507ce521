#pragma once
// A URL parser and serialiser following the WHATWG URL Standard for absolute
// URLs (no base URL): the basic URL parser's state machine for special schemes
// (http, https, ws, wss, ftp, file) and non-special ones (opaque hosts, opaque
// paths), the host parser (IPv4 number forms, IPv6, IDNA through libidn2),
// dot-segment removal, the percent-encode sets and the href serialiser.
//
// Everything that decides where a request goes must read the parsed `Url`, and
// whatever is handed on must be `href()` of that same parse, never the text
// the parse started from.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "result.hpp"

namespace brisel::net {

enum class HostType {
  Domain,  // ASCII, lower-cased, IDNA-processed (special schemes)
  Ipv4,
  Ipv6,
  Opaque,  // percent-encoded text of a non-special scheme's host
  Empty,   // "" (file URLs, non-special "scheme:///path")
};

struct Host {
  HostType type = HostType::Empty;
  std::string name;                     // Domain and Opaque
  std::uint32_t ipv4 = 0;               // Ipv4, host byte order
  std::array<std::uint16_t, 8> ipv6{};  // Ipv6, the eight pieces
  // The host serialiser: the name, dotted-decimal IPv4, bracketed and
  // compressed lower-case IPv6, or "".
  std::string serialize() const;
};

struct Url {
  std::string scheme;  // lower-case, without ":"
  std::string username;  // percent-encoded
  std::string password;  // percent-encoded
  std::optional<Host> host;  // absent for "mailto:x" and "scheme:/path"
  std::optional<std::uint16_t> port;  // absent when missing or the scheme's default
  bool has_opaque_path = false;  // "mailto:x", "urn:..."
  std::string opaque_path;       // when has_opaque_path
  std::vector<std::string> path;  // segments, percent-encoded
  std::optional<std::string> query;     // without "?"
  std::optional<std::string> fragment;  // without "#"

  bool special() const;
  bool has_credentials() const { return !username.empty() || !password.empty(); }
  // The URL serialiser (the href).
  std::string href() const;
  // The path as serialised ("/a/b", or the opaque path).
  std::string pathname() const;
  // The serialised origin "scheme://host[:port]" of an http, https, ws, wss
  // or ftp URL; "null" for every other URL.
  std::string origin() const;
  // The port, or the scheme's default port when none is written.
  std::optional<std::uint16_t> port_or_default() const;
};

// Parses an absolute URL. Errors are short English texts ("relative URL
// without a base", "invalid port number", "invalid IPv4 address", ...).
Result<Url> parse_url(std::string_view input);

// The host parser on its own: `opaque` for a non-special scheme's host.
Result<Host> parse_host(std::string_view input, bool opaque);

bool is_special_scheme(std::string_view scheme);
std::optional<std::uint16_t> default_port(std::string_view scheme);

enum class EncodeSet { C0Control, Fragment, Query, SpecialQuery, Path, Userinfo, Component };
// Appends the UTF-8 text `input`, every byte in `set` written as "%XX".
void percent_encode_append(std::string& out, std::string_view input, EncodeSet set);
// Percent-decoding of bytes ("%zz" and a lone "%" stay as they are).
std::string percent_decode(std::string_view input);

// The application/x-www-form-urlencoded parser (a query without its "?"):
// the name-value pairs in order. Pieces between "&" that are empty are
// skipped; a piece is split at its first "=" (none: an empty value); "+" is a
// space, percent escapes are decoded, and bytes that are not UTF-8 become
// U+FFFD in both name and value.
std::vector<std::pair<std::string, std::string>> parse_form_urlencoded(std::string_view input);

}  // namespace brisel::net

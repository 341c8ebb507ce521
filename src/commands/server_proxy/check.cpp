// The outbound URL rule: HTTPS anywhere, plain HTTP only to hosts that are
// local by their text. Host names are never resolved, so the answer does not
// depend on what a name server says at the time.
#include "commands/server_proxy/server_proxy.hpp"
#include "logging.hpp"

namespace brisel::commands::server_proxy {
namespace {

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

bool is_local_host(const net::Host& host) {
  switch (host.type) {
    case net::HostType::Domain:
      return host.name == "localhost" || ends_with(host.name, ".local") || ends_with(host.name, ".localhost");
    case net::HostType::Ipv4:
      return is_private_ipv4(host.ipv4);
    case net::HostType::Ipv6: {
      const auto& a = host.ipv6;
      const bool first_five_zero = a[0] == 0 && a[1] == 0 && a[2] == 0 && a[3] == 0 && a[4] == 0;
      if (first_five_zero && a[5] == 0 && a[6] == 0 && a[7] == 1) return true;  // ::1
      if (first_five_zero && a[5] == 0xffff) {  // ::ffff:a.b.c.d
        return is_private_ipv4((std::uint32_t{a[6]} << 16) | a[7]);
      }
      return false;
    }
    case net::HostType::Opaque:
    case net::HostType::Empty:
      return false;
  }
  return false;
}

}  // namespace

bool is_private_ipv4(std::uint32_t address) {
  const auto a = address >> 24;
  const auto b = (address >> 16) & 0xff;
  return a == 10 || a == 127 || (a == 172 && b >= 16 && b <= 31) || (a == 192 && b == 168);
}

Result<net::Url> check_proxy_url(std::string_view text) {
  auto url = net::parse_url(text);
  if (!url) return tl::unexpected("E_VALIDATION: invalid URL: " + url.error());
  if (url->scheme == "https") return url;
  if (url->scheme != "http") return tl::unexpected("E_VALIDATION: scheme '" + url->scheme + "' not allowed");
  if (!url->host || url->host->type == net::HostType::Empty) {
    return tl::unexpected(std::string("E_VALIDATION: URL has no host"));
  }
  if (!is_local_host(*url->host)) {
    return tl::unexpected(std::string("E_VALIDATION: plain HTTP to public hosts is blocked — use HTTPS"));
  }
  logging::warn(kLogTarget, "server_proxy: unverschluesseltes HTTP zu privatem Host erlaubt: {}",
                url->host->serialize());
  return url;
}

}  // namespace brisel::commands::server_proxy

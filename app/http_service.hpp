#pragma once
// http|fetch, fetch_send, fetch_read_body, fetch_cancel and fetch_cancel_body:
// the page's own HTTPS requests. The manifest's scope admits https URLs only;
// the URL is then read by the WHATWG parser and sent through the back end's
// one HTTP client (net/http_client: libcurl, TLS verified, a redirect
// followed to https only), on a thread of its own so the window stays free.
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "bridge.hpp"
#include "service_support.hpp"

namespace brisel::app {

struct PageFetch;

class HttpService {
 public:
  explicit HttpService(ResourceIds& ids) : ids_(ids) {}
  ~HttpService();

  // fetch, the cancels and fetch_read_body, answered at once.
  Result<Json> call(const std::string& key, const std::string& cmd, const Json& args, const manifest::Admission& adm);
  // fetch_send: answered once the response's head and body are in.
  void send(const std::string& key, const Json& args, dispatch::Responder respond);
  // resources|close of an exchange.
  void close(std::uint32_t rid);

 private:
  ResourceIds& ids_;
  std::map<std::uint32_t, std::shared_ptr<PageFetch>> fetches_;
};

}  // namespace brisel::app

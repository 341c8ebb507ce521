#pragma once
// opener|open_url, open_path and reveal_item_in_dir: the desktop's default
// handler for a URL the opener scope admits (or a connection URL answered in
// this run), and for a path the path scope lets open. Test builds record what
// would have been opened instead.
#include <mutex>
#include <set>
#include <string>

#include "permissions.hpp"
#include "service_support.hpp"

namespace brisel::app {

class Host;

class OpenerService {
 public:
  OpenerService(Host& host, PathScope& scope) : host_(host), scope_(scope) {}

  Result<Json> call(const std::string& key, const std::string& cmd, const Json& args, const manifest::Admission& adm);
  void admit_connection_url(const std::string& url);
  // Test builds: what was opened since the last call; an opener that refuses.
  Json take_opened();
  void refuse(bool refuse) { refuse_ = refuse; }

 private:
  bool connection_url(const std::string& uri) const;

  Host& host_;
  PathScope& scope_;
  Json opened_ = Json::array();
  bool refuse_ = false;
  mutable std::mutex connection_mu_;
  std::set<std::string> connection_urls_;
};

}  // namespace brisel::app

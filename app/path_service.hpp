#pragma once
// path|…: joining, resolving and taking apart path texts, and the folders
// the page may name (the data directory, its logs, the temporary folder and
// the user's home, documents, downloads and desktop).
#include <string>

#include "service_support.hpp"

namespace brisel::app {

class Host;

Result<Json> path_call(const Host& host, const std::string& key, const std::string& cmd, const Json& args);

}  // namespace brisel::app

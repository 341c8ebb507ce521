#pragma once
// app|…, window|… and webview|…: what the page may ask about the program,
// its one window ("main") and the web view in it. Sizes and positions are in
// physical pixels (GTK's logical ones times the scale factor).
#include <string>

#include "service_support.hpp"

namespace brisel::app {

class Host;

Result<Json> app_query(Host& host, const std::string& key, const std::string& cmd);
Result<Json> window_query(Host& host, const std::string& cmd);
Result<Json> webview_query(Host& host, const std::string& cmd);

}  // namespace brisel::app

#pragma once
// dialog|save, dialog|open and dialog|message: GTK's native file chooser and
// message dialog, answered when the user closes them. A chosen path joins the
// path scope (read, or write for the save dialog). Test builds answer from a
// queue instead of showing anything.
#include <deque>
#include <string>

#include "bridge.hpp"
#include "service_support.hpp"

namespace brisel::app {

class Host;

class DialogService {
 public:
  DialogService(Host& host, PathScope& scope) : host_(host), scope_(scope) {}

  void call(const std::string& key, const std::string& cmd, const Json& args, dispatch::Responder respond);
  // Test builds: the next dialog's answer ({"fail": text} for one that could
  // not be shown).
  void queue_answer(Json answer) { answers_.push_back(std::move(answer)); }

 private:
  Result<Json> finish(const std::string& cmd, const Json& a, Json answer);
  void file_dialog(const std::string& cmd, const Json& a, dispatch::Responder respond);
  void message_dialog(const Json& a, dispatch::Responder respond);

  Host& host_;
  PathScope& scope_;
  std::deque<Json> answers_;
};

}  // namespace brisel::app

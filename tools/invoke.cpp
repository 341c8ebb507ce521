// brisel-invoke: drives any command through the real dispatcher from a shell.
//
//   brisel-invoke [--data-dir DIR] COMMAND [JSON-ARGS]
//       one request; the answer as JSON on stdout (exit 0) or the error text
//       on stderr (exit 1).
//   brisel-invoke [--data-dir DIR]
//       one request per stdin line, {"cmd": NAME, "args": {...}}, answered
//       in order, one line each: {"ok": VALUE} or {"error": TEXT}. State (an
//       unlocked vault) carries over from line to line.
//   brisel-invoke --list-commands
//       the registered commands: name, a tab, sync or async.
//
// Arguments nested more than 512 levels deep are refused before they are
// parsed: "E_VALIDATION: JSON nested too deeply (more than 512 levels)" as
// the line's error, or on stderr with exit 1.
//
// DIR replaces every lookup of the data directory, and its brisel.lock is
// taken like the application takes it, so the tool never runs beside the
// application on the same folder.
#include <cstdio>
#include <future>
#include <iostream>
#include <string>
#include <vector>

#include "app_state.hpp"
#include "brisel/core/wipe.hpp"
#include "dispatch/dispatcher.hpp"
#include "json/answer_text.hpp"
#include "json/depth.hpp"
#include "json/json.hpp"
#include "paths.hpp"
#include "startup.hpp"

namespace {

using brisel::Json;
using brisel::Result;
namespace dispatch = brisel::dispatch;

int usage() {
  std::fputs("usage: brisel-invoke [--data-dir DIR] [COMMAND [JSON-ARGS]] | --list-commands\n", stderr);
  return 2;
}

Result<brisel::Answer> call(dispatch::Dispatcher& d, std::string cmd, Json args, std::vector<std::string> duplicate) {
  std::promise<Result<brisel::Answer>> answered;
  auto fut = answered.get_future();
  dispatch::Request req{cmd, std::move(args), false,
                        [&answered](Result<brisel::Answer> r) { answered.set_value(std::move(r)); },
                        std::move(duplicate)};
  if (!d.invoke_handler(std::move(req))) return brisel::fail(dispatch::not_found_text(cmd));
  return fut.get();
}

}  // namespace

int main(int argc, char** argv) {
  std::string data_dir;
  std::string command;
  std::string args_text;
  bool list = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--data-dir") {
      if (++i >= argc) return usage();
      data_dir = argv[i];
    } else if (a == "--list-commands") {
      list = true;
    } else if (command.empty()) {
      command = a;
    } else if (args_text.empty()) {
      args_text = a;
    } else {
      return usage();
    }
  }

  if (list) {
    for (const auto& e : dispatch::command_registry().entries())
      std::printf("%s\t%s\n", e.name.c_str(), e.kind == dispatch::Kind::Sync ? "sync" : "async");
    return 0;
  }

  if (!data_dir.empty()) brisel::paths::set_data_dir_override(std::filesystem::absolute(data_dir));
  auto instance = brisel::startup::prepare_process();
  if (!instance) return 1;

  brisel::AppState app;
  brisel::TimerState timers;
  brisel::SyncServerState sync;
  dispatch::Dispatcher dispatcher(dispatch::Context{app, timers, sync}, dispatch::command_registry());

  if (!command.empty()) {
    Json args = Json::object();
    std::vector<std::string> duplicate;
    if (!args_text.empty()) {
      if (brisel::json_text_too_deep(args_text)) {
        std::fprintf(stderr, "%s\n", std::string(brisel::kJsonTooDeep).c_str());
        return 1;
      }
      try {
        args = brisel::parse_json_noting_duplicate(args_text, duplicate);
      } catch (const std::exception& e) {
        std::fprintf(stderr, "invalid JSON-ARGS: %s\n", e.what());
        return 2;
      }
    }
    auto r = call(dispatcher, command, std::move(args), std::move(duplicate));
    if (!r) {
      std::fprintf(stderr, "%s\n", r.error().c_str());
      return 1;
    }
    std::string text = brisel::answer_text(*r);
    brisel::wipe_answer_text(*r);
    std::printf("%s\n", text.c_str());
    brisel::core::wipe_string(text);
    return 0;
  }

  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    Json out;
    // The line's own object is one level above the arguments.
    if (brisel::json_text_too_deep(line, brisel::kMaxJsonDepth + 1)) {
      out["error"] = std::string(brisel::kJsonTooDeep);
      std::cout << out.dump() << std::endl;
      continue;
    }
    try {
      std::vector<std::string> duplicate;
      Json req = brisel::parse_json_noting_duplicate(line, duplicate);
      if (!req.is_object() || !req.contains("cmd") || !req["cmd"].is_string()) throw std::runtime_error("missing cmd");
      // A member given twice inside the arguments is the command's to refuse.
      if (!duplicate.empty() && (duplicate.size() < 2 || duplicate.front() != "args"))
        throw std::runtime_error("duplicate member `" + duplicate.back() + "`");
      if (!duplicate.empty()) duplicate.erase(duplicate.begin());
      // Moved out of the request, never copied.
      auto found = req.find("args");
      Json args = found != req.end() ? std::move(*found) : Json::object();
      auto r = call(dispatcher, req["cmd"].get<std::string>(), std::move(args), std::move(duplicate));
      if (r) {
        out["ok"] = brisel::answer_value(std::move(*r));
      } else {
        out["error"] = r.error();
      }
    } catch (const std::exception& e) {
      out["error"] = std::string("invalid request line: ") + e.what();
    }
    std::cout << out.dump(-1, ' ', false, Json::error_handler_t::replace) << std::endl;
  }
  return 0;
}

#include "bridge.hpp"

#include <memory>
#include <string>
#include <vector>

#include "json/answer_text.hpp"
#include "json/depth.hpp"
#include "logging.hpp"
#ifdef BRISEL_AUTOMATION
#include "test_commands.hpp"
#endif

namespace brisel::app {
namespace {

constexpr std::string_view kBridgeLog = "brisel::app::bridge";

// The responder of one request: turns the answer into reply text once.
dispatch::Responder responder_for(CommandBridge::Deliver deliver) {
  auto shared = std::make_shared<CommandBridge::Deliver>(std::move(deliver));
  return [shared](Result<Answer> r) {
    if (!*shared) return;
    auto d = std::move(*shared);
    *shared = nullptr;
    // Carried texts (a thread's bodies) are zeroed before they are freed, a
    // whole text by its own end in any case; and a large answer (a
    // download's Base64, a listing's text) is not held twice while its text
    // travels on.
    std::string text = r ? ok_reply(std::move(*r)) : error_reply(r.error());
    r = Answer();
    d(std::move(text));
  };
}

}  // namespace

std::string ok_reply(Answer&& value) {
  // Invalid UTF-8 inside an answer is replaced rather than failing the reply;
  // an answer built as its text goes as it is, behind the mark.
  return marked_answer_text('o', std::move(value));
}

std::string error_reply(std::string_view text) { return "e" + std::string(text); }

void CommandBridge::handle(std::string_view message, bool trusted_origin, Deliver deliver) {
  // The message's own object is one level above the arguments; nothing of a
  // deeper one is parsed.
  if (json_text_too_deep(message, kMaxJsonDepth + 1)) {
    deliver(error_reply(kJsonTooDeep));
    return;
  }
  std::vector<std::string> duplicate;
  Json msg = parse_json_noting_duplicate(message, duplicate, false);
  // A member given twice inside the arguments is the command's to refuse;
  // anywhere else the message itself is malformed.
  const bool duplicate_in_args = duplicate.size() >= 2 && duplicate.front() == "args";
  if (msg.is_discarded() || !msg.is_object() || !msg.contains("cmd") || !msg["cmd"].is_string() ||
      (!duplicate.empty() && !duplicate_in_args)) {
    deliver(error_reply("invalid request"));
    return;
  }
  dispatch::Request req;
  req.cmd = msg["cmd"].get<std::string>();
  if (!trusted_origin) {
    // A page of another origin never reaches a command.
    logging::warn(kBridgeLog, "Aufruf von fremder Seite abgewiesen: {}", req.cmd);
    deliver(error_reply(dispatch::not_allowed_text(req.cmd)));
    return;
  }
  if (auto b = msg.find("bytes"); b != msg.end()) {
    req.payload = std::move(*b);
    req.bytes_payload = true;
  } else if (auto a = msg.find("args"); a != msg.end() && !a->is_null()) {
    req.payload = std::move(*a);
    if (duplicate_in_args) req.duplicate_member.assign(duplicate.begin() + 1, duplicate.end());
  } else {
    req.payload = Json::object();
  }
  req.respond = responder_for(std::move(deliver));

  if (req.cmd.starts_with("plugin:")) {
    auto admission = manifest::admit(t_.authority, req.cmd, manifest::Caller{"main", "main", true});
    if (!admission) {
      req.respond(fail(admission.error()));
      return;
    }
    if (!req.duplicate_member.empty()) {
      req.respond(fail(dispatch::duplicate_member_text(req.cmd, req.duplicate_member)));
      return;
    }
    t_.services.call(req.cmd, std::move(req.payload), *admission, std::move(req.respond));
    return;
  }

  if (req.cmd == "build_connection_target") {
    // The opener admits exactly the connection URLs the back end built.
    req.respond = [services = &t_.services, respond = std::move(req.respond)](Result<Answer> answer) {
      const Json* value = answer ? &answer->value() : nullptr;
      if (value && value->is_object() && value->value("kind", std::string()) == "url") {
        if (auto target = value->find("target"); target != value->end() && target->is_string()) {
          services->admit_connection_url(target->get<std::string>());
        }
      }
      respond(std::move(answer));
    };
  }

#ifdef BRISEL_AUTOMATION
  // A failure the end-to-end harness asked for (only with --automation).
  if (t_.test_registry) {
    if (auto injected = injected_failure(req.cmd)) {
      req.respond(fail(std::move(*injected)));
      return;
    }
  }
#endif
  dispatch::Dispatcher* dispatcher = &t_.dispatcher;
  const dispatch::Entry* entry = t_.registry.find(req.cmd);
  if (!entry && t_.test_registry) {
    entry = t_.test_registry->find(req.cmd);
    dispatcher = t_.test_dispatcher;
  }
  if (!entry) {
    req.respond(fail(dispatch::not_found_text(req.cmd)));
    return;
  }
  if (entry->kind == dispatch::Kind::Async) {
    // Moves straight onto the worker pool; never waits behind a long
    // synchronous command.
    auto responder = req.respond;
    if (!dispatcher->invoke_handler(std::move(req))) responder(fail(dispatch::not_found_text(entry->name)));
    return;
  }
  // The command thread, or the read thread for the background reads.
  sync_lanes_.post(*dispatcher, std::move(req));
}

}  // namespace brisel::app

#pragma once
// The back end's side of the bridge: a request names a command, carries its
// JSON payload and a responder that takes exactly one answer.
#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app_state.hpp"
#include "dispatch/args.hpp"
#include "json/answer_text.hpp"
#include "json/json.hpp"
#include "result.hpp"

namespace brisel::dispatch {

enum class Kind { Sync, Async };

struct Context {
  AppState& app;
  TimerState& timers;
  SyncServerState& sync;
};

// What waits until a command has answered, so that the command which made
// it due does not wait for it: the write-ahead log's checkpoint
// (db/wal_checkpoint.hpp). The dispatcher runs it after each answer of a
// command that may write; a benchmark calling a command directly runs it
// after the command, outside what it times.
void upkeep_after_answer(AppState& app);

using Responder = std::function<void(Result<Answer>)>;

struct Request {
  std::string cmd;
  Json payload;
  bool bytes_payload = false;
  Responder respond;
  // A member the request text gave twice, as parse_json_noting_duplicate
  // names it, from the argument's name on; the command is refused with it.
  std::vector<std::string> duplicate_member = {};
};

using Handler = std::function<Result<Answer>(Context&, const ArgReader&)>;

struct Entry {
  std::string name;
  Kind kind;
  Handler fn;
};

class Registry {
 public:
  void add(std::string name, Kind kind, Handler fn);
  void sync(std::string name, Handler fn) { add(std::move(name), Kind::Sync, std::move(fn)); }
  void async(std::string name, Handler fn) { add(std::move(name), Kind::Async, std::move(fn)); }
  const std::vector<Entry>& entries() const { return entries_; }
  // Exact byte-for-byte match; nothing allocated before a match.
  const Entry* find(std::string_view name) const;
  void freeze();  // builds the length index; call once after the last add

 private:
  std::vector<Entry> entries_;
  std::vector<std::vector<std::size_t>> by_length_;
};

// Every built command of the product.
const Registry& command_registry();

class Dispatcher {
 public:
  Dispatcher(Context ctx, const Registry& registry, std::size_t workers = 4);
  ~Dispatcher();
  Dispatcher(const Dispatcher&) = delete;
  Dispatcher& operator=(const Dispatcher&) = delete;

  // Runs a synchronous command on the calling thread before returning; moves
  // an asynchronous one onto the worker pool. False (request released
  // unanswered) when the name is no command: the caller answers it with
  // not_found_text().
  bool invoke_handler(Request&& req);
  // Waits until every asynchronous task started so far has answered.
  void wait_idle();

 private:
  struct Pool;
  Context ctx_;
  const Registry& registry_;
  std::unique_ptr<Pool> pool_;
};

std::string not_found_text(std::string_view cmd);  // "Command {} not found"
std::string not_allowed_text(std::string_view cmd);  // "Command {} not allowed by ACL"
// "invalid args `{argument}` for command `{cmd}`: duplicate field `{name}`"
// for a `duplicate_member` path (the argument first, the repeated name last).
std::string duplicate_member_text(std::string_view cmd, const std::vector<std::string>& path);

}  // namespace brisel::dispatch

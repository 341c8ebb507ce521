#include "dispatch/dispatcher.hpp"

#include "db/savepoint.hpp"
#include "db/wal_checkpoint.hpp"
#include "dispatch/sync_lanes.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <fmt/format.h>

#include "json/depth.hpp"
#include "logging.hpp"

namespace brisel::dispatch {

std::string not_found_text(std::string_view cmd) { return fmt::format("Command {} not found", cmd); }
std::string not_allowed_text(std::string_view cmd) { return fmt::format("Command {} not allowed by ACL", cmd); }
std::string duplicate_member_text(std::string_view cmd, const std::vector<std::string>& path) {
  return invalid_args_text(cmd, path.front(), fmt::format("duplicate field `{}`", path.back()));
}

void Registry::add(std::string name, Kind kind, Handler fn) {
  for (const auto& e : entries_) {
    if (e.name == name) throw std::logic_error("command registered twice: " + name);
  }
  entries_.push_back(Entry{std::move(name), kind, std::move(fn)});
}

void Registry::freeze() {
  std::size_t longest = 0;
  for (const auto& e : entries_) longest = std::max(longest, e.name.size());
  by_length_.assign(longest + 1, {});
  for (std::size_t i = 0; i < entries_.size(); ++i) by_length_[entries_[i].name.size()].push_back(i);
}

const Entry* Registry::find(std::string_view name) const {
  if (name.size() >= by_length_.size()) return nullptr;
  for (std::size_t i : by_length_[name.size()]) {
    if (entries_[i].name == name) return &entries_[i];
  }
  return nullptr;
}

namespace {

// Runs one command body; an escaping exception is a failure that nothing
// handled: it is recorded like a crash and answered as E_INTERNAL, so the
// page is never left waiting.
Result<Answer> run_entry(const Entry& entry, Context& ctx, const Request& req) {
  try {
    ArgReader args(entry.name, req.payload, req.bytes_payload);
    return entry.fn(ctx, args);
  } catch (const std::exception& e) {
    logging::record_panic(fmt::format("command {} failed: {}", entry.name, e.what()));
    return fail(std::string("E_INTERNAL: ") + e.what());
  } catch (...) {
    logging::record_panic(fmt::format("command {} failed with an unknown exception", entry.name));
    return fail("E_INTERNAL: unknown failure");
  }
}

// A synchronous command never starts inside a transaction an earlier one
// left open: carried on, it would take this command's writes (and every
// later one's) into a transaction that is never committed. Waits while an
// asynchronous command holds the connection; its transaction is over then.
void settle_vault_connection(Context& ctx, std::string_view command) {
  auto db = ctx.app.db.lock();
  if (db && **db) db::settle_open_transaction(***db, command);
}

void answer(Request& req, Result<Answer> result) {
  if (!req.respond) return;
  try {
    req.respond(std::move(result));
  } catch (const std::exception& e) {
    logging::error("brisel_lib", "Antwort konnte nicht zugestellt werden: {}", e.what());
  } catch (...) {
  }
}

}  // namespace

void upkeep_after_answer(AppState& app) {
  {
    auto db = app.db.lock();
    if (db && **db) db::checkpoint_if_due(***db);
  }
}

struct Dispatcher::Pool {
  std::mutex mu;
  std::condition_variable work_cv;
  std::condition_variable idle_cv;
  std::deque<std::function<void()>> queue;
  std::size_t in_flight = 0;
  bool stopping = false;
  std::vector<std::thread> threads;

  explicit Pool(std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) threads.emplace_back([this] { loop(); });
  }
  ~Pool() {
    {
      std::lock_guard<std::mutex> g(mu);
      stopping = true;
    }
    work_cv.notify_all();
    for (auto& t : threads) t.join();
  }
  void post(std::function<void()> job) {
    {
      std::lock_guard<std::mutex> g(mu);
      queue.push_back(std::move(job));
      ++in_flight;
    }
    work_cv.notify_one();
  }
  void wait_idle() {
    std::unique_lock<std::mutex> l(mu);
    idle_cv.wait(l, [this] { return in_flight == 0; });
  }
  void loop() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock<std::mutex> l(mu);
        work_cv.wait(l, [this] { return stopping || !queue.empty(); });
        if (queue.empty()) return;
        job = std::move(queue.front());
        queue.pop_front();
      }
      job();
      {
        std::lock_guard<std::mutex> g(mu);
        --in_flight;
      }
      idle_cv.notify_all();
    }
  }
};

Dispatcher::Dispatcher(Context ctx, const Registry& registry, std::size_t workers)
    : ctx_(ctx), registry_(registry), pool_(std::make_unique<Pool>(workers == 0 ? 1 : workers)) {}

Dispatcher::~Dispatcher() = default;

bool Dispatcher::invoke_handler(Request&& req) {
  const Entry* entry = registry_.find(req.cmd);
  if (!entry) return false;
  // Arguments too deep for the recursive copies and prints a command may do
  // never reach it.
  if (json_value_too_deep(req.payload)) {
    answer(req, fail(std::string(kJsonTooDeep)));
    return true;
  }
  if (!req.duplicate_member.empty()) {
    answer(req, fail(duplicate_member_text(entry->name, req.duplicate_member)));
    return true;
  }
  if (entry->kind == Kind::Sync) {
    // A read beside the commands does not use the vault connection's
    // transaction state, and must not wait for the db member to check it.
    const bool beside = runs_beside_commands(entry->name);
    if (!beside) settle_vault_connection(ctx_, entry->name);
    answer(req, run_entry(*entry, ctx_, req));
    if (!beside) upkeep_after_answer(ctx_.app);
    return true;
  }
  auto owned = std::make_shared<Request>(std::move(req));
  pool_->post([this, entry, owned] {
    answer(*owned, run_entry(*entry, ctx_, *owned));
    upkeep_after_answer(ctx_.app);
  });
  return true;
}

void Dispatcher::wait_idle() { pool_->wait_idle(); }

}  // namespace brisel::dispatch

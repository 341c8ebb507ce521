/*
 * Two queues, each drained by its own thread, run synchronous commands in arrival order while the
 * named background reads pass the rest. SyncLanes::post picks the queue by command name, and the
 * job it leaves there calls the dispatcher, which is held by pointer and must outlive it.
 */
#include "dispatch/sync_lanes.hpp"

#include <pthread.h>

#include <array>
#include <memory>

namespace brisel::dispatch {
namespace {

// Reads only, through read_open_vault; never a write, never the field key.
constexpr std::array<std::string_view, 2> kBesideCommands = {"get_expiry_calendar", "get_insights"};

}  // namespace

CommandThread::CommandThread(std::string name) : name_(std::move(name)), thread_([this] { loop(); }) {}

CommandThread::~CommandThread() {
  {
    std::lock_guard<std::mutex> g(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  thread_.join();
}

void CommandThread::post(std::function<void()> job) {
  {
    std::lock_guard<std::mutex> g(mu_);
    queue_.push_back(std::move(job));
  }
  cv_.notify_one();
}

void CommandThread::loop() {
  // Linux allows 15 characters plus the terminator and refuses a longer name.
  pthread_setname_np(pthread_self(), name_.substr(0, 15).c_str());
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock<std::mutex> l(mu_);
      cv_.wait(l, [this] { return stopping_ || !queue_.empty(); });
      // Stopping ends the loop only once the queue is empty, so jobs already posted still run
      // before the destructor's join returns.
      if (queue_.empty()) return;
      job = std::move(queue_.front());
      queue_.pop_front();
    }
    job();
  }
}

bool runs_beside_commands(std::string_view name) {
  for (auto n : kBesideCommands)
    if (n == name) return true;
  return false;
}

void SyncLanes::post(Dispatcher& dispatcher, Request&& req) {
  CommandThread& lane = runs_beside_commands(req.cmd) ? reads_ : commands_;
  lane.post([d = &dispatcher, r = std::make_shared<Request>(std::move(req))]() mutable {
    // Copied first, since the call below gives the request away.
    auto responder = r->respond;
    const std::string cmd = r->cmd;
    if (!d->invoke_handler(std::move(*r))) responder(fail(not_found_text(cmd)));
  });
}

}  // namespace brisel::dispatch

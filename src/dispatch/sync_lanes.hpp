#pragma once
// The host's threads for synchronous commands. Every synchronous command
// runs on the command thread, one at a time in arrival order, except the
// vault reads the shell repeats in the background (the expiry calendar and
// the insights, asked every minute for the badges): they answer from the
// vault's read-only connection (commands/core/vault_reads.hpp) on a read
// thread of their own, in their own arrival order, so no interactive command
// waits behind them. Their kind stays "sync": to the page and to a direct
// call through the dispatcher nothing changes.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "dispatch/dispatcher.hpp"

namespace brisel::dispatch {

// Runs jobs one at a time, in arrival order, on a thread of its own.
class CommandThread {
 public:
  explicit CommandThread(std::string name = "brisel-commands");
  ~CommandThread();
  CommandThread(const CommandThread&) = delete;
  CommandThread& operator=(const CommandThread&) = delete;
  void post(std::function<void()> job);

 private:
  void loop();
  std::string name_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  std::thread thread_;
};

// Whether the synchronous command `name` runs on the read thread.
bool runs_beside_commands(std::string_view name);

class SyncLanes {
 public:
  SyncLanes() = default;
  // Posts a synchronous command to its thread, where `dispatcher` runs it;
  // a name that is no command there is answered with not_found_text().
  void post(Dispatcher& dispatcher, Request&& req);

 private:
  CommandThread commands_{"brisel-commands"};
  CommandThread reads_{"brisel-reads"};
};

}  // namespace brisel::dispatch

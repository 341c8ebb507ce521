/*
 * Gives a test program commands to drive and inspect the running application, and keeps the
 * start-up marks and injected failures that other code records or asks for. Marks and failures are
 * globals behind their own mutexes, reachable without a harness. Commands that need the host hop
 * to the GTK thread through `on_main` and wait there; those that change the database lock it on
 * the thread they run on. The harness is built first and attached to the host afterwards, so host
 * commands may run only after `attach`.
 */
#include "test_commands.hpp"

#include <gtk/gtk.h>

#include <chrono>
#include <ctime>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "app_state.hpp"
#include "errors.hpp"
#include "host.hpp"
#include "host_services.hpp"
#include "platform/opener.hpp"

namespace brisel::app {
namespace {

// Runs `f` on the GTK main thread and waits for its value.
Json on_main(std::function<Json()> f) {
  // The packaged task carries the value, or an exception, back to the waiting thread, so nothing
  // is thrown through GLib's C code.
  auto task = std::make_shared<std::packaged_task<Json()>>(std::move(f));
  auto fut = task->get_future();
  // GLib passes only a raw pointer, so a shared_ptr on the heap is handed over; the destroy
  // callback deletes it after the run.
  auto* p = new std::shared_ptr<std::packaged_task<Json()>>(task);
  // Calls the function directly if this thread already owns the main context, so waiting below
  // does not deadlock there. Otherwise it is queued for the main loop.
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer d) -> gboolean {
        (**static_cast<std::shared_ptr<std::packaged_task<Json()>>*>(d))();
        return G_SOURCE_REMOVE;
      },
      p, [](gpointer d) { delete static_cast<std::shared_ptr<std::packaged_task<Json()>>*>(d); });
  // Waits without a limit: from another thread this returns only once the main loop gets to the
  // task.
  return fut.get();
}

// Commands made to fail by test_fail_command, with the text they answer.
std::mutex g_faults_mutex;
// The transparent comparison lets `injected_failure` look up a string_view without building a
// string.
std::map<std::string, std::string, std::less<>> g_faults;

// Blocks the thread it runs on. It is registered both as a sync and as an async command, so a test
// can compare how the two are run. `took` comes from the steady clock, which a change of the
// system time does not move.
Result<Json> sleep_for(const dispatch::ArgReader& a) {
  BRISEL_TRY(auto ms, a.u32("ms"));
  const auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  return Json{{"slept", ms}, {"took", took.count()}};
}

// The start's steps in the order first reached.
std::mutex g_marks_mutex;
std::vector<std::pair<std::string, double>> g_marks;

}  // namespace

// Only the first time a step is reached counts; repeats are ignored. The time is wall-clock
// milliseconds since the epoch, so another process can compare it with its own: 2 s and 500000000
// ns give 2500. It is read before the lock, so waiting for the mutex does not shift it.
void mark_start(std::string_view step) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  const double ms = static_cast<double>(now.tv_sec) * 1000 + static_cast<double>(now.tv_nsec) / 1e6;
  std::lock_guard<std::mutex> lock(g_marks_mutex);
  for (const auto& m : g_marks) {
    if (m.first == step) return;
  }
  g_marks.emplace_back(std::string(step), ms);
}

// Returns a copy, so the text stays valid when another thread changes the map after the lock is
// released. No value means that no failure is set for the command.
std::optional<std::string> injected_failure(std::string_view cmd) {
  std::lock_guard<std::mutex> lock(g_faults_mutex);
  auto it = g_faults.find(cmd);
  if (it == g_faults.end()) return std::nullopt;
  return it->second;
}

// Many of the commands capture `this`, so the harness must stay at its address while its
// dispatcher can still run them. `host_` is read only when a command runs, which allows
// registering before the host exists.
TestHarness::TestHarness(dispatch::Context ctx) {
  registry_.sync("test_sleep", [](dispatch::Context&, const dispatch::ArgReader& a) { return sleep_for(a); });
  registry_.async("test_sleep_async", [](dispatch::Context&, const dispatch::ArgReader& a) { return sleep_for(a); });
  registry_.sync("test_big_answer", [](dispatch::Context&, const dispatch::ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto bytes, a.u32("bytes"));
    // An x needs no escaping in JSON, so the answer grows by exactly one character for each byte
    // asked for.
    return Json{{"data", std::string(bytes, 'x')}};
  });
  registry_.sync("test_echo", [](dispatch::Context&, const dispatch::ArgReader& a) -> Result<Json> {
    return a.value("value");
  });
  registry_.sync("test_queue_dialog_answers", [this](dispatch::Context&, const dispatch::ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto answers, a.value("answers"));
    if (!answers.is_array()) return fail(std::string("invalid args `answers` for command `test_queue_dialog_answers`: expected a list"));
    // The list is captured by value and queued in one hop, so the answers keep their order.
    return on_main([this, answers] {
      for (const auto& v : answers) host_->services().queue_dialog_answer(v);
      return Json(nullptr);
    });
  });
  registry_.sync("test_take_opened", [this](dispatch::Context&, const dispatch::ArgReader&) -> Result<Json> {
    // Two records are joined: the opener service's, taken on the GTK thread, then the platform
    // opener's. The order across both is therefore not the order of opening. Both are emptied by
    // the call.
    Json opened = on_main([this] { return host_->services().take_opened(); });
    for (auto& o : platform::opener::take_recorded_opens()) opened.push_back(std::move(o));
    return opened;
  });
  registry_.sync("test_take_notifications", [this](dispatch::Context&, const dispatch::ArgReader&) -> Result<Json> {
    return on_main([this] { return host_->take_notifications(); });
  });
  registry_.sync("test_start_marks", [](dispatch::Context&, const dispatch::ArgReader&) -> Result<Json> {
    std::lock_guard<std::mutex> lock(g_marks_mutex);
    Json out = Json::object();
    for (const auto& [step, ms] : g_marks) out[step] = ms;
    return out;
  });
  registry_.sync("test_take_served", [this](dispatch::Context&, const dispatch::ArgReader&) -> Result<Json> {
    return on_main([this] { return host_->take_served(); });
  });
  registry_.sync("test_take_printed", [this](dispatch::Context&, const dispatch::ArgReader&) -> Result<Json> {
    return on_main([this] { return host_->take_printed(); });
  });
  // A download the host itself starts, as one not handed out by the page would be.
  registry_.sync("test_start_download", [this](dispatch::Context&, const dispatch::ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto uri, a.text("uri"));
    return on_main([this, uri] {
      // WebKit returns a reference the caller owns, and unref gives it back. Without a view
      // nothing starts, yet the answer is still null.
      if (host_->view()) g_object_unref(webkit_web_view_download_uri(host_->view(), uri.c_str()));
      return Json(nullptr);
    });
  });
  // Commands that open stored files record them instead of starting a program.
  platform::opener::record_opens(true);
  registry_.sync("test_drop_files", [this](dispatch::Context&, const dispatch::ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto paths, a.value("paths"));
    BRISEL_TRY(auto x, a.i32("x"));
    BRISEL_TRY(auto y, a.i32("y"));
    if (!paths.is_array()) return fail(std::string("invalid args `paths` for command `test_drop_files`: expected a list"));
    return on_main([this, paths, x, y] {
      host_->services().emit_drop(paths, x, y);
      return Json(nullptr);
    });
  });
  // Runs `emit_drag`, the whole enter, drop and leave; the drop alone is `test_drop_files`.
  registry_.sync("test_emit_drop", [this](dispatch::Context&, const dispatch::ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto paths, a.value("paths"));
    BRISEL_TRY(auto x, a.i32("x"));
    BRISEL_TRY(auto y, a.i32("y"));
    if (!paths.is_array()) return fail(std::string("invalid args `paths` for command `test_emit_drop`: expected a list"));
    return on_main([this, paths, x, y] {
      host_->services().emit_drag(paths, x, y);
      return Json(nullptr);
    });
  });
  registry_.sync("test_refuse_opener", [this](dispatch::Context&, const dispatch::ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto refuse, a.boolean("refuse"));
    // The setting stays until the next call changes it.
    return on_main([this, refuse] {
      host_->services().refuse_opening(refuse);
      return Json(nullptr);
    });
  });
  // Moves the last run of every RMM job back, so the next start finds it due.
  registry_.sync("test_age_rmm_jobs", [](dispatch::Context& c, const dispatch::ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto minutes, a.u32("minutes"));
    BRISEL_TRY(auto db, c.app.db.lock());
    // Holding the lock does not mean a database is open, so the handle inside is tested as well.
    if (!*db) return fail(std::string(kDbNotOpen));
    // SQLite takes the shift as a text: 90 becomes "-90 minutes" and turns 12:00:00 into 10:30:00.
    // A job that has never run keeps its null, since `datetime` of null is null.
    BRISEL_CHECK((*db)->execute("UPDATE rmm_sync_jobs SET last_run = datetime(last_run, ?1)",
                                fmt::format("-{} minutes", minutes)));
    return Json(nullptr);
  });
  // Ticket columns that only the mail ingest and the SLA check write, so
  // that the page's drawing of them can be driven without a mail server.
  registry_.sync("test_set_ticket_sla", [](dispatch::Context& c, const dispatch::ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto id, a.text("id"));
    BRISEL_TRY(auto deadline, a.opt_text("deadline"));
    BRISEL_TRY(auto breached, a.boolean("breached"));
    BRISEL_TRY(auto db, lock_vault_db(c.app));
    // The placeholders are numbered, so the id is bound first although it stands last in the
    // statement.
    BRISEL_CHECK(db.conn.execute("UPDATE tickets SET sla_deadline = ?2, sla_breached = ?3 WHERE id = ?1", id,
                                 deadline, breached ? 1 : 0));
    // The number of rows changed, so 0 tells the test that no ticket has this id.
    return Json(db.conn.changes());
  });
  // Moves a ticket's last change back by whole days, so that it has aged
  // into the expiry calendar without a week of waiting.
  registry_.sync("test_age_ticket", [](dispatch::Context& c, const dispatch::ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto id, a.text("id"));
    BRISEL_TRY(auto days, a.u32("days"));
    BRISEL_TRY(auto db, lock_vault_db(c.app));
    // `datetime` also rewrites the value in SQLite's plain form, date and time to the second; any
    // fraction of a second is lost.
    BRISEL_CHECK(db.conn.execute("UPDATE tickets SET updated_at = datetime(updated_at, ?2) WHERE id = ?1", id,
                                 fmt::format("-{} days", days)));
    return Json(db.conn.changes());
  });
  registry_.sync("test_set_message_html", [](dispatch::Context& c, const dispatch::ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto id, a.text("id"));
    BRISEL_TRY(auto html, a.text("html"));
    BRISEL_TRY(auto db, lock_vault_db(c.app));
    BRISEL_CHECK(db.conn.execute("UPDATE ticket_messages SET body_html = ?2 WHERE id = ?1", id, html));
    // An unknown message id is no error here either: it answers 0.
    return Json(db.conn.changes());
  });
  // Makes a command of the page answer `error` instead of running, until
  // called again with error null.
  registry_.sync("test_fail_command", [](dispatch::Context&, const dispatch::ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto cmd, a.text("cmd"));
    BRISEL_TRY(auto error, a.opt_text("error"));
    std::lock_guard<std::mutex> lock(g_faults_mutex);
    if (error) {
      // A second call for the same command replaces its text. Clearing one that was never set does
      // nothing.
      g_faults[cmd] = *error;
    } else {
      g_faults.erase(cmd);
    }
    return Json(nullptr);
  });
  // Comes after the last registration and before the dispatcher is built on the registry, so new
  // commands belong above this line.
  registry_.freeze();
  dispatcher_ = std::make_unique<dispatch::Dispatcher>(ctx, registry_, 2);
}

TestHarness::~TestHarness() = default;

// Keeps a plain pointer and owns nothing; `main` destroys the host before the harness.
void TestHarness::attach(Host& host) { host_ = &host; }

}  // namespace brisel::app

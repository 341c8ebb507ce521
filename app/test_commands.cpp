#include "test_commands.hpp"

#include <gtk/gtk.h>

#include <chrono>
#include <future>
#include <thread>

#include "host.hpp"
#include "host_services.hpp"
#include "platform/opener.hpp"

namespace brisel::app {
namespace {

// Runs `f` on the GTK main thread and waits for its value.
Json on_main(std::function<Json()> f) {
  auto task = std::make_shared<std::packaged_task<Json()>>(std::move(f));
  auto fut = task->get_future();
  auto* p = new std::shared_ptr<std::packaged_task<Json()>>(task);
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer d) -> gboolean {
        (**static_cast<std::shared_ptr<std::packaged_task<Json()>>*>(d))();
        return G_SOURCE_REMOVE;
      },
      p, [](gpointer d) { delete static_cast<std::shared_ptr<std::packaged_task<Json()>>*>(d); });
  return fut.get();
}

Result<Json> sleep_for(const dispatch::ArgReader& a) {
  BRISEL_TRY(auto ms, a.u32("ms"));
  const auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  return Json{{"slept", ms}, {"took", took.count()}};
}

}  // namespace

TestHarness::TestHarness(dispatch::Context ctx) {
  registry_.sync("test_sleep", [](dispatch::Context&, const dispatch::ArgReader& a) { return sleep_for(a); });
  registry_.async("test_sleep_async", [](dispatch::Context&, const dispatch::ArgReader& a) { return sleep_for(a); });
  registry_.sync("test_big_answer", [](dispatch::Context&, const dispatch::ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto bytes, a.u32("bytes"));
    return Json{{"data", std::string(bytes, 'x')}};
  });
  registry_.sync("test_echo", [](dispatch::Context&, const dispatch::ArgReader& a) -> Result<Json> {
    return a.value("value");
  });
  registry_.sync("test_queue_dialog_answers", [this](dispatch::Context&, const dispatch::ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto answers, a.value("answers"));
    if (!answers.is_array()) return fail(std::string("invalid args `answers` for command `test_queue_dialog_answers`: expected a list"));
    return on_main([this, answers] {
      for (const auto& v : answers) host_->services().queue_dialog_answer(v);
      return Json(nullptr);
    });
  });
  registry_.sync("test_take_opened", [this](dispatch::Context&, const dispatch::ArgReader&) -> Result<Json> {
    Json opened = on_main([this] { return host_->services().take_opened(); });
    for (auto& o : platform::opener::take_recorded_opens()) opened.push_back(std::move(o));
    return opened;
  });
  // A download the host itself starts, as one not handed out by the page would be.
  registry_.sync("test_start_download", [this](dispatch::Context&, const dispatch::ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto uri, a.text("uri"));
    return on_main([this, uri] {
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
  registry_.sync("test_refuse_opener", [this](dispatch::Context&, const dispatch::ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto refuse, a.boolean("refuse"));
    return on_main([this, refuse] {
      host_->services().refuse_opening(refuse);
      return Json(nullptr);
    });
  });
  registry_.freeze();
  dispatcher_ = std::make_unique<dispatch::Dispatcher>(ctx, registry_, 2);
}

TestHarness::~TestHarness() = default;

void TestHarness::attach(Host& host) { host_ = &host; }

}  // namespace brisel::app

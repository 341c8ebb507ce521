/*
 * Assembles the application context, either directly or on a thread of its own with a larger
 * stack. build_app_context_on_thread() lends its local Slot to context_thread(), which stores the
 * finished context or an error text there; the join then hands the slot back to the caller.
 */
#include "context.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <variant>

#include "logging.hpp"

namespace brisel::manifest {

AppContext build_app_context(const AssetTables& tables) {
  AppContext ctx;
  ctx.config = build_app_config();
  // The asset table refers to the tables and the icon below is a view of their pixels, so the
  // tables must outlive the context.
  ctx.assets = std::make_unique<AssetTable>(tables);
  ctx.default_window_icon = WindowIcon{tables.icon_rgba, tables.icon_width, tables.icon_height};
  ctx.package_info = build_package_info();
  ctx.authority = build_authority();
  return ctx;
}

namespace {

// The result slot: empty, finished (the context) or failed (the panic text).
struct Slot {
  const AssetTables* tables;
  ContextBuilder builder;
  std::variant<std::monostate, AppContext, std::string> value;
};

void* context_thread(void* arg) {
  auto* slot = static_cast<Slot*>(arg);
  // Linux takes thread names of up to 15 characters; this one uses them all, and a longer one
  // would be refused.
  pthread_setname_np(pthread_self(), "gen-app-context");
  // An exception leaving a thread function would terminate the process, so each one is turned into
  // text in the slot.
  try {
    slot->value = slot->builder(*slot->tables);
  } catch (const std::exception& e) {
    logging::record_panic(e.what());
    slot->value = std::string(e.what());
  } catch (...) {
    logging::record_panic("unknown exception");
    slot->value = std::string("unknown exception");
  }
  return nullptr;
}

}  // namespace

Result<AppContext> build_app_context_on_thread(const AssetTables& tables, ContextBuilder builder) {
  Slot slot{&tables, builder, {}};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextThreadStack);
  pthread_t thread;
  const int rc = pthread_create(&thread, &attr, context_thread, &slot);
  // The attributes matter only during creation, so they are released before the result is checked.
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    std::string msg = std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc);
    logging::record_panic(msg);
    std::fprintf(stderr, "%s\n", msg.c_str());
    return fail(std::move(msg));
  }
  // The thread writes into this function's stack frame, so the slot may be neither read nor left
  // before the join.
  if (const int jr = pthread_join(thread, nullptr); jr != 0) {
    std::string msg = std::string("joining the context thread failed: ") + std::strerror(jr);
    logging::record_panic(msg);
    std::fprintf(stderr, "%s\n", msg.c_str());
    return fail(std::move(msg));
  }
  // Moved out because the context owns its asset table through a unique_ptr and cannot be copied.
  if (auto* ctx = std::get_if<AppContext>(&slot.value)) return std::move(*ctx);
  std::fputs("the generated application context panicked during its creation\n", stderr);
  return fail(std::string("context creation failed"));
}

}  // namespace brisel::manifest

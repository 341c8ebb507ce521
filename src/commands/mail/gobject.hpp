#pragma once
// Ownership of GLib and GMime objects in the mail module.
#include <glib-object.h>

#include <memory>

namespace brisel::commands {

struct GObjectUnref {
  void operator()(gpointer p) const {
    if (p) g_object_unref(p);
  }
};
template <class T>
using GPtr = std::unique_ptr<T, GObjectUnref>;

struct GFree {
  void operator()(gpointer p) const { g_free(p); }
};
using GText = std::unique_ptr<char, GFree>;

}  // namespace brisel::commands

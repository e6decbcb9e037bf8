/*
 * Opens the WebKitGTK library on first use and fills a table of function pointers by name;
 * loadGui() reports the outcome and gui() hands out the table.
 */
#include "apps/vezdesk/gui_library.hpp"

#include <dlfcn.h>

#include <string>

namespace vez::desk::app {

namespace {

// Its dependencies bring GTK, GLib and JavaScriptCore along.
constexpr const char* kLibrary = "libwebkit2gtk-4.1.so.0";

struct Loaded {
  GuiCalls calls;
  std::string error;
};

// Built once, never changed: the library stays loaded for the process.
const Loaded& loaded() {
  static const Loaded result = [] {
    Loaded l;
    void* library = dlopen(kLibrary, RTLD_NOW | RTLD_GLOBAL);
    if (library == nullptr) {
      const char* why = dlerror();
      l.error =
          std::string("the window needs WebKitGTK 4.1 (Debian: apt-get install libwebkit2gtk-4.1-0): ") +
          (why ? why : kLibrary);
      return l;
    }
    // Keeps only the first missing name as the error, while the remaining lookups go on. Searching
    // the WebKitGTK handle also covers its dependencies, which is how GTK and GLib functions are
    // found.
    auto find = [&](const char* name) {
      void* f = dlsym(library, name);
      if (f == nullptr && l.error.empty()) l.error = std::string(kLibrary) + " has no " + name;
      return f;
    };
#define VEZ_GUI_FIND(name) l.calls.name = reinterpret_cast<decltype(l.calls.name)>(find(#name));
    VEZ_GUI_CALLS(VEZ_GUI_FIND)
#undef VEZ_GUI_FIND
    return l;
  }();
  return result;
}

}  // namespace

base::Status loadGui() {
  const Loaded& l = loaded();
  if (!l.error.empty()) return base::makeError(l.error);
  return base::okStatus();
}

// Does not look at the error: after a failed load, pointers that were not found are null.
const GuiCalls& gui() { return loaded().calls; }

}  // namespace vez::desk::app

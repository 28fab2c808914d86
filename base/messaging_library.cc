/*
 * Opens the ZeroMQ shared object on the first call and fills one process-wide table of function
 * pointers, which later calls return without further work.
 */
#include "base/messaging_library.h"

#include <dlfcn.h>

#include <type_traits>

#include "framework/app.h"

const zem::MessagingLibrary &zem::messaging() {
  static const MessagingLibrary library = [] {
    MessagingLibrary l;
    void *handle = dlopen("libzmq.so.5", RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
      const char *error = dlerror();
      ZEM_LOG("Error: Couldn't load the messaging library: %s", error ? error : "");
      return l;
    }
    bool complete = true;
    // Keeps looking after a miss, so each absent name gets its own log line; one miss is enough to
    // leave `loaded` false, even with the other pointers set.
    auto find = [&](auto &function, const char *name) {
      function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(dlsym(handle, name));
      if (!function) {
        ZEM_LOG("Error: Couldn't find %s in the messaging library.", name);
        complete = false;
      }
    };
#define ZEM_MESSAGING_FIND(name) find(l.name, "zmq_" #name);
    ZEM_MESSAGING_FUNCTIONS(ZEM_MESSAGING_FIND)
#undef ZEM_MESSAGING_FIND
    find(l.lastError, "zmq_errno");
    // Loaded for the life of the process: sockets and messages outlive any caller.
    l.loaded = complete;
    return l;
  }();
  return library;
}

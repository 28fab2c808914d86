#pragma once
// A private X server for benchmarks that open windows, started once per
// program, with software GL and in-memory settings; the toolkit comes up on
// it. False when there is no server or no toolkit.

#include <stdlib.h>

#include "framework/app.h"
#include "tests/support/xvfb.h"

namespace zem::bench {

inline bool privateDisplay(int width, int height) {
  static bool up = [&] {
    auto *server = new zem::test::XvfbServer(width, height);  // for the whole run
    if (!server->running()) return false;
    server->exportDisplay();
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    setenv("GSETTINGS_BACKEND", "memory", 1);
    setenv("NO_AT_BRIDGE", "1", 1);
    ZemApp_init();
    return ZemApp_hasDisplay();
  }();
  return up;
}

}  // namespace zem::bench

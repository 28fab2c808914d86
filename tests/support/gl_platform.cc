#include "tests/support/gl_platform.h"

#include <stdlib.h>
#include <string.h>

#include "tests/support/xvfb.h"

namespace zem::test {

bool selectGlPlatform() {
  static const bool x11 = [] {
    const char *wanted = getenv("ZEM_TEST_GL_PLATFORM");
    if (!wanted || strcmp(wanted, "x11") != 0) {
      setenv("EGL_PLATFORM", "surfaceless", 1);
      return false;
    }
    setenv("EGL_PLATFORM", "x11", 1);
    if (const char *started = getenv("ZEM_TEST_XVFB_DISPLAY")) {
      setenv("DISPLAY", started, 1);
      return true;
    }
    // Ends with the process, after the GL driver's own exit handlers, which
    // were registered later.
    static XvfbServer server;
    if (server.running()) {
      server.exportDisplay();
      setenv("ZEM_TEST_XVFB_DISPLAY", server.display().c_str(), 1);
    } else {
      // No display: EGL falls back to the surfaceless platform, and the
      // test that checks the platform fails.
      unsetenv("DISPLAY");
    }
    return true;
  }();
  return x11;
}

}  // namespace zem::test

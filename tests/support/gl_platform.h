#pragma once
// The EGL platform GL tests run on. By default the surfaceless one, which
// needs no display. With ZEM_TEST_GL_PLATFORM=x11 the test process starts a
// private Xvfb before its tests run and uses the X11 platform, the path a
// window's view takes; processes it starts reuse that server.

namespace zem::test {

// Chooses the platform for this process; called from a static initialiser of
// each GL test file, before anything touches EGL. True on X11.
bool selectGlPlatform();

}  // namespace zem::test

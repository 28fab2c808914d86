// The executable's entry point: start the composition linked into this
// executable, serve the main thread's event loop until it has stopped, then
// finish the runtime and end the process.

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>

#include "framework/app.h"
#include "framework/gl_program_store.h"
#include "runtime/runtime_main.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace {

#if defined(__SANITIZE_THREAD__)
// The thread checker sets the exit status from its reports in exit() and
// _exit(), neither of which ends this process; its reports are counted here
// instead, each still printed as the checker prints it.
std::atomic<int> threadReports{0};
#endif

// Ends the process once the composition has stopped. Threads that the
// composition doesn't own still run then (the thread pool's idle workers,
// the toolkit's, the sound library's): exit() would destroy process-wide
// objects (caches, resolved tables, a library's device list) beside them,
// while they may still be using them. Only what is buffered is written out,
// and what the process made for others to see (shared surfaces) is removed
// by the handlers registered with at_quick_exit: code that must act at the
// end of the process registers there (or as a composition fini callback),
// not in a destructor of a process-wide object.
[[noreturn]] void endProcess(int status) {
  fflush(nullptr);
#if defined(__SANITIZE_ADDRESS__)
  __lsan_do_leak_check();  // exit() would have checked; ends the process when something leaked
#endif
#if defined(__SANITIZE_THREAD__)
  if (status == 0 && threadReports.load() > 0) status = 66;  // the checker's own exit status
#endif
  quick_exit(status);
}

}  // namespace

#if defined(__SANITIZE_THREAD__)
extern "C" void __sanitizer_report_error_summary(const char *summary) {
  threadReports.fetch_add(1);
  ssize_t ignored = write(STDERR_FILENO, summary, strlen(summary));
  ignored = write(STDERR_FILENO, "\n", 1);
  (void)ignored;
}
#endif

int main(int argc, char **argv) {
  zem::runtime::useAllocatorSettings();
  // Before anything slow: a stop signal at any moment of the start stops
  // the composition once it can be stopped.
  ZemEventLoop_installSignalHandlers();
  // Windows draw through EGL of their own; GDK's own OpenGL probe would only
  // cost start-up time. Set before GTK starts, which reads it once.
  setenv("GDK_GL", "disable", 1);
  // Before GL starts, while this is the one thread: a full disk under the
  // cache folder must turn the driver's own cache off, or its first write
  // there kills the process.
  zem::gl::program_store::checkCacheRoom();
  zemInit(argc, argv);

  ZemEventLoop_disableAppNap();

  // A stop sets the stopped flag and then breaks the loop, which makes the
  // pending wait return so that the flag is tested again.
  while (!zemIsCurrentCompositionStopped()) ZemEventLoop_processEvent(0);

  zemFini();
  endProcess(ZemApp_getExitStatus());
}

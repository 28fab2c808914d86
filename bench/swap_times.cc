// The swap-times library (see swap_times.h): preloaded, it stands in for
// eglSwapBuffers, calls the real one and notes when it returned.

#include "bench/swap_times.h"

#include <EGL/egl.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <new>

namespace {

// The file named by ZEM_SWAP_TIMES, made and mapped at the first swap;
// null when there is none.
SwapTimes *times() {
  static SwapTimes *const mapped = []() -> SwapTimes * {
    const char *path = getenv("ZEM_SWAP_TIMES");
    if (!path || !*path) return nullptr;
    const int file = open(path, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (file < 0) return nullptr;
    void *memory = MAP_FAILED;
    if (ftruncate(file, sizeof(SwapTimes)) == 0)
      memory = mmap(nullptr, sizeof(SwapTimes), PROT_READ | PROT_WRITE, MAP_SHARED, file, 0);
    close(file);
    if (memory == MAP_FAILED) return nullptr;
    auto *shared = new (memory) SwapTimes{};
    shared->magic.store(kSwapTimesMagic, std::memory_order_release);
    return shared;
  }();
  return mapped;
}

using DlSym = void *(*)(void *, const char *);
using SwapBuffers = EGLBoolean (*)(EGLDisplay, EGLSurface);

// The C library's own dlsym.
DlSym realDlsym() {
  static const DlSym real = [] {
    void *found = dlvsym(RTLD_NEXT, "dlsym", "GLIBC_2.34");
    if (!found) found = dlvsym(RTLD_NEXT, "dlsym", "GLIBC_2.2.5");
    return reinterpret_cast<DlSym>(found);
  }();
  return real;
}

// The GL library's eglSwapBuffers, as the first lookup by name found it.
std::atomic<SwapBuffers> realSwap{nullptr};

}  // namespace

extern "C" __attribute__((visibility("default"))) EGLBoolean eglSwapBuffers(EGLDisplay display, EGLSurface surface);

// A program that looks the GL library's functions up by name (a GL loader
// does) is given this library's eglSwapBuffers for that one.
extern "C" __attribute__((visibility("default"))) void *dlsym(void *handle, const char *name) {
  const DlSym real = realDlsym();
  void *found = real ? real(handle, name) : nullptr;
  if (!found || strcmp(name, "eglSwapBuffers") != 0 || found == reinterpret_cast<void *>(&eglSwapBuffers))
    return found;
  realSwap.store(reinterpret_cast<SwapBuffers>(found));
  return reinterpret_cast<void *>(&eglSwapBuffers);
}

extern "C" __attribute__((visibility("default"))) EGLBoolean eglSwapBuffers(EGLDisplay display, EGLSurface surface) {
  SwapBuffers real = realSwap.load();
  if (!real) {
    const DlSym lookUp = realDlsym();
    real = lookUp ? reinterpret_cast<SwapBuffers>(lookUp(RTLD_NEXT, "eglSwapBuffers")) : nullptr;
  }
  const EGLBoolean swapped = real ? real(display, surface) : EGL_FALSE;
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  if (SwapTimes *shared = times()) {
    const uint64_t index = shared->count.fetch_add(1, std::memory_order_acq_rel);
    if (index < kSwapTimesKept)
      shared->nanoseconds[index].store(static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec,
                                       std::memory_order_release);
  }
  return swapped;
}

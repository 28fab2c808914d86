#include "framework/app.h"

#include <glib.h>
#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "framework/app_loop.h"
#include "framework/runtime_hooks.h"
#include "platform/signals/signals.h"

namespace dispatch = zem::dispatch;

pthread_t ZemApp_mainThread;

namespace {

// ---- Clocks -------------------------------------------------------------------

double secondsOn(clockid_t clock) {
  timespec now{};
  clock_gettime(clock, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

const double processStartTime = secondsOn(CLOCK_MONOTONIC);

__attribute__((constructor)) void recordMainThread() { ZemApp_mainThread = pthread_self(); }

// ---- Logging ------------------------------------------------------------------

std::mutex sinkMutex;
ZemLogSink logSink = nullptr;
void *logSinkContext = nullptr;
bool logToStandardError = true;
// Set while this thread runs the sink: a line the sink logs itself goes to
// standard error only, since the sink's lock is held and the sink is busy.
thread_local bool insideLogSink = false;

const char *baseName(const char *path) {
  if (!path) return "?";
  const char *slash = strrchr(path, '/');
  return slash ? slash + 1 : path;
}

void writeAll(int fd, const char *bytes, size_t length) {
  while (length > 0) {
    ssize_t written = write(fd, bytes, length);
    if (written < 0) {
      if (errno == EINTR) continue;
      return;  // nowhere left to report it
    }
    bytes += written;
    length -= static_cast<size_t>(written);
  }
}

// ---- Event loop -----------------------------------------------------------------

std::atomic<bool> breakPending{false};
std::atomic<bool> mainQueueHasWork{false};
std::atomic<bool> mayBeTerminated{true};

// A source that runs the dispatch main queue from inside the GLib loop, so that
// main-queue work and toolkit events are served by the same iteration.
struct MainQueueSource {
  GSource source;
};

gboolean mainQueuePrepare(GSource *, gint *timeout) {
  *timeout = -1;
  return mainQueueHasWork.load(std::memory_order_acquire);
}

gboolean mainQueueCheck(GSource *) { return mainQueueHasWork.load(std::memory_order_acquire); }

// Drains that found nothing to run (a wake-up whose work a nested drain
// already ran, or the one that covers work queued before the source
// existed): they don't end a wait.
std::atomic<unsigned> emptyMainQueueDrains{0};

gboolean mainQueueDispatch(GSource *, GSourceFunc, gpointer) {
  mainQueueHasWork.store(false, std::memory_order_release);
  if (!dispatch::drainMainQueue()) emptyMainQueueDrains.fetch_add(1, std::memory_order_relaxed);
  return G_SOURCE_CONTINUE;
}

GSourceFuncs mainQueueSourceFuncs = {mainQueuePrepare, mainQueueCheck, mainQueueDispatch, nullptr, nullptr, nullptr};

// Once the display is lost, the context the event loop iterates instead of
// the default one, which the toolkit's sources are attached to.
std::atomic<GMainContext *> ownContext{nullptr};

void wakeMainLoop() {
  mainQueueHasWork.store(true, std::memory_order_release);
  g_main_context_wakeup(g_main_context_default());
  if (GMainContext *own = ownContext.load(std::memory_order_acquire)) g_main_context_wakeup(own);
}

GMainContext *loopContext() {
  GMainContext *own = ownContext.load(std::memory_order_acquire);
  return own ? own : g_main_context_default();
}

}  // namespace

// Shared with the toolkit half of the service (app_toolkit.cc).
namespace zem::app {

// Attached lazily, by the first caller that needs the main queue served;
// work queued before then is picked up by the wake-up at the end.
void attachMainQueueSource() {
  static std::once_flag once;
  std::call_once(once, [] {
    GSource *source = g_source_new(&mainQueueSourceFuncs, sizeof(MainQueueSource));
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_attach(source, g_main_context_default());
    g_source_unref(source);
    dispatch::setMainQueueWakeFunction(wakeMainLoop);
    // Work queued before the source existed is still waiting.
    wakeMainLoop();
  });
}

void useOwnContext() {
  static std::once_flag once;
  std::call_once(once, [] {
    GMainContext *context = g_main_context_new();
    GSource *source = g_source_new(&mainQueueSourceFuncs, sizeof(MainQueueSource));
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_attach(source, context);
    g_source_unref(source);
    ownContext.store(context, std::memory_order_release);
    wakeMainLoop();
  });
}

thread_local constinit CompositionStateStack currentCompositionStates{};

}  // namespace zem::app

namespace {

// ---- Composition states ----------------------------------------------------------

using zem::app::CompositionStateStack;
using zem::app::currentCompositionStates;

thread_local std::vector<const ZemCompositionState *> deeperStates;

// Kept out of line, so that the usual push saves no registers for it.
__attribute__((noinline)) void pushDeeperState(const ZemCompositionState *compositionState) {
  deeperStates.push_back(compositionState);
}

const ZemCompositionState *currentState() {
  size_t depth = currentCompositionStates.depth;
  if (depth == 0) return nullptr;
  return depth <= CompositionStateStack::kInline ? currentCompositionStates.inline_[depth - 1] : deeperStates.back();
}

std::mutex workingDirectoryMutex;

}  // namespace

// ---- Logging ----------------------------------------------------------------------

void ZemLog_setSink(ZemLogSink sink, void *context, bool alsoToStandardError) {
  // A sink may replace or remove itself: its thread already holds the lock.
  std::unique_lock lock(sinkMutex, std::defer_lock);
  if (!insideLogSink) lock.lock();
  logSink = sink;
  logSinkContext = context;
  logToStandardError = sink ? alsoToStandardError : true;
}

ZemLogLevel ZemLog_levelOf(const char *message) {
  static constexpr std::string_view errorBeginnings[] = {
      "Error: ",
      "Couldn't ",
      "The composition couldn't ",
      "The connection between the composition and runner ",
      "A wrong-sized message was received ",
      "OpenGL Error",
      "Not sure how to handle this stride",
      "ZemImage_makeFromBuffer() and ZemImage_makeFromBufferWithStride() now take ownership",
  };
  static constexpr std::string_view warningBeginnings[] = {
      "Warning: ",
      "Context overwritten for node ",
      "Cache overwritten for port ",
      "no alignment for [",
  };
  std::string_view text = message ? message : "";
  for (std::string_view beginning : errorBeginnings)
    if (text.starts_with(beginning)) return ZemLogLevel_Error;
  for (std::string_view beginning : warningBeginnings)
    if (text.starts_with(beginning)) return ZemLogLevel_Warning;
  return ZemLogLevel_Info;
}

void ZemLog(const char *file, unsigned int line, const char *function, const char *format, ...) {
  if (!format) format = "(null)";

  char stackBuffer[1024];
  std::string heapBuffer;
  const char *message = stackBuffer;
  va_list arguments;
  va_start(arguments, format);
  va_list copy;
  va_copy(copy, arguments);
  int length = vsnprintf(stackBuffer, sizeof stackBuffer, format, arguments);
  va_end(arguments);
  if (length < 0) {
    message = format;
  } else if (static_cast<size_t>(length) >= sizeof stackBuffer) {
    heapBuffer.resize(static_cast<size_t>(length) + 1);
    vsnprintf(heapBuffer.data(), heapBuffer.size(), format, copy);
    heapBuffer.resize(static_cast<size_t>(length));
    message = heapBuffer.c_str();
  }
  va_end(copy);

  if (!insideLogSink) {
    bool toStandardError;
    {
      std::lock_guard lock(sinkMutex);
      if (logSink) {
        struct Inside {
          Inside() { insideLogSink = true; }
          ~Inside() { insideLogSink = false; }
        } inside;
        logSink(ZemLog_levelOf(message), message, logSinkContext);
      }
      toStandardError = logToStandardError;
    }
    if (!toStandardError) return;
  }

  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  localtime_r(&now.tv_sec, &local);
  char stamp[40];
  size_t stampLength = strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  snprintf(stamp + stampLength, sizeof stamp - stampLength, ".%03ld", now.tv_nsec / 1000000);

  std::string out;
  out.reserve(strlen(message) + 96);
  out += stamp;
  out += ' ';
  out += baseName(file);
  out += ':';
  out += std::to_string(line);
  out += ' ';
  out += function ? function : "?";
  out += "() ";
  out += message;
  out += '\n';
  writeAll(STDERR_FILENO, out.data(), out.size());
}

double ZemLogGetTime(void) { return secondsOn(CLOCK_REALTIME); }

double ZemLogGetElapsedTime(void) { return secondsOn(CLOCK_MONOTONIC) - processStartTime; }

bool ZemIsDebugEnabled(void) {
  static const bool enabled = [] {
    const char *value = getenv("ZEM_DEBUG");
    return value && *value && strcmp(value, "0") != 0;
  }();
  return enabled;
}

// ---- Main thread and event loop ----------------------------------------------------

char *ZemApp_getName(void) {
  char path[PATH_MAX];
  ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return strdup(g_get_prgname() ? g_get_prgname() : "Zem");
  path[length] = '\0';
  // Once the file is replaced (an upgrade while this runs), the link names
  // the old one with this mark; the program's name is still the same.
  constexpr char kReplaced[] = " (deleted)";
  constexpr size_t kReplacedLength = sizeof kReplaced - 1;
  const size_t size = static_cast<size_t>(length);
  if (size > kReplacedLength && strcmp(path + size - kReplacedLength, kReplaced) == 0)
    path[size - kReplacedLength] = '\0';
  return strdup(baseName(path));
}

void ZemApp_executeOnMainThreadF(void *context, void (*function)(void *)) {
  if (!function) return;
  if (dispatch::isMainThread()) {
    function(context);
    return;
  }
  zem::app::attachMainQueueSource();
  dispatch::syncF(dispatch::mainQueue(), context, function);
}

void ZemApp_executeOnMainThread(const std::function<void()> &work) {
  if (!work) return;
  ZemApp_executeOnMainThreadF(const_cast<std::function<void()> *>(&work),
                              [](void *context) { (*static_cast<std::function<void()> *>(context))(); });
}

void ZemEventLoop_processEvent(int mode) {
  zem::app::attachMainQueueSource();
  if (mode == 0) {
    // Only handled work or a break ends the wait. A wake-up with nothing
    // behind it (the one a break leaves when it is answered before the
    // wait began, or an empty drain) waits on.
    for (;;) {
      if (breakPending.exchange(false)) return;
      unsigned emptyDrainsBefore = emptyMainQueueDrains.load(std::memory_order_relaxed);
      bool dispatched = g_main_context_iteration(loopContext(), TRUE);
      if (dispatched && emptyMainQueueDrains.load(std::memory_order_relaxed) == emptyDrainsBefore) break;
    }
    // Whatever woke the loop, a break that arrived meanwhile is answered by
    // this return; it must not also end the next call.
    breakPending.store(false);
    return;
  }
  // Bounded, so that a source that is always ready cannot keep the caller here.
  for (int i = 0; i < 1000 && g_main_context_iteration(loopContext(), FALSE); ++i) {
  }
}

void ZemEventLoop_break(void) {
  // Creating the loop's context here, under the same once-guard as every
  // other first use, keeps a break from a worker thread from racing the
  // main thread's creation of it.
  zem::app::attachMainQueueSource();
  breakPending.store(true);
  g_main_context_wakeup(loopContext());
}

void ZemEventLoop_installSignalHandlers(void) { zem::signals::takeSignals(); }

void ZemEventLoop_disableAppNap(void) {}

bool ZemEventLoop_mayBeTerminated(void) { return mayBeTerminated.load(); }

void ZemEventLoop_setMayBeTerminated(bool value) { mayBeTerminated.store(value); }

unsigned long ZemEventLoop_getDispatchStrictMask(void) { return 1; }

zem::dispatch::QueueAttribute ZemEventLoop_getDispatchInteractiveAttribute(void) {
  return zem::dispatch::QueueAttribute::SerialInteractive;
}

// ---- Composition states --------------------------------------------------------------

ZemCompositionState *zemCreateCompositionState(void *runtimeState, const char *compositionIdentifier) {
  auto *state = static_cast<ZemCompositionState *>(malloc(sizeof(ZemCompositionState)));
  if (!state) return nullptr;
  state->runtimeState = runtimeState;
  state->compositionIdentifier = compositionIdentifier;
  return state;
}

// Copies carry their identifier in the same block, so free() releases both.
void zemFreeCompositionState(ZemCompositionState *compositionState) { free(compositionState); }

void *zemGetCompositionStateRuntimeState(ZemCompositionState *compositionState) {
  return compositionState ? compositionState->runtimeState : nullptr;
}

const char *zemGetCompositionStateCompositionIdentifier(ZemCompositionState *compositionState) {
  return compositionState ? compositionState->compositionIdentifier : nullptr;
}

void zemAddCompositionStateToThreadLocalStorage(const ZemCompositionState *compositionState) {
  CompositionStateStack &stack = currentCompositionStates;
  if (stack.depth < CompositionStateStack::kInline)
    stack.inline_[stack.depth] = compositionState;
  else
    pushDeeperState(compositionState);
  ++stack.depth;
}

void zemRemoveCompositionStateFromThreadLocalStorage(void) {
  CompositionStateStack &stack = currentCompositionStates;
  if (stack.depth == 0) {
    ZEM_LOG("Error: No composition state to remove from this thread.");
    return;
  }
  if (--stack.depth >= CompositionStateStack::kInline) deeperStates.pop_back();
}

ZemCompositionState *zemCopyCompositionStateFromThreadLocalStorage(void) {
  const ZemCompositionState *current = currentState();
  if (!current) return nullptr;
  const char *identifier = current->compositionIdentifier;
  size_t identifierSize = identifier ? strlen(identifier) + 1 : 0;
  auto *copy = static_cast<ZemCompositionState *>(malloc(sizeof(ZemCompositionState) + identifierSize));
  if (!copy) return nullptr;
  copy->runtimeState = current->runtimeState;
  copy->compositionIdentifier = nullptr;
  if (identifier) {
    char *inlineIdentifier = reinterpret_cast<char *>(copy + 1);
    memcpy(inlineIdentifier, identifier, identifierSize);
    copy->compositionIdentifier = inlineIdentifier;
  }
  return copy;
}

uint64_t zemGetCompositionUniqueIdentifier(ZemCompositionState *compositionState) {
  if (!compositionState) return 0;
  uint64_t identifier = ZemRuntimeUtilities::hash(compositionState->compositionIdentifier);
  // Mixed with the runtime state, so the same identifier in another run differs.
  uint64_t state = reinterpret_cast<uintptr_t>(compositionState->runtimeState);
  state ^= state >> 33;
  state *= 0xff51afd7ed558ccdull;
  state ^= state >> 33;
  return identifier ^ state;
}

char *zemConcatenateStrings2(const char *a, const char *b) {
  if (!a) a = "";
  if (!b) b = "";
  size_t lengthA = strlen(a);
  size_t lengthB = strlen(b);
  auto *joined = static_cast<char *>(malloc(lengthA + lengthB + 1));
  if (!joined) return nullptr;
  memcpy(joined, a, lengthA);
  memcpy(joined + lengthA, b, lengthB + 1);
  return joined;
}

// ---- Working directory and finalisation ----------------------------------------------

const char *ZemGetWorkingDirectory(void) {
  // Callers keep the pointer, so every directory handed out stays valid; the
  // set grows only when the process changes directory.
  static std::set<std::string> seen;
  std::string current;
  char buffer[PATH_MAX];
  if (getcwd(buffer, sizeof buffer)) {
    current = buffer;
  } else {
    ZEM_LOG("Warning: Couldn't read the working directory (%s); using \"/\".", strerror(errno));
    current = "/";
  }
  std::lock_guard lock(workingDirectoryMutex);
  return seen.insert(std::move(current)).first->c_str();
}

void ZemAddCompositionFiniCallback(void (*callback)(void)) {
  if (!callback) return;
  const zem::app::RuntimeHooks *runtime = zem::app::runtimeHooks();
  if (!runtime) {
    ZEM_LOG("Warning: No composition runtime is loaded, so the finalisation callback will never run.");
    return;
  }
  ZemCompositionState *state = zemCopyCompositionStateFromThreadLocalStorage();
  runtime->addCompositionFiniCallback(state, callback);
  zemFreeCompositionState(state);
}

// ---- The runtime's hooks ---------------------------------------------------------------

namespace {
// Constant-initialised, so that a static initialiser may register before
// this file's own run.
constinit std::atomic<const zem::app::RuntimeHooks *> registeredRuntimeHooks{nullptr};
}  // namespace

void zem::app::setRuntimeHooks(const RuntimeHooks *hooks) { registeredRuntimeHooks.store(hooks); }

const zem::app::RuntimeHooks *zem::app::runtimeHooks() { return registeredRuntimeHooks.load(); }

// ---- Hashing ---------------------------------------------------------------------------

namespace {
// Length of the well-formed UTF-8 sequence at `p` (at most `left` bytes), or 0.
size_t utf8SequenceLength(const unsigned char *p, size_t left) {
  unsigned char lead = p[0];
  size_t length;
  unsigned char low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) length = 2;
  else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else return 0;
  if (length > left) return 0;
  if (p[1] < low || p[1] > high) return 0;
  for (size_t i = 2; i < length; ++i)
    if (p[i] < 0x80 || p[i] > 0xBF) return 0;
  return length;
}
}  // namespace

std::string ZemLog_quote(std::string_view text, size_t maxBytes) {
  static const char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(std::min(text.size(), maxBytes) + 16);
  const auto *bytes = reinterpret_cast<const unsigned char *>(text.data());
  size_t i = 0;
  while (i < text.size()) {
    unsigned char c = bytes[i];
    char escaped[5] = {};
    size_t take = 1;
    if (c == '\n') memcpy(escaped, "\\n", 2);
    else if (c == '\r') memcpy(escaped, "\\r", 2);
    else if (c == '\t') memcpy(escaped, "\\t", 2);
    else if (c < 0x20 || c == 0x7F || c >= 0x80) {
      take = c >= 0x80 ? utf8SequenceLength(bytes + i, text.size() - i) : 0;
      // C1 controls (U+0080 to U+009F) end lines on some terminals too.
      if (take == 2 && c == 0xC2 && bytes[i + 1] < 0xA0) take = 0;
      if (take == 0) {
        escaped[0] = '\\';
        escaped[1] = 'x';
        escaped[2] = hex[c >> 4];
        escaped[3] = hex[c & 15];
        take = 1;
      }
    }
    size_t width = escaped[0] ? strlen(escaped) : take;
    if (out.size() + width > maxBytes) break;
    if (escaped[0]) out += escaped;
    else out.append(text.data() + i, take);
    i += take;
  }
  if (i < text.size()) out += "… (" + std::to_string(text.size()) + " bytes)";
  return out;
}

std::string ZemLog_quote(const char *text, size_t maxBytes) {
  if (!text) return "(null)";
  return ZemLog_quote(std::string_view(text), maxBytes);
}

uint64_t ZemRuntimeUtilities::hash(const char *text) {
  // FNV-1a: short identifiers hash quickly and spread well enough for the
  // registry's and the thread manager's maps.
  uint64_t value = 14695981039346656037ull;
  if (!text) return value;
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; ++p) {
    value ^= *p;
    value *= 1099511628211ull;
  }
  return value;
}

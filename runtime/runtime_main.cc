#include "runtime/runtime_main.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <getopt.h>
#include <libgen.h>
#include <limits.h>
#include <malloc.h>
#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <vector>

#include "framework/runtime_hooks.h"
#include "platform/signals/signals.h"
#include "runtime/persistent_state.h"
#include "runtime/runtime_state.h"

void *zemRuntimeState = nullptr;

namespace {

ZemRuntimeState *runtimeState = nullptr;

// Set when the last zemInitInProcess could not start its composition.
bool startFailed = false;

// Relative to the folder of the executable.
constexpr const char *kLicenseFolder = "/../Frameworks/Zem.framework/Versions/1.2.7/Documentation/Licenses";

enum Option {
  kHelp,
  kControl,
  kTelemetry,
  kPause,
  kLoader,
  kRunnerPipe,
  kContinueIfRunnerDies,
  kLicenses,
  kRunnerPid,
};

const struct option options[] = {
    {"help", no_argument, nullptr, 0},
    {"zem-control", required_argument, nullptr, 0},
    {"zem-telemetry", required_argument, nullptr, 0},
    {"zem-pause", no_argument, nullptr, 0},
    {"zem-loader", required_argument, nullptr, 0},
    {"zem-runner-pipe", required_argument, nullptr, 0},
    {"zem-continue-if-runner-dies", no_argument, nullptr, 0},
    {"zem-licenses", no_argument, nullptr, 0},
    {"zem-runner-pid", required_argument, nullptr, 0},
    {nullptr, 0, nullptr, 0},
};

ZemRuntimeState *runtimeStateFor(ZemCompositionState *compositionState) {
  if (compositionState && compositionState->runtimeState)
    return static_cast<ZemRuntimeState *>(compositionState->runtimeState);
  return runtimeState;
}

std::string executablePath() {
  char path[PATH_MAX + 1];
  ssize_t length = readlink("/proc/self/exe", path, PATH_MAX);
  if (length <= 0) return "";
  path[length] = '\0';
  return path;
}

void printUsage(const char *programName) {
  printf("Usage: %s [options]\n", programName ? programName : "");
  printf("Options:\n");
  printf("  %-43s%s\n", "--help", "Display this information.");
  printf("  %-43s%s\n", "--zem-licenses", "Display license information.");
}

void printLicenses(const std::string &executable) {
  printf("This composition may include software licensed under the following terms:\n\n");

  std::string folder;
  if (char *resolved = realpath(executable.c_str(), nullptr)) {
    folder = dirname(resolved);
    free(resolved);
    folder += kLicenseFolder;
    if (char *resolvedFolder = realpath(folder.c_str(), nullptr)) {
      folder = resolvedFolder;
      free(resolvedFolder);
    }
  }

  bool printedAny = false;
  DIR *directory = folder.empty() || access(folder.c_str(), F_OK) != 0 ? nullptr : opendir(folder.c_str());
  if (directory) {
    while (dirent *entry = readdir(directory)) {
      if (entry->d_name[0] == '.') continue;
      printf("=== %s =====================================================\n\n", entry->d_name);
      std::string file = folder + "/" + entry->d_name;
      int fd = open(file.c_str(), O_RDONLY);
      if (fd >= 0) {
        char buffer[1024];
        ssize_t got;
        while ((got = read(fd, buffer, sizeof buffer)) > 0) fwrite(buffer, 1, static_cast<size_t>(got), stdout);
        close(fd);
      }
      printf("\n\n\n");
      printedAny = true;
    }
    closedir(directory);
  }

  if (!printedAny) printf("(No license information found.)\n");
}

// Ends a process whose composition could not start; the failure has been
// logged. Nothing it started needs to finish.
[[noreturn]] void exitAfterStartFailure() {
  fflush(nullptr);
  _exit(EXIT_FAILURE);
}

// The option's value as a whole number from 0 up that an int holds.
std::optional<int> wholeNumber(const char *text) {
  if (!text || !*text) return std::nullopt;
  long value = 0;
  for (const char *c = text; *c; ++c) {
    if (*c < '0' || *c > '9') return std::nullopt;
    value = value * 10 + (*c - '0');
    if (value > INT_MAX) return std::nullopt;
  }
  return static_cast<int>(value);
}

// Reads a number option's value into `number`, or else leaves it and
// keeps the first error of the command line.
void readNumber(const char *option, const char *what, const char *value, int &number, std::string &error) {
  if (std::optional<int> read = wholeNumber(value))
    number = *read;
  else if (error.empty())
    error = std::string("Error: ") + option + " needs " + what + " (a whole number from 0 up), not \"" +
            ZemLog_quote(value) + "\".";
}

// The socket file an ipc:// URL names, made absolute and with the folders
// that exist resolved; empty for any other URL.
std::filesystem::path socketFileOf(const std::string &url) {
  if (!url.starts_with("ipc://") || url.size() == 6) return {};
  std::error_code error;
  std::filesystem::path path = std::filesystem::absolute(url.substr(6), error);
  if (error) return {};
  std::filesystem::path resolved = std::filesystem::weakly_canonical(path, error);
  return error ? path.lexically_normal() : resolved;
}

// Control and telemetry on one socket file: the second bind would take the
// file from the first, and the runner would reach only one of them.
std::string sameEndpointError(const ZemCommandLine &commandLine) {
  if (!commandLine.controlUrl || !commandLine.telemetryUrl) return "";
  std::filesystem::path control = socketFileOf(*commandLine.controlUrl);
  bool same = *commandLine.controlUrl == *commandLine.telemetryUrl ||
              (!control.empty() && control == socketFileOf(*commandLine.telemetryUrl));
  if (!same) return "";
  return "Error: --zem-control and --zem-telemetry name the same endpoint \"" +
         ZemLog_quote(*commandLine.controlUrl) + "\"; each needs a socket file of its own.";
}

}  // namespace

ZemCommandLine ZemCommandLine::parse(int argc, char **argv) {
  ZemCommandLine commandLine;

  std::vector<char *> arguments;
  arguments.reserve(static_cast<size_t>(argc) + 1);
  for (int i = 0; i < argc; ++i) {
    if (argv[i] && strncmp(argv[i], "-psn_", 5) == 0) {
      commandLine.droppedPsnArgument = true;
      continue;
    }
    arguments.push_back(argv[i]);
  }
  arguments.push_back(nullptr);

  optind = 0;  // start over, also after an earlier parse
  int optionIndex = -1;
  int result;
  while ((result = getopt_long(static_cast<int>(arguments.size() - 1), arguments.data(), "", options,
                               &optionIndex)) != -1) {
    if (result != 0) continue;  // unknown, or lacking its argument
    switch (optionIndex) {
      case kHelp: commandLine.doPrintHelp = true; break;
      case kControl: commandLine.controlUrl = optarg; break;
      case kTelemetry: commandLine.telemetryUrl = optarg; break;
      case kPause: commandLine.isPaused = true; break;
      case kLoader: break;
      case kRunnerPipe:
        readNumber("--zem-runner-pipe", "the file descriptor of the runner's pipe", optarg, commandLine.runnerPipe,
                   commandLine.error);
        break;
      case kContinueIfRunnerDies: commandLine.continueIfRunnerDies = true; break;
      case kLicenses: commandLine.doPrintLicenses = true; break;
      case kRunnerPid:
        readNumber("--zem-runner-pid", "the runner's process id", optarg, commandLine.runnerPid, commandLine.error);
        break;
      default: break;
    }
  }
  optind = 0;
  if (commandLine.error.empty()) commandLine.error = sameEndpointError(commandLine);
  return commandLine;
}

namespace {
// What the app service and the data types reach the runtime through.
constexpr zem::app::RuntimeHooks kRuntimeHooks = {
    .stopComposition = zemStopComposition,
    .isCurrentCompositionStopped = zemIsCurrentCompositionStopped,
    .finish = zemFini,
    .addCompositionFiniCallback = zemAddCompositionFiniCallback,
    .getWorkingDirectory = zemGetWorkingDirectory,
};
}  // namespace

extern "C" {

__attribute__((constructor)) void ZemRuntimeMain_init(void) {
  ZemApp_mainThread = pthread_self();
  zem::app::setRuntimeHooks(&kRuntimeHooks);
}

void zemInit(int argc, char **argv) {
  ZemCommandLine commandLine = ZemCommandLine::parse(argc, argv);
  std::string executable = executablePath();

  if (commandLine.doPrintHelp) {
    printUsage(argc > 0 ? argv[0] : "");
    exit(0);
  }
  if (commandLine.doPrintLicenses) {
    printLicenses(executable);
    exit(0);
  }
  if (!commandLine.error.empty()) {
    ZEM_LOG("%s", commandLine.error.c_str());
    exitAfterStartFailure();
  }

  // glibc won't open its own executable by path; the null path gives the
  // running program and everything it loaded.
  void *executableHandle = dlopen(nullptr, RTLD_NOW);
  if (!executableHandle) {
    const char *error = dlerror();
    ZEM_LOG("The composition couldn't be started because a handle to the executable couldn't be obtained : %s",
            error ? error : "");
    exitAfterStartFailure();
  }

  zemInitInProcess(nullptr, commandLine.controlUrl ? commandLine.controlUrl->c_str() : nullptr,
                   commandLine.telemetryUrl ? commandLine.telemetryUrl->c_str() : nullptr, commandLine.isPaused,
                   commandLine.runnerPid, commandLine.runnerPipe, commandLine.continueIfRunnerDies, "",
                   executableHandle, nullptr, commandLine.droppedPsnArgument);
  dlclose(executableHandle);

  if (startFailed) exitAfterStartFailure();
}

void zemInitInProcess(void *messagingContext, const char *controlUrl, const char *telemetryUrl, bool isPaused,
                      int runnerPid, int runnerPipe, bool continueIfRunnerDies, const char *workingDirectory,
                      void *executableHandle, void *previousRuntimeState, bool doAppInit) {
  runtimeState = previousRuntimeState ? static_cast<ZemRuntimeState *>(previousRuntimeState) : new ZemRuntimeState();
  zemRuntimeState = runtimeState;
  startFailed = false;

  try {
    runtimeState->init(messagingContext, controlUrl, telemetryUrl, isPaused, runnerPid, runnerPipe,
                       continueIfRunnerDies, workingDirectory, executableHandle);
  } catch (const std::runtime_error &error) {
    ZEM_LOG("%s", error.what());
    startFailed = true;
    return;
  }

  // From here on a stop signal reaches this run, one that came while the
  // process started included: a stop asked for before the start has
  // finished is served once it has (below).
  zem::signals::serveStopSignals([](int) { zemStopComposition(nullptr); });

  if (doAppInit) {
    // By name in the executable: it is the executable's own app set-up that runs.
    if (void *self = dlopen(nullptr, RTLD_NOW)) {
      if (auto appInit = reinterpret_cast<void (*)(void)>(dlsym(self, "ZemApp_init"))) appInit();
      dlclose(self);
    }
  }

  runtimeState->startComposition();

  // A stop asked for by a run that this one replaced still counts.
  if (runtimeState->getPersistentState()->isStopRequested()) runtimeState->stopCompositionAsOrderedByComposition();
}

void zemFini(void) {
  if (runtimeState) runtimeState->fini();
}

void zemFiniRuntimeState(void *runtimeStateToFinish) {
  if (!runtimeStateToFinish) return;
  auto *finished = static_cast<ZemRuntimeState *>(runtimeStateToFinish);
  if (finished == runtimeState) {
    runtimeState = nullptr;
    zemRuntimeState = nullptr;
  }
  delete finished;
}

char *zemGetWorkingDirectory(ZemCompositionState *compositionState) {
  ZemRuntimeState *state = runtimeStateFor(compositionState);
  if (state && state->getPersistentState()) return state->getPersistentState()->getWorkingDirectory();
  return strdup(ZemRuntimePersistentState::getCurrentWorkingDirectory().c_str());
}

int zemGetRunnerPid(ZemCompositionState *compositionState) {
  ZemRuntimeState *state = runtimeStateFor(compositionState);
  return state ? state->getRunnerPid() : -1;
}

void zemStopComposition(ZemCompositionState *compositionState) {
  ZemRuntimeState *state = runtimeStateFor(compositionState);
  if (state && state->getPersistentState()) state->stopCompositionAsOrderedByComposition();
}

void zemAddCompositionFiniCallback(ZemCompositionState *compositionState, void (*callback)(void)) {
  ZemRuntimeState *state = runtimeStateFor(compositionState);
  if (state && state->getPersistentState() && callback) state->getPersistentState()->addFiniCallback(callback);
}

void zemDisableTermination(ZemCompositionState *compositionState) {
  if (ZemRuntimeState *state = runtimeStateFor(compositionState)) state->disableTermination();
}

void zemEnableTermination(ZemCompositionState *compositionState) {
  if (ZemRuntimeState *state = runtimeStateFor(compositionState)) state->enableTermination();
}

bool zemIsCurrentCompositionStopped(void) { return !runtimeState || runtimeState->isStopped(); }

}  // extern "C"

namespace zem::runtime {

void useAllocatorSettings() {
  // The C library gives each thread that allocates an arena of its own, up
  // to eight per core, and keeps what is freed in each: with the many worker
  // threads a composition runs on, resident memory grows step by step under
  // use though the heap in use does not. Two arenas keep that bounded.
  mallopt(M_ARENA_MAX, 2);
  // Blocks from 256 KB up are mapped and unmapped on their own. Left to
  // itself the library raises that threshold after each such free, up to
  // 32 MB, and then keeps the freed frames, images and buffers of a
  // viewer in the heap: resident memory grows under use and stays up.
  // (It also hid reads of freed memory behind stale bytes: a GL driver
  // fault that the fixed threshold turned into crashes is why every
  // context's GL work is done under the GL lock.)
  // Not lower: the software GL driver takes and frees a 144 KB block over a
  // hundred times while it generates code for a new context, and each unmap,
  // like each trim of a heap's top, stops every core running one of our
  // threads to flush its TLB. For the same reason up to 1 MB may stay free at
  // a heap's top; the pool's trim once it is empty still gives all of it back.
  mallopt(M_MMAP_THRESHOLD, 256 * 1024);
  mallopt(M_TRIM_THRESHOLD, 1024 * 1024);
}

}  // namespace zem::runtime

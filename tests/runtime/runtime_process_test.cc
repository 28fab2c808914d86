// The runtime's executable as a process: command line, usage, licence
// listing, start-up failures, signals and a whole run.

#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "runtime/runtime_main.h"
#include "tests/runtime/spawn_process.h"
#include "tests/runtime/test_composition.h"
#include "tests/support/temporary_folder.h"
#include "tests/support/wait.h"
#include "tests/support/xvfb.h"

namespace fs = std::filesystem;

namespace {

using zem::test::readFile;
using zem::test::TemporaryFolder;
using zem::test::XvfbServer;

struct ProcessResult {
  int exitStatus = -1;  // -1 when it did not exit normally
  std::string out, err;
};

// Runs `program` with `arguments` (argv[0] first) and the extra environment
// entries, standard input from /dev/null, and collects what it printed.
ProcessResult run(const std::string &program, const std::vector<std::string> &arguments,
                  const std::vector<std::string> &environment = {}) {
  fs::path folder = fs::temp_directory_path() / ("zem-process-" + std::to_string(getpid()));
  fs::create_directories(folder);
  fs::path outPath = folder / "out", errPath = folder / "err";

  ProcessResult result;
  pid_t pid = zem::test::spawnProcess(program, arguments, outPath, errPath, environment);
  if (pid > 0) {
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status)) result.exitStatus = WEXITSTATUS(status);
  }
  result.out = readFile(outPath);
  result.err = readFile(errPath);
  fs::remove_all(folder);
  return result;
}

size_t occurrences(const std::string &text, const std::string &fragment) {
  size_t count = 0;
  for (size_t at = text.find(fragment); at != std::string::npos; at = text.find(fragment, at + 1)) ++count;
  return count;
}

const std::string kApp = ZEM_RUNTIME_TEST_APP;
const std::string kIncompleteApp = ZEM_RUNTIME_TEST_APP_INCOMPLETE;

// The ipc:// URL of a socket file in the folder.
std::string socketUrl(const TemporaryFolder &folder, const std::string &name) {
  return "ipc://" + (folder.path / name).string();
}

// The names of the files in the folder, each followed by a space.
std::string fileNames(const TemporaryFolder &folder) {
  std::string names;
  for (const fs::directory_entry &entry : fs::directory_iterator(folder.path))
    names += entry.path().filename().string() + " ";
  return names;
}

// A run of the test composition with the runner's sockets (no runner pipe)
// that the test signals while it runs; its output is kept apart. The
// signals it is sent start at their default action, as from a terminal,
// but those `ignored`.
class SignalledRun {
 public:
  SignalledRun(std::vector<std::string> arguments, std::vector<std::string> environment,
               std::vector<int> ignored = {}) {
    arguments.push_back("--zem-control=" + socketUrl(sockets_, "control"));
    arguments.push_back("--zem-telemetry=" + socketUrl(sockets_, "telemetry"));
    std::vector<std::pair<int, sighandler_t>> actions;
    for (int signalNumber : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1})
      actions.emplace_back(signalNumber, std::find(ignored.begin(), ignored.end(), signalNumber) == ignored.end()
                                             ? SIG_DFL
                                             : SIG_IGN);
    pid_ = zem::test::spawnProcess(kApp, arguments, output_.path / "out", output_.path / "err", environment, actions);
    // SIGQUIT's default action dumps core; nothing is to be learnt from it.
    rlimit noCore{0, 0};
    if (pid_ > 0) prlimit(pid_, RLIMIT_CORE, &noCore, nullptr);
  }
  ~SignalledRun() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }

  bool awaitSocketFiles() const {
    return zem::test::waitUntil([&] { return files() == "control telemetry " || files() == "telemetry control "; });
  }
  bool awaitOut(const std::string &text) const {
    return zem::test::waitUntil([&] { return out().find(text) != std::string::npos; });
  }
  void signal(int signalNumber) const { kill(pid_, signalNumber); }
  // How the process ended ("status N", "signal N"), within a minute.
  std::string end() {
    int status = 0;
    if (!zem::test::waitUntil([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, std::chrono::seconds(60)))
      return "still running a minute later";
    pid_ = -1;
    if (WIFEXITED(status)) return "status " + std::to_string(WEXITSTATUS(status));
    return "signal " + std::to_string(WTERMSIG(status));
  }
  std::string out() const { return readFile(output_.path / "out"); }
  std::string err() const { return readFile(output_.path / "err"); }
  std::string files() const { return fileNames(sockets_); }

 private:
  TemporaryFolder sockets_, output_;
  pid_t pid_ = -1;
};

const std::string kUsageAfterName =
    " [options]\n"
    "Options:\n"
    "  --help                                     Display this information.\n"
    "  --zem-licenses                             Display license information.\n";

const std::string kLicenseHeading = "This composition may include software licensed under the following terms:\n\n";
const std::string kNoLicenses = kLicenseHeading + "(No license information found.)\n";
const std::string kLicenseRule = " =====================================================\n\n";

TEST(RuntimeProcess, HelpPrintsTheUsageByteForByte) {
  for (const std::vector<std::string> &arguments : std::vector<std::vector<std::string>>{
           {"poem-viewer", "--help"},
           {"poem-viewer", "--zem-licenses", "--help"},  // help wins
           {"poem-viewer", "-psn_0_1234", "--help", "--unknown"},
       }) {
    ProcessResult result = run(kApp, arguments);
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.out, "Usage: poem-viewer" + kUsageAfterName);
  }
}

// Copies the executable into <root>/bin so that its licence folder is
// <root>/Frameworks/..., which the test fills.
class LicenseListing : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("zem-licenses-" + std::to_string(getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "bin");
    app_ = root_ / "bin" / "app";
    fs::copy_file(kApp, app_);
    fs::permissions(app_, fs::perms::owner_all);
    folder_ = root_ / "Frameworks/Zem.framework/Versions/1.2.7/Documentation/Licenses";
  }
  void TearDown() override { fs::remove_all(root_); }

  std::string list() {
    ProcessResult result = run(app_.string(), {"app", "--zem-licenses"});
    EXPECT_EQ(result.exitStatus, 0);
    return result.out;
  }

  fs::path root_, app_, folder_;
};

TEST_F(LicenseListing, PrintsEveryVisibleFile) {
  fs::create_directories(folder_);
  std::ofstream(folder_ / "Example") << "Permission is granted.\n";
  std::ofstream(folder_ / ".hidden") << "never shown";
  EXPECT_EQ(list(), kLicenseHeading + "=== Example" + kLicenseRule + "Permission is granted.\n" + "\n\n\n");
}

TEST_F(LicenseListing, FolderWithoutVisibleFilesOrNoFolder) {
  EXPECT_EQ(list(), kNoLicenses);
  fs::create_directories(folder_);
  std::ofstream(folder_ / ".hidden") << "never shown";
  EXPECT_EQ(list(), kNoLicenses);
}

TEST_F(LicenseListing, UnreadableFileStillGetsItsHeader) {
  fs::create_directories(folder_);
  fs::create_symlink(root_ / "missing", folder_ / "Broken");  // can't be opened, even by root
  EXPECT_EQ(list(), kLicenseHeading + "=== Broken" + kLicenseRule + "\n\n\n");
}

TEST(RuntimeProcess, ListsTheLicencesCopiedIntoTheBuildTree) {
  ProcessResult result = run(kApp, {"app", "--zem-licenses"});
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_TRUE(result.out.starts_with(kLicenseHeading));
  EXPECT_NE(result.out.find("=== libjson-c5" + kLicenseRule), std::string::npos);
  EXPECT_EQ(result.out.find("(No license information found.)"), std::string::npos);
}

TEST(RuntimeProcess, RunsTheCompositionInOrderAndEndsWithStatusZero) {
  ProcessResult result =
      run(kApp, {"app"}, {"ZEM_TEST_COMPOSITION_TRACE=1", "ZEM_TEST_COMPOSITION_STOP=1"});
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_EQ(result.out, zem::test::traceOf(zem::test::kWholeRun));
}

// A clean stop ends the process at once: the process-wide objects are not
// destroyed (threads the composition doesn't own still run), and the
// forced quit armed by the stop never strikes, however long such an end
// would have taken.
TEST(RuntimeProcess, ACleanStopEndsTheProcessWithoutExitTimeDestructors) {
  ProcessResult result = run(kApp, {"app"}, {"ZEM_TEST_COMPOSITION_STOP=1", "ZEM_TEST_COMPOSITION_SLOW_EXIT=1"});
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_EQ(result.err.find("exit-time destructor ran"), std::string::npos) << result.err;
  EXPECT_EQ(result.err.find("force-quitting"), std::string::npos) << result.err;
}

TEST(RuntimeProcess, DroppedPsnArgumentInitialisesTheApp) {
  // Without a display, initialising the app service says so.
  const std::string appInitMessage = "No display is available";
  std::vector<std::string> environment = {"ZEM_TEST_COMPOSITION_STOP=1"};

  ProcessResult withPsn = run(kApp, {"app", "-psn_0_4711"}, environment);
  EXPECT_EQ(withPsn.exitStatus, 0);
  EXPECT_EQ(occurrences(withPsn.err, appInitMessage), 1u) << withPsn.err;

  ProcessResult without = run(kApp, {"app", "-psn"}, environment);  // no underscore: kept, and no option
  EXPECT_EQ(without.exitStatus, 0);
  EXPECT_EQ(occurrences(without.err, appInitMessage), 0u) << without.err;
}

// A display named in DISPLAY that can't be opened ends the process at once,
// with one line that names it: running on without the window nobody would
// see it. The runner's socket files, made before, go with it.
TEST(RuntimeProcess, ADisplayThatCantBeOpenedEndsTheProcessWithOneLine) {
  int number = 4000;
  while (fs::exists("/tmp/.X11-unix/X" + std::to_string(number))) ++number;
  const std::string display = ":" + std::to_string(number);
  TemporaryFolder folder;
  ProcessResult result = run(kApp, {"app", "-psn_0_4711", "--zem-control=" + socketUrl(folder, "control"),
                                    "--zem-telemetry=" + socketUrl(folder, "telemetry")},
                             {"DISPLAY=" + display, "ZEM_TEST_COMPOSITION_STOP=1"});
  EXPECT_EQ(result.exitStatus, 1) << result.err;
  EXPECT_EQ(occurrences(result.err, "\n"), 1u) << result.err;
  EXPECT_EQ(occurrences(result.err, "Error: Couldn't open the display \"" + display + "\"."), 1u) << result.err;
  EXPECT_EQ(fileNames(folder), "");
}

// A display that takes the connection and never answers (a stopped server)
// can't hold the start for ever: after a deadline the process ends with
// one line naming it. A stop signal meanwhile ends it as a stop does,
// without waiting for the deadline, and neither leaves socket files.
TEST(RuntimeProcess, ADisplayThatDoesntAnswerEndsTheStart) {
  XvfbServer x;
  ASSERT_TRUE(x.running());
  x.freeze();
  const std::string display = "\"" + x.display() + "\"";

  SignalledRun waited({"app", "-psn_0_4711"}, {"DISPLAY=" + x.display()});
  EXPECT_EQ(waited.end(), "status 1") << waited.err();
  EXPECT_EQ(occurrences(waited.err(), "\n"), 1u) << waited.err();
  EXPECT_EQ(occurrences(waited.err(), "Error: The display " + display + " doesn't answer"), 1u) << waited.err();
  EXPECT_EQ(waited.files(), "");

  SignalledRun stopped({"app", "-psn_0_4711"}, {"DISPLAY=" + x.display()});
  ASSERT_TRUE(stopped.awaitSocketFiles()) << stopped.err();
  stopped.signal(SIGTERM);
  EXPECT_EQ(stopped.end(), "status 0") << stopped.err();
  EXPECT_EQ(occurrences(stopped.err(), "Warning: Stopped while waiting for the display " + display), 1u)
      << stopped.err();
  EXPECT_EQ(stopped.files(), "");
  x.thaw();
}

// Closing the terminal (SIGHUP) stops the composition as SIGTERM does; the
// signals that end the process at once take the runner's socket files with
// them.
TEST(RuntimeProcess, SignalsLeaveNoSocketFiles) {
  const struct {
    int signalNumber;
    std::string end;
  } cases[] = {
      {SIGHUP, "status 0"},
      {SIGQUIT, "signal " + std::to_string(SIGQUIT)},
      {SIGUSR1, "signal " + std::to_string(SIGUSR1)},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(strsignal(c.signalNumber));
    SignalledRun run({"app"}, {"ZEM_TEST_COMPOSITION_TRACE=1"});
    ASSERT_TRUE(run.awaitSocketFiles()) << run.err();
    ASSERT_TRUE(run.awaitOut("zemInstanceTriggerStart")) << run.err();
    run.signal(c.signalNumber);
    EXPECT_EQ(run.end(), c.end) << run.err();
    EXPECT_EQ(run.files(), "");
    if (c.end == "status 0") {
      EXPECT_EQ(run.out(), zem::test::traceOf(zem::test::kWholeRun));
    }
  }
}

// A stop signal in the middle of the start, before anything else could
// take it, stops the composition once it has started: also SIGINT when the
// process started with it ignored (a script's background job).
TEST(RuntimeProcess, AStopSignalDuringTheStartStopsTheComposition) {
  for (int signalNumber : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(signalNumber));
    TemporaryFolder hold;
    const std::string release = (hold.path / "release").string();
    SignalledRun run({"app"}, {"ZEM_TEST_COMPOSITION_TRACE=1", "ZEM_TEST_COMPOSITION_SETUP_HOLD=" + release},
                     {SIGINT});
    ASSERT_TRUE(zem::test::waitUntil([&] { return fs::exists(release + ".held"); })) << run.err();
    run.signal(signalNumber);
    std::ofstream(release).put('x');
    EXPECT_EQ(run.end(), "status 0") << run.err();
    EXPECT_EQ(run.out(), zem::test::traceOf(zem::test::kWholeRun));
    EXPECT_EQ(run.files(), "");
  }
}

// With debugging on, a run that stops without its runner ordering it (here
// the composition stops itself, as a signal stops it) still lists the heap's
// values left at its end.
TEST(RuntimeProcess, DebuggingListsHeldValuesAfterAStopNoRunnerOrdered) {
  ProcessResult result = run(kApp, {"app"}, {"ZEM_DEBUG=1", "ZEM_TEST_COMPOSITION_STOP=1"});
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_EQ(occurrences(result.err, "ZemHeap_report() Heap: no values are still held") +
                occurrences(result.err, "still held:"),
            1u)
      << result.err;
}

TEST(RuntimeProcess, StartedPausedStopsWhenTheRunnerPipeCloses) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  close(fds[1]);  // the runner is gone before the composition starts
  // The pipe's read end is inherited (no close-on-exec), as the runner's is.
  ProcessResult result = run(kApp, {"app", "--zem-pause", "--zem-runner-pipe=" + std::to_string(fds[0])},
                             {"ZEM_TEST_COMPOSITION_TRACE=1"});
  close(fds[0]);
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  // Paused: the instances are never initialised, so never finalised.
  EXPECT_EQ(result.out, "zemSetup@main\nzemCleanup@worker\n");
}

TEST(RuntimeProcess, MissingEntryPointIsLoggedOnceAndEndsTheProcess) {
  ProcessResult result = run(kIncompleteApp, {"app"}, {"ZEM_TEST_COMPOSITION_TRACE=1"});
  EXPECT_NE(result.exitStatus, 0);
  EXPECT_EQ(result.out, "");  // nothing started
  // The loader names the program as it was invoked.
  const std::string message =
      "The composition couldn't be started because its zemInstanceTriggerStop() function couldn't be found : "
      "app: undefined symbol: zemInstanceTriggerStop";
  EXPECT_EQ(occurrences(result.err, message), 1u) << result.err;
}

// ---- The command line ------------------------------------------------------------

ZemCommandLine parse(std::vector<std::string> arguments) {
  std::vector<char *> argv;
  for (std::string &argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  return ZemCommandLine::parse(static_cast<int>(arguments.size()), argv.data());
}

TEST(CommandLine, EveryOptionInBothArgumentForms) {
  ZemCommandLine commandLine =
      parse({"app", "--zem-control=ipc:///tmp/c", "--zem-telemetry", "ipc:///tmp/t", "--zem-pause",
             "--zem-loader=ignored", "--zem-runner-pipe", "7", "--zem-continue-if-runner-dies",
             "--zem-runner-pid=4242", "--zem-licenses", "--help"});
  EXPECT_EQ(commandLine.controlUrl, "ipc:///tmp/c");
  EXPECT_EQ(commandLine.telemetryUrl, "ipc:///tmp/t");
  EXPECT_TRUE(commandLine.isPaused);
  EXPECT_EQ(commandLine.runnerPipe, 7);
  EXPECT_TRUE(commandLine.continueIfRunnerDies);
  EXPECT_EQ(commandLine.runnerPid, 4242);
  EXPECT_TRUE(commandLine.doPrintLicenses);
  EXPECT_TRUE(commandLine.doPrintHelp);
}

TEST(CommandLine, PsnArgumentsAreDroppedWherever) {
  ZemCommandLine commandLine = parse({"app", "-psn_0_1", "--zem-runner-pid", "-psn_0_2", "--zem-pause", "-psn_"});
  EXPECT_TRUE(commandLine.droppedPsnArgument);
  // Dropped before parsing, so the pid's argument is the option after it.
  EXPECT_EQ(commandLine.runnerPid, 0);
  EXPECT_FALSE(commandLine.isPaused);

  commandLine = parse({"app", "-psn", "--zem-pause"});
  EXPECT_FALSE(commandLine.droppedPsnArgument);
  EXPECT_TRUE(commandLine.isPaused);
}

// A value the runtime can't use ends the process before anything starts,
// with one line saying what was expected.
TEST(RuntimeProcess, ACommandLineItCantUseEndsTheProcessWithOneLine) {
  TemporaryFolder folder;
  const std::string same = "Error: --zem-control and --zem-telemetry name the same endpoint";
  const struct {
    std::vector<std::string> options;
    std::string said;
  } cases[] = {
      {{"--zem-runner-pipe=abc"},
       "Error: --zem-runner-pipe needs the file descriptor of the runner's pipe (a whole number from 0 up), not "
       "\"abc\"."},
      {{"--zem-runner-pid=12x"},
       "Error: --zem-runner-pid needs the runner's process id (a whole number from 0 up), not \"12x\"."},
      {{"--zem-control=" + socketUrl(folder, "one"), "--zem-telemetry=" + socketUrl(folder, "one")}, same},
      {{"--zem-control=" + socketUrl(folder, "one"), "--zem-telemetry=" + socketUrl(folder, "./sub/../one")}, same},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.options.back());
    std::vector<std::string> arguments = {"app"};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    // Were the options taken, the composition would run and stop itself.
    ProcessResult result = run(kApp, arguments, {"ZEM_TEST_COMPOSITION_TRACE=1", "ZEM_TEST_COMPOSITION_STOP=1"});
    EXPECT_EQ(result.exitStatus, 1) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(occurrences(result.err, "\n"), 1u) << result.err;
    EXPECT_EQ(occurrences(result.err, c.said), 1u) << result.err;
    EXPECT_EQ(fileNames(folder), "");
  }
}

TEST(CommandLine, EdgeCases) {
  // The last URL wins.
  EXPECT_EQ(parse({"app", "--zem-control=a", "--zem-control=b"}).controlUrl, "b");
  // An unknown option between known ones changes nothing.
  ZemCommandLine commandLine = parse({"app", "--zem-pause", "--no-such-option", "--zem-runner-pid=12"});
  EXPECT_TRUE(commandLine.isPaused);
  EXPECT_EQ(commandLine.runnerPid, 12);
  // Without the option no pipe is watched; a value that is not a whole
  // number from 0 up that an int holds is an error, and changes nothing.
  EXPECT_EQ(parse({"app"}).runnerPipe, -1);
  for (const char *value : {"abc", "7x", "-1", "", "2147483648"}) {
    commandLine = parse({"app", std::string("--zem-runner-pipe=") + value});
    EXPECT_EQ(commandLine.runnerPipe, -1) << value;
    EXPECT_TRUE(commandLine.error.starts_with("Error: --zem-runner-pipe needs")) << value;
  }
  EXPECT_EQ(parse({"app", "--zem-runner-pipe=2147483647"}).runnerPipe, 2147483647);
  EXPECT_EQ(parse({"app", "--zem-runner-pipe=0"}).error, "");
  // Control and telemetry on different files are fine.
  EXPECT_EQ(parse({"app", "--zem-control=ipc:///tmp/a", "--zem-telemetry=ipc:///tmp/b"}).error, "");
  // An option lacking its argument changes nothing.
  EXPECT_EQ(parse({"app", "--zem-runner-pid"}).runnerPid, 0);
  EXPECT_FALSE(parse({"app", "--zem-control"}).controlUrl);
  // A parse starts over every time.
  EXPECT_FALSE(parse({"app"}).isPaused);
}

}  // namespace

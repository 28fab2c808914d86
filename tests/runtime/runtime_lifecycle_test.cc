// The runtime state's lifecycle in-process, with the hand-written test
// composition linked into this executable: entry points, start order, pause
// and unpause, stops, the forced quit, event identifiers and finalisation
// callbacks.

#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>
#include <zmq.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/telemetry.h"
#include "framework/app.h"
#include "framework/heap.h"
#include "platform/dispatch/dispatch.h"
#include "platform/dispatch/dispatch_hooks.h"
#include "runtime/node_registry.h"
#include "runtime/persistent_state.h"
#include "runtime/runtime_communicator.h"
#include "runtime/runtime_main.h"
#include "runtime/runtime_state.h"
#include "tests/runtime/test_composition.h"
#include "tests/support/heap_check.h"
#include "tests/support/in_process_runtime.h"
#include "tests/support/main_loop.h"
#include "type/url.h"

namespace {

using namespace zem::test;
using Log = std::vector<std::string>;

// Keeps only the entry points of the log.
Log entryPoints() {
  Log all = testLog(), found;
  for (const std::string &line : all)
    if (line.starts_with("zem")) found.push_back(line);
  return found;
}

class RuntimeLifecycle : public ::testing::Test {
 protected:
  void SetUp() override {
    resetTestComposition();
  }

  void TearDown() override {
    if (zemRuntimeState) InProcessRuntime::finish();
    resetTestComposition();
  }

  void start(bool paused = false, int runnerPid = 0) {
    run_.start({.paused = paused, .runnerPid = runnerPid});
    state_ = run_.state();
  }

  // Starts with a runner connection whose socket files, named after `name`,
  // are in the temporary folder; their control and telemetry URLs.
  std::pair<std::string, std::string> startConnected(const std::string &name) {
    std::string endpoint = "ipc://" + (std::filesystem::temp_directory_path() /
                                       (name + "-" + std::to_string(getpid()))).string();
    std::string control = endpoint + "-control", telemetry = endpoint + "-telemetry";
    run_.start({.controlUrl = control, .telemetryUrl = telemetry});
    state_ = run_.state();
    return {control, telemetry};
  }

  static void runBesideMainLoop(const std::function<void()> &work) { zem::test::runBesideMainLoop(work); }

  void stopAsRunner(bool isBeingReplaced = false) {
    run_.stopAsRunner(isBeingReplaced);
  }

  static void serveMainLoopUntilStopped() {
    while (!zemIsCurrentCompositionStopped()) ZemEventLoop_processEvent(0);
  }

  InProcessRuntime run_;
  ZemRuntimeState *state_ = nullptr;
};

TEST_F(RuntimeLifecycle, EntryPointsAreFoundByName) {
  ZemRuntimeState runtimeState;
  EXPECT_NO_THROW(runtimeState.init(nullptr, nullptr, nullptr, false, 0, -1, true, "", run_.executable()));
}

TEST_F(RuntimeLifecycle, MissingEntryPointGivesTheExactMessage) {
  void *library = dlopen("libm.so.6", RTLD_NOW);
  ASSERT_NE(library, nullptr);
  ZemRuntimeState runtimeState;
  try {
    runtimeState.init(nullptr, nullptr, nullptr, false, 0, -1, true, "", library);
    ADD_FAILURE() << "init succeeded without the composition's entry points";
  } catch (const std::runtime_error &error) {
    // The loader's text names the library as it resolved it.
    std::string message = error.what();
    EXPECT_TRUE(message.starts_with(
        "The composition couldn't be started because its zemSetup() function couldn't be found : "))
        << message;
    EXPECT_TRUE(message.ends_with("libm.so.6: undefined symbol: zemSetup")) << message;
  }
  dlclose(library);
}

TEST_F(RuntimeLifecycle, StartsOnTheRightThreadsWhileTheMainLoopServes) {
  std::atomic<bool> mainThreadServed{false};
  testHooks().instanceInit = [&] {
    // Node instances hand work to the main thread and wait for it.
    ZemApp_executeOnMainThread([&] { mainThreadServed = zem::dispatch::isMainThread(); });
  };
  start();
  EXPECT_TRUE(mainThreadServed);
  EXPECT_EQ(entryPoints(), (Log{"zemSetup@main", "zemInstanceInit@worker", "zemInstanceTriggerStart@worker"}));
  EXPECT_FALSE(zemIsCurrentCompositionStopped());

  stopAsRunner();
  EXPECT_TRUE(zemIsCurrentCompositionStopped());
  EXPECT_EQ(entryPoints(), kWholeRun);
}

TEST_F(RuntimeLifecycle, SetUpGivesInitialValuesAndCleanupFreesEverything) {
  HeapCheck heap;
  start();
  ZemCompositionState top{state_, "Top"};
  EXPECT_EQ(*static_cast<int64_t *>(zemGetDataForPort(&top, "Hold1__value")), 5);
  EXPECT_STREQ(*static_cast<char **>(zemGetDataForPort(&top, "Hold1__label")), "hi");
  EXPECT_NE(*zemGetNodeContextInstanceData(zemGetNodeContext(&top, 1)), nullptr);
  stopAsRunner();
  EXPECT_EQ(heap.leaked(), 0);
}

TEST_F(RuntimeLifecycle, StartedPausedAndStoppedRunsNoInstanceEntryPoint) {
  std::atomic<int> callbacks{0};
  static std::atomic<int> *counter;
  counter = &callbacks;
  start(/*paused=*/true);
  zemAddCompositionFiniCallback(nullptr, [] { ++*counter; });
  EXPECT_TRUE(state_->isPaused());
  stopAsRunner();
  EXPECT_EQ(entryPoints(), (Log{"zemSetup@main", "zemCleanup@worker"}));
  EXPECT_EQ(callbacks, 1);
}

// Trigger start and trigger stop alternate, beginning with a start, and
// only initialised instances are started, stopped or finalised: what node
// classes may rely on.
TEST_F(RuntimeLifecycle, PauseAndUnpauseKeepTheInstanceEntryPointsPaired) {
  const std::string init = "zemInstanceInit@worker", triggerStart = "zemInstanceTriggerStart@worker",
                    triggerStop = "zemInstanceTriggerStop@worker", fini = "zemInstanceFini@worker",
                    cleanup = "zemCleanup@worker";
  struct Case {
    const char *name;
    bool startsPaused;
    std::string requests;  // p: pause, u: unpause; a runner's stop follows
    Log expected;          // the entry points after the start
  };
  const Case cases[] = {
      {"unpaused twice", true, "uu", {init, triggerStart, triggerStop, fini, cleanup}},
      {"paused twice", false, "pp", {triggerStop, fini, cleanup}},
      {"paused before it ever started", true, "p", {cleanup}},
      {"paused and unpaused twice", false, "pupu",
       {triggerStop, triggerStart, triggerStop, triggerStart, triggerStop, fini, cleanup}},
      {"unpaused, then paused", true, "up", {init, triggerStart, triggerStop, fini, cleanup}},
  };
  for (const Case &c : cases) {
    start(c.startsPaused);
    clearTestLog();
    runBesideMainLoop([&] {
      for (char request : c.requests) {
        if (request == 'p')
          state_->pauseComposition();
        else
          state_->unpauseComposition();
      }
    });
    EXPECT_EQ(state_->isPaused(), c.requests.back() == 'p') << c.name;
    stopAsRunner();
    EXPECT_EQ(entryPoints(), c.expected) << c.name;
    zemFini();
    zemFiniRuntimeState(zemRuntimeState);
    resetTestComposition();
  }
}

TEST_F(RuntimeLifecycle, UnpauseDuringAStopStartsNothing) {
  start();
  std::thread unpauser;
  testHooks().triggerStop = [&] { unpauser = std::thread([this] { state_->unpauseComposition(); }); };
  testHooks().instanceFini = [] {
    // Long enough for an unpause that doesn't wait for the stop to act.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  };
  clearTestLog();
  stopAsRunner();
  unpauser.join();
  EXPECT_EQ(entryPoints(), (Log{"zemInstanceTriggerStop@worker", "zemInstanceFini@worker", "zemCleanup@worker"}));
  EXPECT_TRUE(state_->isPaused());
}

TEST_F(RuntimeLifecycle, StopsExactlyOnceFromSeveralThreads) {
  start();
  std::atomic<int> cleanups{0}, returnedBeforeCleanup{0};
  testHooks().cleanup = [&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // let the other stops arrive
    ++cleanups;
  };
  runBesideMainLoop([&] {
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
      threads.emplace_back([&] {
        state_->stopComposition(false, -1);
        if (cleanups == 0) ++returnedBeforeCleanup;  // every caller returns after the stop
      });
    for (std::thread &thread : threads) thread.join();
  });
  EXPECT_EQ(cleanups, 1);
  EXPECT_EQ(returnedBeforeCleanup, 0);
  EXPECT_TRUE(zemIsCurrentCompositionStopped());
}

TEST_F(RuntimeLifecycle, StopAskedForDuringStartWaitsForTheStart) {
  testHooks().instanceInit = [] {
    zemStopComposition(nullptr);
    // Long enough for a stop that doesn't wait to reach the instances.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  };
  start();
  serveMainLoopUntilStopped();
  EXPECT_EQ(entryPoints(), kWholeRun);
  EXPECT_TRUE(state_->getPersistentState()->isStopRequested());
}

// With a runner connection a stop ends the event loop through the control
// listener, so a stop that arrives during the start must wait until the
// start has set the listener up, or the loop would never end.
TEST_F(RuntimeLifecycle, StopDuringStartWithAConnectionWaitsForTheControlListener) {
  std::thread stopper;
  testHooks().triggerStart = [&] {
    auto *starting = static_cast<ZemRuntimeState *>(zemRuntimeState);
    stopper = std::thread([starting] { starting->stopComposition(false, -1); });
    // Hold the main thread up between the instance start and the rest of
    // the start, long enough for a stop that doesn't wait to finish.
    zem::dispatch::async(zem::dispatch::mainQueue(),
                         [] { std::this_thread::sleep_for(std::chrono::milliseconds(200)); });
  };
  startConnected("zem-lifecycle");

  // Serve the loop until the stop has ended it.
  bool stopped = waitServingMainLoop([] { return zemIsCurrentCompositionStopped(); });
  stopper.join();
  EXPECT_TRUE(stopped) << "the composition never stopped";
  EXPECT_EQ(entryPoints(), kWholeRun);
}

// A stop signal served before the start has begun (the toolkit still
// starting), with a runner connected that never orders the stop (its
// subscription not made yet): once the runner's time is up the stop must
// still come, after the start, not be dropped because there was nothing to
// stop yet.
TEST_F(RuntimeLifecycle, AStopAskedForBeforeTheStartOutlastsTheRunnersTime) {
  std::string endpoint = "ipc://" + (std::filesystem::temp_directory_path() /
                                     ("zem-early-stop-" + std::to_string(getpid()))).string();
  auto *state = new ZemRuntimeState();
  zemRuntimeState = state;  // as the start sets it, for the composition's set-up
  state->init(nullptr, (endpoint + "-control").c_str(), (endpoint + "-telemetry").c_str(), false, 0, -1, true, "",
              run_.executable());
  state->stopCompositionAsOrderedByComposition();
  // The runner's time (2 s) runs out while the start has yet to begin.
  std::this_thread::sleep_for(std::chrono::seconds(3));
  state->startComposition();
  EXPECT_TRUE(waitServingMainLoop([state] { return state->isStopped(); }))
      << "the stop asked for before the start never came";
  if (!state->isStopped()) {
    runBesideMainLoop([state] { state->stopComposition(false, -1); });
    waitServingMainLoop([state] { return state->isStopped(); });
  }
  state->fini();
  zemRuntimeState = nullptr;
  delete state;
  EXPECT_EQ(entryPoints(), kWholeRun);
}

// The control listener waits for a request in a socket poll of up to 100 ms
// per pass, pass after pass: the pool must count that wait as blocked, or on
// a machine of one processor it holds the only slot that node work has. An
// idle composition with a runner connection runs nothing.
TEST_F(RuntimeLifecycle, TheControlListenersWaitIsCountedAsBlocked) {
  auto [control, telemetry] = startConnected("zem-listener");
  // A request answered shows the listener's passes under way; slowing the
  // heartbeat down leaves them nearly alone.
  void *context = zmq_ctx_new();
  void *runner = zmq_socket(context, ZMQ_REQ);
  int linger = 0;
  zmq_setsockopt(runner, ZMQ_LINGER, &linger, sizeof linger);
  ASSERT_EQ(zmq_connect(runner, control.c_str()), 0);
  int32_t slowHeartbeat = ZemControlRequestSlowHeartbeat;
  ASSERT_EQ(zmq_send(runner, &slowHeartbeat, sizeof slowHeartbeat, 0), 4);
  char reply[16];
  EXPECT_EQ(zmq_recv(runner, reply, sizeof reply, 0), 4);
  zmq_close(runner);
  zmq_ctx_term(context);

  EXPECT_TRUE(waitUntil([] { return zem::dispatch::poolStatistics().running == 0; }, std::chrono::seconds(60),
                        std::chrono::microseconds(100)))
      << "a worker runs all along (" << zem::dispatch::poolStatistics().running << " running)";
  runBesideMainLoop([&] { state_->stopComposition(false, -1); });
  serveMainLoopUntilStopped();
  EXPECT_EQ(entryPoints(), kWholeRun);
}

// The control listener and the heartbeat keep their pace while the system
// time is set back (an hour here, as the dispatch layer's timers see it):
// heartbeats still come, and requests are still answered.
TEST_F(RuntimeLifecycle, SettingTheClockBackHoldsUpNeitherListenerNorHeartbeat) {
  auto [control, telemetry] = startConnected("zem-clock");
  void *context = zmq_ctx_new();
  auto connected = [&](int type, const std::string &url) {
    void *socket = zmq_socket(context, type);
    int linger = 0, timeout = 30000;
    zmq_setsockopt(socket, ZMQ_LINGER, &linger, sizeof linger);
    zmq_setsockopt(socket, ZMQ_RCVTIMEO, &timeout, sizeof timeout);
    EXPECT_EQ(zmq_connect(socket, url.c_str()), 0);
    return socket;
  };
  void *runner = connected(ZMQ_REQ, control);
  auto answered = [&](int32_t type) {
    char reply[16];
    return zmq_send(runner, &type, sizeof type, 0) == 4 && zmq_recv(runner, reply, sizeof reply, 0) == 4;
  };
  ASSERT_TRUE(answered(ZemControlRequestEventTelemetryUnsubscribe)) << "no reply before the clock was set back";

  {
    struct ClockSetBack {
      ClockSetBack() { zem::dispatch::hooks::shiftWallClock(-3600 * zem::dispatch::kNsecPerSec); }
      ~ClockSetBack() { zem::dispatch::hooks::shiftWallClock(0); }
    } clockSetBack;
    // Connected once the clock is back: what it receives was sent since,
    // and a stalled timer still delivers the tick under way and one it
    // owes at most.
    void *listener = connected(ZMQ_SUB, telemetry);
    zmq_setsockopt(listener, ZMQ_SUBSCRIBE, "", 0);
    int heartbeats = 0;
    for (char frame[16]; heartbeats < 5 && zmq_recv(listener, frame, sizeof frame, 0) >= 0;) {
      int more = 0;
      size_t size = sizeof more;
      zmq_getsockopt(listener, ZMQ_RCVMORE, &more, &size);
      if (!more) ++heartbeats;
    }
    EXPECT_EQ(heartbeats, 5) << "the heartbeat stopped when the clock was set back";
    EXPECT_TRUE(answered(ZemControlRequestEventTelemetryUnsubscribe)) << "no reply since the clock was set back";
    zmq_close(listener);
  }
  zmq_close(runner);
  zmq_ctx_term(context);

  runBesideMainLoop([&] { state_->stopComposition(false, -1); });
  serveMainLoopUntilStopped();
  EXPECT_EQ(entryPoints(), kWholeRun);
}

TEST_F(RuntimeLifecycle, CompositionAskingTwiceStopsOnce) {
  start();
  zemStopComposition(nullptr);
  zemStopComposition(nullptr);
  serveMainLoopUntilStopped();
  // Both requests have run once the control queue is idle.
  zem::dispatch::sync(state_->getPersistentState()->runtimeCommunicator->getControlQueue(), [] {});
  Log log = entryPoints();
  EXPECT_EQ(std::count(log.begin(), log.end(), "zemCleanup@worker"), 1);
}

TEST_F(RuntimeLifecycle, TerminationGuardCounts) {
  start();
  EXPECT_TRUE(state_->mayBeTerminated());
  zemEnableTermination(nullptr);  // at 0 stays 0
  EXPECT_TRUE(state_->mayBeTerminated());
  zemDisableTermination(nullptr);
  zemDisableTermination(nullptr);
  zemEnableTermination(nullptr);
  EXPECT_FALSE(state_->mayBeTerminated());
  zemEnableTermination(nullptr);
  EXPECT_TRUE(state_->mayBeTerminated());
  stopAsRunner();
}

// ---- Forced quit, in a child process -----------------------------------------------

class ForcedQuit : public RuntimeLifecycle {
 protected:
  // In the child: a stop whose instance fini takes `finiMilliseconds` (or
  // hangs when negative), with a time-out of `timeout` seconds.
  void stopSlowly(int timeout, int finiMilliseconds) {
    testHooks().instanceFini = [finiMilliseconds] {
      if (finiMilliseconds < 0)
        for (;;) pause();
      std::this_thread::sleep_for(std::chrono::milliseconds(finiMilliseconds));
    };
    std::thread([this, timeout] { state_->stopComposition(false, timeout); }).detach();
    serveMainLoopUntilStopped();
    // Give a forced quit that is due the chance to act.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    fflush(nullptr);
    std::_Exit(0);
  }
};

TEST_F(ForcedQuit, KillsAHangingStopAfterItsTimeOut) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto begun = std::chrono::steady_clock::now();
  EXPECT_EXIT(
      {
        start();
        stopSlowly(1, -1);
      },
      ::testing::KilledBySignal(SIGKILL),
      "Warning: Waited 1 seconds for the composition to cleanly shut down, but it's still running\\. Now I'm "
      "force-quitting it\\.");
  EXPECT_GE(std::chrono::steady_clock::now() - begun, std::chrono::seconds(1));
}

TEST_F(ForcedQuit, NoneWhileTerminationIsDisabledOrVetoedOrTheRunnerIsThisProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char *name;
    std::function<void()> start;
  };
  const Case cases[] = {
      {"termination disabled",
       [this] {
         start();
         zemDisableTermination(nullptr);
       }},
      {"vetoed by the app service",
       [this] {
         start();
         ZemEventLoop_setMayBeTerminated(false);
       }},
      {"the runner is this process", [this] { start(false, getpid()); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT(
        {
          c.start();
          stopSlowly(0, 300);
        },
        ::testing::ExitedWithCode(0), "");
  }
}

// A live-edit stop arms the forced quit like any other; the run that
// replaces it must not be killed on its account, however long it takes to
// come, or to start.
TEST_F(ForcedQuit, NoneAgainstTheRunThatReplacesAStoppedRun) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char *name;
    int millisecondsBeforeTheReplacement, millisecondsOfItsStart;
  };
  // The replaced run's time-out is long enough for its own stop on a
  // starved machine (a stop past it is rightly killed); each case goes past
  // it.
  constexpr int kTimeoutSeconds = 3;
  const Case cases[] = {
      {"the replacement comes late", kTimeoutSeconds * 1000 + 500, 0},
      {"the replacement is slow to start", 0, kTimeoutSeconds * 1000 + 500},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT(
        {
          start();
          runBesideMainLoop([&] { state_->stopCompositionAsOrderedByRunner(true, kTimeoutSeconds, false); });
          zemFini();
          std::this_thread::sleep_for(std::chrono::milliseconds(c.millisecondsBeforeTheReplacement));
          testHooks().instanceInit = [&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(c.millisecondsOfItsStart));
          };
          run_.start({.previousRuntimeState = zemRuntimeState});
          // Give a forced quit that is due the chance to act.
          std::this_thread::sleep_for(std::chrono::milliseconds(200));
          fflush(nullptr);
          std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
  }
}

// ---- The runner pipe ------------------------------------------------------------------------

// An in-process host finishes each run, destroys the runtime state, and
// only then closes the runner pipe: nothing may be left reading the pipe
// or holding on to the destroyed state, however many live-edit restarts
// the runs went through.
TEST_F(RuntimeLifecycle, NothingWatchesTheRunnerPipeOnceTheRunIsFinished) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  run_.start({.runnerPipe = fds[0], .continueIfRunnerDies = false});
  state_ = run_.state();
  stopAsRunner(/*isBeingReplaced=*/true);
  zemFini();
  run_.start({.runnerPipe = fds[0], .continueIfRunnerDies = false, .previousRuntimeState = zemRuntimeState});
  stopAsRunner();
  zemFini();

  // A byte written now stays in the pipe: nobody is left to take it.
  ASSERT_EQ(write(fds[1], "x", 1), 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_EQ(fcntl(fds[0], F_SETFL, O_NONBLOCK), 0);
  char byte = 0;
  EXPECT_EQ(read(fds[0], &byte, 1), 1);

  zemFiniRuntimeState(zemRuntimeState);
  close(fds[1]);
  // A watcher still waiting would now write to the destroyed state.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  close(fds[0]);
}

// ---- Event identifiers and finalisation callbacks ------------------------------------

TEST(EventIdentifiers, UniqueAndIncreasingFromOneUnderConcurrentCallers) {
  ZemRuntimePersistentState persistentState("");
  constexpr int kThreads = 8, kPerThread = 5000;
  std::vector<std::vector<uint64_t>> taken(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) taken[t].push_back(persistentState.getNextEventId());
    });
  for (std::thread &thread : threads) thread.join();

  std::vector<uint64_t> all;
  for (const auto &ids : taken) {
    EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
    all.insert(all.end(), ids.begin(), ids.end());
  }
  std::sort(all.begin(), all.end());
  for (size_t i = 0; i < all.size(); ++i) ASSERT_EQ(all[i], i + 1);
  EXPECT_EQ(persistentState.getNextEventId(), uint64_t{kThreads * kPerThread + 1});
}

TEST(WorkingDirectory, EmptyMeansTheCurrentOneAtConstruction) {
  std::string current = ZemRuntimePersistentState::getCurrentWorkingDirectory();
  ZemRuntimePersistentState persistentState("");
  ASSERT_EQ(chdir("/"), 0);
  char *workingDirectory = persistentState.getWorkingDirectory();
  EXPECT_EQ(workingDirectory, current);
  free(workingDirectory);
  ASSERT_EQ(chdir(current.c_str()), 0);

  ZemRuntimePersistentState given("/given");
  workingDirectory = given.getWorkingDirectory();
  EXPECT_STREQ(workingDirectory, "/given");
  free(workingDirectory);
}

TEST(FlatFunctions, WithoutARuntimeState) {
  ASSERT_EQ(zemRuntimeState, nullptr);
  EXPECT_EQ(zemGetRunnerPid(nullptr), -1);
  char *workingDirectory = zemGetWorkingDirectory(nullptr);
  EXPECT_EQ(workingDirectory, ZemRuntimePersistentState::getCurrentWorkingDirectory());
  free(workingDirectory);
  zemStopComposition(nullptr);
  zemAddCompositionFiniCallback(nullptr, [] {});
  zemDisableTermination(nullptr);
  zemEnableTermination(nullptr);
  EXPECT_TRUE(zemIsCurrentCompositionStopped());
}

// What each callback saw: its name and the composition state in
// thread-local storage.
std::vector<std::string> callbackLog;
void *expectedRuntimeState;

void recordCallback(const char *name) {
  ZemCompositionState *current = zemCopyCompositionStateFromThreadLocalStorage();
  bool stateMatches = current && current->runtimeState == expectedRuntimeState &&
                      current->compositionIdentifier && std::string(current->compositionIdentifier).empty();
  callbackLog.push_back(std::string(name) + (stateMatches ? "" : " (wrong state)"));
  zemFreeCompositionState(current);
}

TEST_F(RuntimeLifecycle, FinalisationCallbacksRunInOrderWithTheCompositionState) {
  callbackLog.clear();
  start();
  expectedRuntimeState = state_;
  zemAddCompositionFiniCallback(nullptr, [] { recordCallback("A"); });
  // Through the app service, which reaches the runtime through its hooks.
  ZemAddCompositionFiniCallback([] { recordCallback("B"); });
  zemAddCompositionFiniCallback(nullptr, [] {
    recordCallback("C");
    // Adding from a callback must not wait for the callbacks' own queue.
    zemAddCompositionFiniCallback(nullptr, [] { recordCallback("D"); });
  });

  // A live-edit replacement runs none of them.
  stopAsRunner(/*isBeingReplaced=*/true);
  EXPECT_TRUE(callbackLog.empty());

  zemFini();
  run_.start({.previousRuntimeState = zemRuntimeState});
  stopAsRunner();
  EXPECT_EQ(callbackLog, (std::vector<std::string>{"A", "B", "C"}));

  // They stay registered; D, added during the last pass, runs from now on.
  callbackLog.clear();
  state_->getPersistentState()->callFiniCallbacks();
  EXPECT_EQ(callbackLog, (std::vector<std::string>{"A", "B", "C", "D"}));
}

// A host that runs the composition in its own process gives the runtime a
// working directory: relative URLs resolve there, not in the process's.
TEST_F(RuntimeLifecycle, RelativeUrlsResolveInTheRuntimesWorkingDirectory) {
  const std::string folder = "/tmp/zem-host-folder-" + std::to_string(getpid());
  run_.start({.workingDirectory = folder});
  state_ = run_.state();
  ZemUrl url = ZemUrl_normalize("poem.txt", 0);
  EXPECT_STREQ(url, ("file://" + folder + "/poem.txt").c_str());
  ZemRetain(url);
  ZemRelease(url);
  stopAsRunner();
}

TEST_F(RuntimeLifecycle, EventIdentifiersContinueAcrossALiveEditRestart) {
  start();
  ZemCompositionState top{state_, "Top"};
  uint64_t before = zemGetNextEventId(&top);
  stopAsRunner(/*isBeingReplaced=*/true);
  zemFini();
  run_.start({.previousRuntimeState = zemRuntimeState});
  EXPECT_EQ(zemGetNextEventId(&top), before + 1);
  stopAsRunner();
}

}  // namespace

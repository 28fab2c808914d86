#include "framework/app.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <sys/wait.h>

#include "tests/support/log_capture.h"
#include "tests/support/xvfb.h"

namespace {

using zem::test::LogCapture;

TEST(Log, FormatsMessagesOfAnyLengthAndPassesThemToTheSink) {
  LogCapture log;
  ZEM_LOG("Error: %s has %d items", "list", 3);
  std::string longText(5000, 'x');
  ZEM_LOG("Warning: %s", longText.c_str());
  ZemLog(nullptr, 0, nullptr, nullptr);  // never fails its caller

  auto messages = log.messages();
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[0], "Error: list has 3 items");
  EXPECT_EQ(messages[1], "Warning: " + longText);
  EXPECT_EQ(messages[2], "(null)");
  EXPECT_EQ(log.errors().size(), 1u);
  EXPECT_EQ(log.warnings().size(), 1u);
}

TEST(Log, QuoteKeepsOutsideTextToOneShortLine) {
  struct Case {
    std::string text;
    size_t maxBytes;
    std::string quoted;
  } cases[] = {
      {"Top__node", 200, "Top__node"},
      {"a\nError: forged\r\t", 200, "a\\nError: forged\\r\\t"},
      {std::string("nul\0x\x1b\x7f", 7), 200, "nul\\x00x\\x1b\\x7f"},
      {"caf\xc3\xa9 \xe2\x82\xac", 200, "caf\xc3\xa9 \xe2\x82\xac"},   // UTF-8 kept
      {"bad \xc3( \xed\xa0\x80 \xc2\x85", 200, "bad \\xc3( \\xed\\xa0\\x80 \\xc2\\x85"},  // invalid, surrogate, C1
      {"abcdef", 4, "abcd… (6 bytes)"},
      {"ab\xc3\xa9", 3, "ab… (4 bytes)"},  // never cuts a character
      {"a\nb", 2, "a… (3 bytes)"},         // nor an escape
  };
  for (const auto &c : cases) EXPECT_EQ(ZemLog_quote(c.text, c.maxBytes), c.quoted) << c.quoted;
  EXPECT_EQ(ZemLog_quote(static_cast<const char *>(nullptr)), "(null)");
  std::string huge(50'000'000, 'x');
  EXPECT_EQ(ZemLog_quote(huge).size(), 200 + std::string("… (50000000 bytes)").size());
}

TEST(Log, ClocksAdvance) {
  double wall = ZemLogGetTime();
  double elapsed = ZemLogGetElapsedTime();
  EXPECT_GT(wall, 1.6e9);
  EXPECT_GE(elapsed, 0.0);
  usleep(2000);
  EXPECT_GT(ZemLogGetElapsedTime(), elapsed);
}

TEST(CompositionState, MakeReadCopyAndFree) {
  int runtime = 0;
  char *identifier = zemConcatenateStrings2("Top", "__Node3");
  EXPECT_STREQ(identifier, "Top__Node3");

  ZemCompositionState *state = zemCreateCompositionState(&runtime, identifier);
  EXPECT_EQ(zemGetCompositionStateRuntimeState(state), &runtime);
  EXPECT_EQ(zemGetCompositionStateCompositionIdentifier(state), identifier);

  zemAddCompositionStateToThreadLocalStorage(state);
  ZemCompositionState *copy = zemCopyCompositionStateFromThreadLocalStorage();
  zemRemoveCompositionStateFromThreadLocalStorage();
  zemFreeCompositionState(state);
  free(identifier);

  // The copy outlives both the bracket and the identifier it was made from.
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->runtimeState, &runtime);
  EXPECT_STREQ(copy->compositionIdentifier, "Top__Node3");
  zemFreeCompositionState(copy);

  EXPECT_EQ(zemGetCompositionStateRuntimeState(nullptr), nullptr);
  char *empty = zemConcatenateStrings2(nullptr, nullptr);
  EXPECT_STREQ(empty, "");
  free(empty);
}

TEST(CompositionState, ThreadLocalBracketsNestAndBelongToTheirThread) {
  ZemCompositionState parent{nullptr, "Top"};
  ZemCompositionState child{nullptr, "Top__Sub"};

  auto currentIdentifier = [] {
    ZemCompositionState *copy = zemCopyCompositionStateFromThreadLocalStorage();
    std::string identifier = copy ? copy->compositionIdentifier : "(none)";
    zemFreeCompositionState(copy);
    return identifier;
  };

  EXPECT_EQ(currentIdentifier(), "(none)");
  zemAddCompositionStateToThreadLocalStorage(&parent);
  zemAddCompositionStateToThreadLocalStorage(&child);
  EXPECT_EQ(currentIdentifier(), "Top__Sub");

  std::string seenElsewhere;
  std::thread([&] { seenElsewhere = currentIdentifier(); }).join();
  EXPECT_EQ(seenElsewhere, "(none)");

  zemRemoveCompositionStateFromThreadLocalStorage();
  EXPECT_EQ(currentIdentifier(), "Top");
  zemRemoveCompositionStateFromThreadLocalStorage();
  EXPECT_EQ(currentIdentifier(), "(none)");

  LogCapture log;
  zemRemoveCompositionStateFromThreadLocalStorage();
  EXPECT_EQ(log.errors().size(), 1u);
}

TEST(Hash, EqualTextsHashEqual) {
  std::string a = "Top__PutTextInLayers3";
  std::string b = a;
  EXPECT_EQ(ZemRuntimeUtilities::hash(a.c_str()), ZemRuntimeUtilities::hash(b.c_str()));
  EXPECT_NE(ZemRuntimeUtilities::hash("Top"), ZemRuntimeUtilities::hash("Top__A"));
  EXPECT_EQ(ZemRuntimeUtilities::hash(nullptr), ZemRuntimeUtilities::hash(""));
}

TEST(WorkingDirectory, FollowsTheProcessAndKeepsEarlierPointersValid) {
  char original[4096];
  ASSERT_NE(getcwd(original, sizeof original), nullptr);
  const char *before = ZemGetWorkingDirectory();
  EXPECT_STREQ(before, original);
  ASSERT_EQ(chdir("/"), 0);
  EXPECT_STREQ(ZemGetWorkingDirectory(), "/");
  EXPECT_STREQ(before, original);
  ASSERT_EQ(chdir(original), 0);
}

TEST(AppName, IsTheExecutablesName) {
  char *name = ZemApp_getName();
  EXPECT_STREQ(name, "test_app");
  free(name);
}

// The event-loop tests run on the main thread, as gtest runs tests there.
TEST(EventLoop, BreakIsStickyAndAnsweredOnce) {
  ASSERT_TRUE(zem::dispatch::isMainThread());
  ZemEventLoop_break();
  ZemEventLoop_processEvent(0);  // returns at once: the break was kept

  // The break was used up, so the next wait needs new main-thread work.
  std::atomic<bool> ran{false};
  std::thread worker([&] {
    usleep(20000);
    zem::dispatch::async(zem::dispatch::mainQueue(), [&] { ran = true; });
  });
  while (!ran) ZemEventLoop_processEvent(0);
  worker.join();
}

TEST(EventLoop, BreakFromAnotherThreadWakesAWaitingLoop) {
  std::thread breaker([] {
    usleep(20000);
    ZemEventLoop_break();
  });
  ZemEventLoop_processEvent(0);
  breaker.join();
}

TEST(EventLoop, ExecuteOnMainThreadRunsThereAndWaits) {
  bool ranAtOnce = false;
  ZemApp_executeOnMainThread([&] { ranAtOnce = true; });
  EXPECT_TRUE(ranAtOnce);

  std::atomic<bool> ranOnMain{false};
  std::atomic<bool> returned{false};
  std::thread worker([&] {
    ZemApp_executeOnMainThread([&] { ranOnMain = zem::dispatch::isMainThread(); });
    returned = true;
    ZemEventLoop_break();
  });
  while (!returned) ZemEventLoop_processEvent(0);
  worker.join();
  EXPECT_TRUE(ranOnMain);
}

TEST(EventLoop, ModeOneHandlesWhatIsPendingWithoutWaiting) {
  int runs = 0;
  zem::dispatch::async(zem::dispatch::mainQueue(), [&] { ++runs; });
  zem::dispatch::async(zem::dispatch::mainQueue(), [&] { ++runs; });
  ZemEventLoop_processEvent(1);
  EXPECT_EQ(runs, 2);
  ZemEventLoop_processEvent(1);  // nothing pending: returns
  EXPECT_EQ(runs, 2);
}

// Runs `body` in a child process (toolkit set-up and signal handlers are
// process-wide and can't be undone) and returns its wait status.
template <typename Body>
int inChildProcess(Body body) {
  fflush(nullptr);
  pid_t child = fork();
  if (child == 0) _exit(body());
  int status = 0;
  waitpid(child, &status, 0);
  return status;
}

TEST(AppInit, WithoutADisplayWarnsOnceAndGoesOn) {
  int status = inChildProcess([] {
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    LogCapture log;
    ZemApp_init();
    ZemApp_init();
    return !ZemApp_hasDisplay() && log.warnings().size() == 1 ? 0 : 1;
  });
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(AppInit, WithADisplaySetsUpTheToolkitFromAnyThread) {
  zem::test::XvfbServer server;
  ASSERT_TRUE(server.running());
  int status = inChildProcess([&] {
    server.exportDisplay();
    LogCapture log;
    // From a worker thread the set-up is handed to the main thread, which
    // serves its loop meanwhile.
    std::atomic<bool> done{false};
    std::thread worker([&] {
      ZemApp_init();
      done = true;
      ZemEventLoop_break();
    });
    while (!done) ZemEventLoop_processEvent(0);
    worker.join();
    return ZemApp_hasDisplay() && log.warnings().empty() ? 0 : 1;
  });
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// The sink runs with the log's lock held; a sink that logs, or removes
// itself, must not wait for that lock on its own thread.
TEST(Log, SinkMayLogAndRemoveItself) {
  int status = inChildProcess([] {
    alarm(10);  // a deadlock fails the test instead of hanging it
    int standardError[2];
    if (pipe(standardError) != 0 || dup2(standardError[1], STDERR_FILENO) < 0) return 2;
    std::vector<std::string> seen;
    ZemLog_setSink(
        [](const char *message, void *context) {
          static_cast<std::vector<std::string> *>(context)->emplace_back(message);
          ZEM_LOG("Warning: logged from inside the sink");
          ZemLog_setSink(nullptr, nullptr, true);
        },
        &seen, false);
    ZEM_LOG("Error: first");
    ZEM_LOG("Error: second");  // the sink has gone
    char printed[4096] = {};
    if (read(standardError[0], printed, sizeof printed - 1) <= 0) return 3;
    std::string text(printed);
    bool ok = seen == std::vector<std::string>{"Error: first"} &&
              text.find("Warning: logged from inside the sink") != std::string::npos &&
              text.find("Error: second") != std::string::npos;
    return ok ? 0 : 1;
  });
  ASSERT_TRUE(WIFEXITED(status)) << "the logging child hung or crashed";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(FiniCallback, WithoutARuntimeIsReportedNotLost) {
  LogCapture log;
  ZemAddCompositionFiniCallback([] {});
  EXPECT_EQ(log.warnings().size(), 1u);
}

// The signal handlers stop the composition through the runtime's exported
// stop function; this test executable plays the runtime.
int stopCalls[2] = {-1, -1};
extern "C" __attribute__((visibility("default"))) void zemStopComposition(void *) {
  char byte = 's';
  ssize_t ignored = write(stopCalls[1], &byte, 1);
  (void)ignored;
}

TEST(Signals, InterruptAndTerminateStopTheCompositionAndASecondOneEndsTheProcess) {
  for (int signalNumber : {SIGINT, SIGTERM}) {
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    int status = inChildProcess([&] {
      if (pipe(stopCalls) != 0) return 2;
      ZemEventLoop_installSignalHandlers();
      raise(signalNumber);
      char byte = 0;
      if (read(stopCalls[0], &byte, 1) != 1 || byte != 's') return 1;
      if (write(report[1], &byte, 1) != 1) return 2;
      raise(signalNumber);  // stopping takes too long for the sender
      pause();
      return 3;
    });
    close(report[1]);
    char stopped = 0;
    EXPECT_EQ(read(report[0], &stopped, 1), 1) << "the first signal did not stop the composition";
    close(report[0]);
    ASSERT_TRUE(WIFEXITED(status)) << signalNumber;
    EXPECT_EQ(WEXITSTATUS(status), 128 + signalNumber);
  }
}

TEST(Termination, MayBeTerminatedIsASwitch) {
  EXPECT_TRUE(ZemEventLoop_mayBeTerminated());
  ZemEventLoop_setMayBeTerminated(false);
  EXPECT_FALSE(ZemEventLoop_mayBeTerminated());
  ZemEventLoop_setMayBeTerminated(true);
}

}  // namespace

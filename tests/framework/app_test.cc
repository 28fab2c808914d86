#include "framework/app.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include "tests/support/child_process.h"
#include "tests/support/log_capture.h"
#include "tests/support/xvfb.h"
#include "tests/support/wait.h"

namespace {

using zem::test::inChildProcess;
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

// Every error-level wording the code writes counts as an error, so that a
// test expecting none notices any; nothing else does.
TEST(Log, LevelsCoverEveryErrorWordingAndOnlyThose) {
  struct Case {
    const char *message;
    ZemLogLevel level;
  } cases[] = {
      {"Error: Couldn't parse the composition diff: [", ZemLogLevel_Error},
      {"Couldn't find data for port Top:Hold1__value", ZemLogLevel_Error},
      {"Couldn't break: Socket operation on non-socket (88)", ZemLogLevel_Error},
      {"The composition couldn't be started because its zemSetup() function couldn't be found : ", ZemLogLevel_Error},
      {"The composition couldn't get the information to send for ZemTelemetryStats : ", ZemLogLevel_Error},
      {"The connection between the composition and runner timed out when trying to receive a message",
       ZemLogLevel_Error},
      {"A wrong-sized message was received in the connection between the composition and runner (expected 4 bytes, "
       "received 2 bytes)",
       ZemLogLevel_Error},
      {"OpenGL Error: 1280", ZemLogLevel_Error},
      {"Not sure how to handle this stride:", ZemLogLevel_Error},
      {"ZemImage_makeFromBuffer() and ZemImage_makeFromBufferWithStride() now take ownership of `pixels`, and "
       "therefore `freeCallback` is required.",
       ZemLogLevel_Error},
      {"Warning: No display is available, so windows can't be shown.", ZemLogLevel_Warning},
      {"Context overwritten for node Top:A", ZemLogLevel_Warning},
      {"Cache overwritten for port Top:A__value", ZemLogLevel_Warning},
      {"no alignment for [justify]", ZemLogLevel_Warning},
      {"Shared OpenGL context on the surfaceless platform (EGL 1.5)", ZemLogLevel_Info},
      {"Heap: no values are still held.", ZemLogLevel_Info},
      {"\tbytesPerRow   = 12", ZemLogLevel_Info},
      {"error: lowercase is no prefix", ZemLogLevel_Info},
      {" Error: nor is an indented one", ZemLogLevel_Info},
      {"", ZemLogLevel_Info},
  };
  LogCapture log;
  for (const Case &c : cases) {
    EXPECT_EQ(ZemLog_levelOf(c.message), c.level) << c.message;
    ZEM_LOG("%s", c.message);
  }
  EXPECT_EQ(ZemLog_levelOf(nullptr), ZemLogLevel_Info);
  // The sink is told the same level.
  EXPECT_EQ(log.errors().size(), 10u);
  EXPECT_EQ(log.warnings().size(), 4u);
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

// Subcompositions nest in their parents' node calls: deep nesting keeps every
// bracket, and the innermost is current all the way down and up again. The
// engine brackets its chains with the inline helpers and node code with the
// C calls, so the two share one stack, past its inline part too.
TEST(CompositionState, ThreadLocalBracketsNestDeeply) {
  constexpr int kDepth = 40;
  std::vector<std::string> identifiers;
  for (int i = 0; i < kDepth; ++i) identifiers.push_back("Top__Level" + std::to_string(i));
  std::vector<ZemCompositionState> states;
  for (const std::string &identifier : identifiers) states.push_back({nullptr, identifier.c_str()});
  auto current = [] {
    ZemCompositionState *copy = zemCopyCompositionStateFromThreadLocalStorage();
    std::string identifier = copy ? copy->compositionIdentifier : "(none)";
    zemFreeCompositionState(copy);
    return identifier;
  };
  enum class Bracket { C, Inline, Alternating };
  for (Bracket bracket : {Bracket::C, Bracket::Inline, Bracket::Alternating}) {
    SCOPED_TRACE(static_cast<int>(bracket));
    auto useInline = [&](int level) {
      return bracket == Bracket::Inline || (bracket == Bracket::Alternating && level % 2 == 1);
    };
    for (int i = 0; i < kDepth; ++i) {
      if (useInline(i))
        zem::app::pushCompositionState(&states[i]);
      else
        zemAddCompositionStateToThreadLocalStorage(&states[i]);
      ASSERT_EQ(current(), identifiers[i]) << "after pushing " << i + 1;
    }
    // Popped the other way from how each level was pushed when alternating.
    for (int i = kDepth - 1; i >= 0; --i) {
      if (useInline(i + (bracket == Bracket::Alternating ? 1 : 0)))
        zem::app::popCompositionState();
      else
        zemRemoveCompositionStateFromThreadLocalStorage();
      ASSERT_EQ(current(), i > 0 ? identifiers[i - 1] : "(none)") << "after popping down to " << i;
    }
  }
  LogCapture log;
  zem::app::popCompositionState();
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

// A program replaced while it runs (an upgrade) keeps its name: folders and
// titles named after it stay the ones a fresh start uses.
TEST(AppName, StaysTheExecutablesNameOnceItsFileIsReplaced) {
  char self[4096];
  const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(length, 0);
  self[length] = '\0';
  if (getenv("ZEM_TEST_APP_NAME_REPLACED")) {
    // The copy this test ran: its file goes, as an upgrade's does.
    ASSERT_EQ(unlink(self), 0);
    char *name = ZemApp_getName();
    EXPECT_STREQ(name, "test_app");
    free(name);
    return;
  }
  char folder[] = "/tmp/zem-app-name-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string copy = std::string(folder) + "/test_app";
  {
    FILE *from = fopen(self, "rb");
    FILE *to = fopen(copy.c_str(), "wb");
    ASSERT_TRUE(from && to);
    char buffer[65536];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, from)) > 0) ASSERT_EQ(fwrite(buffer, 1, got, to), got);
    fclose(from);
    ASSERT_EQ(fclose(to), 0);
    ASSERT_EQ(chmod(copy.c_str(), 0700), 0);
  }
  const int status = zem::test::inChildProcess([&] {
    setenv("ZEM_TEST_APP_NAME_REPLACED", "1", 1);
    execl(copy.c_str(), copy.c_str(), "--gtest_filter=AppName.StaysTheExecutablesNameOnceItsFileIsReplaced",
          static_cast<char *>(nullptr));
    return 127;
  });
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the copy's status " << status;
  unlink(copy.c_str());
  rmdir(folder);
}

// The event-loop tests run on the main thread, as gtest runs tests there.

// One ZemEventLoop_processEvent(0). A wait that nothing ends would hang the
// test, so after a few seconds main-queue work ends it; true when that was
// needed.
bool waitNeededTheWatchdog() {
  std::atomic<bool> returned{false};
  std::atomic<bool> fired{false};
  std::thread watchdog([&] {
    if (!zem::test::waitUntil([&] { return returned.load(); }, std::chrono::seconds(3))) {
      fired = true;
      zem::dispatch::async(zem::dispatch::mainQueue(), [] {});
    }
  });
  ZemEventLoop_processEvent(0);
  returned = true;
  watchdog.join();
  return fired;
}

// Main-queue work queued by another thread after a pause, so that the main
// thread is waiting by then; `ran` says whether it has run.
struct LateWork {
  std::atomic<bool> ran{false};
  std::thread thread{[this] {
    usleep(50000);
    zem::dispatch::async(zem::dispatch::mainQueue(), [this] { ran = true; });
  }};
  ~LateWork() { thread.join(); }
};

TEST(EventLoop, BreakIsStickyAndAnsweredOnce) {
  ASSERT_TRUE(zem::dispatch::isMainThread());
  ZemEventLoop_break();
  EXPECT_FALSE(waitNeededTheWatchdog()) << "a break before the wait was lost";

  // The break was used up: the next wait lasts until there is work.
  LateWork work;
  EXPECT_FALSE(waitNeededTheWatchdog());
  EXPECT_TRUE(work.ran) << "the wait after an answered break ended early";
}

TEST(EventLoop, BreakDuringAWaitEndsThatWaitOnly) {
  std::atomic<bool> broken{false};
  std::thread breaker([&] {
    usleep(50000);
    broken = true;
    ZemEventLoop_break();
  });
  EXPECT_FALSE(waitNeededTheWatchdog()) << "the break did not wake the waiting loop";
  EXPECT_TRUE(broken) << "the wait ended before the break";
  breaker.join();

  LateWork work;
  EXPECT_FALSE(waitNeededTheWatchdog());
  EXPECT_TRUE(work.ran) << "the break also ended the next wait";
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

// The toolkit's own GL is switched off for this process only: programs it
// starts don't inherit the switch, and a value the user set is kept.
TEST(AppInit, ToolkitGlIsOffWithoutLeavingTheSwitchBehind) {
  zem::test::XvfbServer server;
  ASSERT_TRUE(server.running());
  struct Case {
    const char *userValue;  // GDK_GL before start-up, or none
    bool glOffered;
  };
  for (Case c : {Case{nullptr, false}, Case{"", true}}) {
    SCOPED_TRACE(c.userValue ? "user value" : "unset");
    int status = inChildProcess([&] {
      server.exportDisplay();
      if (c.userValue) {
        setenv("GDK_GL", c.userValue, 1);
      } else {
        unsetenv("GDK_GL");
      }
      ZemApp_init();
      if (!ZemApp_hasDisplay()) return 2;
      const char *after = getenv("GDK_GL");
      if (c.userValue ? !after || strcmp(after, c.userValue) != 0 : after != nullptr) return 3;
      GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
      gtk_widget_realize(window);
      GError *error = nullptr;
      GdkGLContext *context = gdk_window_create_gl_context(gtk_widget_get_window(window), &error);
      bool offered = context != nullptr;
      if (context) g_object_unref(context);
      if (error) g_error_free(error);
      return offered == c.glOffered ? 0 : 4;
    });
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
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
        [](ZemLogLevel, const char *message, void *context) {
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

}  // namespace

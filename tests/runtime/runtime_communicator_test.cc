// The runner protocol from the runner's side: this test starts the test
// composition with control and telemetry endpoints in a temporary folder and
// a runner pipe, then talks to it over ZeroMQ with the shared framing. Also
// the communicator's own checks in process: local endpoints only, and the
// menu items of enumerated published inputs.

#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zmq.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <random>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/telemetry.h"
#include "runtime/runtime_communicator.h"
#include "tests/runtime/runner.h"
#include "tests/runtime/spawn_process.h"
#include "tests/runtime/test_composition.h"
#include "tests/support/temporary_folder.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using zem::test::readFile;

const std::string kApp = ZEM_RUNTIME_CONTROL_TEST_APP;

using zem::test::Frame;
using zem::test::Message;
using zem::test::Texts;
using zem::test::boolean;
using zem::test::integer;
using zem::test::null;
using zem::test::text;

// The test composition with control, started as a runner starts it.
class Runner : public zem::test::Runner {
 public:
  explicit Runner(std::vector<std::string> extraArguments = {})
      : zem::test::Runner(kApp, std::move(extraArguments)) {}
};

using zem::test::TemporaryFolder;

// The exit status of a composition expected to end by itself: -1 when it
// didn't within 30 s (it is killed then) or didn't exit normally.
int exitStatusOf(pid_t pid) {
  int status = 0;
  if (!zem::test::waitUntil([&] { return waitpid(pid, &status, WNOHANG) != 0; }, 30s, 10ms)) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

const std::string kTextCaseMenuItems =
    R"("menuItems": [ { "value": "lower", "name": "Lowercase all" }, )"
    R"({ "value": "upper", "name": "Uppercase all" }, )"
    R"({ "value": "word", "name": "Uppercase first letter of each word" }, )"
    R"({ "value": "sentence", "name": "Uppercase first letter of each sentence" } ])";

TEST(RunnerControl, EveryRequestGetsItsReply) {
  Runner runner;
  // Port values, read and written through the type functions.
  runner.expectReply(ZemControlRequestInputPortSummaryRetrieve, {text("Hold1__value")}, {"5"});
  runner.expectReply(ZemControlRequestInputPortValueModify, {text("Hold1__value"), text("42")}, {});
  runner.expectReply(ZemControlRequestInputPortValueRetrieve, {boolean(false), text("Hold1__value")}, {"42"});
  runner.expectReply(ZemControlRequestInputPortValueRetrieve, {boolean(true), text("Hold1__value")}, {"42"});
  runner.expectReply(ZemControlRequestInputPortValueModify, {text("Hold1__label"), text("\"poem\"")}, {});
  runner.expectReply(ZemControlRequestOutputPortValueRetrieve, {boolean(false), text("Hold1__label")},
                     {"\"poem\""});
  runner.expectReply(ZemControlRequestOutputPortSummaryRetrieve, {text("Hold1__label")}, {"<code>poem</code>"});
  // A port the composition lacks: a frame of 0 bytes.
  runner.expectReply(ZemControlRequestOutputPortSummaryRetrieve, {text("Nowhere__value")}, {std::nullopt});
  runner.expectReply(ZemControlRequestInputPortSummaryRetrieve, {null()}, {std::nullopt});
  runner.expectReply(ZemControlRequestTriggerPortFireEvent, {text("FireOnStart1__started")}, {});

  // Published ports; the enumerated input's details gain its menu items.
  runner.expectReply(ZemControlRequestPublishedInputPortNamesRetrieve, {}, {"lineIndex", "case", "quit"});
  runner.expectReply(ZemControlRequestPublishedOutputPortNamesRetrieve, {}, {"line"});
  runner.expectReply(ZemControlRequestPublishedInputPortTypesRetrieve, {}, {"ZemInteger", "ZemTextCase", ""});
  runner.expectReply(ZemControlRequestPublishedOutputPortTypesRetrieve, {}, {"ZemText"});
  runner.expectReply(ZemControlRequestPublishedInputPortDetailsRetrieve, {},
                     {R"({"default":1})", R"({ "default": "sentence", )" + kTextCaseMenuItems + " }", "{}"});
  runner.expectReply(ZemControlRequestPublishedOutputPortDetailsRetrieve, {}, {R"({"default":""})"});
  runner.expectReply(ZemControlRequestPublishedInputPortValueModify, {text("lineIndex"), text("3")}, {});
  runner.expectReply(ZemControlRequestPublishedInputPortValueRetrieve, {boolean(false), text("lineIndex")}, {"3"});
  runner.expectReply(ZemControlRequestPublishedOutputPortValueRetrieve, {boolean(true), text("line")},
                     {"\"line 3\""});
  runner.expectReply(ZemControlRequestPublishedInputPortFireEvent, {text("lineIndex")}, {});

  // Telemetry subscriptions; a subscription answers with the current summary.
  runner.expectReply(ZemControlRequestSlowHeartbeat, {}, {});
  runner.expectReply(ZemControlRequestInputPortTelemetrySubscribe, {text("Hold1__value")}, {"42"});
  runner.expectReply(ZemControlRequestOutputPortTelemetrySubscribe, {text("Hold1__label")}, {"<code>poem</code>"});
  runner.expectReply(ZemControlRequestInputPortTelemetryUnsubscribe, {text("Hold1__value")}, {});
  runner.expectReply(ZemControlRequestOutputPortTelemetryUnsubscribe, {text("Hold1__label")}, {});
  runner.expectReply(ZemControlRequestInputPortTelemetryUnsubscribe, {text("NeverSubscribed__x")}, {});
  for (int type = ZemControlRequestEventTelemetrySubscribe; type <= ZemControlRequestAllTelemetryUnsubscribe; ++type)
    runner.expectReply(type, {}, {});

  runner.expectReply(ZemControlRequestCompositionPause, {}, {});
  runner.expectReply(ZemControlRequestCompositionUnpause, {}, {});
  runner.expectReply(ZemControlRequestCompositionStop, {integer(5), boolean(false), boolean(false)}, {});
  EXPECT_EQ(runner.waitForExit(), 0) << runner.err();
  EXPECT_EQ(runner.out(),
            "zemSetup@main\n"
            "zemInstanceInit@worker\n"
            "zemInstanceTriggerStart@worker\n"
            "zemInstanceTriggerStop@worker\n"  // the pause
            "zemInstanceTriggerStart@worker\n"  // the unpause
            "zemInstanceTriggerStop@worker\n"
            "zemInstanceFini@worker\n"
            "zemCleanup@worker\n");
  // What the run made in the file system went with it.
  EXPECT_FALSE(fs::exists(fs::symlink_status(runner.folder() / "control")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(runner.folder() / "telemetry")));
}

TEST(RunnerControl, StartedPausedIsStartedByUnpause) {
  Runner runner({"--zem-pause"});
  runner.expectReply(ZemControlRequestCompositionUnpause, {}, {});
  runner.expectReply(ZemControlRequestCompositionStop, {integer(5), boolean(false), boolean(true)}, {});
  EXPECT_EQ(runner.waitForExit(), 0) << runner.err();
  EXPECT_EQ(runner.out(), zem::test::traceOf(zem::test::kWholeRun));
}

// Each malformed request is rejected with its reason, carried out in no part,
// and the next request is answered as usual.
TEST(RunnerControl, MalformedRequestsAreRejectedAndTheSocketStaysUsable) {
  Runner runner;
  struct Case {
    const char *name;
    std::vector<std::string> frames;
    const char *reason;
  };
  auto type = [](int32_t value) { return std::string(reinterpret_cast<char *>(&value), 4); };
  const std::vector<Case> cases = {
      {"garbage", {"garbage!"}, "type frame has 8 bytes instead of 4"},
      {"empty type frame", {""}, "type frame has 0 bytes instead of 4"},
      {"unknown type", {type(99)}, "request type 99 is unknown"},
      {"the first number past the last request", {type(28)}, "request type 28 is unknown"},
      {"negative type", {type(-1), std::string("x\0", 2)}, "request type -1 is unknown"},
      {"truncated", {type(ZemControlRequestInputPortValueModify), std::string("Hold1__value\0", 13)},
       "request 3 lacks its frame 2"},
      {"truncated stop", {type(ZemControlRequestCompositionStop), type(0)}, "request 0 lacks its frame 2"},
      {"wrong-sized frame", {type(ZemControlRequestCompositionStop), "ab", "\1", "\0"},
       "expected 4 bytes, received 2 bytes"},
      {"frames left over", {type(ZemControlRequestCompositionPause), "extra"}, "request 1 has more frames than it takes"},
  };
  for (const Case &c : cases) {
    std::optional<Message> reply = runner.requestRaw(c.frames);
    ASSERT_TRUE(reply) << c.name;
    EXPECT_EQ(reply->type, ZemControlReplyRequestRejected) << c.name;
    ASSERT_EQ(reply->frames.size(), 1u) << c.name;
    EXPECT_NE(reply->frames[0]->find(c.reason), std::string::npos) << c.name << ": " << *reply->frames[0];
    runner.expectReply(ZemControlRequestInputPortSummaryRetrieve, {text("Hold1__value")}, {"5"});
  }
  // Nothing above was carried out: not the pause, not a stop, not a set.
  EXPECT_TRUE(runner.isRunning());
  EXPECT_EQ(runner.out(), "zemSetup@main\nzemInstanceInit@worker\nzemInstanceTriggerStart@worker\n");
  EXPECT_NE(runner.err().find("Warning: Rejected a control request from the runner"), std::string::npos);
  runner.expectReply(ZemControlRequestCompositionStop, {integer(5), boolean(false), boolean(false)}, {});
  EXPECT_EQ(runner.waitForExit(), 0);
}

// Bytes that no runner sends, on connections of their own, cost no request
// its reply: the messaging library reads most such bytes as messages of its
// oldest framing, so they reach the control socket as requests without a
// sound envelope, and the connection then fails. After each seeded burst
// the runner's very next request is answered.
TEST(RunnerControl, GarbageOnAnotherConnectionCostsNoRequestItsReply) {
  Runner runner;
  runner.expectReply(ZemControlRequestInputPortSummaryRetrieve, {text("Hold1__value")}, {"5"});
  const std::string path = (runner.folder() / "control").string();
  for (uint32_t seed = 1; seed <= 10; ++seed) {
    std::mt19937 random(seed);
    std::string bytes(64 << 10, '\0');
    for (char &byte : bytes) byte = static_cast<char>(random() & 0xff);
    int raw = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(connect(raw, reinterpret_cast<sockaddr *>(&address), sizeof address), 0) << strerror(errno);
    // The composition may drop the connection before it has all of them.
    for (size_t sent = 0; sent < bytes.size();) {
      ssize_t now = send(raw, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (now <= 0) break;
      sent += static_cast<size_t>(now);
    }
    close(raw);
    ASSERT_TRUE(runner.sendRequest(ZemControlRequestInputPortSummaryRetrieve, {text("Hold1__value")}));
    ASSERT_TRUE(runner.replyArrives(30s)) << "the request after garbage of seed " << seed << " got no reply";
    std::optional<Message> reply = runner.receiveReply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->type, ZemControlRequestInputPortSummaryRetrieve);
    EXPECT_EQ(reply->frames, Texts{"5"});
  }
  EXPECT_TRUE(runner.isRunning());
  runner.expectReply(ZemControlRequestCompositionStop, {integer(5), boolean(false), boolean(false)}, {});
  EXPECT_EQ(runner.waitForExit(), 0);
}

// Requests only a hostile runner would send: each is refused without being
// carried out, and the composition keeps answering. The log names what was
// refused cut short and with its control characters escaped.
TEST(RunnerControl, HostileRequestsAreRefusedAndTheCompositionKeepsAnswering) {
  Runner runner;
  const std::string forged = "x\nError: forged line";
  struct Case {
    const char *name;
    int type;
    std::vector<Frame> frames;
    // Whether the composition drops the connection; otherwise it answers
    // with the request's own reply and no summary, and subscribes nothing.
    bool dropped;
  };
  const Case cases[] = {
      {"a frame above the size limit", ZemControlRequestInputPortValueModify,
       {text("Hold1__value"), text(std::string(5 << 20, '7'))}, true},
      {"a subscription to a port the composition lacks", ZemControlRequestInputPortTelemetrySubscribe,
       {text("Nowhere__value")}, false},
      {"a subscription without a port", ZemControlRequestOutputPortTelemetrySubscribe, {null()}, false},
      {"a subscription whose port forges a log line", ZemControlRequestInputPortTelemetrySubscribe, {text(forged)},
       false},
      {"a subscription to a port a megabyte long", ZemControlRequestOutputPortTelemetrySubscribe,
       {text(std::string(1 << 20, 'p'))}, false},
  };
  for (const Case &c : cases) {
    ASSERT_TRUE(runner.sendRequest(c.type, c.frames)) << c.name;
    if (c.dropped) {
      EXPECT_FALSE(runner.replyArrives(500ms)) << c.name;
      runner.reconnectControl();
    } else {
      std::optional<Message> reply = runner.receiveReply();
      ASSERT_TRUE(reply) << c.name;
      EXPECT_EQ(reply->type, c.type) << c.name;
      EXPECT_EQ(reply->frames, Texts{std::nullopt}) << c.name;
    }
    runner.expectReply(ZemControlRequestInputPortSummaryRetrieve, {text("Hold1__value")}, {"5"});
  }

  // A flood of such subscriptions leaves nothing behind. What is kept is
  // judged in the uninstrumented build: ASan holds freed memory back on
  // purpose, and under TSan every megabyte sent costs both processes a
  // fifth of a second or more (each copy of it is checked byte range by
  // byte range), which took the whole flood past the test's time limit on
  // a loaded machine. There, a few in a row show that each is answered.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  constexpr int kFlood = 4;
  constexpr bool kJudgeMemory = false;
#else
  constexpr int kFlood = 200;
  constexpr bool kJudgeMemory = true;
#endif
  long before = runner.residentKilobytes();
  for (int i = 0; i < kFlood; ++i) {
    std::string port = std::to_string(i) + std::string(1 << 20, 'f');
    std::optional<Message> reply = runner.request(ZemControlRequestInputPortTelemetrySubscribe, {text(port)});
    ASSERT_TRUE(reply) << i;
    ASSERT_EQ(reply->type, ZemControlReplyInputPortTelemetrySubscribed) << i;
  }
  if (kJudgeMemory) {
    EXPECT_LT(runner.residentKilobytes() - before, 64 * 1024)
        << "kB kept after " << kFlood << " MB of refused subscriptions";
  }

  runner.expectReply(ZemControlRequestCompositionStop, {integer(5), boolean(false), boolean(false)}, {});
  EXPECT_EQ(runner.waitForExit(), 0);
  std::string err = runner.err();
  EXPECT_NE(err.find("Warning: Didn't subscribe to the port 'x\\nError: forged line'"), std::string::npos)
      << err;
  EXPECT_EQ(err.find("\nError: forged"), std::string::npos);
  size_t longestLine = 0;
  for (size_t start = 0, end; start < err.size(); start = end + 1) {
    end = err.find('\n', start);
    if (end == std::string::npos) end = err.size();
    longestLine = std::max(longestLine, end - start);
  }
  EXPECT_LT(longestLine, 1000u);
}

// Subscriptions to ports the composition lacks are logged once per port
// name, however often a runner asks; past 256 names they are only counted,
// so that ever new names neither flood the log nor grow what is kept.
TEST(RunnerControl, UnknownPortsAreNamedOnceEach) {
  Runner runner;
  constexpr int kNames = 300, kRequests = 1000;
  for (int i = 0; i < kRequests; ++i) {
    std::string port = "Nowhere" + std::to_string(i % kNames) + "__value";
    std::optional<Message> reply = runner.request(ZemControlRequestInputPortTelemetrySubscribe, {text(port)});
    ASSERT_TRUE(reply) << i;
    ASSERT_EQ(reply->frames, Texts{std::nullopt}) << i;
  }
  runner.expectReply(ZemControlRequestCompositionStop, {integer(5), boolean(false), boolean(false)}, {});
  EXPECT_EQ(runner.waitForExit(), 0);
  const std::string err = runner.err();
  auto count = [&](const std::string &part) {
    size_t found = 0;
    for (size_t at = err.find(part); at != std::string::npos; at = err.find(part, at + 1)) ++found;
    return found;
  };
  EXPECT_EQ(count("Warning: Didn't subscribe to the port 'Nowhere"), 256u);
  EXPECT_EQ(count("Warning: Didn't subscribe to the port 'Nowhere0__value'"), 1u);
  // The 44 names past the first 256 were asked for 3 times each.
  EXPECT_EQ(count("Warning: Didn't subscribe to ports the composition doesn't have 132 more times; past 256 such "
                  "ports, they were counted, not named."),
            1u)
      << err.substr(err.size() - std::min<size_t>(err.size(), 2000));
}

void expectTelemetry(Runner &runner, int type, const Texts &frames) { runner.expectTelemetry(type, frames); }

// Telemetry that is always sent marks the end of what a request caused, so
// that a test can tell that nothing else was sent before it.
const Texts kMarker = {"line", std::string("\1"), "<code>line 1</code>"};

void expectOnlyTheMarker(Runner &runner) {
  runner.expectReply(ZemControlRequestPublishedInputPortFireEvent, {text("lineIndex")}, {});
  expectTelemetry(runner, ZemTelemetryPublishedOutputPortsUpdated, kMarker);
}

// Bool frames as the decoded texts show them: false's zero byte is the
// terminator.
const std::string kTrue("\1"), kFalse("");

TEST(RunnerTelemetry, HeartbeatCarriesCpuTimesAndSlowsDownWhenAsked) {
  Runner runner;
  std::optional<Message> first = runner.nextTelemetry(true);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->type, ZemTelemetryStats);
  ASSERT_EQ(first->raw.size(), 2u);
  EXPECT_EQ(first->raw[0].size(), 8u);
  EXPECT_EQ(first->raw[1].size(), 8u);
  // At first one every millisecond: 50 come in a small part of the 25 s
  // they would take at the slow rate, however busy the machine.
  auto burstStart = std::chrono::steady_clock::now();
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(runner.nextTelemetry(true, 30s));
  EXPECT_LT(std::chrono::steady_clock::now() - burstStart, 10s);

  // Then every half a second. Ticks already under way (or queued) when the
  // request landed may still arrive: the slow rate shows once two gaps of
  // 300 ms or more have come in a row (one could be this process held up
  // while it read the queued ones), and from then on no more than one tick
  // per half a second of the time that really passed arrives (a loaded
  // machine only delays them).
  runner.expectReply(ZemControlRequestSlowHeartbeat, {}, {});
  auto last = std::chrono::steady_clock::now();
  int longGaps = 0;
  auto giveUp = last + 60s;
  while (longGaps < 2 && std::chrono::steady_clock::now() < giveUp) {
    std::optional<Message> next = runner.nextTelemetry(true, 30s);
    ASSERT_TRUE(next) << "no heartbeat after the request";
    EXPECT_EQ(next->type, ZemTelemetryStats);
    auto now = std::chrono::steady_clock::now();
    longGaps = now - last >= 300ms ? longGaps + 1 : 0;
    last = now;
  }
  bool slowed = longGaps >= 2;
  ASSERT_TRUE(slowed) << "the heartbeat did not slow down";
  auto watchFrom = std::chrono::steady_clock::now();
  int arrivals = 0;
  while (arrivals < 3) {
    std::optional<Message> next = runner.nextTelemetry(true, 30s);
    ASSERT_TRUE(next) << "the heartbeat stopped";
    EXPECT_EQ(next->type, ZemTelemetryStats);
    ++arrivals;
  }
  auto watched = std::chrono::steady_clock::now() - watchFrom;
  EXPECT_LE(arrivals, watched / 500ms + 1) << arrivals << " heartbeats in "
                                          << std::chrono::duration_cast<std::chrono::milliseconds>(watched).count()
                                          << " ms";
}

// Context switches of the process's timer thread so far: each of its
// wake-ups is one.
long timerThreadSwitches(pid_t pid) {
  long total = -1;
  for (const auto &task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
    if (readFile(task.path() / "comm") != "zem-timers\n") continue;
    std::istringstream status(readFile(task.path() / "status"));
    total = 0;
    for (std::string line; std::getline(status, line);)
      if (line.find("ctxt_switches:") != std::string::npos) total += std::stol(line.substr(line.find(':') + 1));
  }
  return total;
}

// A runner that only listens (the heartbeat slowed down, nothing asked)
// leaves the process at rest: the control listener waits for requests
// without its timer waking the timer thread every millisecond. Counted per
// heartbeat, so a busy machine, which only folds ticks together, can't
// make it fail.
TEST(RunnerControl, AListenerWaitingForRequestsLeavesTheTimerThreadAtRest) {
  Runner runner;
  ASSERT_TRUE(runner.nextTelemetry(true));
  runner.expectReply(ZemControlRequestSlowHeartbeat, {}, {});
  auto last = std::chrono::steady_clock::now();
  int longGaps = 0;
  auto giveUp = last + 60s;
  while (longGaps < 2 && std::chrono::steady_clock::now() < giveUp) {
    ASSERT_TRUE(runner.nextTelemetry(true, 30s)) << "no heartbeat after the request";
    auto now = std::chrono::steady_clock::now();
    longGaps = now - last >= 300ms ? longGaps + 1 : 0;
    last = now;
  }
  ASSERT_GE(longGaps, 2) << "the heartbeat did not slow down";

  const long before = timerThreadSwitches(runner.pid());
  ASSERT_GE(before, 0) << "the composition has no timer thread";
  constexpr int kHeartbeats = 4;
  for (int i = 0; i < kHeartbeats; ++i) ASSERT_TRUE(runner.nextTelemetry(true, 30s)) << "the heartbeat stopped";
  const long wakeUps = timerThreadSwitches(runner.pid()) - before;
  // Half a second between heartbeats: the heartbeat's own tick and the
  // listener's few; a tick a millisecond would be some 500.
  EXPECT_LT(wakeUps, 40 * kHeartbeats) << wakeUps << " timer thread wake-ups in " << kHeartbeats << " heartbeats";
  // The listener still answers.
  runner.expectReply(ZemControlRequestPublishedInputPortNamesRetrieve, {}, {"lineIndex", "case", "quit"});
}

// A runner that falls behind (held up on a busy machine) loses nothing: the
// telemetry sent meanwhile, more than ZeroMQ keeps by default (a thousand
// messages at each end: two seconds of heartbeats), waits for it.
TEST(RunnerTelemetry, ARunnerThatFallsBehindLosesNothing) {
  Runner runner;
  runner.awaitHeartbeat();
  // Until more heartbeats than the default limits hold were sent while the
  // runner read nothing (a loaded machine runs the heartbeat less often).
  size_t heartbeats = 0;
  for (int attempt = 0; attempt < 5 && heartbeats <= 3000; ++attempt) {
    std::this_thread::sleep_for(4s);  // reading nothing
    runner.expectReply(ZemControlRequestPublishedInputPortFireEvent, {text("lineIndex")}, {});
    heartbeats = 0;
    bool marked = false;
    // The heartbeat goes on meanwhile: what was lost never comes.
    auto giveUp = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < giveUp) {
      std::optional<Message> message = runner.nextTelemetry(true, 30s);
      if (!message) break;
      if (message->type == ZemTelemetryStats) {
        ++heartbeats;
      } else if (message->type == ZemTelemetryPublishedOutputPortsUpdated) {
        marked = true;
        break;
      }
    }
    ASSERT_TRUE(marked) << "the telemetry sent after " << heartbeats << " heartbeats was lost";
  }
}

TEST(RunnerTelemetry, SubscriptionsDecideWhatIsSent) {
  Runner runner;
  runner.awaitHeartbeat();

  // Nothing subscribed: a port update and an event send nothing.
  runner.expectReply(ZemControlRequestInputPortValueModify, {text("Hold1__value"), text("6")}, {});
  expectOnlyTheMarker(runner);

  // One port subscribed: its updates carry their summary, others are not sent.
  runner.expectReply(ZemControlRequestInputPortTelemetrySubscribe, {text("Hold1__value")}, {"6"});
  runner.expectReply(ZemControlRequestInputPortValueModify, {text("Hold1__value"), text("7")}, {});
  expectTelemetry(runner, ZemTelemetryInputPortsUpdated, {"Hold1__value", kFalse, kTrue, "7"});
  runner.expectReply(ZemControlRequestInputPortValueModify, {text("Hold1__label"), text("\"x\"")}, {});
  expectOnlyTheMarker(runner);

  // Unsubscribed: nothing again.
  runner.expectReply(ZemControlRequestInputPortTelemetryUnsubscribe, {text("Hold1__value")}, {});
  runner.expectReply(ZemControlRequestInputPortValueModify, {text("Hold1__value"), text("8")}, {});
  expectOnlyTheMarker(runner);

  // Event telemetry: updates without summaries, node executions, dropped
  // events.
  runner.expectReply(ZemControlRequestEventTelemetrySubscribe, {}, {});
  runner.expectReply(ZemControlRequestInputPortValueModify, {text("Hold1__value"), text("9")}, {});
  expectTelemetry(runner, ZemTelemetryInputPortsUpdated, {"Hold1__value", kFalse, kTrue, ""});
  runner.expectReply(ZemControlRequestTriggerPortFireEvent, {text("FireOnStart1__started")}, {});
  runner.expectReply(ZemControlRequestTriggerPortFireEvent, {text("FireOnStart1__started")}, {});
  // The second event is dropped while the first is under way; the two
  // streams of messages interleave.
  std::vector<Message> received;
  for (int i = 0; i < 5; ++i) {
    std::optional<Message> message = runner.nextTelemetry();
    ASSERT_TRUE(message);
    received.push_back(*message);
  }
  auto position = [&](int type, const Texts &frames) {
    for (size_t i = 0; i < received.size(); ++i)
      if (received[i].type == type && received[i].frames == frames) return static_cast<int>(i);
    ADD_FAILURE() << "missing telemetry of type " << type;
    return -1;
  };
  int triggered = position(ZemTelemetryOutputPortsUpdated, {"FireOnStart1__started", kFalse, ""});
  int refreshed = position(ZemTelemetryInputPortsUpdated, {"Hold1__refresh", kTrue, kFalse, ""});
  int started = position(ZemTelemetryNodeExecutionStarted, {"Hold1"});
  int finished = position(ZemTelemetryNodeExecutionFinished, {"Hold1"});
  position(ZemTelemetryEventDropped, {"FireOnStart1__started"});
  EXPECT_LT(triggered, refreshed);
  EXPECT_LT(refreshed, started);
  EXPECT_LT(started, finished);
  runner.expectReply(ZemControlRequestEventTelemetryUnsubscribe, {}, {});

  // All telemetry: every update with its summary.
  runner.expectReply(ZemControlRequestAllTelemetrySubscribe, {}, {});
  runner.expectReply(ZemControlRequestInputPortValueModify, {text("Hold1__label"), text("\"y\"")}, {});
  expectTelemetry(runner, ZemTelemetryInputPortsUpdated, {"Hold1__label", kFalse, kTrue, "<code>y</code>"});
  runner.expectReply(ZemControlRequestAllTelemetryUnsubscribe, {}, {});
  runner.expectReply(ZemControlRequestInputPortValueModify, {text("Hold1__label"), text("\"z\"")}, {});
  expectOnlyTheMarker(runner);

  // Unsubscribing from all telemetry unsubscribes every port as well.
  runner.expectReply(ZemControlRequestInputPortTelemetrySubscribe, {text("Hold1__value")}, {"9"});
  runner.expectReply(ZemControlRequestAllTelemetryUnsubscribe, {}, {});
  runner.expectReply(ZemControlRequestInputPortValueModify, {text("Hold1__value"), text("10")}, {});
  expectOnlyTheMarker(runner);

  runner.expectReply(ZemControlRequestCompositionStop, {integer(5), boolean(false), boolean(false)}, {});
  EXPECT_EQ(runner.waitForExit(), 0);
}

TEST(RunnerTelemetry, DroppedEventIsReportedForASubscribedTrigger) {
  Runner runner;
  runner.awaitHeartbeat();
  runner.expectReply(ZemControlRequestOutputPortTelemetrySubscribe, {text("FireOnStart1__started")}, {std::nullopt});
  runner.expectReply(ZemControlRequestTriggerPortFireEvent, {text("FireOnStart1__started")}, {});
  runner.expectReply(ZemControlRequestTriggerPortFireEvent, {text("FireOnStart1__started")}, {});
  // The first event's update of the subscribed port and the second's drop,
  // in either order; nothing about other ports or node executions.
  std::vector<int> types;
  for (int i = 0; i < 2; ++i) {
    std::optional<Message> message = runner.nextTelemetry();
    ASSERT_TRUE(message);
    EXPECT_EQ(message->frames.at(0), "FireOnStart1__started");
    types.push_back(message->type);
  }
  std::sort(types.begin(), types.end());
  EXPECT_EQ(types, (std::vector<int>{ZemTelemetryOutputPortsUpdated, ZemTelemetryEventDropped}));
  expectOnlyTheMarker(runner);
}

TEST(RunnerTelemetry, PausedTriggerDoesNothing) {
  Runner runner;
  runner.awaitHeartbeat();
  runner.expectReply(ZemControlRequestEventTelemetrySubscribe, {}, {});
  runner.expectReply(ZemControlRequestCompositionPause, {}, {});
  runner.expectReply(ZemControlRequestTriggerPortFireEvent, {text("FireOnStart1__started")}, {});
  // The trigger drops what is fired while an event of it is under way, and
  // its worker ends the event only after whatever it sends. So a fire that
  // is taken, not dropped, shows that the paused event's worker is done:
  // anything it sent came before the marker that follows. Each drop also
  // lets the held event go, so a taken fire comes soon however busy the
  // machine is.
  int drops = 0;
  bool taken = false;
  for (auto deadline = std::chrono::steady_clock::now() + 60s; !taken && std::chrono::steady_clock::now() < deadline;) {
    runner.expectReply(ZemControlRequestTriggerPortFireEvent, {text("FireOnStart1__started")}, {});
    runner.expectReply(ZemControlRequestPublishedInputPortFireEvent, {text("lineIndex")}, {});
    taken = true;
    for (;;) {
      std::optional<Message> message = runner.nextTelemetry();
      ASSERT_TRUE(message) << "no marker after " << drops << " dropped fires";
      if (message->type == ZemTelemetryPublishedOutputPortsUpdated && message->frames == kMarker) break;
      ASSERT_EQ(message->type, ZemTelemetryEventDropped) << "the paused trigger sent telemetry";
      EXPECT_EQ(message->frames, Texts{"FireOnStart1__started"});
      ++drops;
      taken = false;
    }
  }
  ASSERT_TRUE(taken) << "every fire was dropped (" << drops << "): the paused event never ended";
  runner.expectReply(ZemControlRequestCompositionStop, {integer(5), boolean(false), boolean(false)}, {});
  EXPECT_EQ(runner.waitForExit(), 0) << runner.err();
}

TEST(RunnerTelemetry, CompositionAskingToStopTellsTheRunner) {
  Runner runner;
  runner.awaitHeartbeat();
  runner.expectReply(ZemControlRequestPublishedInputPortFireEvent, {text("quit")}, {});
  expectTelemetry(runner, ZemTelemetryStopRequested, {});
  EXPECT_TRUE(runner.isRunning());  // it waits for the runner to order the stop
  runner.expectReply(ZemControlRequestCompositionStop, {integer(5), boolean(false), boolean(false)}, {});
  EXPECT_EQ(runner.waitForExit(), 0) << runner.err();
}

TEST(RunnerPipe, ClosedOrWrittenStopsTheComposition) {
  for (bool write : {false, true}) {
    Runner runner;
    runner.expectReply(ZemControlRequestInputPortSummaryRetrieve, {text("Hold1__value")}, {"5"});
    if (write)
      runner.writeToPipe();
    else
      runner.closePipe();
    EXPECT_EQ(runner.waitForExit(), 0) << runner.err();
    EXPECT_NE(runner.out().find("zemCleanup@worker\n"), std::string::npos);
  }
}

// A runner that goes away while the stop it ordered is under way: the stop
// still answers, finishes and ends the process cleanly, without the forced
// quit. The pipe goes only once the stop holds inside the composition: a
// pipe that ends before the stop request is read stops the composition
// without waiting for the runner, and that request is rightly never
// answered.
TEST(RunnerPipe, GoneDuringAStopItOrdered) {
  for (bool write : {false, true}) {
    SCOPED_TRACE(write ? "written" : "closed");
    TemporaryFolder folder;
    std::string release = (folder.path / "release").string();
    zem::test::Runner runner(kApp, {}, {"ZEM_TEST_COMPOSITION_STOP_HOLD=" + release});
    // The trigger's event, under way, keeps the stop waiting for its worker.
    runner.expectReply(ZemControlRequestTriggerPortFireEvent, {text("FireOnStart1__started")}, {});
    // A forced quit far off: on a busy machine the stop may take seconds.
    ASSERT_TRUE(runner.sendRequest(ZemControlRequestCompositionStop, {integer(60), boolean(false), boolean(false)}));
    ASSERT_TRUE(runner.awaitFile(release + ".held")) << runner.err();
    if (write)
      runner.writeToPipe();
    else
      runner.closePipe();
    std::ofstream(release).put('x');
    std::optional<Message> reply = runner.receiveReply();
    ASSERT_TRUE(reply) << runner.out() << runner.err();
    EXPECT_EQ(reply->type, ZemControlReplyCompositionStopping);
    // A forced quit would end it by a signal, which is no exit status.
    EXPECT_EQ(runner.waitForExit(), 0) << runner.err();
    EXPECT_EQ(runner.out(), zem::test::traceOf(zem::test::kWholeRun));
  }
}

// The usual end: the runner closes its pipe as soon as its stop is answered,
// while the composition finishes.
TEST(RunnerPipe, ClosedRightAfterTheStopIsAnswered) {
  Runner runner;
  runner.expectReply(ZemControlRequestCompositionStop, {integer(5), boolean(false), boolean(false)}, {});
  runner.closePipe();
  EXPECT_EQ(runner.waitForExit(), 0) << runner.err();
}

// A control request held up in the composition (as by a node claim) holds
// up no stop request: the composition asking to stop is told to the runner
// at once, and its own stop follows when the runner doesn't order one. The
// composition is taken down once the held request has let go of it, and
// the process ends.
TEST(RunnerPipe, StopRequestsAreNotHeldUpByARequestInTheComposition) {
  struct Case {
    const char *name;
    const char *heldRequest;
    bool closePipe;
  };
  const Case cases[] = {
      {"the composition asks to stop and the runner never orders it", "Hold__stopThenUntilFileExists", false},
      {"the runner pipe closes", "Hold__untilFileExists", true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Runner runner;
    runner.awaitHeartbeat();
    std::string release = (runner.folder() / "release").string();
    ASSERT_TRUE(runner.sendRequest(ZemControlRequestInputPortValueModify, {text(c.heldRequest), text(release)}));
    ASSERT_TRUE(runner.awaitFile(release + ".held"));
    if (c.closePipe)
      runner.closePipe();
    else
      expectTelemetry(runner, ZemTelemetryStopRequested, {});
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(runner.out(), "zemSetup@main\nzemInstanceInit@worker\nzemInstanceTriggerStart@worker\n");
    std::ofstream(release).put('x');
    std::optional<Message> reply = runner.receiveReply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->type, ZemControlReplyInputPortValueModified);
    EXPECT_EQ(runner.waitForExit(), 0) << runner.err();
    EXPECT_EQ(runner.out(), zem::test::traceOf(zem::test::kWholeRun));
  }
}

// The runner pipe's end arms the forced quit: a process whose stop can't
// finish ends all the same, and its socket files go first.
TEST(RunnerPipe, ItsEndForceQuitsAProcessThatCantFinish) {
  Runner runner;
  std::string never = (runner.folder() / "never").string();
  ASSERT_TRUE(runner.sendRequest(ZemControlRequestInputPortValueModify, {text("Hold__untilFileExists"), text(never)}));
  ASSERT_TRUE(runner.awaitFile(never + ".held"));
  runner.closePipe();
  EXPECT_EQ(runner.waitForKill(10s), SIGKILL) << runner.err();
  EXPECT_NE(runner.err().find("Warning: Waited 5 seconds for the composition to cleanly shut down"),
            std::string::npos);
  EXPECT_FALSE(fs::exists(runner.folder() / "control") || fs::exists(runner.folder() / "telemetry"));
}

TEST(RunnerPipe, IgnoredWhenToldToContinue) {
  Runner runner({"--zem-continue-if-runner-dies"});
  runner.expectReply(ZemControlRequestInputPortSummaryRetrieve, {text("Hold1__value")}, {"5"});
  runner.closePipe();
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(runner.isRunning());
  runner.expectReply(ZemControlRequestInputPortSummaryRetrieve, {text("Hold1__value")}, {"5"});
  runner.expectReply(ZemControlRequestCompositionStop, {integer(5), boolean(false), boolean(false)}, {});
  EXPECT_EQ(runner.waitForExit(), 0);
}

TEST(RunnerEndpoints, TcpIsRefusedAndNothingStarts) {
  Runner runner({"--zem-control=tcp://127.0.0.1:5555"});  // the last option given wins
  EXPECT_NE(runner.waitForExit(), 0);
  EXPECT_EQ(runner.out(), "");
  EXPECT_NE(runner.err().find("Error: The composition couldn't start because the runner's control URL "
                              "'tcp://127.0.0.1:5555' is not a local endpoint (every user of this machine can "
                              "reach a TCP port, loopback included); connect over ipc://"),
            std::string::npos)
      << runner.err();
}

// A control URL without a telemetry URL, or the other way round, is a
// mistake the composition names instead of running without a runner; a
// URL given alone is still checked on its own.
TEST(RunnerEndpoints, OneUrlWithoutTheOtherIsRefusedAndNothingStarts) {
  struct Case {
    std::vector<std::string> options;
    std::vector<std::string> said;
  };
  const Case cases[] = {
      {{"--zem-control=ipc:///tmp/zem-unused-control"},
       {"Error: The composition couldn't start because it was given a control URL (--zem-control) without a "
        "telemetry URL (--zem-telemetry)"}},
      {{"--zem-telemetry=ipc:///tmp/zem-unused-telemetry"},
       {"it was given a telemetry URL (--zem-telemetry) without a control URL (--zem-control)"}},
      {{"--zem-control=tcp://127.0.0.1:5555"},
       {"without a telemetry URL (--zem-telemetry)",
        "the runner's control URL 'tcp://127.0.0.1:5555' is not a local endpoint"}},
  };
  for (const Case &c : cases) {
    TemporaryFolder folder;
    std::vector<std::string> arguments = {"app"};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    pid_t pid = zem::test::spawnProcess(kApp, arguments, folder.path / "out", folder.path / "err");
    ASSERT_GT(pid, 0);
    int status = exitStatusOf(pid);
    EXPECT_GT(status, 0) << c.options[0] << ": ran on, or ended by a signal";
    EXPECT_EQ(readFile(folder.path / "out"), "") << c.options[0];
    std::string err = readFile(folder.path / "err");
    for (const std::string &line : c.said) EXPECT_NE(err.find(line), std::string::npos) << c.options[0] << ": " << err;
    EXPECT_FALSE(fs::exists("/tmp/zem-unused-control") || fs::exists("/tmp/zem-unused-telemetry"));
  }
}

// A second composition pointed at a running one's control socket is refused
// (it would otherwise take the path over and leave the first unreachable),
// and the first keeps answering.
TEST(RunnerEndpoints, ASocketAnotherProcessListensOnIsNotTakenOver) {
  Runner first;
  first.expectReply(ZemControlRequestInputPortSummaryRetrieve, {text("Hold1__value")}, {"5"});
  TemporaryFolder folder;
  std::string control = "ipc://" + (first.folder() / "control").string();
  std::string telemetry = "ipc://" + (folder.path / "telemetry").string();
  pid_t pid = zem::test::spawnProcess(kApp, {"app", "--zem-control=" + control, "--zem-telemetry=" + telemetry},
                                      folder.path / "out", folder.path / "err");
  ASSERT_GT(pid, 0);
  EXPECT_GT(exitStatusOf(pid), 0) << "ran on, or ended by a signal";
  std::string err = readFile(folder.path / "err");
  EXPECT_NE(err.find("Error: The composition couldn't start because the path of the runner's control URL '" +
                     control + "' is taken: another process is listening there."),
            std::string::npos)
      << err;
  EXPECT_FALSE(fs::exists(folder.path / "telemetry"));
  first.expectReply(ZemControlRequestInputPortSummaryRetrieve, {text("Hold1__value")}, {"5"});
  first.expectReply(ZemControlRequestCompositionStop, {integer(5), boolean(false), boolean(false)}, {});
  EXPECT_EQ(first.waitForExit(), 0) << first.err();
}

// ---- In process ------------------------------------------------------------

TEST(CommunicatorEndpoints, OnlyIpcEndpointsAreAccepted) {
  const char *refused[] = {
      "tcp://127.0.0.1:5555", "tcp://127.0.0.1:*",   "tcp://[::1]:5555", "tcp://localhost:5555",
      "tcp://192.0.2.1:5555", "tcp://*:5555",        "inproc://zem-runtime-self", "ipc://@abstract",
      "ipc://",               "pgm://eth0;239.1.1.1:5555", "",
  };
  for (const char *url : refused) {
    for (bool asControl : {true, false}) {
      ZemRuntimeCommunicator communicator(nullptr);
      try {
        communicator.openConnection(nullptr, asControl ? url : "ipc:///tmp/unused",
                                    asControl ? "ipc:///tmp/unused" : url, -1);
        ADD_FAILURE() << url << " was accepted";
      } catch (const std::runtime_error &error) {
        EXPECT_NE(std::string(error.what()).find("is not a local endpoint"), std::string::npos) << error.what();
        EXPECT_NE(std::string(error.what()).find("connect over ipc://"), std::string::npos) << error.what();
      }
      EXPECT_FALSE(communicator.hasZmqConnection()) << url;
    }
  }
}

}  // namespace

// What the kernel was asked for when a socket file was made: its path and
// the file-creation mask of the thread that made it.
namespace {
struct SocketFileMade {
  std::string path;
  mode_t mask;
};
std::mutex socketFilesMutex;
std::vector<SocketFileMade> socketFilesMade;
}  // namespace

extern "C" int bind(int fd, const sockaddr *address, socklen_t length) {
  using Bind = int (*)(int, const sockaddr *, socklen_t);
  static const auto realBind = reinterpret_cast<Bind>(dlsym(RTLD_NEXT, "bind"));
  if (address && address->sa_family == AF_UNIX) {
    mode_t mask = umask(0);
    umask(mask);
    std::lock_guard lock(socketFilesMutex);
    socketFilesMade.push_back({reinterpret_cast<const sockaddr_un *>(address)->sun_path, mask});
  }
  return realBind(fd, address, length);
}

namespace {

// The socket files exist with no access for others from the moment they
// are made, and the process's own file-creation mask is left as it was.
TEST(CommunicatorEndpoints, IpcSocketFilesAreMadeForTheirOwnerOnly) {
  TemporaryFolder folder;
  std::string control = (folder.path / "control").string(), telemetry = (folder.path / "telemetry").string();
  mode_t processMask = umask(022);
  {
    std::lock_guard lock(socketFilesMutex);
    socketFilesMade.clear();
  }
  ZemRuntimeCommunicator communicator(nullptr);
  communicator.openConnection(nullptr, ("ipc://" + control).c_str(), ("ipc://" + telemetry).c_str(), -1);
  EXPECT_EQ(umask(processMask), 022);

  std::vector<std::string> made;
  {
    std::lock_guard lock(socketFilesMutex);
    for (const SocketFileMade &file : socketFilesMade) {
      made.push_back(file.path);
      EXPECT_EQ(file.mask & 077, 077u) << file.path;
    }
  }
  EXPECT_EQ(made, (std::vector<std::string>{control, telemetry}));
  for (const std::string &path : {control, telemetry}) {
    struct stat status;
    ASSERT_EQ(stat(path.c_str(), &status), 0) << path;
    EXPECT_TRUE(S_ISSOCK(status.st_mode)) << path;
    EXPECT_EQ(status.st_mode & 0777, 0600u) << path;
  }
  communicator.stopSendingAndCleanUpHeartbeat();
  communicator.cleanUpControl();
  communicator.closeConnection();
  EXPECT_FALSE(communicator.hasZmqConnection());
  // Closed, they are removed.
  EXPECT_FALSE(fs::exists(fs::symlink_status(control)));
  EXPECT_FALSE(fs::exists(fs::symlink_status(telemetry)));
}

// ZeroMQ's bind deletes whatever is at the path: only a socket that nobody
// listens on any more may be replaced. Anything else is refused, named, and
// left as it was, and a socket file put in place of one made here is not
// removed at the close.
TEST(CommunicatorEndpoints, OnlyAFreePathOrAStaleSocketIsBound) {
  TemporaryFolder folder;
  const fs::path control = folder.path / "control", telemetry = folder.path / "telemetry";
  const fs::path target = folder.path / "target";
  std::ofstream(target) << "kept";
  auto socketAt = [](const fs::path &path, bool listening) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0) << path;
    if (listening) {
      EXPECT_EQ(listen(fd, 4), 0);
      return fd;
    }
    close(fd);  // the file stays behind, as a process that ended leaves it
    return -1;
  };
  struct Case {
    const char *name;
    std::function<int()> make;  // what is put at the control path; a descriptor to close, or -1
    const char *refusal;        // null: bound
  };
  const Case cases[] = {
      {"nothing", [] { return -1; }, nullptr},
      {"a stale socket", [&] { return socketAt(control, false); }, nullptr},
      {"a regular file", [&] { std::ofstream(control) << "data"; return -1; }, "something that is not a socket is there"},
      {"a folder", [&] { fs::create_directory(control); return -1; }, "something that is not a socket is there"},
      {"a link to a file", [&] { fs::create_symlink(target, control); return -1; },
       "something that is not a socket is there"},
      {"a socket another process listens on", [&] { return socketAt(control, true); },
       "another process is listening there"},
  };
  for (const Case &c : cases) {
    fs::remove_all(control);
    int listener = c.make();
    auto before = fs::symlink_status(control).type();
    ZemRuntimeCommunicator communicator(nullptr);
    try {
      communicator.openConnection(nullptr, ("ipc://" + control.string()).c_str(),
                                  ("ipc://" + telemetry.string()).c_str(), -1);
      EXPECT_FALSE(c.refusal) << c.name << " was bound";
      EXPECT_TRUE(communicator.hasZmqConnection()) << c.name;
    } catch (const std::runtime_error &error) {
      ASSERT_TRUE(c.refusal) << c.name << ": " << error.what();
      EXPECT_NE(std::string(error.what()).find("Error: The composition couldn't start because the path of the "
                                               "runner's control URL 'ipc://" + control.string() + "' is taken: " +
                                               c.refusal + ". It is left as it is"),
                std::string::npos)
          << c.name << ": " << error.what();
      EXPECT_EQ(fs::symlink_status(control).type(), before) << c.name;
      EXPECT_FALSE(fs::exists(telemetry)) << c.name << ": nothing is made when one path is taken";
    }
    if (c.refusal == nullptr) {
      // A socket file put in place of the one made here is another's.
      fs::remove(telemetry);
      socketAt(telemetry, false);
    }
    communicator.stopSendingAndCleanUpHeartbeat();
    communicator.cleanUpControl();
    communicator.closeConnection();
    if (listener >= 0) close(listener);
    if (c.refusal == nullptr) {
      EXPECT_FALSE(fs::exists(fs::symlink_status(control))) << c.name;
      EXPECT_TRUE(fs::exists(fs::symlink_status(telemetry))) << c.name;
      fs::remove(telemetry);
    }
  }
  EXPECT_EQ(readFile(target), "kept");
}

// A socket file that can't be made is named with the reason, and nothing
// stays open or made.
TEST(CommunicatorEndpoints, ASocketFileThatCantBeMadeIsNamedWithItsReason) {
  TemporaryFolder folder;
  const std::string free = "ipc://" + (folder.path / "free").string();
  const std::string tooLong = "ipc://" + (folder.path / std::string(120, 'a')).string();
  struct Case {
    const char *role;
    std::string url;
    const char *reason;  // null: whatever the system says
  };
  const Case cases[] = {
      {"control", tooLong, "File name too long (a socket file's path may have at most 107 bytes)."},
      {"telemetry", "ipc://" + (folder.path / "missing" / "telemetry").string(),
       "No such file or directory (its folder doesn't exist)."},
      // Nobody, not even the superuser, makes files there.
      {"control", "ipc:///sys/zem-control", nullptr},
  };
  for (const Case &c : cases) {
    bool asControl = std::string(c.role) == "control";
    ZemRuntimeCommunicator communicator(nullptr);
    try {
      communicator.openConnection(nullptr, (asControl ? c.url : free).c_str(), (asControl ? free : c.url).c_str(),
                                  -1);
      ADD_FAILURE() << c.url << " was bound";
    } catch (const std::runtime_error &error) {
      std::string expected = std::string("Error: The composition couldn't start because it couldn't make the socket "
                                         "file of the runner's ") +
                             c.role + " URL '" + c.url + "': " + (c.reason ? c.reason : "");
      EXPECT_NE(std::string(error.what()).find(expected), std::string::npos) << error.what();
    }
    EXPECT_FALSE(communicator.hasZmqConnection()) << c.url;
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder.path / "free"))) << c.url;
  }
}

TEST(CommunicatorEndpoints, WithoutUrlsNothingOpensAndSendsDoNothing) {
  ZemRuntimeCommunicator communicator(nullptr);
  communicator.openConnection(nullptr, nullptr, nullptr, 5);
  EXPECT_FALSE(communicator.hasZmqConnection());
  EXPECT_FALSE(communicator.shouldSendPortDataTelemetry("Hold1__value"));
  communicator.sendError("nobody listens");
  communicator.sendStopRequested();
  communicator.interruptListeningForControl();
  communicator.stopSendingAndCleanUpHeartbeat();
  communicator.cleanUpControl();
  communicator.closeConnection();
}

// Stops asked for while no listener pass runs (the control queue busy with a
// long request, or the listener already cancelled) each send a wake-up; one
// pending wake-up is enough, and asking again never blocks the caller.
TEST(CommunicatorControl, WakeUpsPilingUpNeverBlockTheCaller) {
  TemporaryFolder folder;
  void *context = zmq_ctx_new();
  ZemRuntimeCommunicator communicator(nullptr);
  communicator.openConnection(context, ("ipc://" + (folder.path / "control").string()).c_str(),
                              ("ipc://" + (folder.path / "telemetry").string()).c_str(), -1);
  auto interrupts = std::async(std::launch::async, [&] {
    for (int i = 0; i < 5000; ++i) communicator.interruptListeningForControl();
  });
  bool returned = interrupts.wait_for(10s) == std::future_status::ready;
  EXPECT_TRUE(returned) << "a wake-up blocked its caller";
  // Ending the context frees a caller stuck in its send, so that the test
  // can clean up either way.
  if (!returned) zmq_ctx_shutdown(context);
  interrupts.wait();
  communicator.stopSendingAndCleanUpHeartbeat();
  communicator.cleanUpControl();
  communicator.closeConnection();
}

TEST(CommunicatorMenuItems, EnumerationDetailsGainTheirMenuItems) {
  ZemRuntimeCommunicator communicator(nullptr);
  struct Case {
    const char *type, *details, *merged;  // null: the details stay as they are
  };
  const std::string textCase = R"({ "default": "word", )" + kTextCaseMenuItems + " }";
  // A member of that name is replaced where it stood.
  const std::string replaced = "{ " + kTextCaseMenuItems + R"(, "default": "word" })";
  const Case cases[] = {
      {"ZemTextCase", R"({"default":"word"})", textCase.c_str()},
      {"ZemTextCase", R"({"menuItems":7,"default":"word"})", replaced.c_str()},
      {"ZemInteger", R"({"default":1})", nullptr},  // no allowed values
      {"NoSuchType", R"({})", nullptr},
      {"ZemTextCase", "{not json", nullptr},
      {"ZemTextCase", "[1,2]", nullptr},  // not an object
  };
  for (const Case &c : cases) {
    char *merged = communicator.mergeEnumDetails(c.type, c.details);
    if (!c.merged) {
      EXPECT_EQ(merged, nullptr) << c.type << " " << c.details;
    } else {
      ASSERT_NE(merged, nullptr) << c.type << " " << c.details;
      EXPECT_STREQ(merged, c.merged);
    }
    free(merged);
  }
  // Allowed values whose JSON is not a string are left out.
  char *booleans = communicator.mergeEnumDetails("ZemBoolean", R"({"a":1})");
  ASSERT_NE(booleans, nullptr);
  EXPECT_STREQ(booleans, R"({ "a": 1, "menuItems": [ ] })");
  free(booleans);
}

}  // namespace

// The application as its own process, on the null back end (no display, no
// sound server; GL surfaceless), controlled and watched by a runner over the
// runtime's sockets: port values read and set, a trigger fired, its events
// reported, and a clean stop.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "base/telemetry.h"
#include "tests/composition/top_run/poem_files.h"
#include "tests/runtime/runner.h"

namespace {

using namespace zem::test;
using namespace zem::test::top;

class ViewerRunner : public Runner {
 public:
  ViewerRunner()
      : Runner(ZEM_POEM_VIEWER, {}, {"ZEM_BACKEND=null", "EGL_PLATFORM=surfaceless", "LIBGL_ALWAYS_SOFTWARE=1"}) {}

  // Reads telemetry until a message of the type carries `first` as its
  // first frame; frame requests and other events may come between, for as
  // long as a busy machine may take.
  std::optional<Message> telemetryFor(int type, const std::string &first) {
    auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
      std::optional<Message> message = nextTelemetry();
      if (!message) return std::nullopt;
      if (message->type == type && !message->frames.empty() && message->frames[0] == first) return message;
    }
    return std::nullopt;
  }
};

// The poem and the icon in a folder of their own, the process's working
// folder (relative resources resolve against it) while the test runs.
class PoemFolder {
 public:
  PoemFolder() : folder_(std::filesystem::temp_directory_path() / ("poem-viewer-" + std::to_string(getpid()))) {
    writePoemFiles(folder_);
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(folder_);
  }
  ~PoemFolder() {
    std::filesystem::current_path(previous_);
    std::filesystem::remove_all(folder_);
  }

 private:
  std::filesystem::path folder_, previous_;
};

TEST(TopProcess, RunnerControlsAndWatchesTheApplication) {
  PoemFolder poem;

  ViewerRunner runner;
  runner.awaitHeartbeat();
  // Start-up read the poem: three lines, line 1 split into its phrases.
  ASSERT_TRUE(runner.valueBecomes("CountWithinRange__maximum", "3")) << runner.err();
  ASSERT_TRUE(runner.valueBecomes("SplitLineIntoPhrases__Phrases", kLine1)) << runner.err();
  runner.expectReply(ZemControlRequestInputPortSummaryRetrieve, {text("CalculateLayerWidths__WindowWidth")},
                     {"1024"});

  // A constant set from outside reads back.
  runner.expectReply(ZemControlRequestInputPortValueModify, {text("MakeButton__height"), text("0.25")}, {});
  EXPECT_EQ(runner.value("MakeButton__height"), "0.25");

  // The Down key fired by the runner steps to line 2, and its event is
  // reported node by node.
  runner.expectReply(ZemControlRequestEventTelemetrySubscribe, {}, {});
  runner.expectReply(ZemControlRequestTriggerPortFireEvent, {text("ReceiveKeyboardButtons2__pressed")}, {});
  // Each wait ends the test when it fails, rather than wait out the rest.
  ASSERT_TRUE(runner.telemetryFor(ZemTelemetryOutputPortsUpdated, "ReceiveKeyboardButtons2__pressed"));
  ASSERT_TRUE(runner.telemetryFor(ZemTelemetryInputPortsUpdated, "CountWithinRange__increment"));
  ASSERT_TRUE(runner.telemetryFor(ZemTelemetryNodeExecutionStarted, "CountWithinRange"));
  ASSERT_TRUE(runner.telemetryFor(ZemTelemetryNodeExecutionFinished, "CountWithinRange"));
  ASSERT_TRUE(runner.valueBecomes("CountWithinRange__count", "2"));
  ASSERT_TRUE(runner.valueBecomes("SplitLineIntoPhrases__Phrases", kLine2));

  // Room for exiting beyond the stop, as the sanitizer build's leak scan
  // takes seconds for a process of this size.
  runner.expectReply(ZemControlRequestCompositionStop, {integer(30), boolean(false), boolean(false)}, {});
  EXPECT_EQ(runner.waitForExit(60s), 0) << runner.err();
}

}  // namespace

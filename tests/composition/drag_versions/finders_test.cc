// The four small subcompositions through the engine: the phrase and version
// under a point, the initial phrase order and the audio file name.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "composition/engine/engine.h"
#include "tests/composition/consistency_test.h"
#include "tests/composition/drag_versions/fixture.h"
#include "tests/composition/drag_versions/program.h"
#include "tests/support/heap_check.h"

namespace zem::test::drag_versions {
namespace {

using namespace std::chrono_literals;

ZEM_COMPOSITION_CONSISTENCY_TEST(DragVersionsTables, TopProgram)

class Finders : public ProgramTest {
 protected:
  // Enters the phrase finder with these inputs and returns its next answer.
  std::string phraseAt(double x, const std::string &centers, const std::string &widths) {
    set("Finder__X", std::to_string(x));
    set("Finder__PhraseCenters", centers);
    set("Finder__PhraseWidths", widths);
    size_t before = records("Index").size();
    EXPECT_TRUE(fireSource("EnterFinder", 1));
    return last("Index", before + 1);
  }

  std::string versionAt(const std::string &y) {
    set("VersionFinder__Y", y);
    size_t before = records("Version").size();
    EXPECT_TRUE(fireSource("EnterVersion", 1));
    return last("Version", before + 1);
  }

  std::string nameFor(int line, int phrase, int version) {
    set("AudioName__Line", std::to_string(line));
    set("AudioName__Phrase", std::to_string(phrase));
    set("AudioName__Version", std::to_string(version));
    size_t before = records("Name").size();
    EXPECT_TRUE(fireSource("EnterName", 1));
    return textOf(last("Name", before + 1));
  }

  std::string orderFor(const std::string &phrases) {
    set("Order__Phrases", phrases);
    size_t before = records("Order").size();
    EXPECT_TRUE(fireSource("EnterOrder", 1));
    return last("Order", before + 1);
  }
};

TEST_F(Finders, EveryTriggerPortHoldsItsOwnFunction) { expectTriggerFunctionsInstalled<TopProgram>(); }

TEST_F(Finders, VersionIsTheNearestRowClampedToOneToFour) {
  EXPECT_EQ(portValue("VersionFinder__Index"), "0") << "before the first event";
  struct Case {
    const char *y;
    const char *version;
  };
  // The rows lie at 0.1 to 0.4; midpoints fall to the lower row, because the
  // row spacing is 0.30000000000000004 / 3 in double precision.
  const Case cases[] = {
      {"0.1", "1"},  {"0.2", "2"},  {"0.3", "3"},   {"0.4", "4"},  {"0", "1"},    {"-1", "1"},
      {"0.5", "4"},  {"1", "4"},    {"0.15", "1"},  {"0.25", "2"}, {"0.35", "3"}, {"0.15000000000000002", "2"},
      {"0.25000000000000006", "3"}, {"0.12", "1"},  {"0.16", "2"}, {R"("nan")", "1"},
  };
  for (const Case &c : cases) EXPECT_EQ(versionAt(c.y), c.version) << "Y = " << c.y;
}

TEST_F(Finders, AudioFileNameJoinsLinePhraseAndVersion) {
  EXPECT_EQ(portValue("AudioName__CompositeText"), "null") << "before the first event";
  EXPECT_EQ(nameFor(3, 2, 4), "soundfiles/L3P2V4.wav");
  EXPECT_EQ(nameFor(10, 12, 1), "soundfiles/L10P12V1.wav");
  EXPECT_EQ(nameFor(0, 0, 0), "soundfiles/L0P0V0.wav");
  EXPECT_EQ(nameFor(-1, 2, 4), "soundfiles/L-1P2V4.wav");
}

// The three numbers are written by three chains side by side, each claiming
// the list they meet at: every name comes out whole, in order.
TEST_F(Finders, SideBySideChainsMeetAtOneNodeEveryTime) {
  for (int i = 0; i < 200; ++i)
    ASSERT_EQ(nameFor(i, i + 1, i + 2), "soundfiles/L" + std::to_string(i) + "P" + std::to_string(i + 1) + "V" +
                                            std::to_string(i + 2) + ".wav");
}

TEST_F(Finders, InitialOrderCountsThePhrases) {
  EXPECT_EQ(orderFor(R"(["a","b","c"])"), "[1,2,3]");
  EXPECT_EQ(orderFor(R"(["a"])"), "[1]");
  EXPECT_EQ(orderFor("[]"), "[]");
  EXPECT_EQ(orderFor(R"(["a","a"])"), "[1,2]") << "only the count matters";
  std::string thousand = "[", expected = "[";
  for (int i = 1; i <= 1000; ++i) {
    thousand += std::string(i > 1 ? "," : "") + "\"p\"";
    expected += (i > 1 ? "," : "") + std::to_string(i);
  }
  EXPECT_EQ(orderFor(thousand + "]"), expected + "]");
}

TEST_F(Finders, PhraseIsTheLastWhoseLeftEdgeIsAtOrLeftOfX) {
  EXPECT_EQ(portValue("Finder__Index"), "0");
  serveFor(10ms);
  EXPECT_TRUE(records("Index").empty()) << "an answer before the first entering event";
  struct Case {
    double x;
    const char *centers, *widths, *index;
  };
  const Case cases[] = {
      // Left edges -100 and 0.
      {-150, "[-50,50]", "[100,100]", "1"},
      {-100, "[-50,50]", "[100,100]", "1"},
      {-0.5, "[-50,50]", "[100,100]", "1"},
      {0, "[-50,50]", "[100,100]", "2"},  // on a left edge: that phrase
      {500, "[-50,50]", "[100,100]", "2"},
      // Centres out of order: the largest number whose edge is at or left.
      {10, "[50,-50]", "[100,100]", "2"},
      {-50, "[50,-50]", "[100,100]", "2"},
      {-1000, "[3]", "[1]", "1"},  // one phrase: 1 wherever X lies
      {1000, "[3]", "[1]", "1"},
      // Fewer widths: the last one serves; none: the centre alone.
      {95, "[-50,50,150]", "[100]", "2"},
      {100, "[-50,50,150]", "[100]", "3"},
      {49, "[-50,50]", "[]", "1"},
      {50, "[-50,50]", "[]", "2"},
      // More widths than centres: the extra ones are never read.
      {0, "[-50,50]", "[100,100,5000]", "2"},
      {0, "[]", "[]", "0"},  // no phrases
  };
  for (const Case &c : cases)
    EXPECT_EQ(phraseAt(c.x, c.centers, c.widths), c.index) << "X = " << c.x << " over " << c.centers;
}

// An entering event that lands during a build stores its inputs for the
// items still to come; the build's answer is mixed, and a build of its own
// follows, so the last answer fits the newest inputs. The first build waits
// at an item node until the second event waits for the list builder; it then
// enters at one of the 39 boundaries between items.
TEST_F(Finders, EnteringDuringABuildIsAnsweredByABuildOfItsOwn) {
  enum { kBuildList2 = 0, kMakeList24 = 13 };
  auto claimer = [](const char *instance, uint32_t node) {
    return engine::recordNodeContext(engine::findRecord(instance), node)->claimingEventId.load();
  };
  std::string centers = "[", widths = "[";
  for (int i = 1; i <= 40; ++i) {  // left edges 10i - 5
    centers += (i > 1 ? "," : "") + std::to_string(10 * i);
    widths += (i > 1 ? ",10" : "10");
  }
  set("Finder__X", "-1000");
  set("Finder__PhraseCenters", centers + "]");
  set("Finder__PhraseWidths", widths + "]");
  {
    NodeHold items("Top__Finder", &tolvanrik_getIndexOfPhraseAtPoint__compositionWaitForNode, kMakeList24);
    ASSERT_TRUE(fireSource("EnterFinder", 1));
    // The entering event is over (the parent let go of the instance's
    // node) and the first item waits.
    ASSERT_TRUE(waitUntil([&] { return claimer("Top", 1) == 0 && claimer("Top__Finder", kBuildList2) != 0; }));
    // The new X reaches the parent's port without the trigger update, which
    // would wait for the list builder here.
    ZemCompositionState top{zemRuntimeState, "Top"};
    dragVersionsTop__compositionSetPortValue(&top, "Finder__X", "205", true, false, false, true, true);
    ASSERT_TRUE(fireSource("EnterFinder", 2));
    ASSERT_TRUE(waitUntil([&] { return claimer("Top", 1) != 0; })) << "the second event is not waiting in the instance";
  }
  std::vector<std::string> answers = recordsOnce("Index", 2);
  serveFor(20ms);
  answers = records("Index");
  ASSERT_EQ(answers.size(), 2u) << "one answer for the build, one for the second event";
  EXPECT_TRUE(answers[0] == "1" || answers[0] == "21") << answers[0];
  EXPECT_EQ(answers[1], "21");
}

// The finished list claims its first two nodes up front and PublishedOutputs
// only after the maximum is known, when it has let go of the list builder.
TEST_F(Finders, AnswerClaimsPublishedOutputsLateAndInAscendingOrder) {
  enum { kBuildList2 = 0, kFindMaximum4 = 5, kPublishedOutputs = 12, kMakeList24 = 13 };
  auto wait = tolvanrik_getIndexOfPhraseAtPoint__compositionWaitForNode;
  auto claimer = [](uint32_t node) { return engine::recordNodeContext(engine::findRecord("Top__Finder"), node)->claimingEventId.load(); };
  set("Finder__X", "0");
  set("Finder__PhraseCenters", "[-50,50]");
  set("Finder__PhraseWidths", "[100,100]");
  // The items wait at MakeList24 while the entering event ends.
  NodeHold items("Top__Finder", wait, kMakeList24);
  ASSERT_TRUE(fireSource("EnterFinder", 1));
  // The entering event is over (the parent let go of the instance's node)
  // and the first item waits.
  ASSERT_TRUE(waitUntil([&] {
    return engine::recordNodeContext(engine::findRecord("Top"), 1)->claimingEventId.load() == 0 &&
           claimer(kBuildList2) != 0;
  }));
  NodeHold outputs("Top__Finder", wait, kPublishedOutputs);
  items.release();
  // The answer's event holds FindMaximum4 and waits for PublishedOutputs,
  // the list builder already let go of.
  ASSERT_TRUE(waitUntil([&] { return claimer(kFindMaximum4) != 0 && claimer(kBuildList2) == 0; }));
  serveFor(10ms);
  EXPECT_TRUE(records("Index").empty());
  outputs.release();
  EXPECT_EQ(last("Index", 1), "2");
}

TEST_F(Finders, RunLeavesNoValueBehind) {
  stop();
  HeapCheck heap;
  start();
  EXPECT_EQ(phraseAt(0, "[-50,50]", "[100,100]"), "2");
  EXPECT_EQ(versionAt("0.3"), "3");
  EXPECT_EQ(nameFor(1, 2, 3), "soundfiles/L1P2V3.wav");
  EXPECT_EQ(orderFor(R"(["a","b"])"), "[1,2]");
  stop();
  EXPECT_EQ(heap.leaked(), 0);
}

}  // namespace
}  // namespace zem::test::drag_versions

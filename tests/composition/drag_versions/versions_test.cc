// tolvanrik.selectVersionWhenClicked through the engine: presses and moves
// fired at its mouse triggers with scene points, the choices and the hover
// it publishes.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "tests/composition/drag_versions/fixture.h"
#include "tests/composition/drag_versions/program.h"
#include "tests/support/heap_check.h"

extern "C" {
void Top__Select__tolvanrik_selectVersionWhenClicked__ReceiveMouseButtons__pressed(ZemPoint2d point);
void Top__Select__tolvanrik_selectVersionWhenClicked__ReceiveMouseButtons__released(ZemPoint2d point);
void Top__Select__tolvanrik_selectVersionWhenClicked__ReceiveMouseMoves__movedTo(ZemPoint2d point);
}

namespace zem::test::drag_versions {
namespace {

using Records = std::vector<std::string>;

// Four phrases 0.4 wide, centred at -0.6, -0.2, 0.2 and 0.6 (left edges
// -0.8, -0.4, 0 and 0.4); the version rows lie at heights 0.1 to 0.4.
constexpr const char *kWidths = "[0.4,0.4,0.4,0.4]";
constexpr const char *kCenters = "[-0.6,-0.2,0.2,0.6]";

class Versions : public ProgramTest {
 protected:
  // An event from the parent; returns once the instance has taken it in and
  // (unless told otherwise, as while a node is held) what it published has
  // arrived.
  void enter(int line, const std::string &widths = kWidths, const std::string &centers = kCenters,
             bool settleAfter = true) {
    set("Select__Line", std::to_string(line));
    set("Select__PhraseWidths", widths);
    set("Select__PhraseCenters", centers);
    size_t before = records("EnteredSelect").size();
    ASSERT_TRUE(fireSource("EnterSelect", 1));
    ASSERT_TRUE(waitFor("EnteredSelect", before + 1));
    if (settleAfter) settle();
  }

  static void press(float x, float y) {
    Top__Select__tolvanrik_selectVersionWhenClicked__ReceiveMouseButtons__pressed(ZemPoint2d_make(x, y));
  }
  static void click(float x, float y) {
    press(x, y);
    Top__Select__tolvanrik_selectVersionWhenClicked__ReceiveMouseButtons__released(ZemPoint2d_make(x, y));
    settle();
  }
  static void hover(float x, float y) {
    Top__Select__tolvanrik_selectVersionWhenClicked__ReceiveMouseMoves__movedTo(ZemPoint2d_make(x, y));
    settle();
  }
  static void settle() { ASSERT_TRUE(quiesce<TopProgram>()); }

  static Records selected() { return records("SelectedVersions"); }
  static Records choices() { return records("NewSelectedPhraseAndVersion"); }
  static Records versions() { return records("HoveredVersion"); }
  static Records phrases() { return records("HoveredPhraseIndex"); }
};

TEST_F(Versions, AClickChoosesTheVersionUnderThePointerForItsPhrase) {
  enter(3);
  EXPECT_EQ(selected(), Records({"[1,1,1,1]"}));
  click(0.1f, 0.3f);
  EXPECT_EQ(selected(), Records({"[1,1,1,1]", "[1,1,3,1]"}));
  EXPECT_EQ(choices(), Records({R"({"x":3,"y":3})"}));
  click(-0.7f, 0.15f);  // 0.15 widened from single precision lies just above the midpoint
  EXPECT_EQ(choices().back(), R"({"x":1,"y":2})");
  click(0.95f, 0.45f);  // the band's corner belongs to it
  EXPECT_EQ(choices().back(), R"({"x":4,"y":4})");
  EXPECT_EQ(selected().back(), "[2,1,3,4]");
  click(0.96f, 0.25f);  // right of the band
  EXPECT_EQ(choices().size(), 3u);
  // A new line forgets the choices: version 1 for each of its phrases.
  enter(4, "[1,1]", "[-0.5,0.5]");
  EXPECT_EQ(selected().back(), "[1,1]");
  EXPECT_EQ(choices().size(), 3u) << "a reset chooses no phrase";
  // The same line again resets nothing.
  enter(4, "[1,1]", "[-0.5,0.5]");
  EXPECT_EQ(selected().size(), 5u);
}

// On quick line changes the parent can send a new line number with the old
// line's centres, then the new centres with that same number: centres of
// another count than the choices reset them all the same, and only then.
TEST_F(Versions, CentresOfAnotherCountResetTheChoicesOnTheSameLine) {
  enter(3);
  click(0.1f, 0.3f);
  ASSERT_EQ(selected().back(), "[1,1,3,1]");
  enter(4);  // the new number, the old centres
  EXPECT_EQ(selected().back(), "[1,1,1,1]");
  click(0.1f, 0.3f);
  ASSERT_EQ(selected().back(), "[1,1,3,1]");
  enter(4, "[1,1]", "[-0.5,0.5]");  // the new centres, the same number
  EXPECT_EQ(selected().back(), "[1,1]");
  click(0.25f, 0.2f);
  EXPECT_EQ(selected().back(), "[1,2]") << "the clicks fit the new length";
  const size_t count = selected().size();
  enter(4, "[0.5,0.5]", "[-0.25,0.25]");  // as many centres: the choices stay
  EXPECT_EQ(selected().size(), count);
}

TEST_F(Versions, PressesCountInsideTheBandOnly) {
  enter(3);
  struct Case {
    float x, y;
    const char *choice;  // null: nothing chosen
  };
  const Case cases[] = {
      {0, 0.5f, nullptr},         {0.96f, 0.25f, nullptr},  {0, 0.04f, nullptr},
      {0.95f, 0.25f, R"({"x":4,"y":2})"}, {-0.95f, 0.45f, R"({"x":1,"y":4})"},
      {0, 0.05f, R"({"x":3,"y":1})"},     // 0.05 widened lies just above the band's foot
      {0, 0.06f, R"({"x":3,"y":1})"},     {0, 0.44f, R"({"x":3,"y":4})"},
      {-0.9f, 0.2f, R"({"x":1,"y":2})"},  // left of the first phrase: the first
  };
  for (const Case &c : cases) {
    size_t before = choices().size();
    click(c.x, c.y);
    if (c.choice)
      EXPECT_EQ(choices().size() == before + 1 ? choices().back() : "(none)", c.choice) << c.x << ", " << c.y;
    else
      EXPECT_EQ(choices().size(), before) << c.x << ", " << c.y;
  }
}

// A release stores its point and goes nowhere: its trigger has no cable and
// no chain.
TEST_F(Versions, AReleaseChangesNothing) {
  enter(3);
  Top__Select__tolvanrik_selectVersionWhenClicked__ReceiveMouseButtons__released(ZemPoint2d_make(0.1f, 0.3f));
  settle();
  EXPECT_EQ(selected().size(), 1u);
  EXPECT_TRUE(choices().empty());
  ZemCompositionState select{zemRuntimeState, "Top__Select"};
  char *stored = tolvanrik_selectVersionWhenClicked__compositionGetPortValue(&select, "ReceiveMouseButtons__released", 1, 1);
  ASSERT_NE(stored, nullptr);
  EXPECT_EQ(std::string(stored), R"({"x":0.10000000149011612,"y":0.30000001192092896})");
  free(stored);
}

// Before the parent's first event the lists are empty: the phrase is 0 and
// the selection stays empty.
TEST_F(Versions, ClicksBeforeTheFirstEventChooseInAnEmptyList) {
  click(0.1f, 0.3f);
  EXPECT_EQ(selected(), Records({"[]"}));
  EXPECT_EQ(choices(), Records({R"({"x":0,"y":3})"}));
  enter(3);
  click(0.1f, 0.3f);
  EXPECT_EQ(choices().back(), R"({"x":3,"y":3})");
}

// The two events of a click toggled one switch, so a reset between them
// (which turns it on) inverted the pairing for good: every later click
// committed on its version event with the previous click's phrase. Each
// event now sets the switch to what it needs. The click's phrase is held
// back at the click finder's item node while the line changes.
TEST_F(Versions, AResetBetweenAClicksTwoEventsLeavesLaterClicksPaired) {
  enter(3);
  {
    NodeHold items("Top__Select__GetIndexOfPhraseAtPoint2", &tolvanrik_getIndexOfPhraseAtPoint__compositionWaitForNode,
                   13);
    press(0.1f, 0.3f);
    ASSERT_TRUE(waitUntil([] {
      engine::InstanceRecord *select = engine::findRecord("Top__Select");
      return engine::recordNodeContext(select, 12)->claimingEventId.load() == 0 &&
             engine::recordNodeContext(select, 46)->claimingEventId.load() == 0;
    }));
    serveFor(std::chrono::milliseconds(20));
    enter(4, "[1,1]", "[-0.5,0.5]", false);
  }
  settle();
  size_t before = choices().size();
  click(0.1f, 0.3f);  // phrase 2 of the new line, row 3
  ASSERT_EQ(choices().size(), before + 1);
  EXPECT_EQ(choices().back(), R"({"x":2,"y":3})");
  EXPECT_EQ(selected().back().substr(selected().back().size() - 3), ",3]");
  click(-0.1f, 0.1f);
  EXPECT_EQ(choices().back(), R"({"x":1,"y":1})");
}

// The click finder answers the presses that come during a build with one
// rebuild, and its answers do not say which press they answer: click A
// (phrase 1, row 3), then press B (phrase 4, row 1) before A's phrase came,
// committed phrase 1 with B's row. Now a phrase counts only for the latest
// press; click A is superseded. The finder's answer is kept back at its
// PublishedOutputs (12), and its next build at MakeList24 (13).
TEST_F(Versions, APhraseNeverTakesTheRowOfALaterPress) {
  enter(3);
  const char *finder = "Top__Select__GetIndexOfPhraseAtPoint2";
  WaitForNode wait = &tolvanrik_getIndexOfPhraseAtPoint__compositionWaitForNode;
  engine::InstanceRecord *record = engine::findRecord(finder);
  ASSERT_NE(record, nullptr);
  auto held = [&](uint32_t node) { return engine::recordNodeContext(record, node)->claimingEventId.load() != 0; };
  auto pressDone = [] {
    engine::InstanceRecord *select = engine::findRecord("Top__Select");
    return engine::recordNodeContext(select, 12)->claimingEventId.load() == 0 &&
           engine::recordNodeContext(select, 46)->claimingEventId.load() == 0;
  };
  size_t before = choices().size();
  auto items = std::make_unique<NodeHold>(finder, wait, 13);
  press(-0.6f, 0.3f);  // phrase 1, row 3
  ASSERT_TRUE(waitUntil([&] { return held(0) && !held(1) && pressDone(); }));
  auto answer = std::make_unique<NodeHold>(finder, wait, 12);
  items->release();
  ASSERT_TRUE(waitUntil([&] { return held(5); }));  // A's answer waits for 12
  items = std::make_unique<NodeHold>(finder, wait, 13);
  press(0.6f, 0.1f);  // phrase 4, row 1: its entering event waits for 12
  ASSERT_TRUE(waitUntil([&] { return held(1); }));
  answer->release();  // A's answer (1) comes; B's build waits at 13
  ASSERT_TRUE(waitUntil([&] { return !held(1); }));
  int stable = 0;
  ASSERT_TRUE(waitUntil([&] {
    stable = pressDone() ? stable + 1 : 0;
    return stable >= 20;
  }));
  EXPECT_EQ(choices().size(), before);
  items->release();  // B's answer (4)
  settle();
  Records all = choices();
  EXPECT_EQ(Records(all.begin() + before, all.end()), Records({R"({"x":4,"y":1})"}));
  EXPECT_EQ(selected().back(), "[1,1,1,1]");  // phrase 1 kept its version
}

// A press outside the band asks the click finder nothing and computes no
// row: the phrase of the press before it, in the band, still commits with
// that press's row when it comes. The finder's items wait at its
// MakeList24 (13) meanwhile.
TEST_F(Versions, APressOutsideTheBandLeavesTheLastPressInItWaiting) {
  enter(3);
  const char *finder = "Top__Select__GetIndexOfPhraseAtPoint2";
  engine::InstanceRecord *record = engine::findRecord(finder);
  ASSERT_NE(record, nullptr);
  size_t before = choices().size();
  auto items = std::make_unique<NodeHold>(finder, &tolvanrik_getIndexOfPhraseAtPoint__compositionWaitForNode, 13);
  press(-0.2f, 0.3f);  // phrase 2, row 3
  // Its items alone claim node 7.
  ASSERT_TRUE(waitUntil([&] { return engine::recordNodeContext(record, 7)->claimingEventId.load() != 0; }));
  press(0, 0.6f);  // above the rows
  engine::InstanceRecord *select = engine::findRecord("Top__Select");
  int stable = 0;
  ASSERT_TRUE(waitUntil([&] {
    bool idle = true;
    for (uint32_t n = 0; n < engine::recordComposition(select).nodes.size(); ++n)
      idle = idle && engine::recordNodeContext(select, n)->claimingEventId.load() == 0;
    stable = idle ? stable + 1 : 0;
    return stable >= 20;
  }));
  EXPECT_EQ(choices().size(), before);
  items->release();
  settle();
  Records all = choices();
  EXPECT_EQ(Records(all.begin() + before, all.end()), Records({R"({"x":2,"y":3})"}));
}

TEST_F(Versions, HoverFollowsThePointerAndSendsOnlyChanges) {
  enter(3);
  hover(0.1f, 0.2f);
  EXPECT_EQ(versions(), Records({"2"}));
  EXPECT_EQ(phrases(), Records({"3"}));
  hover(0.15f, 0.21f);  // the same row and phrase
  hover(-0.3f, 0.2f);   // another phrase, the same row
  EXPECT_EQ(versions(), Records({"2"}));
  EXPECT_EQ(phrases(), Records({"3", "2"}));
  hover(0.95f, 0.05f);  // the band's edges belong to it: row 1
  EXPECT_EQ(versions().back(), "1");
  // Leaving the band shows no row, once; coming back to the row last shown
  // shows it again. The phrase keeps its last value meanwhile.
  hover(0.1f, 0.2f);
  hover(0, 0.6f);
  hover(0, 0.7f);
  hover(0.1f, 0.2f);
  EXPECT_EQ(versions(), Records({"2", "1", "2", "0", "2"}));
  EXPECT_EQ(phrases(), Records({"3", "2", "4", "3"}));
  // A new line changes nothing of either.
  enter(4, "[1,1]", "[-0.5,0.5]");
  hover(0.1f, 0.2f);
  EXPECT_EQ(versions().size(), 5u);
  EXPECT_EQ(phrases().back(), "2");
}

TEST_F(Versions, HoverBeforeTheFirstEventFindsPhraseZero) {
  hover(0.1f, 0.2f);
  EXPECT_EQ(versions(), Records({"2"}));
  EXPECT_EQ(phrases(), Records({"0"}));
}

TEST_F(Versions, TenThousandMovesLeaveTheHeapAsItWas) {
  stop();
  HeapCheck heap;
  start();
  enter(3);
  for (int i = 0; i < 100; ++i)
    Top__Select__tolvanrik_selectVersionWhenClicked__ReceiveMouseMoves__movedTo(ZemPoint2d_make(-0.9f + i * 0.018f, 0.2f));
  settle();
  long afterHundred = heap.leaked();
  for (int i = 0; i < 10000; ++i)
    Top__Select__tolvanrik_selectVersionWhenClicked__ReceiveMouseMoves__movedTo(
        ZemPoint2d_make(-0.9f + (i % 100) * 0.018f, 0.05f + (i % 9) * 0.05f));
  settle();
  EXPECT_LE(heap.leaked(), afterHundred) << "moves keep values alive";
  stop();
  EXPECT_EQ(heap.leaked(), 0);
}

}  // namespace
}  // namespace zem::test::drag_versions

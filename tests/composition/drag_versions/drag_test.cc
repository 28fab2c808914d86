// tolvanrik.rearrangeWhenDragged through the engine: drags fired at its
// mouse triggers with scene points, the dragged phrase's layer and the
// phrase order it publishes.

#include <gtest/gtest.h>
#include <json-c/json.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <thread>
#include <string>
#include <vector>

#include "tests/composition/drag_versions/fixture.h"
#include "tests/composition/drag_versions/program.h"
#include "tests/support/heap_check.h"

extern "C" {
void Top__Drag__tolvanrik_rearrangeWhenDragged__ReceiveMouseDrags__dragStarted(ZemPoint2d point);
void Top__Drag__tolvanrik_rearrangeWhenDragged__ReceiveMouseDrags__dragMovedTo(ZemPoint2d point);
void Top__Drag__tolvanrik_rearrangeWhenDragged__ReceiveMouseDrags__dragEnded(ZemPoint2d point);
}

namespace zem::test::drag_versions {
namespace {

// The dragged phrase as the parent receives it.
struct Copy {
  std::string text, fontName;
  double pointSize = 0, r = 0, g = 0, b = 0, a = 0, x = 0, y = 0;
};

double number(json_object *object, const char *key) {
  json_object *value = json_object_object_get(object, key);
  return value ? json_object_get_double(value) : NAN;
}

Copy copyOf(const std::string &json) {
  Copy copy;
  json_object *layer = json_tokener_parse(json.c_str());
  if (!layer) return copy;
  json_object *text = json_object_object_get(layer, "text");
  copy.text = text ? json_object_get_string(text) : "(none)";
  json_object *font = json_object_object_get(layer, "font");
  json_object *name = json_object_object_get(font, "fontName");
  copy.fontName = name ? json_object_get_string(name) : "(none)";
  copy.pointSize = number(font, "pointSize");
  json_object *color = json_object_object_get(font, "color");
  copy.r = number(color, "r"), copy.g = number(color, "g"), copy.b = number(color, "b"), copy.a = number(color, "a");
  json_object *transform = json_object_object_get(layer, "transform");
  json_object *translation = transform ? json_object_object_get(transform, "translation") : nullptr;
  if (translation) {
    copy.x = json_object_get_double(json_object_array_get_idx(translation, 0));
    copy.y = json_object_get_double(json_object_array_get_idx(translation, 1));
  }
  json_object_put(layer);
  return copy;
}

// Phrases a to d, 0.4 wide, centred at -0.6, -0.2, 0.2 and 0.6: their left
// edges lie at -0.8, -0.4, 0 and 0.4.
constexpr const char *kPhrases = R"(["a","b","c","d"])";
constexpr const char *kWidths = "[0.4,0.4,0.4,0.4]";
constexpr const char *kCenters = "[-0.6,-0.2,0.2,0.6]";

class Drag : public ProgramTest {
 protected:
  // An event from the parent with these inputs; returns once the instance
  // has taken it in and what it published has arrived.
  void enter(int line, const std::string &phrases = kPhrases, const std::string &widths = kWidths,
             const std::string &centers = kCenters) {
    set("Drag__Line", std::to_string(line));
    set("Drag__Phrases", phrases);
    set("Drag__PhraseWidths", widths);
    set("Drag__PhraseCenters", centers);
    size_t before = records("EnteredDrag").size();
    ASSERT_TRUE(fireSource("EnterDrag", 1));
    ASSERT_TRUE(waitFor("EnteredDrag", before + 1));
    settle();
  }

  static void press(float x, float y) {
    Top__Drag__tolvanrik_rearrangeWhenDragged__ReceiveMouseDrags__dragStarted(ZemPoint2d_make(x, y));
  }
  static void moveTo(float x, float y) {
    Top__Drag__tolvanrik_rearrangeWhenDragged__ReceiveMouseDrags__dragMovedTo(ZemPoint2d_make(x, y));
  }
  static void release(float x, float y) {
    Top__Drag__tolvanrik_rearrangeWhenDragged__ReceiveMouseDrags__dragEnded(ZemPoint2d_make(x, y));
  }
  // A real release comes long after its press's event has run. A press in
  // the band shows its copy at once: once that has come, the tables hold
  // this drag's band test.
  static void pressTaken(float x, float y) {
    size_t before = records("DraggedPhrase").size();
    press(x, y);
    ASSERT_TRUE(waitFor("DraggedPhrase", before + 1)) << "the press at " << x << ", " << y << " shows no copy";
  }
  static void drag(float fromX, float toX) {
    pressTaken(fromX, 0);
    release(toX, 0);
  }
  // A port of the instance, as its summary text.
  static std::string port(const char *name) {
    ZemCompositionState inside{zemRuntimeState, "Top__Drag"};
    char *text = tolvanrik_rearrangeWhenDragged__compositionGetPortValue(&inside, name, 1, 1);
    std::string value = text ? text : "(null)";
    free(text);
    return value;
  }
  // A drag whose start index and new order reach the instance's holds, seen
  // there rather than in what it publishes (an event of the parent may be
  // kept back meanwhile).
  static void dropInside(float fromX, float toX, const char *startIndex, const char *order) {
    press(fromX, 0);
    ASSERT_TRUE(waitUntil([&] { return port("HoldValue2__newValue") == startIndex; }))
        << port("HoldValue2__newValue");
    release(toX, 0);
    ASSERT_TRUE(waitUntil([&] { return port("HoldList2__newValue") == order; })) << port("HoldList2__newValue");
  }

  static void settle() { ASSERT_TRUE(quiesce<TopProgram>()); }
  static std::vector<std::string> orders() { return records("NewPhraseOrder"); }
  static std::vector<Copy> copies() {
    std::vector<Copy> found;
    for (const std::string &json : records("DraggedPhrase")) found.push_back(copyOf(json));
    return found;
  }
  static std::vector<std::string> texts() {
    std::vector<std::string> found;
    for (const Copy &copy : copies()) found.push_back(copy.text + (copy.a == 0 ? " (transparent)" : ""));
    return found;
  }
};

using Orders = std::vector<std::string>;
using Texts = std::vector<std::string>;

TEST_F(Drag, AWorkedDragMovesThePhraseAndItsCopyFollowsThePointer) {
  enter(1);
  settle();
  EXPECT_EQ(orders(), Orders({"[1,2,3,4]"}));
  press(-0.15f, 0);
  settle();
  // The copy shows first the phrase at the previous start index (1 before
  // any drag), then the phrase under the pointer once its index is known.
  std::vector<Copy> shown = copies();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].text, "a");
  const Copy &copy = shown[1];
  EXPECT_EQ(copy.text, "b");
  EXPECT_EQ(copy.fontName, "HelveticaNeue-Light");
  EXPECT_EQ(copy.pointSize, 28);
  EXPECT_EQ(copy.r, 1);
  EXPECT_EQ(copy.g, 1);
  EXPECT_EQ(copy.b, 0);
  EXPECT_NEAR(copy.a, 0.75, 1e-5);
  EXPECT_FLOAT_EQ(copy.x, -0.15f);
  EXPECT_FLOAT_EQ(copy.y, 0);
  moveTo(0.3f, 0.25f);
  settle();
  ASSERT_EQ(copies().size(), 3u);
  EXPECT_FLOAT_EQ(copies()[2].x, 0.3f);
  EXPECT_FLOAT_EQ(copies()[2].y, 0.25f);
  release(0.45f, -0.2f);
  settle();
  EXPECT_EQ(orders(), Orders({"[1,2,3,4]", "[1,3,4,2]"}));
  ASSERT_EQ(copies().size(), 4u);
  Copy last = copies()[3];
  EXPECT_EQ(last.text, "b");
  EXPECT_EQ(last.a, 0) << "the copy turns transparent where it was last drawn";
  EXPECT_FLOAT_EQ(last.x, 0.3f);

  // A press above the row drags nothing, wherever it moves and ends. It
  // shows nothing either, so its move and end wait for it to have run.
  press(0, 0.06f);
  settle();
  moveTo(0, 0);
  release(-0.6f, 0);
  settle();
  EXPECT_EQ(copies().size(), 4u);
  EXPECT_EQ(orders().size(), 2u);
}

// The band's edges belong to it, compared in double precision after
// widening the point's single-precision coordinates.
TEST_F(Drag, OnlyADragStartingInTheBandCounts) {
  enter(1);
  struct Case {
    float x, y;
    bool counts;
  };
  const Case cases[] = {
      {0.95f, 0, true},    // 0.949999988 lies inside
      {-0.95f, 0, true},   {0.96f, 0, false}, {0, 0.06f, false},
      {0, 0.05f, false},   // 0.0500000007 lies just above 0.05
      {0, -0.049f, true},  {NAN, 0, false},
  };
  for (const Case &c : cases) {
    size_t before = copies().size();
    press(c.x, c.y);
    settle();
    EXPECT_EQ(copies().size() > before, c.counts) << "press at " << c.x << ", " << c.y;
    release(c.x, 0);
    settle();
  }
}

TEST_F(Drag, SuccessiveDragsCompose) {
  enter(1);
  drag(-0.6f, 0.2f);  // 1 to 3
  settle();
  drag(0.6f, -0.6f);  // 4 to 1
  settle();
  drag(-0.2f, -0.2f);  // 2 onto itself: the order comes again, unchanged
  settle();
  drag(-0.9f, 0.9f);  // left of the row to right of it: the first becomes the last
  settle();
  EXPECT_EQ(orders(), Orders({"[1,2,3,4]", "[2,3,1,4]", "[4,2,3,1]", "[4,2,3,1]", "[2,3,1,4]"}));
}

TEST_F(Drag, TheFirstEventAndEachNewLineResetTheOrder) {
  enter(0, R"(["a","b","c"])", "[1,1,1]", "[-1,0,1]");  // line 0 resets too
  enter(0, R"(["a","b","c"])", "[1,1,1]", "[-1,0,1]");
  enter(1, R"(["x","y"])", "[1,1]", "[-1,0]");
  enter(2, "[]", "[]", "[]");
  enter(1, R"(["x","y"])", "[1,1]", "[-1,0]");
  settle();
  EXPECT_EQ(orders(), Orders({"[1,2,3]", "[1,2]", "[]", "[1,2]"}));
}

// ---- Faults mended ---------------------------------------------------------------------

// A drop moved an entry of the order its drag took up, whichever line was
// shown by then, and of positions past its end: (1 2 3) with s 5 and d 2
// gave (1 3 2 3). Now it changes only the order its drag took up while that
// is the latest, for 1 <= s, d <= n; the copy still turns transparent.
TEST_F(Drag, ADropAcrossALineChangeChangesNothing) {
  enter(1, R"(["a","b","c","d","e"])", "[0.2,0.2,0.2,0.2,0.2]", "[-0.4,-0.2,0,0.2,0.4]");
  press(0.45f, 0);  // phrase 5
  settle();
  enter(2, R"(["x","y","z"])", "[0.4,0.4,0.4]", "[-0.4,0,0.4]");
  release(0, 0);  // phrase 2 of the new line
  settle();
  EXPECT_EQ(orders(), Orders({"[1,2,3,4,5]", "[1,2,3]"}));
  EXPECT_EQ(texts().back(), "e (transparent)");
  // The next drag works on the new line.
  drag(0.45f, -0.45f);
  settle();
  EXPECT_EQ(orders().back(), "[3,1,2]");
}

// The same line with more phrases than the order has: the order resets
// rather than moving an entry past its end.
TEST_F(Drag, ANewPhraseCountResetsTheOrder) {
  enter(1, R"(["a","b","c"])", "[0.4,0.4,0.4]", "[-0.4,0,0.4]");
  enter(1, R"(["a","b","c","d","e"])", "[0.2,0.2,0.2,0.2,0.2]", "[-0.4,-0.2,0,0.2,0.4]");
  drag(0.45f, -0.2f);  // 5 to 2
  settle();
  EXPECT_EQ(orders(), Orders({"[1,2,3]", "[1,2,3,4,5]", "[1,5,2,3,4]"}));
}

TEST_F(Drag, WithoutPhrasesADropChangesNothing) {
  drag(0, 0);  // before any event from the parent
  settle();
  enter(1, "[]", "[]", "[]");
  drag(0, 0);
  settle();
  EXPECT_EQ(orders(), Orders({"[]"}));
  EXPECT_EQ(texts().size(), 6u) << "each drag still shows its (empty) copy";
}

// After a drop the parent lays the line out in the new order: that is the
// order's own list, and nothing changes. When it lays the line out in split
// order again for the same line (the line shown anew), the order resets.
TEST_F(Drag, PhrasesInSplitOrderForTheSameLineResetTheOrder) {
  enter(1);
  drag(-0.15f, 0.45f);
  settle();
  enter(1, R"(["a","c","d","b"])");
  settle();
  EXPECT_EQ(orders(), Orders({"[1,2,3,4]", "[1,3,4,2]"}));
  enter(1, kPhrases);
  settle();
  EXPECT_EQ(orders(), Orders({"[1,2,3,4]", "[1,3,4,2]", "[1,2,3,4]"}));
  // The next drop moves an entry of the order shown.
  drag(-0.6f, 0.6f);
  settle();
  EXPECT_EQ(orders().back(), "[2,3,4,1]");
}

// The start index comes on an event of its own; a drop that came first used
// the previous drag's (0 at the first: (1 2 3 4 1)). Now the drop waits for
// it. Holding the start finder's MakeList24 (13) keeps the start index back.
TEST_F(Drag, ADropWaitsForItsStartIndex) {
  enter(1);
  // The start finder's items wait at its MakeList24 meanwhile.
  auto holdStartFinder = [] {
    return std::make_unique<NodeHold>("Top__Drag__GetIndexOfPhraseAtPoint2",
                                      &tolvanrik_getIndexOfPhraseAtPoint__compositionWaitForNode, 13);
  };
  auto dragWithoutStartIndex = [&](float fromX, float toX) {
    size_t copiesBefore = records("DraggedPhrase").size(), ordersBefore = orders().size();
    auto hold = holdStartFinder();
    drag(fromX, toX);
    // The end of the drag turns the copy transparent; give the drop time to
    // come, and see that it changes nothing yet.
    ASSERT_TRUE(waitFor("DraggedPhrase", copiesBefore + 2));
    serveFor(std::chrono::milliseconds(50));
    EXPECT_EQ(orders().size(), ordersBefore);
  };
  dragWithoutStartIndex(-0.15f, 0.45f);
  settle();
  EXPECT_EQ(orders(), Orders({"[1,2,3,4]", "[1,3,4,2]"}));
  // A later drag would have used this drag's start index, 2.
  dragWithoutStartIndex(-0.6f, 0.6f);
  settle();
  EXPECT_EQ(orders().back(), "[3,4,2,1]");
}

// The start finder answers the requests that come during a build with one
// rebuild, and its answers do not say which request they answer: a drag
// that started while the previous drag's start index was on its way took
// that index for its own (a, b, c, d: drag A from 2 to 3, then drag B from
// 4 to 1 gave (2 1 3 4)). Now an answer counts only for the latest drag;
// drop A, which waited for A's start index, is superseded by drag B. The
// finder's answer is kept back at its PublishedOutputs (12), and its next
// build at MakeList24 (13), so that the answers come in a known order.
TEST_F(Drag, ADropNeverTakesTheStartIndexOfAnEarlierDrag) {
  enter(1);
  settle();
  const char *finder = "Top__Drag__GetIndexOfPhraseAtPoint2";
  WaitForNode waitForNode = &tolvanrik_getIndexOfPhraseAtPoint__compositionWaitForNode;
  engine::InstanceRecord *record = engine::findRecord(finder);
  ASSERT_NE(record, nullptr);
  auto held = [&](uint32_t node) { return engine::recordNodeContext(record, node)->claimingEventId.load() != 0; };
  auto idle = [](const char *instance) {
    engine::InstanceRecord *found = engine::findRecord(instance);
    for (uint32_t n = 0; n < engine::recordComposition(found).nodes.size(); ++n)
      if (engine::recordNodeContext(found, n)->claimingEventId.load() != 0) return false;
    return true;
  };
  auto staysIdle = [&](std::initializer_list<const char *> instances) {
    int stable = 0;
    return waitUntil([&] {
      bool all = true;
      for (const char *instance : instances) all = all && idle(instance);
      stable = all ? stable + 1 : 0;
      return stable >= 20;
    });
  };

  auto items = std::make_unique<NodeHold>(finder, waitForNode, 13);
  size_t copiesBefore = records("DraggedPhrase").size();
  press(-0.15f, 0);  // drag A over phrase 2
  ASSERT_TRUE(waitFor("DraggedPhrase", copiesBefore + 1));
  // The copy can come before A's entering event reaches the finder; taken
  // first, 12 would keep that event back instead of A's answer. A's items
  // waiting at 13 (holding 7, which only they claim) come after it took 12.
  ASSERT_TRUE(waitUntil([&] { return held(7); }));
  auto answer = std::make_unique<NodeHold>(finder, waitForNode, 12);  // once A's entering event let go of it
  items->release();
  ASSERT_TRUE(waitUntil([&] { return held(5); }));  // A's answer waits for 12
  items = std::make_unique<NodeHold>(finder, waitForNode, 13);
  release(0.2f, 0);  // drop A at position 3: waits for A's start index
  ASSERT_TRUE(waitFor("DraggedPhrase", copiesBefore + 2));
  ASSERT_TRUE(staysIdle({"Top__Drag", "Top__Drag__GetIndexOfPhraseAtPoint"}));
  press(0.45f, 0);  // drag B over phrase 4: its entering event waits for 12
  ASSERT_TRUE(waitUntil([&] { return held(1); }));
  answer->release();  // A's answer (2) comes; B's build waits at 13
  ASSERT_TRUE(waitUntil([&] { return !held(1); }));
  ASSERT_TRUE(staysIdle({"Top__Drag"}));
  release(-0.6f, 0);  // drop B at position 1
  ASSERT_TRUE(waitFor("DraggedPhrase", copiesBefore + 4));
  serveFor(std::chrono::milliseconds(50));
  EXPECT_EQ(orders(), Orders({"[1,2,3,4]"}));  // B's drop waits for its own start index
  items->release();  // B's answer (4)
  settle();
  EXPECT_EQ(orders(), Orders({"[1,2,3,4]", "[4,1,2,3]"}));
  EXPECT_EQ(texts().back(), "d (transparent)");
}

// A drag that starts while the start finder still builds for the previous
// drag enters between two of its items: that build's answer (for the
// previous drag, and mixed) is let go of, and the rebuild the finder makes
// for the new drag, started from inside the old build's last item, answers
// the new drag. Its drop, which waited for it, then moves its own phrase.
// Forty phrases 0.04 wide, left edges at -0.82 + 0.04 (i - 1); the first
// build's items wait at the start finder's MakeList24 (13) until the second
// drag waits to enter it.
TEST_F(Drag, ADragStartingDuringTheFindersBuildTakesTheRebuildsAnswer) {
  std::string phrases = "[", widths = "[", centers = "[";
  for (int i = 1; i <= 40; ++i) {
    const char *comma = i > 1 ? "," : "";
    char center[32];
    snprintf(center, sizeof(center), "%.2f", -0.8 + 0.04 * (i - 1));
    phrases += comma + std::string("\"p") + std::to_string(i) + "\"";
    widths += comma + std::string("0.04");
    centers += comma + std::string(center);
  }
  enter(1, phrases + "]", widths + "]", centers + "]");
  const char *finder = "Top__Drag__GetIndexOfPhraseAtPoint2";
  engine::InstanceRecord *drag = engine::findRecord("Top__Drag");
  engine::InstanceRecord *record = engine::findRecord(finder);
  ASSERT_NE(record, nullptr);
  // The event that entered the finder last; its items alone claim node 7.
  auto entering = [&] { return zemGetNodeContextExecutingEventId(engine::recordNodeContext(drag, 20)); };
  auto itemWaits = [&] { return engine::recordNodeContext(record, 7)->claimingEventId.load() != 0; };
  uint64_t before = entering();
  auto items = std::make_unique<NodeHold>(finder, &tolvanrik_getIndexOfPhraseAtPoint__compositionWaitForNode, 13);
  press(-0.49f, 0);  // phrase 9
  release(0.2f, 0);  // its drop waits for its start index
  ASSERT_TRUE(waitUntil([&] { return entering() != before && itemWaits(); }));
  uint64_t first = entering();
  press(0.31f, 0);    // phrase 29: enters once the first build lets go of its list builder
  release(-0.79f, 0); // to position 1
  ASSERT_TRUE(waitUntil([&] { return entering() != first; }));
  items->release();
  settle();
  std::string expected = "[29";
  for (int i = 1; i <= 40; ++i)
    if (i != 29) expected += "," + std::to_string(i);
  EXPECT_EQ(orders().back(), expected + "]");
  EXPECT_EQ(orders().size(), 2u) << "the first drag, superseded, drops nothing";
  EXPECT_EQ(texts().back(), "p29 (transparent)");
}

// An event of the parent that was under way when a drag started can come
// into the instance only after the drop, with the phrases as the parent
// showed them before it: it reset the order, and the drag was lost. The
// parent's event is kept back at its RecordEntered (16) meanwhile.
TEST_F(Drag, AnEventFromBeforeADropLeavesItsOrder) {
  enter(1);
  {
    NodeHold entered("Top", &dragVersionsTop__compositionWaitForNode, 16);
    ASSERT_TRUE(fireSource("EnterDrag", 1));
    ASSERT_NO_FATAL_FAILURE(dropInside(-0.15f, 0.45f, "2", "[1,3,4,2]"));
  }
  settle();
  EXPECT_EQ(orders(), Orders({"[1,2,3,4]", "[1,3,4,2]"}));
  // The parent lays the line out in the new order: nothing changes, and the
  // next drop moves an entry of that order.
  enter(1, R"(["a","c","d","b"])");
  EXPECT_EQ(orders(), Orders({"[1,2,3,4]", "[1,3,4,2]"}));
  drag(-0.6f, 0.6f);
  settle();
  EXPECT_EQ(orders().back(), "[3,4,2,1]");
}

// The same with two drops while the parent's event is kept back: it
// carries the phrases from before both, which the order must not reset to.
TEST_F(Drag, AnEventFromBeforeTwoDropsLeavesTheirOrder) {
  enter(1);
  {
    NodeHold entered("Top", &dragVersionsTop__compositionWaitForNode, 16);
    ASSERT_TRUE(fireSource("EnterDrag", 1));
    ASSERT_NO_FATAL_FAILURE(dropInside(-0.15f, 0.45f, "2", "[1,3,4,2]"));
    ASSERT_NO_FATAL_FAILURE(dropInside(-0.6f, 0.6f, "1", "[3,4,2,1]"));
  }
  settle();
  EXPECT_EQ(orders(), Orders({"[1,2,3,4]", "[1,3,4,2]", "[3,4,2,1]"}));
}

// An event of the parent fired after a drop, but holding the instance's node
// before the parent has taken up the new order, still brings the phrases as
// the parent showed them before the drop: it reset the order, and the drag
// was lost. The drop is kept back at HoldList2 (50) until the parent's event
// waits to enter the instance; the new order then reaches the parent after
// that event. Once the parent has taken the order up, the same line in split
// order is the line laid out anew and resets the order, whether or not the
// parent showed the dropped order in between.
TEST_F(Drag, AnEventFromAfterADropThatTheParentHasNotTakenUpLeavesItsOrder) {
  enter(1);
  engine::InstanceRecord *top = engine::findRecord("Top");
  engine::InstanceRecord *instance = engine::findRecord("Top__Drag");
  ASSERT_TRUE(top && instance);
  auto claimer = [](engine::InstanceRecord *record, uint32_t node) {
    return engine::recordNodeContext(record, node)->claimingEventId.load();
  };
  press(-0.15f, 0);
  ASSERT_TRUE(waitUntil([&] { return port("HoldValue2__newValue") == "2"; })) << port("HoldValue2__newValue");
  {
    NodeHold drop("Top__Drag", &tolvanrik_rearrangeWhenDragged__compositionWaitForNode, 50);
    release(0.45f, 0);
    ASSERT_TRUE(waitUntil([&] { return claimer(instance, 49) != 0; })) << "the drop never came";
    ASSERT_TRUE(fireSource("EnterDrag", 1));
    // It holds Drag (13) and waits inside for what the drop holds.
    ASSERT_TRUE(waitUntil([&] {
      uint64_t entering = claimer(top, 13);
      return entering != 0 && claimer(instance, 1) == entering;
    }));
  }
  settle();
  EXPECT_EQ(port("HoldList2__newValue"), "[1,3,4,2]");
  EXPECT_EQ(orders(), Orders({"[1,2,3,4]", "[1,3,4,2]"}));
  enter(1);
  EXPECT_EQ(orders(), Orders({"[1,2,3,4]", "[1,3,4,2]", "[1,2,3,4]"}));
  drag(-0.6f, 0.6f);
  settle();
  EXPECT_EQ(orders().back(), "[2,3,4,1]");
}

// A drop whose order the parent refuses (its phrases no longer fit it) is
// never laid out: the parent goes on showing the line as before, its port
// keeping the order it took up last. The line entered again in split order
// is the line as shown, whatever the order published last: the order resets
// to it, and the next drag moves an entry of the order shown.
TEST_F(Drag, ALineEnteredAfterTheParentRefusedADropResetsTheOrder) {
  enter(1);
  struct Refusing {
    Refusing() { refuseNewOrders = true; }
    ~Refusing() { refuseNewOrders = false; }
  };
  {
    Refusing refusing;
    ASSERT_NO_FATAL_FAILURE(dropInside(-0.15f, 0.45f, "2", "[1,3,4,2]"));
    settle();
  }
  ASSERT_EQ(orders(), Orders({"[1,2,3,4]"}));
  enter(1);
  EXPECT_EQ(port("HoldList2__newValue"), "[1,2,3,4]");
  EXPECT_EQ(orders(), Orders({"[1,2,3,4]", "[1,2,3,4]"}));
  drag(-0.6f, 0.6f);
  settle();
  EXPECT_EQ(orders().back(), "[2,3,4,1]");
}

// The order shown with the entry at `from` moved to `to` (1-based), as the
// summary text of a list of integers.
std::string movedOrder(const std::string &shown, size_t from, size_t to) {
  std::vector<int> order;
  json_object *list = json_tokener_parse(shown.c_str());
  for (size_t i = 0; list && i < json_object_array_length(list); ++i)
    order.push_back(json_object_get_int(json_object_array_get_idx(list, i)));
  json_object_put(list);
  if (from < 1 || to < 1 || from > order.size() || to > order.size()) return "(out of range: " + shown + ")";
  const int entry = order[from - 1];
  order.erase(order.begin() + static_cast<long>(from - 1));
  order.insert(order.begin() + static_cast<long>(to - 1), entry);
  std::string text = "[";
  for (size_t i = 0; i < order.size(); ++i) text += (i ? "," : "") + std::to_string(order[i]);
  return text + "]";
}

// A pause that comes while a drop is on its way: the drop holds HoldList2
// (50) when the pause begins, so the new order it publishes is fired at the
// parent once the composition is paused, and that event is let go of. The
// instance kept the drop, so the next drag moved an entry of an order the
// parent never showed: (a b c d) shown, a dragged to the end gave (c d b a).
// Now the unpause fires the order again: the parent shows the drop, and the
// next drag moves the phrase pressed on in the order shown. Dragged right
// after the unpause, and again after an event of the parent with the
// phrases as it shows them.
TEST_F(Drag, AfterAPauseThatCaughtADropTheNextDragMovesThePhraseShown) {
  for (bool parentEventFirst : {false, true}) {
    SCOPED_TRACE(parentEventFirst ? "an event of the parent first" : "dragged at once");
    enter(parentEventFirst ? 2 : 1);
    press(-0.15f, 0);
    ASSERT_TRUE(waitUntil([&] { return port("HoldValue2__newValue") == "2"; })) << port("HoldValue2__newValue");
    engine::InstanceRecord *instance = engine::findRecord("Top__Drag");
    ASSERT_TRUE(instance);
    std::atomic<bool> paused{false};
    std::thread pauser;
    {
      NodeHold drop("Top__Drag", &tolvanrik_rearrangeWhenDragged__compositionWaitForNode, 50);
      release(0.45f, 0);
      ASSERT_TRUE(waitUntil([&] { return engine::recordNodeContext(instance, 49)->claimingEventId.load() != 0; }))
          << "the drop never came";
      pauser = std::thread([&] {
        runtime_->pauseComposition();
        paused = true;
      });
      // Not ASSERT: the pauser must be joined below.
      EXPECT_TRUE(waitUntil([&] { return runtime_->isPaused(); }));
    }
    EXPECT_TRUE(waitUntil([&] { return paused.load(); })) << "the pause did not return";
    pauser.join();
    ASSERT_TRUE(returnsInTime([this] { runBesideMainLoop([this] { runtime_->unpauseComposition(); }); }))
        << "the unpause did not return";
    settle();
    if (parentEventFirst) {
      // The parent's phrases in the order it shows last.
      const std::string shown = orders().back();
      std::vector<std::string> phrases;
      for (char c : shown)
        if (c >= '1' && c <= '4') phrases.push_back(std::string("\"") + char('a' + (c - '1')) + "\"");
      std::string list = "[";
      for (size_t i = 0; i < phrases.size(); ++i) list += (i ? "," : "") + phrases[i];
      enter(2, list + "]");
    }
    // The drop the pause caught is shown after it.
    EXPECT_EQ(orders().back(), "[1,3,4,2]");
    const std::string shown = orders().back();
    drag(-0.6f, 0.6f);
    settle();
    EXPECT_EQ(orders().back(), movedOrder(shown, 1, 4)) << ::testing::PrintToString(orders());
  }
}

// A press and its release fired back to back while the instance's
// ReceiveMouseDrags (1) is held, as an event of the parent holds it: both
// wait for it, and an end that ran first would read the previous drag's band
// test, losing the drop or leaving the copy shown. An end without a start (a
// press outside the window) drops nothing, and is not taken for the next
// drag's.
TEST_F(Drag, AnEndFiredRightAfterItsStartStillDrops) {
  enter(1);
  release(0.6f, 0);
  settle();
  EXPECT_EQ(orders(), Orders({"[1,2,3,4]"}));
  for (int i = 0; i < 20; ++i) {
    size_t before = orders().size();
    {
      NodeHold held("Top__Drag", &tolvanrik_rearrangeWhenDragged__compositionWaitForNode, 1);
      press(-0.6f, 0);
      release(0.6f, 0);
      serveFor(std::chrono::milliseconds(5));
    }
    settle();
    ASSERT_EQ(orders().size(), before + 1) << "drag " << i << ": " << ::testing::PrintToString(orders());
    EXPECT_EQ(texts().back().find("(transparent)") != std::string::npos, true) << "drag " << i;
  }
  EXPECT_EQ(orders().back(), "[1,2,3,4]") << "twenty moves of the first to the last";
}

// Two drags fired back to back while ReceiveMouseDrags (1) is held, so that
// their four events wait together: the first may be superseded by the
// second, but neither end may be taken for the other drag's, nor may the
// second's drop be lost. Drag A moves phrase 1 to the end, drag B phrase 2
// (of what is shown) one place on.
TEST_F(Drag, OfTwoQuickDragsTheSecondDropsWhereItEnded) {
  for (int i = 0; i < 20; ++i) {
    enter(1 + i % 2);  // a new line: the order starts again
    size_t before = orders().size();
    {
      NodeHold held("Top__Drag", &tolvanrik_rearrangeWhenDragged__compositionWaitForNode, 1);
      press(-0.6f, 0);
      release(0.6f, 0);
      press(-0.2f, 0);
      release(0.2f, 0);
      serveFor(std::chrono::milliseconds(5));
    }
    settle();
    ASSERT_GT(orders().size(), before) << "round " << i;
    const std::string last = orders().back();
    EXPECT_TRUE(last == "[2,4,3,1]" || last == "[1,3,2,4]")
        << "round " << i << ": " << ::testing::PrintToString(orders());
  }
}

// Three such drags (A from 1 to 4, B from 4 to 1, C from 2 to 3): an
// earlier drag's end must not be taken for the third drag's, which would
// move C's phrase to 4.
TEST_F(Drag, OfThreeQuickDragsTheLastDropsWhereItEnded) {
  for (int i = 0; i < 40; ++i) {
    enter(1 + i % 2);
    size_t before = orders().size();
    {
      NodeHold held("Top__Drag", &tolvanrik_rearrangeWhenDragged__compositionWaitForNode, 1);
      press(-0.6f, 0);
      release(0.6f, 0);
      press(0.6f, 0);
      release(-0.6f, 0);
      press(-0.2f, 0);
      release(0.2f, 0);
      serveFor(std::chrono::milliseconds(5));
    }
    settle();
    const Orders all = orders();
    const Orders round(all.begin() + std::min(before, all.size()), all.end());
    ASSERT_FALSE(round.empty()) << "round " << i << ": the last drag dropped nothing";
    const std::string &last = round.back();
    EXPECT_TRUE(last == "[2,4,3,1]" || last == "[1,3,2,4]" || last == "[4,2,1,3]")
        << "round " << i << ": " << ::testing::PrintToString(round);
  }
}

TEST_F(Drag, TenThousandMovesLeaveTheHeapAsItWas) {
  stop();
  HeapCheck heap;
  start();
  enter(1);
  pressTaken(-0.15f, 0);
  for (int i = 0; i < 100; ++i) moveTo(-0.15f + i * 0.001f, 0);
  settle();
  long afterHundred = heap.leaked();
  for (int i = 0; i < 10000; ++i) moveTo(-0.15f + (i % 500) * 0.001f, 0.01f * (i % 7));
  settle();
  EXPECT_LE(heap.leaked(), afterHundred) << "moves keep values alive";
  release(0.45f, 0);
  settle();
  EXPECT_EQ(orders().back(), "[1,3,4,2]");
  stop();
  EXPECT_EQ(heap.leaked(), 0);
}

}  // namespace
}  // namespace zem::test::drag_versions

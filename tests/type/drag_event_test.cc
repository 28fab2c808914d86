/*
 * Checks ZemDragEvent, a position with a list of dropped URLs, through its JSON, summary, equality
 * and order. A null URL list and an empty one are kept apart in JSON, where only the empty one is
 * written, but they share the same summary. Held retains an event for a scope, and releasing it is
 * expected to free the list as well.
 */
#include <gtest/gtest.h>

#include <string>

#include "tests/support/heap_check.h"
#include "tests/type/type_contract_harness.h"
#include "type/drag_event.h"

namespace {

using zem::test::expectContract;
using zem::test::expectDefault;
using zem::test::takeText;

// A drag event the test holds for a scope.
struct Held {
  explicit Held(ZemDragEvent e) : event(e) { ZemDragEvent_retain(e); }
  ~Held() { ZemDragEvent_release(event); }
  ZemDragEvent event;
};

// Returns the list without retaining it; the tests pass it straight into an event that a Held then
// retains.
ZemList_ZemUrl urls(std::initializer_list<const char *> texts) {
  ZemList_ZemUrl list = ZemListCreate_ZemUrl();
  for (const char *text : texts) ZemListAppendValue_ZemUrl(list, ZemText_make(text));
  return list;
}

TEST(DragEvent, FollowsTheContract) {
  zem::test::HeapCheck heap;
  auto type = ZEM_TYPE_CONTRACT(ZemDragEvent);
  expectDefault(type, R"({"position":{"x":0,"y":0}})");
  {
    Held none(ZemDragEvent_make(ZemPoint2d_make(10, 20), ZemListCreate_ZemUrl()));
    expectContract(type, none.event, R"({"position":{"x":10,"y":20},"urls":[]})", "10,20<br>(empty list)");
    // -1.5 and 0.25 are exact in binary, so their text has no rounding digits.
    Held two(ZemDragEvent_make(ZemPoint2d_make(-1.5f, 0.25f), urls({"file:///a.txt", "file:///b c.png"})));
    expectContract(type, two.event,
                   R"({"position":{"x":-1.5,"y":0.25},"urls":["file:\/\/\/a.txt","file:\/\/\/b c.png"]})",
                   "-1.5,0.25<br>List containing 2 items: <ul><li>file:///a.txt</li><li>file:///b c.png</li></ul>");
  }
  EXPECT_EQ(heap.leaked(), 0);
}

TEST(DragEvent, ReadsMissingMembersAsDefaults) {
  // The position is also read from a string of the form "x, y".
  Held noUrls(ZemDragEvent_makeFromString(R"({"position":"3, 4"})"));
  EXPECT_EQ(noUrls.event.urls, nullptr);
  EXPECT_EQ(noUrls.event.position.x, 3);
  EXPECT_EQ(takeText(ZemDragEvent_getString(noUrls.event)), R"({"position":{"x":3,"y":4}})");
  EXPECT_EQ(takeText(ZemDragEvent_getSummary(noUrls.event)), "3,4<br>(empty list)");
  Held noPosition(ZemDragEvent_makeFromString(R"({"urls":["file:///x"]})"));
  EXPECT_EQ(noPosition.event.position.x, 0);
  EXPECT_EQ(ZemListGetCount_ZemUrl(noPosition.event.urls), 1u);
}

TEST(DragEvent, ComparesPositionsThenFiles) {
  Held a(ZemDragEvent_make(ZemPoint2d_make(1, 2), urls({"file:///a"})));
  // This x is off by about a millionth, which equality of positions tolerates.
  Held aAgain(ZemDragEvent_make(ZemPoint2d_make(1.000001f, 2), urls({"file:///a"})));
  Held b(ZemDragEvent_make(ZemPoint2d_make(1, 2), urls({"file:///b"})));
  // Smaller y but larger x: x decides first, so this event sorts after a.
  Held right(ZemDragEvent_make(ZemPoint2d_make(2, 0), urls({})));
  // The later URL must not matter here, because the smaller y already settles the order; URLs
  // count only when the positions are equal, as for a and b.
  Held lower(ZemDragEvent_make(ZemPoint2d_make(1, 1), urls({"file:///z"})));
  EXPECT_TRUE(ZemDragEvent_areEqual(a.event, aAgain.event));
  EXPECT_FALSE(ZemDragEvent_areEqual(a.event, b.event));
  EXPECT_TRUE(ZemDragEvent_isLessThan(a.event, right.event));
  EXPECT_FALSE(ZemDragEvent_isLessThan(right.event, a.event));
  EXPECT_TRUE(ZemDragEvent_isLessThan(lower.event, a.event));
  EXPECT_TRUE(ZemDragEvent_isLessThan(a.event, b.event));
  EXPECT_FALSE(ZemDragEvent_isLessThan(b.event, a.event));
}

}  // namespace

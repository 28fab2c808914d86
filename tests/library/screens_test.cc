// Screens realized: a description against a list of monitors standing in
// for the toolkit's, and none without a display.

#include "library/screens.h"

#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "framework/heap.h"
#include "platform/display/monitors.h"
#include "tests/support/heap_check.h"
#include "type/screen.h"

namespace {

// An EDID block naming vendor "DEL" with the product name given.
std::vector<uint8_t> edidFor(const char *product) {
  // Starting from zeros matters, since bytes not set below, such as the week at byte 16, are meant
  // to read as 0.
  std::vector<uint8_t> bytes(128, 0);
  const uint8_t header[8] = {0x00, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x00};
  std::copy(header, header + 8, bytes.begin());
  // The vendor is three 5-bit letters packed big-endian with A as 1: 0x10ac splits into 4, 5, 12,
  // which is D, E, L.
  bytes[8] = 0x10;
  bytes[9] = 0xac;
  // The year is stored as an offset from 1990, so 25 gives 2015.
  bytes[17] = 25;  // 2015, week 0
  // 72 is the third 18-byte descriptor (54 + 18); tag 0xfc at its byte 3 marks the product name,
  // whose 13 text bytes begin at byte 5.
  bytes[72 + 3] = 0xfc;
  size_t length = strlen(product);
  // A short name ends in a line feed and is padded with spaces: "Left" fills 0 to 3, 0x0a goes at
  // 4, spaces at 5 to 12. A name of 13 or more characters is cut and gets no terminator.
  for (size_t i = 0; i < 13; ++i) bytes[72 + 5 + i] = i < length ? product[i] : (i == length ? 0x0a : 0x20);
  return bytes;
}

// Only the addresses count: they serve as distinct monitor handles to compare, and the ints are
// never read here.
int tags[3];

// Two monitors, the second one active.
class ScreenList : public ::testing::Test {
 protected:
  void SetUp() override {
    zem::display::setMonitorSourceForTesting([] {
      zem::display::MonitorList list;
      zem::display::Monitor left;
      left.handle = &tags[0];
      left.id = 61;
      left.width = 1920;
      left.height = 1200;
      left.edid = edidFor("Left");
      // Copying left means any field not overwritten below is the same on both monitors.
      zem::display::Monitor right = left;
      right.handle = &tags[1];
      right.id = 62;
      right.x = 1920;
      right.width = 1280;
      right.height = 800;
      right.scaleFactor = 2;
      right.edid = edidFor("Right");
      list.monitors = {left, right};
      // This index counts from 0, so 1 is the right monitor, keeping active distinct from primary.
      list.active = 1;
      return list;
    });
  }
  // Dropping the source keeps this list from reaching tests that don't use the fixture.
  void TearDown() override { zem::display::setMonitorSourceForTesting(nullptr); }
};

TEST_F(ScreenList, RealizingDescriptions) {
  zem::test::HeapCheck heap;
  // In rows that fail to realize, id and name are placeholders that are never compared.
  struct Case {
    const char *description;
    bool realized;
    int64_t id;
    const char *name;
  } cases[] = {
      {R"({"type":"match-name","name":"Right"})", true, 62, "Dell Inc.: Right (2015-W00)"},
      {R"({"type":"match-name","name":""})", true, 61, "Dell Inc.: Left (2015-W00)"},
      {R"({"type":"match-name"})", true, 61, "Dell Inc.: Left (2015-W00)"},  // null name: the first
      {R"({"type":"match-name","name":"Middle"})", false, 0, nullptr},
      {R"({"type":"match-id","id":62})", true, 62, "Dell Inc.: Right (2015-W00)"},
      {R"({"type":"match-id","id":7})", false, 0, nullptr},
      {R"({"type":"primary"})", true, 61, "Dell Inc.: Left (2015-W00)"},
      {R"({"type":"secondary"})", true, 62, "Dell Inc.: Right (2015-W00)"},
      {R"({"type":"active"})", true, 62, "Dell Inc.: Right (2015-W00)"},
  };
  for (const Case &c : cases) {
    ZemScreen description = ZemScreen_makeFromString(c.description);
    ZemScreen_retain(description);
    ZemScreen realized = {};
    // No monitor has id -99, so a failed realize that wrote to its output would show.
    realized.id = -99;
    ASSERT_EQ(ZemScreen_realize(description, &realized), c.realized) << c.description;
    if (c.realized) {
      ZemScreen_retain(realized);
      // Whatever kind of description matched, the result is pinned to a monitor by id.
      EXPECT_EQ(realized.type, ZemScreenType_MatchId);
      EXPECT_TRUE(realized.isRealized);
      EXPECT_EQ(realized.id, c.id) << c.description;
      EXPECT_STREQ(realized.name, c.name);
      // Realizing a realized screen copies it.
      ZemScreen again = {};
      ASSERT_TRUE(ZemScreen_realize(realized, &again));
      ZemScreen_retain(again);
      EXPECT_TRUE(ZemScreen_areEqual(again, realized));
      // This compares pointers, not text: each copy must hold its own name, as both are released
      // separately.
      EXPECT_NE(again.name, realized.name);
      ZemScreen_release(again);
      ZemScreen_release(realized);
    } else {
      EXPECT_EQ(realized.id, -99);  // left alone
    }
    ZemScreen_release(description);
  }
  EXPECT_EQ(heap.leaked(), 0);
}

TEST_F(ScreenList, ListAndMonitors) {
  zem::test::HeapCheck heap;
  ZemList_ZemScreen list = ZemScreen_getList();
  ZemList_ZemScreen_retain(list);
  ASSERT_EQ(ZemListGetCount_ZemScreen(list), 2u);
  // List positions count from 1, so 2 is the right monitor.
  ZemScreen right = ZemListGetValue_ZemScreen(list, 2);
  EXPECT_EQ(right.width, 1280);
  EXPECT_EQ(right.dpiHorizontal, 144);  // 72 x scale 2
  EXPECT_EQ(right.origin.x, 1920);
  EXPECT_EQ(ZemListGetValue_ZemScreen(list, 1).dpiHorizontal, 72);
  ZemList_ZemScreen_release(list);

  // Primary is the first monitor in the list, not the active one.
  EXPECT_EQ(getPrimaryNSScreen(), reinterpret_cast<GdkMonitor *>(&tags[0]));
  EXPECT_EQ(getSecondaryNSScreen(), reinterpret_cast<GdkMonitor *>(&tags[1]));
  ZemScreen byName = ZemScreen_makeFromString(R"({"type":"match-name","name":"Right"})");
  ZemScreen_retain(byName);
  EXPECT_EQ(ZemScreen_getNSScreen(byName), reinterpret_cast<GdkMonitor *>(&tags[1]));
  ZemScreen_release(byName);
  ZemScreen missing = ZemScreen_makeFromString(R"({"type":"match-id","id":5})");
  EXPECT_EQ(ZemScreen_getNSScreen(missing), nullptr);
  ZemScreen_release(missing);

  ZemScreen none = ZemScreen_makeFromNSScreen(nullptr);
  ZemScreen_retain(none);
  // A null monitor still yields a screen marked realized, with zeroed numbers and an empty,
  // non-null name.
  EXPECT_TRUE(none.isRealized);
  EXPECT_EQ(none.id, 0);
  EXPECT_EQ(none.width, 0);
  EXPECT_EQ(none.dpiHorizontal, 0);
  EXPECT_STREQ(none.name, "");
  ZemScreen_release(none);
  EXPECT_EQ(heap.leaked(), 0);
}

TEST(Screen, NoScreensWithoutADisplay) {
  ZemList_ZemScreen list = ZemScreen_getList();
  EXPECT_EQ(ZemListGetCount_ZemScreen(list), 0u);
  ZemList_ZemScreen_release(list);
  ZemScreen primary = ZemScreen_getPrimary();
  // The primary getter returns a screen by value, so having no monitor shows as zero width,
  // whereas realize reports it by returning false.
  EXPECT_EQ(primary.width, 0);
  ZemScreen_release(primary);
  ZemScreen byId = ZemScreen_makeFromString(R"({"type":"match-id","id":1})");
  ZemScreen out = {};
  EXPECT_FALSE(ZemScreen_realize(byId, &out));
  ZemScreen_release(byId);
}

}  // namespace

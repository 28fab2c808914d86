// Screens: their JSON, text and summary forms, and equality.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "framework/heap.h"
#include "tests/support/heap_check.h"
#include "type/screen.h"

namespace {

// Takes ownership of the text and frees it after copying. Null becomes "(null)", because building
// a std::string from a null pointer is undefined.
std::string take(char *text) {
  std::string result = text ? text : "(null)";
  free(text);
  return result;
}

TEST(Screen, Forms) {
  // Only the fields that belong to the type are written back: id 2 stays with match-id but is
  // dropped for primary. A missing, null or unknown type falls back to active.
  struct Case {
    const char *text;
    const char *writtenBack;
    const char *summary;
  } cases[] = {
      {R"({"type":"match-name","name":"Dell"})", R"({"type":"match-name","name":"Dell"})",
       "The first screen whose name contains \"Dell\""},
      {"{}", R"({"type":"active"})", "The screen with the active window."},
      {R"({"type":"match-id","id":2})", R"({"type":"match-id","id":2})", "Screen #2"},
      {R"({"type":"primary","id":2})", R"({"type":"primary"})", "The primary screen (with the menu bar)."},
      {R"({"type":"secondary"})", R"({"type":"secondary"})", "A secondary screen."},
      {R"({"type":null})", R"({"type":"active"})", "The screen with the active window."},
      {R"({"type":"nonsense"})", R"({"type":"active"})", "The screen with the active window."},
      {"null", R"({"type":"active"})", "The screen with the active window."},
  };
  zem::test::HeapCheck heap;
  for (const Case &c : cases) {
    ZemScreen screen = ZemScreen_makeFromString(c.text);
    ZemScreen_retain(screen);
    EXPECT_EQ(take(ZemScreen_getString(screen)), c.writtenBack) << c.text;
    EXPECT_EQ(take(ZemScreen_getSummary(screen)), c.summary) << c.text;
    ZemScreen_release(screen);
  }
  // The name is compared by address further down, since EXPECT_EQ on two char pointers does not
  // look at their characters.
  ZemScreen empty = ZemScreen_makeFromString("{}");
  EXPECT_EQ(empty.id, -1);
  EXPECT_STREQ(empty.name, "");
  // The default name is shared and never freed, so an unreleased read leaks nothing.
  EXPECT_EQ(ZemScreen_makeFromJson(nullptr).name, empty.name);
  EXPECT_EQ(heap.leaked(), 0);
}

TEST(Screen, RealizedSummaryAndEquality) {
  // Zero initialization leaves the name null and the id 0, unlike a screen read from "{}", whose
  // id is -1.
  ZemScreen a = {};
  a.type = ZemScreenType_MatchId;
  a.isRealized = true;
  a.width = 1280;
  a.height = 800;
  a.dpiHorizontal = a.dpiVertical = 72;
  // A realized screen is summarized by its name, size and resolution instead of by its type.
  EXPECT_EQ(take(ZemScreen_getSummary(a)), "Screen \"\"<br>1280 x 800 points<br>72 x 72 DPI");  // null name
  EXPECT_EQ(take(ZemScreen_getString(a)), R"({"type":"match-id","id":0})");
  ZemScreen b = a;
  // Type and display mask may differ between equal realized screens; the resolution may not.
  b.type = ZemScreenType_Primary;
  b.glDisplayMask = 4;
  EXPECT_TRUE(ZemScreen_areEqual(a, b));
  b.dpiVertical = 144;
  EXPECT_FALSE(ZemScreen_areEqual(a, b));
}

}  // namespace

// Window properties and window references as values: the JSON, text and
// summary forms, and the heap values they hold.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "framework/heap.h"
#include "tests/support/heap_check.h"
#include "tests/support/log_capture.h"
#include "type/window_property.h"
#include "type/window_reference.h"

namespace {

std::string take(char *text) {
  // Null becomes a visible marker, and free accepts null, so both cases share one path.
  std::string result = text ? text : "(null)";
  free(text);
  return result;
}

TEST(WindowProperty, Forms) {
  // The members present decide the type, and only those of that type are written back: a title
  // wins over a width beside it. Missing values are filled in, so {"left":10} gains a top of 0 and
  // points as its unit. For aspectRatioReset presence alone counts, so false is written back as
  // true. A unit by itself, or JSON that is not an object, gives no property. A null title stays
  // null in JSON but shows as empty quotes in the summary.
  struct Case {
    const char *text;
    ZemWindowPropertyType type;
    const char *writtenBack;
    const char *summary;
  } cases[] = {
      {R"({"width":800,"height":600,"unit":"pixels"})", ZemWindowProperty_Size,
       R"({"width":800,"height":600,"unit":"pixels"})", "Change Window Size: 800x600 Pixels"},
      {R"({"title":"A","width":5})", ZemWindowProperty_Title, R"({"title":"A"})", "Change Window Title: \"A\""},
      {R"({"title":null})", ZemWindowProperty_Title, R"({"title":null})", "Change Window Title: \"\""},
      {R"({"aspectRatioReset":false})", ZemWindowProperty_AspectRatioReset, R"({"aspectRatioReset":true})",
       "Reset Window Aspect Ratio"},
      {R"({"unit":"pixels"})", ZemWindowProperty_None, "{}", "(unknown window property)"},
      {"[1]", ZemWindowProperty_None, "{}", "(unknown window property)"},
      {R"({"fullScreen":false})", ZemWindowProperty_FullScreen, R"({"fullScreen":false,"screen":{"type":"active"}})",
       "Change to Windowed"},
      {R"({"fullScreen":true,"screen":{"type":"match-id","id":3}})", ZemWindowProperty_FullScreen,
       R"({"fullScreen":true,"screen":{"type":"match-id","id":3}})", "Change to Fullscreen<br>Screen #3"},
      {R"({"left":10})", ZemWindowProperty_Position, R"({"left":10,"top":0,"unit":"points"})",
       "Change Window Position: (10, 0) Points"},
      {R"({"aspectRatio":1.5})", ZemWindowProperty_AspectRatio, R"({"aspectRatio":1.5})",
       "Change Window Aspect Ratio: 1.5"},
      {R"({"resizable":"no"})", ZemWindowProperty_Resizable, R"({"resizable":false})", "Disable Window Resizing"},
      {R"({"resizable":true})", ZemWindowProperty_Resizable, R"({"resizable":true})", "Enable Window Resizing"},
      {R"({"cursor":"circle"})", ZemWindowProperty_Cursor, R"({"cursor":"circle"})", "Change mouse cursor to Circle"},
  };
  // Created before the first property, so it covers every row as well as the size made after the
  // loop.
  zem::test::HeapCheck heap;
  for (const Case &c : cases) {
    ZemWindowProperty property = ZemWindowProperty_makeFromString(c.text);
    // Paired with the release at the end of the round; between the two, the property keeps its
    // title or screen name alive for both text forms.
    ZemWindowProperty_retain(property);
    EXPECT_EQ(property.type, c.type) << c.text;
    EXPECT_EQ(take(ZemWindowProperty_getString(property)), c.writtenBack) << c.text;
    EXPECT_EQ(take(ZemWindowProperty_getSummary(property)), c.summary) << c.text;
    ZemWindowProperty_release(property);
  }
  // Never released, yet the leak count below must be 0: a size holds only numbers and no heap
  // text.
  ZemWindowProperty size = ZemWindowProperty_makeFromString(R"({"width":800,"height":600,"unit":"pixels"})");
  EXPECT_EQ(size.unit, ZemCoordinateUnit_Pixels);
  EXPECT_EQ(size.width, 800);
  EXPECT_EQ(size.height, 600);
  EXPECT_EQ(heap.leaked(), 0);
}

TEST(WindowProperty, ListsHoldTheirTitlesAndScreenNames) {
  zem::test::HeapCheck heap;
  ZemList_ZemWindowProperty list = ZemList_ZemWindowProperty_makeFromString(
      R"([{"title":"one"},{"fullScreen":true,"screen":{"type":"match-name","name":"Dell"}},{"width":5}])");
  ZemList_ZemWindowProperty_retain(list);
  // Stops here if the list is shorter, since the reads below depend on its length.
  ASSERT_EQ(ZemListGetCount_ZemWindowProperty(list), 3u);
  // Positions count from 1, so 2 is the full screen item.
  EXPECT_STREQ(ZemListGetValue_ZemWindowProperty(list, 2).screen.name, "Dell");
  // A position past the end gives the last item, here the one made from {"width":5}.
  EXPECT_EQ(ZemListGetValue_ZemWindowProperty(list, 9).type, ZemWindowProperty_Size);
  // Releasing the list must also free the title and the screen name inside its items, which the
  // next check proves.
  ZemList_ZemWindowProperty_release(list);
  EXPECT_EQ(heap.leaked(), 0);
}

TEST(WindowReference, AddressesThatAreNoWindow) {
  zem::test::LogCapture log;
  EXPECT_EQ(ZemWindowReference_makeFromString(R"({"pointer":140737488355328})"), nullptr);
  EXPECT_EQ(ZemWindowReference_makeFromString(R"({"pointer":0})"), nullptr);
  EXPECT_EQ(ZemWindowReference_makeFromString("null"), nullptr);
  EXPECT_EQ(ZemWindowReference_makeFromString(R"({"other":1})"), nullptr);
  // Four inputs but two errors: only an object with a pointer member is reported, including a
  // pointer of 0. JSON null and an object without that member give null silently.
  ASSERT_EQ(log.errors().size(), 2u);
  EXPECT_EQ(log.errors()[0], "Error: 140737488355328 is not a window of this process; ignoring it.");
  EXPECT_EQ(log.errors()[1], "Error: 0 is not a window of this process; ignoring it.");
  // The null reference has a form of its own in each function, and retaining or releasing it is
  // allowed.
  EXPECT_EQ(take(ZemWindowReference_getString(nullptr)), "null");
  EXPECT_EQ(take(ZemWindowReference_getInterprocessString(nullptr)), "null");
  EXPECT_EQ(take(ZemWindowReference_getSummary(nullptr)), "(no window)");
  ZemWindowReference_retain(nullptr);
  ZemWindowReference_release(nullptr);
}

}  // namespace

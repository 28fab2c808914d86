// The window, button, keyboard and mouse classes run by the engine in a real
// window on a private X server, driven with the X test tools:
//
//   Window.showedWindow -> Keys.window, Moves.window, Clicks.window, Drags.window
//   Button.updatedLayer -> Layers "1" -> Window.layers; Window.renderedLayers -> Button
//   Keys.pressed -> PKey; Moves.movedTo -> PMove; Button.pressed -> PPressed;
//   Clicks.pressed -> PClick; Drags.dragStarted/dragEnded -> PDragStart/PDragEnd
//
// The button loop settles: a render reaches the window, whose rendered layers
// come back to the button and change none of its inputs.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <map>
#include <mutex>
#include <string>

#include "composition/engine/exports.h"
#include "composition/engine/program.h"
#include "composition/engine/table.h"
#include "composition/trigger_list.h"
#include "descriptor/data_types.h"
#include "node/button.h"
#include "node/input.h"
#include "node/list.h"
#include "node/render.h"
#include "runtime/node_registry.h"
#include "tests/composition/consistency_test.h"
#include "tests/library/window_test_support.h"
#include "tests/support/heap_check.h"
#include "tests/support/in_process_runtime.h"
#include "tests/support/probe_classes.h"

namespace zem::test::window_program {

// What each probe saw, by its name: how many events, and the latest point.
std::mutex seenMutex;
// Nothing resets these counts between events or tests, so a test compares with an exact total or
// with a count it took earlier.
std::map<std::string, int> counts;
std::map<std::string, ZemPoint2d> points;
void sawEvent(ZemText probe) {
  std::lock_guard lock(seenMutex);
  ++counts[probe];
}
// Count and point change under one lock, so a test that has seen the count rise then reads that
// event's point or a newer one, never an older one.
void sawPoint(ZemPoint2d point, bool, ZemText probe) {
  std::lock_guard lock(seenMutex);
  ++counts[probe];
  points[probe] = point;
}
// Reading through operator[] adds a missing probe with count 0, so this writes to the map and
// needs the lock even for a probe that has not fired.
int seen(const std::string &probe) {
  std::lock_guard lock(seenMutex);
  return counts[probe];
}
// Returns a copy made under the lock, as a probe may overwrite the entry right after. Wait for the
// probe's count first: before its first event the point is only a default value.
ZemPoint2d lastPoint(const std::string &probe) {
  std::lock_guard lock(seenMutex);
  return points[probe];
}

using namespace zem::engine;
inline constexpr const NodeClassDescriptor &kEventProbe = kit::kEventProbe<&sawEvent>;
inline constexpr const NodeClassDescriptor &kPointProbe = kit::kProbe<types::ZemPoint2d, ZemPoint2d, &sawPoint>;

}  // namespace zem::test::window_program

ZEM_DECLARE_TOP_LEVEL_COMPOSITION(windowTop)

namespace zem::test::window_program {

// Position matters: windowNode() looks up node 0 and casts its data to the window's context, so
// Window has to stay first.
inline constexpr NodeEntry kNodes[] = {
    {"Window", &node::kLayerRenderWindow},  // 0
    {"Layers", &node::kListMake7ZemLayer},  // 1
    {"Button", &node::kButtonAction},       // 2
    {"Keys", &node::kKeyboardButton},       // 3
    {"Moves", &node::kMouseMove},           // 4
    {"PKey", &kEventProbe},                 // 5
    {"PMove", &kPointProbe},                // 6
    {"PPressed", &kEventProbe},             // 7
    {"Clicks", &node::kMouseButton},        // 8
    {"Drags", &node::kMouseDrag},           // 9
    {"PClick", &kPointProbe},               // 10
    {"PDragStart", &kPointProbe},           // 11
    {"PDragEnd", &kPointProbe},             // 12
};
// Values are JSON text, so a string carries its own quotes inside the raw literal. Each probe's
// name value repeats its node name, because that text is the key that seen() and lastPoint() look
// up.
inline constexpr InitialValue kValues[] = {
    {"Window__multisampling", R"("4")"},
    {"Button__label", R"("")"},
    {"Button__font", R"({"fontName":"DejaVu Sans","pointSize":28})"},
    {"Button__color", R"({"r":0.2,"g":0.3,"b":0.9,"a":1})"},
    {"Button__iconPosition", R"("left")"},
    {"Button__center", R"({"x":-0.95,"y":0})"},
    {"Button__width", "0.1"},
    {"Button__height", "0.1"},
    {"Keys__key", R"("UpArrow")"},
    {"Keys__modifierKey", R"("any")"},
    {"Moves__modifierKey", R"("any")"},
    {"Clicks__button", R"("left")"},
    {"Clicks__modifierKey", R"("any")"},
    {"Drags__button", R"("left")"},
    {"Drags__modifierKey", R"("any")"},
    {"PKey__name", R"("PKey")"},
    {"PMove__name", R"("PMove")"},
    {"PPressed__name", R"("PPressed")"},
    {"PClick__name", R"("PClick")"},
    {"PDragStart__name", R"("PDragStart")"},
    {"PDragEnd__name", R"("PDragEnd")"},
};
inline constexpr Cable kCables[] = {
    {"Window__showedWindow", "Keys__window"},
    {"Window__showedWindow", "Moves__window"},
    {"Button__updatedLayer", "Layers__1"},
    {"Layers__list", "Window__layers"},
    {"Window__renderedLayers", "Button__renderedLayers"},
    {"Keys__pressed", "PKey__event"},
    {"Moves__movedTo", "PMove__value"},
    {"Button__pressed", "PPressed__event"},
    {"Window__showedWindow", "Clicks__window"},
    {"Window__showedWindow", "Drags__window"},
    {"Clicks__pressed", "PClick__value"},
    {"Drags__dragStarted", "PDragStart__value"},
    {"Drags__dragEnded", "PDragEnd__value"},
};
inline constexpr Maker kMakers[] = {{"Layers", "Window"}};
inline constexpr ChainTable kShowedChains[] = {
    {.steps = "Keys"}, {.steps = "Moves"}, {.steps = "Clicks"}, {.steps = "Drags"}};
// The brackets name the step that follows, matching the cables Layers to Window to Button. The
// chain starts from Button's own trigger and stops on reaching Button again, so one firing goes
// round the loop once.
inline constexpr ChainTable kLayerChains[] = {{.steps = "Layers [Window], Window [Button], Button"}};
inline constexpr ChainTable kKeyChains[] = {{.steps = "PKey"}};
inline constexpr ChainTable kMoveChains[] = {{.steps = "PMove"}};
inline constexpr ChainTable kPressChains[] = {{.steps = "PPressed"}};
inline constexpr ChainTable kClickChains[] = {{.steps = "PClick"}};
inline constexpr ChainTable kDragStartChains[] = {{.steps = "PDragStart"}};
inline constexpr ChainTable kDragEndChains[] = {{.steps = "PDragEnd"}};
// One list, expanded twice: into kTriggers and into the trigger definitions after WindowProgram.
// Each row claims the firing node plus every node in its chains, so a new cable from a trigger
// means changing both the chain and the claims. Only frame and movement rows drop events under
// load; the tests count presses and drag ends exactly, so those rows must not.
#define ZEM_WINDOW_TOP_TRIGGERS(ROW, context)                                                              \
  ROW(context, Window, showedWindow, (ZemWindowReference), .threads = {4, 4},                              \
      .claims = "Window Keys Moves Clicks Drags", .chains = kShowedChains)                                 \
  ROW(context, Window, requestedFrame, (ZemReal), .throttling = Throttling::kDrop, .claims = "Window")     \
  ROW(context, Button, updatedLayer, (ZemLayer), .claims = "Window Layers Button", .chains = kLayerChains) \
  ROW(context, Button, pressed, (), .claims = "Button PPressed", .chains = kPressChains)                   \
  ROW(context, Keys, pressed, (), .claims = "Keys PKey", .chains = kKeyChains)                             \
  ROW(context, Keys, released, (), .claims = "Keys")                                                       \
  ROW(context, Moves, movedTo, (ZemPoint2d), .throttling = Throttling::kDrop, .claims = "Moves PMove",     \
      .chains = kMoveChains)                                                                               \
  ROW(context, Clicks, pressed, (ZemPoint2d), .claims = "Clicks PClick", .chains = kClickChains)           \
  ROW(context, Clicks, released, (ZemPoint2d), .claims = "Clicks")                                         \
  ROW(context, Drags, dragStarted, (ZemPoint2d), .claims = "Drags PDragStart", .chains = kDragStartChains) \
  ROW(context, Drags, dragMovedTo, (ZemPoint2d), .throttling = Throttling::kDrop, .claims = "Drags")       \
  ROW(context, Drags, dragEnded, (ZemPoint2d), .claims = "Drags PDragEnd", .chains = kDragEndChains)
inline constexpr TriggerTable kTriggers[] = {ZEM_TRIGGER_TABLE(ZEM_WINDOW_TOP_TRIGGERS)};
// The stateful order leaves out Layers and the probes, and names the other nodes in the same
// relative order as the claims do.
inline constexpr CompositionTable kTop = {
    .identifier = "windowTop",
    .prefix = "windowTop",
    .title = "Window classes",
    .nodes = kNodes,
    .initialValues = kValues,
    .cables = kCables,
    .makers = kMakers,
    .statefulOrder = "Window Button Keys Moves Clicks Drags",
    .triggers = kTriggers,
    .fireableTriggers = composition::kFireableTriggers<kTriggers>,
    .functions = &windowTop__functions,
};
using WindowProgram = Program<&kTop>;

}  // namespace zem::test::window_program

using zem::test::window_program::WindowProgram;

// Has to come after the WindowProgram alias, while kTop, which that alias is built on, already
// needs windowTop__functions declared; hence the separate declaration near the top.
ZEM_TOP_LEVEL_TRIGGERS(WindowProgram, windowTop, ZEM_WINDOW_TOP_TRIGGERS)
ZEM_DEFINE_TOP_LEVEL_COMPOSITION(windowTop, WindowProgram)

namespace {

using namespace zem::test::window_program;
using zem::test::pumpUntil;

// The variable exists for its initialiser's side effect: the environment is set up during static
// initialisation, before a test body starts the runtime.
const bool environment = [] {
  zem::test::useWindowEnvironment(false);
  return true;
}();

ZEM_COMPOSITION_CONSISTENCY_TEST(WindowProgramTables, WindowProgram)

zem::node::RenderWindowContext *windowNode() {
  // The lookup is repeated on every call, so it can be polled while the program starts. The result
  // may be null, and so may its window until one has been made.
  ZemCompositionState top{zemRuntimeState, "Top"};
  void **slot = zemGetNodeContextInstanceData(zemGetNodeContext(&top, 0));
  return slot ? static_cast<zem::node::RenderWindowContext *>(*slot) : nullptr;
}

TEST(WindowProgram, TheButtonLoopSettlesAndTheWindowFeedsTheInputNodes) {
  // Declared outside the inner block, so that the runtime is destroyed at that block's end, before
  // the leak count is read.
  zem::test::HeapCheck heap;
  {
    auto run = zem::test::InProcessRuntime::started();

    // The window is shown, the move node bound to it reports the pointer at
    // once, and the button's first render reaches the screen.
    ASSERT_TRUE(pumpUntil([] { return windowNode() && windowNode()->window && seen("PMove") > 0; }, 30));
    ZemGraphicsWindow *window = windowNode()->window;
    // The X server sends key presses to the focused window, so without this wait the Up key sent
    // later could go elsewhere.
    ASSERT_TRUE(pumpUntil([&] { return ZemWindowReference_isFocused(window); }, 30));
    int x = 0, y = 0;
    // xdotool and the screenshots use screen coordinates, so each position below is the view's
    // origin plus an offset within the view.
    zem::test::viewOrigin(window, &x, &y);
    // Across: (-0.95 + 1) * 1024 / 2 = 25.6, so pixel 25. Down: 0 is the middle, 768 / 2 = 384.
    const int buttonX = x + 25,
              buttonY = y + 384;  // (-0.95, 0) in a 1024 x 768 view
    auto colourAtButton = [&] { return zem::test::screenshot(buttonX, buttonY, 1, 1).at(buttonX, buttonY); };
    ASSERT_TRUE(pumpUntil([&] { return colourAtButton() != 0; }, 30)) << "the button is drawn";
    // Taken before the pointer moves onto the button, as the hover check looks only for a change
    // from this colour.
    uint32_t plain = colourAtButton();

    // Hovering lightens it; the loop then settles on that look.
    ASSERT_EQ(zem::test::xdotool("mousemove " + std::to_string(buttonX) + " " + std::to_string(buttonY)), 0);
    ASSERT_TRUE(pumpUntil([&] { return colourAtButton() != plain; }, 30)) << "the hover look";
    EXPECT_NEAR(lastPoint("PMove").x, -0.95f, 0.01f);
    uint32_t hovered = colourAtButton();
    // Gives a loop that has not settled time to draw something else before the colour is compared
    // again.
    zem::test::pumpFor(0.3);
    EXPECT_EQ(colourAtButton(), hovered);

    // A click over it presses it; the Up arrow reaches the keyboard node.
    ASSERT_EQ(zem::test::xdotool("click 1"), 0);
    ASSERT_TRUE(pumpUntil([] { return seen("PPressed") == 1; }, 30));
  // The mouse-button node saw the same press at its exact position.
  ASSERT_TRUE(pumpUntil([] { return seen("PClick") == 1; }, 30));
  // Pixels 0 to 1023 map to -1 to 1 with the centre at 511.5, so pixel 25 gives -486.5 / 511.5 =
  // -0.951. One pixel is about 0.002, so the tolerance is half a pixel.
  EXPECT_NEAR(lastPoint("PClick").x, (25 - 511.5) / 511.5, 1e-3);
  // With 768 rows the middle lies between rows 383 and 384, so row 384 is half a pixel from 0,
  // which needs the wider tolerance.
  EXPECT_NEAR(lastPoint("PClick").y, 0, 2e-3);
  // A drag from inside the view to beyond its right edge ends there (the
  // click above was a drag too, of no length).
  const int startsBefore = seen("PDragStart"), endsBefore = seen("PDragEnd");
  // The view is 1024 wide: the press at 600 and the move to 800 are inside it, the release at 1100
  // is 76 pixels past its edge. X keeps sending pointer events to the window where the button went
  // down until it is released.
  ASSERT_EQ(zem::test::xdotool("mousemove " + std::to_string(x + 600) + " " + std::to_string(buttonY) +
                               " mousedown 1 mousemove " + std::to_string(x + 800) + " " + std::to_string(buttonY) +
                               " mousemove " + std::to_string(x + 1100) + " " + std::to_string(buttonY) +
                               " mouseup 1"),
            0);
  ASSERT_TRUE(pumpUntil([&] { return seen("PDragEnd") == endsBefore + 1; }, 30));
  EXPECT_EQ(seen("PDragStart"), startsBefore + 1);
  // Pixel 1100 gives (1100 - 511.5) / 511.5, about 1.15; a position clamped to the view would stop
  // at 1.
  EXPECT_GT(lastPoint("PDragEnd").x, 1.0f) << "released outside the view";
    ASSERT_EQ(zem::test::xdotool("key Up"), 0);
    ASSERT_TRUE(pumpUntil([] { return seen("PKey") == 1; }, 30));
  }
  // Lets main-loop work still pending after the runtime's end run first, as memory it holds would
  // count as leaked.
  zem::test::pumpFor(0.2);
  EXPECT_EQ(heap.leaked(), 0);
}

std::string portValue(const char *port) {
  // The caller owns the returned text, so it is copied and then freed. A null becomes "(null)",
  // which matches none of the searches below and shows up in a failure message.
  char *text = zemGetPortValue(port, 1);
  std::string value = text ? text : "(null)";
  free(text);
  return value;
}

// At backing scale 2 the rendered layers are in backing pixels; moving to
// scale 1 makes a new renderer, which must go on drawing the button.
TEST(WindowProgramScaled, RenderedLayersAreInBackingPixelsAndSurviveAScaleChange) {
  if (!getenv("ZEM_TEST_WINDOW_SCALE")) GTEST_SKIP() << "runs as test_node_window.scaled";
  auto run = zem::test::InProcessRuntime::started();
  // The view is 1024 points wide, so 2048 pixels means scale 2. The port is polled because it has
  // no such layers until a render has come through.
  ASSERT_TRUE(pumpUntil([] { return portValue("Window__renderedLayers").find("\"pixelsWide\":2048") != std::string::npos; }, 30))
      << portValue("Window__renderedLayers").substr(0, 300);
  // One snapshot serves both checks below, so they describe the same render; 768 points at scale 2
  // are 1536 pixels.
  std::string rendered = portValue("Window__renderedLayers");
  EXPECT_NE(rendered.find("\"pixelsHigh\":1536"), std::string::npos);
  EXPECT_NE(rendered.find("\"backingScaleFactor\":2"), std::string::npos);

  zem::test::setWindowScale(1);
  ZemGraphicsWindow *window = windowNode()->window;
  // Without this wait the final screenshot could still show what the old renderer drew, and pass
  // without testing the new one.
  ASSERT_TRUE(pumpUntil([&] { return window->state().backingScaleFactorCached == 1.0f; }, 30));
  int x = 0, y = 0;
  // Read only after the change: at scale 1 a point is one pixel, so the offsets 25 and 384 apply
  // as they stand, where scale 2 would double them.
  zem::test::viewOrigin(window, &x, &y);
  const int buttonX = x + 25, buttonY = y + 384;
  EXPECT_TRUE(pumpUntil([&] { return zem::test::screenshot(buttonX, buttonY, 1, 1).at(buttonX, buttonY) != 0; }, 30))
      << "the new renderer draws the layers the old one had";
}

}  // namespace

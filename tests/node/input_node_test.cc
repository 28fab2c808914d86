// The keyboard, mouse and button classes called directly on the null back
// end: their entry points from a worker thread, as the engine calls them,
// while the test's main thread serves its event loop and scripts events on
// a null window; counting triggers stand in for the composition's.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <mutex>
#include <optional>

#include "framework/heap.h"
#include "library/input_view.h"
#include "library/window.h"
#include "node/button.h"
#include "node/input.h"
#include "tests/node/node_test.h"
#include "tests/support/gl_platform.h"
#include "tests/support/heap_check.h"
#include "tests/support/main_loop.h"
#include "tests/support/null_backend.h"

namespace {

using namespace zem;
using namespace zem::test;
using zem::input::EventType;

const bool glPlatform = selectGlPlatform();
const bool nullBackend = useNullBackend();

// ---- Counting triggers ----------------------------------------------------------------------

std::mutex firedMutex;
std::map<std::string, std::vector<ZemPoint2d>> fired;

void record(const char *name, ZemPoint2d point = {}) {
  std::lock_guard lock(firedMutex);
  fired[name].push_back(point);
}
size_t count(const char *name) {
  std::lock_guard lock(firedMutex);
  return fired[name].size();
}
std::vector<ZemPoint2d> points(const char *name) {
  std::lock_guard lock(firedMutex);
  return fired[name];
}
void clearFired() {
  std::lock_guard lock(firedMutex);
  fired.clear();
}

void keyPressed() { record("pressed"); }
void keyReleased() { record("released"); }
void pointPressed(ZemPoint2d p) { record("pressed", p); }
void pointReleased(ZemPoint2d p) { record("released", p); }
void dragStarted(ZemPoint2d p) { record("dragStarted", p); }
void dragMovedTo(ZemPoint2d p) { record("dragMovedTo", p); }
void dragEnded(ZemPoint2d p) { record("dragEnded", p); }
void movedTo(ZemPoint2d p) { record("movedTo", p); }
void markerPressed(ZemPoint2d p) { record("marker", p); }

// Runs `work` on a worker thread while this thread serves its event loop,
// as a composition's worker calls a node class.
void onWorker(const std::function<void()> &work) { runBesideMainLoop(work); }

// ---- Scripted events on the window (view points, from its top left) --------------------------

void pointerAt(EventType type, ZemWindowReference window, double x, double y, ZemModifierFlags flags = 0) {
  zem::input::injectEvent(scripted::viewEvent(type, window, x, y, flags));
}
// A press and release of the left button, or of the right one.
enum class Button { Left, Right };
void click(ZemWindowReference window, double x, double y, Button button = Button::Left, ZemModifierFlags flags = 0) {
  bool left = button == Button::Left;
  pointerAt(left ? input::LeftMouseDown : input::RightMouseDown, window, x, y, flags);
  pointerAt(left ? input::LeftMouseUp : input::RightMouseUp, window, x, y, flags);
}
void tap(ZemWindowReference window, ZemKey key) { scripted::press(window, key); }

// A null window (library/graphics_window_null.h) with the input hub up.
struct InputNodeTest : ::testing::Test {
  InputNodeTest() {
    EXPECT_TRUE(nullBackend);
    ZemInputView_prepareInput();
    clearFired();
    window = ZemWindowOpenGl_make(nullptr, nullptr, nullptr, nullptr, nullptr);
    ZemRetain(window);
  }
  ~InputNodeTest() override {
    ZemWindowOpenGl_close(window);
    ZemRelease(window);
  }
  ZemWindowOpenGl window;
};

TEST(InputNodes, DescriptorsFitTheirEntryPoints) {
  const ClassRecord classes[] = {
      {&node::kKeyboardButton},
      {&node::kMouseButton},
      {&node::kMouseDrag},
      {&node::kMouseMove},
  };
  for (const ClassRecord &record : classes) expectClass(record);
}

// A trigger update before instance init, or any entry point after fini left
// the slot empty, finds no instance and does nothing: it makes none, and the
// keys, clicks, drags and moves put on the window afterwards reach none of
// its triggers. A mouse button node made as usual hears the last click: what
// came before it has been dispatched.
TEST_F(InputNodeTest, EntryPointsWithAnEmptySlotDoNothing) {
  void *empty = nullptr;
  ZemWindowReference view = window;
  onWorker([&] {
    zem_keyboard_button__nodeInstanceTriggerStart(&empty, view, ZemKey_UpArrow, ZemModifierKey_Any, false,
                                                  keyPressed, keyReleased);
    zem_keyboard_button__nodeInstanceTriggerUpdate(&empty, view, ZemKey_UpArrow, ZemModifierKey_Any, false,
                                                   keyPressed, keyReleased);
    zem_keyboard_button__nodeInstanceEvent(&empty, view, ZemKey_UpArrow, ZemModifierKey_Any, false, keyPressed,
                                           keyReleased);
    zem_mouse_button__nodeInstanceTriggerUpdate(&empty, view, ZemMouseButton_Left, ZemModifierKey_Any, pointPressed,
                                                pointReleased);
    zem_mouse_drag__nodeInstanceTriggerUpdate(&empty, view, ZemMouseButton_Left, ZemModifierKey_Any, dragStarted,
                                              dragMovedTo, dragEnded);
    zem_mouse_move__nodeInstanceTriggerUpdate(&empty, view, ZemModifierKey_Any, movedTo);
    zem_ui_button_action__nodeInstanceTriggerUpdate(&empty, ZemRenderedLayers{}, nullptr, ZemFont{}, ZemColor{},
                                                    nullptr, ZemIconPosition_Left, ZemPoint2d{}, 0, 0);
    zem_ui_button_action__nodeInstanceEvent(ZemRenderedLayers{}, true, nullptr, ZemFont{}, ZemColor{}, nullptr,
                                            ZemIconPosition_Left, ZemPoint2d{}, 0, 0, &empty);
  });
  EXPECT_EQ(empty, nullptr);
  Instance marker(zem_mouse_button__nodeInstanceInit(), zem_mouse_button__nodeInstanceFini);
  onWorker([&] {
    zem_mouse_button__nodeInstanceTriggerStart(marker.slot(), view, ZemMouseButton_Left, ZemModifierKey_Any,
                                               markerPressed, nullptr);
  });
  tap(window, ZemKey_UpArrow);
  pointerAt(input::MouseMoved, window, 300, 300);
  pointerAt(input::LeftMouseDown, window, 100, 100);
  pointerAt(input::LeftMouseDragged, window, 200, 100);
  pointerAt(input::LeftMouseUp, window, 200, 100);
  click(window, 150, 150);
  EXPECT_EQ(count("marker"), 2u);
  for (const char *trigger : {"pressed", "released", "dragStarted", "dragMovedTo", "dragEnded", "movedTo"})
    EXPECT_EQ(count(trigger), 0u) << trigger;
  onWorker([&] {
    zem_mouse_button__nodeInstanceTriggerStop(marker.slot());
    zem_keyboard_button__nodeInstanceTriggerStop(&empty);
    zem_keyboard_button__nodeInstanceFini(&empty);
    zem_mouse_button__nodeInstanceTriggerStop(&empty);
    zem_mouse_drag__nodeInstanceTriggerStop(&empty);
    zem_mouse_move__nodeInstanceTriggerStop(&empty);
    zem_ui_button_action__nodeInstanceTriggerStop(&empty);
    zem_ui_button_action__nodeInstanceFini(&empty);
  });
  EXPECT_EQ(empty, nullptr);
}

TEST_F(InputNodeTest, KeyboardListensOnlyBetweenStartAndStopWithItsLatestInputs) {
  HeapCheck heap;
  {
    Instance node(zem_keyboard_button__nodeInstanceInit(), zem_keyboard_button__nodeInstanceFini);
    auto event = [&](bool repeatWhenHeld) {
      onWorker([&] {
        zem_keyboard_button__nodeInstanceEvent(node.slot(), window, ZemKey_UpArrow, ZemModifierKey_Any,
                                               repeatWhenHeld, keyPressed, keyReleased);
      });
    };
    auto holdUp = [&] {
      scripted::key(input::KeyDown, window, ZemKey_UpArrow);
      scripted::key(input::KeyDown, window, ZemKey_UpArrow, true);  // the key repeats
      scripted::key(input::KeyUp, window, ZemKey_UpArrow);
    };
    // Before the start an event installs nothing.
    event(false);
    holdUp();
    EXPECT_EQ(count("pressed"), 0u);

    onWorker([&] {
      zem_keyboard_button__nodeInstanceTriggerStart(node.slot(), window, ZemKey_UpArrow,
                                                    ZemModifierKey_Any, false, keyPressed, keyReleased);
    });
    holdUp();
    EXPECT_EQ(count("pressed"), 1u) << "held without repeats";
    EXPECT_EQ(count("released"), 1u);
    tap(window, ZemKey_A);
    EXPECT_EQ(count("pressed"), 1u) << "another key";

    event(true);  // restarts with repeats
    holdUp();
    EXPECT_EQ(count("pressed"), 3u);
    EXPECT_EQ(count("released"), 2u);

    onWorker([&] { zem_keyboard_button__nodeInstanceTriggerStop(node.slot()); });
    onWorker([&] {
      zem_keyboard_button__nodeInstanceTriggerUpdate(node.slot(), window, ZemKey_Any, ZemModifierKey_Any,
                                                     true, keyPressed, keyReleased);
    });
    event(true);
    holdUp();
    EXPECT_EQ(count("pressed"), 3u) << "stopped: updates and events start nothing";

    // A later start listens with what it is given.
    onWorker([&] {
      zem_keyboard_button__nodeInstanceTriggerStart(node.slot(), window, ZemKey_A, ZemModifierKey_Any,
                                                    false, keyPressed, keyReleased);
    });
    holdUp();
    tap(window, ZemKey_A);
    EXPECT_EQ(count("pressed"), 4u);
    onWorker([&] {
      zem_keyboard_button__nodeInstanceTriggerStop(node.slot());
      zem_keyboard_button__nodeInstanceTriggerStop(node.slot());  // twice: nothing more
    });
  }
  EXPECT_EQ(heap.leaked(), 0);
}

TEST_F(InputNodeTest, MouseButtonFiresInsideTheWindowAndControlClickIsTheRightButton) {
  Instance left(zem_mouse_button__nodeInstanceInit(), zem_mouse_button__nodeInstanceFini);
  onWorker([&] {
    zem_mouse_button__nodeInstanceTriggerStart(left.slot(), window, ZemMouseButton_Left,
                                               ZemModifierKey_Any, pointPressed, pointReleased);
  });
  click(window, 511.5, 383.5);
  ASSERT_EQ(count("pressed"), 1u);
  EXPECT_NEAR(points("pressed")[0].x, 0, 2e-3);
  EXPECT_EQ(count("released"), 1u);
  pointerAt(input::LeftMouseDown, window, -5, 10);  // outside the view
  EXPECT_EQ(count("pressed"), 1u);

  // The same node made a right-button one by an event.
  onWorker([&] {
    zem_mouse_button__nodeInstanceEvent(left.slot(), window, ZemMouseButton_Right, ZemModifierKey_Any,
                                        pointPressed, pointReleased);
  });
  click(window, 100, 100, Button::Left, ZemModifierFlag_Control);
  EXPECT_EQ(count("pressed"), 2u);
  EXPECT_EQ(count("released"), 2u);
  click(window, 100, 100);
  EXPECT_EQ(count("pressed"), 2u) << "a plain left click is no right click";
  onWorker([&] { zem_mouse_button__nodeInstanceTriggerStop(left.slot()); });
  click(window, 100, 100, Button::Right);
  EXPECT_EQ(count("pressed"), 2u);
}

TEST_F(InputNodeTest, DragStartsInsideAndGoesOnAndEndsOutside) {
  Instance drag(zem_mouse_drag__nodeInstanceInit(), zem_mouse_drag__nodeInstanceFini);
  Instance buttons(zem_mouse_button__nodeInstanceInit(), zem_mouse_button__nodeInstanceFini);
  onWorker([&] {
    zem_mouse_drag__nodeInstanceTriggerStart(drag.slot(), window, ZemMouseButton_Left, ZemModifierKey_Any,
                                             dragStarted, dragMovedTo, dragEnded);
    zem_mouse_button__nodeInstanceTriggerStart(buttons.slot(), window, ZemMouseButton_Left,
                                               ZemModifierKey_Any, pointPressed, pointReleased);
  });
  pointerAt(input::LeftMouseDown, window, 100, 100);
  pointerAt(input::LeftMouseDragged, window, 200, 100);
  pointerAt(input::LeftMouseDragged, window, 1100, 100);  // off the view's right edge
  pointerAt(input::LeftMouseUp, window, 1100, 100);
  EXPECT_EQ(count("dragStarted"), 1u);
  ASSERT_EQ(count("dragMovedTo"), 2u);
  EXPECT_GT(points("dragMovedTo")[1].x, 1) << "outside the view";
  EXPECT_EQ(count("dragEnded"), 1u);
  EXPECT_EQ(count("released"), 0u) << "the button node ignores a release outside";

  // A press outside starts no drag.
  pointerAt(input::LeftMouseDown, window, 1100, 100);
  EXPECT_EQ(count("dragStarted"), 1u);
  pointerAt(input::LeftMouseUp, window, 1100, 100);
  onWorker([&] {
    zem_mouse_drag__nodeInstanceTriggerStop(drag.slot());
    zem_mouse_button__nodeInstanceTriggerStop(buttons.slot());
  });
}

// A restart can come on the main thread, even from inside a listener while
// it dispatches a press: it must not wait on itself, and the drag it
// restarts in goes on to its end.
void *restartedDrag = nullptr;
ZemWindowReference restartedWindow = nullptr;
void dragStartedAndRestart(ZemPoint2d p) {
  record("dragStarted", p);
  zem_mouse_drag__nodeInstanceEvent(restartedDrag ? &restartedDrag : nullptr, restartedWindow, ZemMouseButton_Left,
                                    ZemModifierKey_Any, dragStartedAndRestart, dragMovedTo, dragEnded);
}

TEST_F(InputNodeTest, ARestartFromInsideAListenerOnTheMainThreadKeepsTheDrag) {
  Instance drag(zem_mouse_drag__nodeInstanceInit(), zem_mouse_drag__nodeInstanceFini);
  restartedWindow = window;
  onWorker([&] {
    zem_mouse_drag__nodeInstanceTriggerStart(drag.slot(), window, ZemMouseButton_Left, ZemModifierKey_Any,
                                             dragStartedAndRestart, dragMovedTo, dragEnded);
  });
  restartedDrag = *drag.slot();
  pointerAt(input::LeftMouseDown, window, 100, 100);
  pointerAt(input::LeftMouseDragged, window, 200, 100);
  pointerAt(input::LeftMouseUp, window, 200, 100);
  EXPECT_EQ(count("dragStarted"), 1u);
  EXPECT_EQ(count("dragMovedTo"), 1u);
  EXPECT_EQ(count("dragEnded"), 1u);
  restartedDrag = nullptr;
  onWorker([&] { zem_mouse_drag__nodeInstanceTriggerStop(drag.slot()); });
}

TEST_F(InputNodeTest, MoveRestartsOnlyForANewWindowOrModifierAndThenReportsAtOnce) {
  Instance move(zem_mouse_move__nodeInstanceInit(), zem_mouse_move__nodeInstanceFini);
  pointerAt(input::MouseMoved, window, 300, 200);
  auto call = [&](bool start, ZemWindowReference target, ZemModifierKey modifierKey) {
    onWorker([&] {
      if (start)
        zem_mouse_move__nodeInstanceTriggerStart(move.slot(), target, modifierKey, movedTo);
      else
        zem_mouse_move__nodeInstanceEvent(move.slot(), target, modifierKey, movedTo);
    });
  };
  call(true, nullptr, ZemModifierKey_Any);  // no window: no report at once
  EXPECT_EQ(count("movedTo"), 0u);
  call(false, window, ZemModifierKey_Any);  // the window shown: a restart, and the pointer at once
  ASSERT_EQ(count("movedTo"), 1u);
  call(false, window, ZemModifierKey_Any);  // the same: nothing
  EXPECT_EQ(count("movedTo"), 1u);
  pointerAt(input::MouseMoved, window, 900, 200);
  EXPECT_EQ(count("movedTo"), 2u);
  pointerAt(input::MouseMoved, window, 2000, 200);  // moves are reported outside the view too
  EXPECT_EQ(count("movedTo"), 3u);
  call(false, window, ZemModifierKey_Shift);  // another modifier: a restart, no report
  EXPECT_EQ(count("movedTo"), 3u);
  pointerAt(input::MouseMoved, window, 900, 200);
  EXPECT_EQ(count("movedTo"), 3u) << "Shift is not held";
  onWorker([&] { zem_mouse_move__nodeInstanceTriggerStop(move.slot()); });
  // After a stop the remembered window is forgotten: a start reports again.
  call(true, window, ZemModifierKey_Any);
  EXPECT_EQ(count("movedTo"), 4u);
  onWorker([&] { zem_mouse_move__nodeInstanceTriggerStop(move.slot()); });
}

// ---- The button ----------------------------------------------------------------------------

std::mutex layerMutex;
ZemLayer lastLayer{};
void updatedLayer(ZemLayer layer) {
  ZemLayer_retain(layer);
  ZemLayer old;
  {
    std::lock_guard lock(layerMutex);
    old = lastLayer;
    lastLayer = layer;
  }
  ZemLayer_release(old);
  record("updatedLayer");
}
void buttonPressed() { record("buttonPressed"); }
void forgetLastLayer() {
  std::lock_guard lock(layerMutex);
  ZemLayer_release(lastLayer);
  lastLayer = {};
}

struct ButtonTest : InputNodeTest {
  ButtonTest() {
    font = ZemFont_make(ZemText_make("DejaVu Sans"), 28, false, {1, 1, 1, 1}, ZemHorizontalAlignment_Left, 1, 1);
    ZemFont_retain(font);
  }
  ~ButtonTest() override {
    node.reset();
    forgetLastLayer();
    ZemFont_release(font);
    EXPECT_EQ(heap.leaked(), 0);
  }
  // The application's inputs, with these rendered layers.
  void start(ZemRenderedLayers rendered) {
    onWorker([&] {
      zem_ui_button_action__nodeInstanceTriggerStart(node->slot(), rendered, nullptr, font, ZemColor{}, nullptr,
                                                     ZemIconPosition_Left, ZemPoint2d_make(-0.95f, 0), 0.1, 0.1,
                                                     updatedLayer, buttonPressed);
    });
  }
  void event(ZemRenderedLayers rendered, bool renderedEvent, ZemText label = nullptr) {
    onWorker([&] {
      zem_ui_button_action__nodeInstanceEvent(rendered, renderedEvent, label, font, ZemColor{}, nullptr,
                                              ZemIconPosition_Left, ZemPoint2d_make(-0.95f, 0), 0.1, 0.1,
                                              node->slot());
    });
  }
  // What the window sends back after drawing the button's last layer.
  ZemRenderedLayers drawn() {
    ZemList_ZemLayer layers = ZemListCreate_ZemLayer();
    ZemList_ZemLayer_retain(layers);
    {
      std::lock_guard lock(layerMutex);
      ZemListAppendValue_ZemLayer(layers, lastLayer);
    }
    ZemLayer root = ZemLayer_makeGroup(layers, ZemTransform2d_makeIdentity());
    ZemList_ZemLayer_release(layers);
    return ZemRenderedLayers_makeWithWindow(root.sceneObject, 1024, 768, 1, window);
  }
  // Lends a made record to the node and lets go of it after.
  template <typename Call>
  void lend(ZemRenderedLayers rendered, Call call) {
    ZemRenderedLayers_retain(rendered);
    call(rendered);
    ZemRenderedLayers_release(rendered);
  }

  ZemFont font;
  HeapCheck heap;
  std::optional<Instance> node{std::in_place, zem_ui_button_action__nodeInstanceInit(),
                               zem_ui_button_action__nodeInstanceFini};
};

// Over the button: (-0.95, 0) in a 1024-point view.
constexpr double kOverX = 25.6, kOverY = 383.5;

TEST_F(ButtonTest, HoverPressAndReleaseRenderAndFireAsTheFlagsChange) {
  // Away from the button (where a listener start finds the pointer).
  pointerAt(input::MouseMoved, window, 600, 600);
  // Nothing rendered yet: the label (missing), font and geometry differ from
  // the zeroed record, so the start renders once; an empty label would too.
  start(ZemRenderedLayers{});
  EXPECT_EQ(count("updatedLayer"), 1u);
  lend(drawn(), [&](ZemRenderedLayers r) { event(r, true); });  // binds to the window
  lend(drawn(), [&](ZemRenderedLayers r) { event(r, true); });  // the loop settles
  EXPECT_EQ(count("updatedLayer"), 1u);

  pointerAt(input::MouseMoved, window, kOverX, kOverY);
  EXPECT_EQ(count("updatedLayer"), 2u) << "hovered";
  pointerAt(input::MouseMoved, window, kOverX + 1, kOverY + 1);
  EXPECT_EQ(count("updatedLayer"), 2u) << "still hovered";
  pointerAt(input::MouseMoved, window, 300, 300);
  EXPECT_EQ(count("updatedLayer"), 3u) << "left";

  // Press and release over it: the pressed look, then the hover look and a press.
  pointerAt(input::MouseMoved, window, kOverX, kOverY);
  pointerAt(input::LeftMouseDown, window, kOverX, kOverY);
  pointerAt(input::LeftMouseUp, window, kOverX, kOverY);
  EXPECT_EQ(count("updatedLayer"), 6u);
  EXPECT_EQ(count("buttonPressed"), 1u);

  // Pressed over it, dragged off, released outside the window: nothing fires.
  pointerAt(input::LeftMouseDown, window, kOverX, kOverY);
  pointerAt(input::LeftMouseDragged, window, 1100, 300);
  pointerAt(input::LeftMouseUp, window, 1100, 300);
  EXPECT_EQ(count("buttonPressed"), 1u);

  // Pressed elsewhere in the window, dragged onto it and released there: fires.
  pointerAt(input::LeftMouseDown, window, 300, 300);
  pointerAt(input::LeftMouseDragged, window, kOverX, kOverY);
  pointerAt(input::LeftMouseUp, window, kOverX, kOverY);
  EXPECT_EQ(count("buttonPressed"), 2u);

  // A press outside the window changes nothing.
  size_t renders = count("updatedLayer");
  pointerAt(input::LeftMouseDown, window, -5, 10);
  EXPECT_EQ(count("updatedLayer"), renders);
  pointerAt(input::LeftMouseUp, window, -5, 10);

  // Stopped: the mouse, events and updates change nothing; stopping again
  // lets go of nothing twice.
  onWorker([&] { zem_ui_button_action__nodeInstanceTriggerStop(node->slot()); });
  renders = count("updatedLayer");
  pointerAt(input::MouseMoved, window, 300, 300);
  ZemText changed = ZemText_make("Changed");
  ZemRetain(changed);
  lend(drawn(), [&](ZemRenderedLayers r) {
    event(r, true, changed);
    onWorker([&] {
      zem_ui_button_action__nodeInstanceTriggerUpdate(node->slot(), r, nullptr, font, ZemColor{}, nullptr,
                                                      ZemIconPosition_Left, ZemPoint2d_make(0, 0), 1, 1);
      zem_ui_button_action__nodeInstanceTriggerStop(node->slot());
    });
  });
  ZemRelease(changed);
  EXPECT_EQ(count("updatedLayer"), renders);
}

TEST_F(ButtonTest, RenderedLayersOfANewWindowRebindTheListenersAndReportHoverAtOnce) {
  start(ZemRenderedLayers{});
  // The pointer over the button; unbound the node finds no button under it.
  pointerAt(input::MouseMoved, window, kOverX, kOverY);
  EXPECT_EQ(count("updatedLayer"), 1u);
  // The rendered layers arrive from the window: the move listener, started
  // again bound to it, reports the pointer over the button at once.
  lend(drawn(), [&](ZemRenderedLayers r) { event(r, true); });
  EXPECT_EQ(count("updatedLayer"), 2u);
  onWorker([&] { zem_ui_button_action__nodeInstanceTriggerStop(node->slot()); });
}

TEST_F(ButtonTest, AStartWithTheZeroedInputsRendersNothing) {
  onWorker([&] {
    zem_ui_button_action__nodeInstanceTriggerStart(node->slot(), ZemRenderedLayers{}, nullptr, ZemFont{}, ZemColor{},
                                                   nullptr, ZemIconPosition_Left, ZemPoint2d_make(0, 0), 0, 0,
                                                   updatedLayer, buttonPressed);
  });
  EXPECT_EQ(count("updatedLayer"), 0u);
  onWorker([&] { zem_ui_button_action__nodeInstanceTriggerStop(node->slot()); });
}

// A value that never equals itself by its type's rule (NaN; a label that is
// not UTF-8, as a controlling process may set it) must still count as
// unchanged when it comes again, or the loop through the window never
// settles: every round would render and send the window a new layer.
TEST_F(ButtonTest, AnInputThatIsNotANumberSettlesTheLoopAllTheSame) {
  const double nan = std::nan("");
  ZemText label = ZemText_make("Play \xff");
  ZemRetain(label);
  auto call = [&](bool start, ZemText label) {
    onWorker([&] {
      if (start)
        zem_ui_button_action__nodeInstanceTriggerStart(node->slot(), ZemRenderedLayers{}, label, font,
                                                       ZemColor{nanf(""), 0, 0, 1}, nullptr, ZemIconPosition_Left,
                                                       ZemPoint2d_make(nanf(""), 0), nan, nan, updatedLayer,
                                                       buttonPressed);
      else
        zem_ui_button_action__nodeInstanceEvent(ZemRenderedLayers{}, false, label, font, ZemColor{nanf(""), 0, 0, 1},
                                                nullptr, ZemIconPosition_Left, ZemPoint2d_make(nanf(""), 0), nan, nan,
                                                node->slot());
    });
  };
  call(true, label);
  EXPECT_EQ(count("updatedLayer"), 1u);
  call(false, label);
  EXPECT_EQ(count("updatedLayer"), 1u);
  // The same bytes set again as a new text.
  ZemText again = ZemText_make("Play \xff");
  ZemRetain(again);
  call(false, again);
  EXPECT_EQ(count("updatedLayer"), 1u);
  onWorker([&] { zem_ui_button_action__nodeInstanceTriggerStop(node->slot()); });
  ZemRelease(again);
  ZemRelease(label);
}

}  // namespace

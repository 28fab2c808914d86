// The fake device classes. Each entry point is the wrapped form
// (__wrap_<entry point>) of the real class's, so the program's tables reach
// these in place of the real ones.

#include "tests/composition/top_run/fake_devices.h"

#include <dlfcn.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "framework/app.h"
#include "framework/heap.h"
#include "library/rendered_layers.h"
#include "library/window.h"
#include "node/button.h"
#include "node/render.h"
#include "platform/window/null_window.h"
#include "type/text.h"

namespace zem::test::fakes {
namespace {

// Records the calls the program makes to its window and button nodes, and lets a test send events
// back through the trigger functions those nodes were given. Each entry point finds its Instance
// through the slot it is passed and logs through record, which wakes whoever is waiting. Starting
// an instance stores its trigger functions and takes the node name from the first, and pressButton
// and fireButtonLayer later look them up by that name. A window event also turns its layer list
// into a Scene for the test to inspect. The log, the instance list and the window settings are
// shared under one mutex, which must be free whenever a trigger function is called.
struct Instance {
  std::string kind;  // the class, until its triggers name the node
  std::string node;
  bool running = false;
  // Stays set across stops, so that a restarted button does not send its first layer again.
  bool startedOnce = false;
  // In the order given to start: showedWindow and requestedFrame for the window, updatedLayer and
  // pressed for the button. The unused places stay null.
  void *triggers[3] = {};
  ZemWindowOpenGl window = nullptr;  // the window's: a null back end's window
};

// Guards the variables below and the node, running and triggers of each instance. It is not
// recursive: record, calls and runningTrigger take it themselves, so calling them with it held
// would deadlock.
std::mutex mutex;
// Signalled after each recorded call and when the window is let go; the waits for calls, for
// scenes and for the held window share it.
std::condition_variable changed;
std::vector<Call> recorded;
std::vector<Instance *> instances;
std::chrono::microseconds windowReadTime{0};
bool windowHeld = false;
std::vector<size_t> listSizes;
// What the latest finished window event was given; empty until one finishes after a reset.
Scene shownLast;

// A null text becomes an empty string here, while the window event's detail falls back on the
// object's name.
Shown shown(const ZemSceneObject &object) {
  return {object.text ? object.text : "", object.font.color, object.transform.translation.x,
          object.transform.translation.y};
}

// "Top__rdMo7k__MakeButton__pressed" -> "MakeButton";
// "Top__SelectVersionWhenClicked__tolvanrik_selectVersionWhenClicked__ReceiveMouseButtons__pressed"
//   -> "SelectVersionWhenClicked__ReceiveMouseButtons".
std::string nodeOf(void *triggerFunction) {
  // The name comes from the dynamic symbol table, so a function without an entry there gives "?",
  // and lookups by node name then miss its instance.
  Dl_info info{};
  if (!triggerFunction || !dladdr(triggerFunction, &info) || !info.dli_sname) return "?";
  std::string name = info.dli_sname;
  std::vector<std::string> parts;
  for (size_t start = 0;;) {
    size_t end = name.find("__", start);
    // At the last part `end` is npos, and substr cuts the oversized length at the end of the name.
    parts.push_back(name.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 2;
  }
  std::string node;
  // Leaves out the first part, "Top", and the last, the port. The first example splits into Top,
  // rdMo7k, MakeButton, pressed; rdMo7k is skipped, which leaves MakeButton.
  for (size_t i = 1; i + 1 < parts.size(); ++i) {
    if (parts[i] == "rdMo7k" || parts[i].rfind("tolvanrik_", 0) == 0) continue;
    node += (node.empty() ? "" : "__") + parts[i];
  }
  return node;
}

// Falls back on the class name until start has named the node, so "init" is logged under the class
// and later calls under the node. Takes the mutex, so the caller must not hold it.
void record(const Instance *instance, const char *entry, std::string detail = {}) {
  {
    std::lock_guard lock(mutex);
    recorded.push_back({instance->node.empty() ? instance->kind : instance->node, entry, std::move(detail)});
  }
  changed.notify_all();
}

// Handed to ZemRegisterF by make. The instance leaves the list before it is deleted, so that
// runningTrigger and window cannot come upon a dangling pointer.
void forget(void *value) {
  auto *instance = static_cast<Instance *>(value);
  {
    std::lock_guard lock(mutex);
    instances.erase(std::remove(instances.begin(), instances.end(), instance), instances.end());
  }
  delete instance;
}

// Registers the instance with the heap before listing it, and logs "init" only once it is listed.
void *make(const char *kind) {
  auto *instance = new Instance;
  instance->kind = kind;
  ZemRegisterF(instance, forget, __FILE__, __LINE__, __func__, kind);
  {
    std::lock_guard lock(mutex);
    instances.push_back(instance);
  }
  record(instance, "init");
  return instance;
}

// Null both for a missing slot and for an empty one; callers then do nothing.
Instance *of(void **slot) { return slot ? static_cast<Instance *>(*slot) : nullptr; }

// Keeps the trigger functions and names the node after them.
Instance *start(void **slot, void *a, void *b = nullptr, void *c = nullptr) {
  Instance *instance = of(slot);
  if (!instance) return nullptr;
  {
    std::lock_guard lock(mutex);
    instance->triggers[0] = a;
    instance->triggers[1] = b;
    instance->triggers[2] = c;
    instance->node = nodeOf(a);
    instance->running = true;
  }
  // Logged after the triggers are stored, so a test that has seen "triggerStart" can fire them at
  // once.
  record(instance, "triggerStart");
  return instance;
}

// The node name and triggers stay, but runningTrigger and window pass over an instance that is not
// running. As `running` is cleared before the call is logged, a test that sees "triggerStop" can
// no longer fire the node.
void stop(void **slot) {
  Instance *instance = of(slot);
  if (!instance) return;
  {
    std::lock_guard lock(mutex);
    instance->running = false;
  }
  record(instance, "triggerStop");
}

// Only logs; the instance itself is deleted in forget.
void fini(void **slot) {
  if (Instance *instance = of(slot)) record(instance, "fini");
}

// The trigger function `index` of the running instance of `node`.
void *runningTrigger(const std::string &node, int index) {
  std::lock_guard lock(mutex);
  for (Instance *instance : instances)
    if (instance->running && instance->node == node) return instance->triggers[index];
  // The pointer is returned with the mutex released, so the trigger can lead back into record
  // without deadlock.
  return nullptr;
}

// Building a std::string from a null pointer is undefined, hence the substitute.
std::string text(ZemText value) { return value ? value : "(null)"; }

}  // namespace

// Clears what was recorded and the window settings but leaves the instances alone, so a running
// program keeps its triggers.
void reset() {
  std::lock_guard lock(mutex);
  recorded.clear();
  listSizes.clear();
  shownLast.clear();
  windowReadTime = std::chrono::microseconds(0);
  windowHeld = false;
}

// Returns a copy, which stays valid while other threads go on recording.
std::vector<Call> calls() {
  std::lock_guard lock(mutex);
  return recorded;
}

// Filters the copy made by the other overload and so needs no lock of its own.
std::vector<Call> calls(const std::string &node, const std::string &entry) {
  std::vector<Call> found;
  for (const Call &call : calls())
    if (call.node == node && call.entry == entry) found.push_back(call);
  return found;
}

// Serves the main queue while it waits: the input listeners start, stop and
// hear their events there.
template <typename Done>
bool waitServingTheMainThread(Done done, std::chrono::milliseconds timeout) {
  // `done` is tested before the deadline, so even a zero timeout checks once.
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    {
      std::unique_lock lock(mutex);
      // `done` runs with the mutex held. It must judge by its argument alone: calling calls() or
      // lastScene() from it would deadlock.
      if (changed.wait_for(lock, std::chrono::milliseconds(1), done)) return true;
    }
    if (std::chrono::steady_clock::now() > deadline) return false;
    // Outside the lock, because the events served here may reach the fakes and record calls.
    ZemEventLoop_processEvent(1);
  }
}

bool waitFor(const std::function<bool(const std::vector<Call> &)> &done, std::chrono::milliseconds timeout) {
  return waitServingTheMainThread([&] { return done(recorded); }, timeout);
}

// Runs the program's `pressed` function on the calling thread; false when no running MakeButton
// has one.
bool pressButton() {
  auto pressed = reinterpret_cast<void (*)()>(runningTrigger("MakeButton", 1));
  if (pressed) pressed();
  return pressed;
}

// Sends the layer as if the button had redrawn itself. Index 0 is updatedLayer, and the cast must
// match its signature.
bool fireButtonLayer(ZemLayer layer) {
  auto updatedLayer = reinterpret_cast<void (*)(ZemLayer)>(runningTrigger("MakeButton", 0));
  if (updatedLayer) updatedLayer(layer);
  return updatedLayer;
}

bool requestFrame(double seconds) { return zem::window::null::tick(seconds) > 0; }

// Null before the window node has started and after it has stopped.
ZemWindowReference window() {
  std::lock_guard lock(mutex);
  for (Instance *instance : instances)
    if (instance->running && instance->window) return instance->window;
  return nullptr;
}

// Read once by each window event as it begins, so a change does not affect one already reading.
void setWindowReadTime(std::chrono::microseconds time) {
  std::lock_guard lock(mutex);
  windowReadTime = time;
}

// A later window event logs "begin" and then blocks before reading its list, so a test can wait
// for "begin" and act while the event is under way.
void holdWindow() {
  std::lock_guard lock(mutex);
  windowHeld = true;
}

void letGoOfWindow() {
  {
    std::lock_guard lock(mutex);
    windowHeld = false;
  }
  // The held event waits without a timeout and needs this signal to go on.
  changed.notify_all();
}

Scene lastScene() {
  std::lock_guard lock(mutex);
  return shownLast;
}

bool waitForScene(const std::function<bool(const Scene &)> &done, std::chrono::milliseconds timeout) {
  return waitServingTheMainThread([&] { return done(shownLast); }, timeout);
}

// One entry for each window event finished since the reset, in order.
std::vector<size_t> windowListSizes() {
  std::lock_guard lock(mutex);
  return listSizes;
}

}  // namespace zem::test::fakes

using namespace zem::test::fakes;

extern "C" {

// ---- Window -----------------------------------------------------------------------------

void *__wrap_zem_layer_render_window__nodeInstanceInit(void) {
  auto *instance = static_cast<Instance *>(make("zem.layer.render.window"));
  // The window the input listeners are given and hear their events in; it
  // draws nothing, and the scene lists stay here.
  ZemWindowOpenGl window = ZemWindowOpenGl_make([](void *, float) {}, [](void *, float) {},
                                                [](void *, uint32_t, uint32_t) {},
                                                [](void *) -> ZemIoSurface { return nullptr; }, nullptr);
  // Keeps the window for the instance until nodeInstanceFini releases it.
  ZemRetain(window);
  // make has already listed the instance, so window() may be looking at this field from another
  // thread.
  std::lock_guard lock(mutex);
  instance->window = window;
  return instance;
}
void __wrap_zem_layer_render_window__nodeInstanceTriggerStart(void **instance,
                                                              void (*showedWindow)(ZemWindowReference),
                                                              void (*requestedFrame)(ZemReal)) {
  Instance *i = start(instance, reinterpret_cast<void *>(showedWindow), reinterpret_cast<void *>(requestedFrame));
  // Shows the window to the node's showedWindow, and ticks its requestedFrame
  // with the null back end's display clock.
  if (i) ZemWindowOpenGl_enableTriggers(i->window, showedWindow, requestedFrame);
}
void __wrap_zem_layer_render_window__nodeInstanceEvent(void **instance, ZemList_ZemLayer layers, ZemMultisample,
                                                       ZemList_ZemWindowProperty, bool,
                                                       void (*)(ZemWindowReference), void (*)(ZemReal),
                                                       ZemRenderedLayers *renderedLayers) {
  Instance *i = of(instance);
  if (!i) return;
  std::chrono::microseconds readTime;
  // Logged before the wait below, so that it shows even while the window is held.
  record(i, "begin");
  {
    std::unique_lock lock(mutex);
    // Waiting releases the mutex, so the test and other nodes can go on recording.
    changed.wait(lock, [] { return !windowHeld; });
    readTime = windowReadTime;
  }
  // Reads the list as a renderer would, for as long as asked: the number of
  // layers, and of children of each.
  std::string detail;
  // With a read time of zero the body still runs once. Otherwise it rereads the list until the
  // time is up, and the detail of the last pass is the one logged.
  auto until = std::chrono::steady_clock::now() + readTime;
  do {
    // List positions count from 1. Two layers with 3 children and none, the phrases being a, b and
    // c, give "2 layers: 3 0 | a, b, c".
    uint64_t count = ZemListGetCount_ZemLayer(layers);
    detail = std::to_string(count) + " layers:";
    for (uint64_t k = 1; k <= count; ++k)
      detail += " " + std::to_string(ZemListGetCount_ZemSceneObject(
                          ZemListGetValue_ZemLayer(layers, k).sceneObject.childObjects));
    // The main row's phrases.
    ZemList_ZemSceneObject phrases = ZemListGetValue_ZemLayer(layers, 1).sceneObject.childObjects;
    for (uint64_t k = 1; k <= ZemListGetCount_ZemSceneObject(phrases); ++k) {
      ZemSceneObject phrase = ZemListGetValue_ZemSceneObject(phrases, k);
      detail += (k == 1 ? " | " : ", ") + text(phrase.text ? phrase.text : phrase.name);
    }
    if (readTime.count()) std::this_thread::yield();
  } while (std::chrono::steady_clock::now() < until);
  Scene scene;
  for (uint64_t k = 1; k <= ZemListGetCount_ZemLayer(layers); ++k) {
    const ZemSceneObject &layer = ZemListGetValue_ZemLayer(layers, k).sceneObject;
    ShownLayer seen{shown(layer), {}};
    for (uint64_t c = 1; c <= ZemListGetCount_ZemSceneObject(layer.childObjects); ++c)
      seen.children.push_back(shown(ZemListGetValue_ZemSceneObject(layer.childObjects, c)));
    scene.push_back(std::move(seen));
  }
  {
    // Stored before "event" is logged, so a test that waited for that call finds its scene and
    // list size in place, and the signal from record wakes those waiting for a scene.
    std::lock_guard lock(mutex);
    listSizes.push_back(ZemListGetCount_ZemLayer(layers));
    shownLast = std::move(scene);
  }
  record(i, "event", detail);
  *renderedLayers = ZemRenderedLayers_makeEmpty();
}
void __wrap_zem_layer_render_window__nodeInstanceTriggerStop(void **instance) {
  // Turns the window's own triggers off before the instance is marked as stopped.
  if (Instance *i = of(instance)) ZemWindowOpenGl_disableTriggers(i->window);
  stop(instance);
}
void __wrap_zem_layer_render_window__nodeInstanceFini(void **instance) {
  Instance *i = of(instance);
  if (!i) return;
  fini(instance);
  ZemWindowOpenGl window;
  {
    std::lock_guard lock(mutex);
    // Taken out under the lock so that window() can no longer hand it out, then closed and
    // released with the mutex free.
    window = std::exchange(i->window, nullptr);
  }
  ZemWindowOpenGl_close(window);
  ZemRelease(window);
}

// ---- Button -----------------------------------------------------------------------------

void *__wrap_zem_ui_button_action__nodeInstanceInit(void) { return make("zem.ui.button.action"); }
void __wrap_zem_ui_button_action__nodeInstanceTriggerStart(void **instance, ZemRenderedLayers, ZemText, ZemFont,
                                                           ZemColor, ZemImage icon, ZemIconPosition, ZemPoint2d,
                                                           ZemReal, ZemReal, void (*updatedLayer)(ZemLayer),
                                                           void (*pressed)(void)) {
  Instance *i = start(instance, reinterpret_cast<void *>(updatedLayer), reinterpret_cast<void *>(pressed));
  // A restart stores the new trigger functions and logs "triggerStart", but sends no layer and
  // logs no "icon".
  if (!i || i->startedOnce) return;
  i->startedOnce = true;
  // The button's first look, as the real button renders it when it starts.
  updatedLayer(ZemLayer_makeColor(ZemText_make("button"), ZemColor{1, 1, 0, 1}, ZemPoint2d{-0.95f, 0}, 0, 0.1, 0.1));
  // Tells whether the icon image had arrived by the first start.
  record(i, "icon", icon ? "icon" : "no icon");
}
void __wrap_zem_ui_button_action__nodeInstanceTriggerUpdate(void **instance, ZemRenderedLayers, ZemText, ZemFont,
                                                            ZemColor, ZemImage, ZemIconPosition, ZemPoint2d, ZemReal,
                                                            ZemReal) {
  if (Instance *i = of(instance)) record(i, "triggerUpdate");
}
// The detail gives the cause and whether there was an icon: "renderedLayers, icon" for a
// rendered-layers event with one, plain "inputs" for other changes without.
void __wrap_zem_ui_button_action__nodeInstanceEvent(ZemRenderedLayers, bool renderedLayersEvent, ZemText, ZemFont,
                                                    ZemColor, ZemImage icon, ZemIconPosition, ZemPoint2d, ZemReal,
                                                    ZemReal, void **instance) {
  if (Instance *i = of(instance))
    record(i, "event", std::string(renderedLayersEvent ? "renderedLayers" : "inputs") + (icon ? ", icon" : ""));
}
void __wrap_zem_ui_button_action__nodeInstanceTriggerStop(void **instance) { stop(instance); }
void __wrap_zem_ui_button_action__nodeInstanceFini(void **instance) { fini(instance); }

}  // extern "C"

// The fake device classes. Each entry point is the wrapped form
// (__wrap_<entry point>) of the real class's, so the program's tables reach
// these in place of the real ones.

#include "tests/composition/top_run/fake_devices.h"

#include <dlfcn.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "framework/heap.h"
#include "library/rendered_layers.h"
#include "node/audio.h"
#include "node/button.h"
#include "node/input.h"
#include "node/render.h"
#include "type/text.h"

namespace zem::test::fakes {
namespace {

struct Instance {
  std::string kind;  // the class, until its triggers name the node
  std::string node;
  bool running = false;
  bool startedOnce = false;
  void *triggers[3] = {};
};

std::mutex mutex;
std::condition_variable changed;
std::vector<Call> recorded;
std::vector<Instance *> instances;
std::chrono::microseconds windowReadTime{0};
bool windowHeld = false;
std::vector<size_t> listSizes;
Scene shownLast;

Shown shown(const ZemSceneObject &object) {
  return {object.text ? object.text : "", object.font.color, object.transform.translation.x,
          object.transform.translation.y};
}

// "Top__rdMo7k__PlayAudioFile__finishedPlayback" -> "PlayAudioFile";
// "Top__SelectVersionWhenClicked__tolvanrik_selectVersionWhenClicked__ReceiveMouseButtons__pressed"
//   -> "SelectVersionWhenClicked__ReceiveMouseButtons".
std::string nodeOf(void *triggerFunction) {
  Dl_info info{};
  if (!triggerFunction || !dladdr(triggerFunction, &info) || !info.dli_sname) return "?";
  std::string name = info.dli_sname;
  std::vector<std::string> parts;
  for (size_t start = 0;;) {
    size_t end = name.find("__", start);
    parts.push_back(name.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 2;
  }
  std::string node;
  for (size_t i = 1; i + 1 < parts.size(); ++i) {
    if (parts[i] == "rdMo7k" || parts[i].rfind("tolvanrik_", 0) == 0) continue;
    node += (node.empty() ? "" : "__") + parts[i];
  }
  return node;
}

void record(const Instance *instance, const char *entry, std::string detail = {}) {
  {
    std::lock_guard lock(mutex);
    recorded.push_back({instance->node.empty() ? instance->kind : instance->node, entry, std::move(detail)});
  }
  changed.notify_all();
}

void forget(void *value) {
  auto *instance = static_cast<Instance *>(value);
  {
    std::lock_guard lock(mutex);
    instances.erase(std::remove(instances.begin(), instances.end(), instance), instances.end());
  }
  delete instance;
}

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
  record(instance, "triggerStart");
  return instance;
}

void stop(void **slot) {
  Instance *instance = of(slot);
  if (!instance) return;
  {
    std::lock_guard lock(mutex);
    instance->running = false;
  }
  record(instance, "triggerStop");
}

void fini(void **slot) {
  if (Instance *instance = of(slot)) record(instance, "fini");
}

// The trigger function `index` of the running instance of `node`.
void *runningTrigger(const std::string &node, int index) {
  std::lock_guard lock(mutex);
  for (Instance *instance : instances)
    if (instance->running && instance->node == node) return instance->triggers[index];
  return nullptr;
}

std::string text(ZemText value) { return value ? value : "(null)"; }

}  // namespace

void reset() {
  std::lock_guard lock(mutex);
  recorded.clear();
  listSizes.clear();
  shownLast.clear();
  windowReadTime = std::chrono::microseconds(0);
  windowHeld = false;
}

std::vector<Call> calls() {
  std::lock_guard lock(mutex);
  return recorded;
}

std::vector<Call> calls(const std::string &node, const std::string &entry) {
  std::vector<Call> found;
  for (const Call &call : calls())
    if (call.node == node && call.entry == entry) found.push_back(call);
  return found;
}

bool waitFor(const std::function<bool(const std::vector<Call> &)> &done, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex);
  return changed.wait_for(lock, timeout, [&] { return done(recorded); });
}

bool press(const std::string &keyboardNode) {
  auto pressed = reinterpret_cast<void (*)()>(runningTrigger(keyboardNode, 0));
  if (pressed) pressed();
  return pressed;
}

bool finishPlayback(const std::string &playerNode) {
  auto finished = reinterpret_cast<void (*)()>(runningTrigger(playerNode, 1));
  if (finished) finished();
  return finished;
}

bool pressButton() {
  auto pressed = reinterpret_cast<void (*)()>(runningTrigger("MakeButton", 1));
  if (pressed) pressed();
  return pressed;
}

bool fireButtonLayer(ZemLayer layer) {
  auto updatedLayer = reinterpret_cast<void (*)(ZemLayer)>(runningTrigger("MakeButton", 0));
  if (updatedLayer) updatedLayer(layer);
  return updatedLayer;
}

bool requestFrame(double seconds) {
  auto requestedFrame = reinterpret_cast<void (*)(ZemReal)>(runningTrigger("RenderLayersToWindow", 1));
  if (requestedFrame) requestedFrame(seconds);
  return requestedFrame;
}

bool requestChannels(const std::string &senderNode, double seconds) {
  auto requestedChannels = reinterpret_cast<void (*)(ZemReal)>(runningTrigger(senderNode, 0));
  if (requestedChannels) requestedChannels(seconds);
  return requestedChannels;
}

bool mousePoint(const std::string &node, const std::string &trigger, ZemPoint2d point) {
  int index = 0;
  if (trigger == "released" || trigger == "dragMovedTo") index = 1;
  if (trigger == "dragEnded") index = 2;
  auto fire = reinterpret_cast<void (*)(ZemPoint2d)>(runningTrigger(node, index));
  if (fire) fire(point);
  return fire;
}

void setWindowReadTime(std::chrono::microseconds time) {
  std::lock_guard lock(mutex);
  windowReadTime = time;
}

void holdWindow() {
  std::lock_guard lock(mutex);
  windowHeld = true;
}

void letGoOfWindow() {
  {
    std::lock_guard lock(mutex);
    windowHeld = false;
  }
  changed.notify_all();
}

Scene lastScene() {
  std::lock_guard lock(mutex);
  return shownLast;
}

bool waitForScene(const std::function<bool(const Scene &)> &done, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex);
  return changed.wait_for(lock, timeout, [&] { return done(shownLast); });
}

std::vector<size_t> windowListSizes() {
  std::lock_guard lock(mutex);
  return listSizes;
}

}  // namespace zem::test::fakes

using namespace zem::test::fakes;

extern "C" {

// ---- Keyboard and mouse -------------------------------------------------------------

void *__wrap_zem_keyboard_button__nodeInstanceInit(void) { return make("zem.keyboard.button"); }
void __wrap_zem_keyboard_button__nodeInstanceTriggerStart(void **instance, ZemWindowReference, ZemKey,
                                                          ZemModifierKey, ZemBoolean, ZemEventTrigger pressed,
                                                          ZemEventTrigger released) {
  start(instance, reinterpret_cast<void *>(pressed), reinterpret_cast<void *>(released));
}
void __wrap_zem_keyboard_button__nodeInstanceTriggerUpdate(void **instance, ZemWindowReference, ZemKey,
                                                           ZemModifierKey, ZemBoolean, ZemEventTrigger,
                                                           ZemEventTrigger) {
  if (Instance *i = of(instance)) record(i, "triggerUpdate");
}
void __wrap_zem_keyboard_button__nodeInstanceEvent(void **instance, ZemWindowReference window, ZemKey,
                                                   ZemModifierKey, ZemBoolean, ZemEventTrigger, ZemEventTrigger) {
  if (Instance *i = of(instance)) record(i, "event", window ? "window" : "no window");
}
void __wrap_zem_keyboard_button__nodeInstanceTriggerStop(void **instance) { stop(instance); }
void __wrap_zem_keyboard_button__nodeInstanceFini(void **instance) { fini(instance); }

#define ZEM_FAKE_MOUSE(prefix, kind, PARAMETERS, TRIGGERS)                                                 \
  void *__wrap_##prefix##__nodeInstanceInit(void) { return make(kind); }                                  \
  void __wrap_##prefix##__nodeInstanceTriggerStart(void **instance, ZEM_FAKE_UNPAREN PARAMETERS) {         \
    start(instance, ZEM_FAKE_UNPAREN TRIGGERS);                                                            \
  }                                                                                                        \
  void __wrap_##prefix##__nodeInstanceTriggerUpdate(void **instance, ZEM_FAKE_UNPAREN PARAMETERS) {        \
    if (Instance *i = of(instance)) record(i, "triggerUpdate");                                            \
  }                                                                                                        \
  void __wrap_##prefix##__nodeInstanceEvent(void **instance, ZEM_FAKE_UNPAREN PARAMETERS) {                \
    if (Instance *i = of(instance)) record(i, "event");                                                    \
  }                                                                                                        \
  void __wrap_##prefix##__nodeInstanceTriggerStop(void **instance) { stop(instance); }                    \
  void __wrap_##prefix##__nodeInstanceFini(void **instance) { fini(instance); }
#define ZEM_FAKE_UNPAREN(...) __VA_ARGS__

ZEM_FAKE_MOUSE(zem_mouse_button, "zem.mouse.button",
               (ZemWindowReference, ZemMouseButton, ZemModifierKey, ZemPointTrigger pressed,
                ZemPointTrigger released),
               (reinterpret_cast<void *>(pressed), reinterpret_cast<void *>(released)))
ZEM_FAKE_MOUSE(zem_mouse_drag, "zem.mouse.drag",
               (ZemWindowReference, ZemMouseButton, ZemModifierKey, ZemPointTrigger dragStarted,
                ZemPointTrigger dragMovedTo, ZemPointTrigger dragEnded),
               (reinterpret_cast<void *>(dragStarted), reinterpret_cast<void *>(dragMovedTo),
                reinterpret_cast<void *>(dragEnded)))
ZEM_FAKE_MOUSE(zem_mouse_move, "zem.mouse.move", (ZemWindowReference, ZemModifierKey, ZemPointTrigger movedTo),
               (reinterpret_cast<void *>(movedTo)))

// ---- Window -----------------------------------------------------------------------------

void *__wrap_zem_layer_render_window__nodeInstanceInit(void) { return make("zem.layer.render.window"); }
void __wrap_zem_layer_render_window__nodeInstanceTriggerStart(void **instance,
                                                              void (*showedWindow)(ZemWindowReference),
                                                              void (*requestedFrame)(ZemReal)) {
  Instance *i = start(instance, reinterpret_cast<void *>(showedWindow), reinterpret_cast<void *>(requestedFrame));
  if (!i || i->startedOnce) return;
  i->startedOnce = true;
  showedWindow(nullptr);
}
void __wrap_zem_layer_render_window__nodeInstanceEvent(void **instance, ZemList_ZemLayer layers, ZemMultisample,
                                                       ZemList_ZemWindowProperty, bool,
                                                       void (*)(ZemWindowReference), void (*)(ZemReal),
                                                       ZemRenderedLayers *renderedLayers) {
  Instance *i = of(instance);
  if (!i) return;
  std::chrono::microseconds readTime;
  record(i, "begin");
  {
    std::unique_lock lock(mutex);
    changed.wait(lock, [] { return !windowHeld; });
    readTime = windowReadTime;
  }
  // Reads the list as a renderer would, for as long as asked: the number of
  // layers, and of children of each.
  std::string detail;
  auto until = std::chrono::steady_clock::now() + readTime;
  do {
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
    std::lock_guard lock(mutex);
    listSizes.push_back(ZemListGetCount_ZemLayer(layers));
    shownLast = std::move(scene);
  }
  record(i, "event", detail);
  *renderedLayers = ZemRenderedLayers_makeEmpty();
}
void __wrap_zem_layer_render_window__nodeInstanceTriggerStop(void **instance) { stop(instance); }
void __wrap_zem_layer_render_window__nodeInstanceFini(void **instance) { fini(instance); }

// ---- Button -----------------------------------------------------------------------------

void *__wrap_zem_ui_button_action__nodeInstanceInit(void) { return make("zem.ui.button.action"); }
void __wrap_zem_ui_button_action__nodeInstanceTriggerStart(void **instance, ZemRenderedLayers, ZemText, ZemFont,
                                                           ZemColor, ZemImage icon, ZemIconPosition, ZemPoint2d,
                                                           ZemReal, ZemReal, void (*updatedLayer)(ZemLayer),
                                                           void (*pressed)(void)) {
  Instance *i = start(instance, reinterpret_cast<void *>(updatedLayer), reinterpret_cast<void *>(pressed));
  if (!i || i->startedOnce) return;
  i->startedOnce = true;
  // The button's first look, as the real button renders it when it starts.
  updatedLayer(ZemLayer_makeColor(ZemText_make("button"), ZemColor{1, 1, 0, 1}, ZemPoint2d{-0.95f, 0}, 0, 0.1, 0.1));
  record(i, "icon", icon ? "icon" : "no icon");
}
void __wrap_zem_ui_button_action__nodeInstanceTriggerUpdate(void **instance, ZemRenderedLayers, ZemText, ZemFont,
                                                            ZemColor, ZemImage, ZemIconPosition, ZemPoint2d, ZemReal,
                                                            ZemReal) {
  if (Instance *i = of(instance)) record(i, "triggerUpdate");
}
void __wrap_zem_ui_button_action__nodeInstanceEvent(ZemRenderedLayers, bool renderedLayersEvent, ZemText, ZemFont,
                                                    ZemColor, ZemImage icon, ZemIconPosition, ZemPoint2d, ZemReal,
                                                    ZemReal, void **instance) {
  if (Instance *i = of(instance))
    record(i, "event", std::string(renderedLayersEvent ? "renderedLayers" : "inputs") + (icon ? ", icon" : ""));
}
void __wrap_zem_ui_button_action__nodeInstanceTriggerStop(void **instance) { stop(instance); }
void __wrap_zem_ui_button_action__nodeInstanceFini(void **instance) { fini(instance); }

// ---- Audio --------------------------------------------------------------------------------

void *__wrap_zem_audio_file_play__nodeInstanceInit(ZemText, ZemLoopType, ZemReal) {
  return make("zem.audio.file.play");
}
void __wrap_zem_audio_file_play__nodeInstanceTriggerStart(void **instance, ZemAudioChannelsTrigger decodedChannels,
                                                          ZemAudioEventTrigger finishedPlayback) {
  start(instance, reinterpret_cast<void *>(decodedChannels), reinterpret_cast<void *>(finishedPlayback));
}
void __wrap_zem_audio_file_play__nodeInstanceTriggerUpdate(ZemLoopType, void **instance) {
  if (Instance *i = of(instance)) record(i, "triggerUpdate");
}
void __wrap_zem_audio_file_play__nodeInstanceEvent(ZemText url, bool urlEvent, bool playEvent, bool pauseEvent,
                                                   ZemLoopType, ZemReal, bool, ZemAudioChannelsTrigger,
                                                   ZemAudioEventTrigger, void **instance) {
  Instance *i = of(instance);
  if (!i) return;
  std::string detail;
  if (urlEvent) detail += "url " + text(url);
  if (playEvent) detail += detail.empty() ? "play" : ", play";
  if (pauseEvent) detail += detail.empty() ? "pause" : ", pause";
  record(i, "event", detail);
}
void __wrap_zem_audio_file_play__nodeInstanceTriggerStop(void **instance) { stop(instance); }
void __wrap_zem_audio_file_play__nodeInstanceFini(void **instance) { fini(instance); }

void *__wrap_zem_audio_send__nodeInstanceInit(ZemAudioOutputDevice) { return make("zem.audio.send"); }
void __wrap_zem_audio_send__nodeInstanceTriggerStart(void **instance, ZemAudioTimeTrigger requestedChannels) {
  start(instance, reinterpret_cast<void *>(requestedChannels));
}
void __wrap_zem_audio_send__nodeInstanceTriggerUpdate(void **instance, ZemAudioOutputDevice, ZemAudioTimeTrigger) {
  if (Instance *i = of(instance)) record(i, "triggerUpdate");
}
void __wrap_zem_audio_send__nodeInstanceEvent(void **instance, ZemAudioOutputDevice, ZemList_ZemAudioSamples,
                                              bool sendChannelsEvent, ZemAudioTimeTrigger) {
  if (Instance *i = of(instance)) record(i, "event", sendChannelsEvent ? "channels" : "");
}
void __wrap_zem_audio_send__nodeInstanceTriggerStop(void **instance, ZemAudioTimeTrigger) { stop(instance); }
void __wrap_zem_audio_send__nodeInstanceFini(void **instance) { fini(instance); }

}  // extern "C"

/*
 * Records each layer list the null window back end shows, so that tests can inspect it and wait
 * for it. The back end calls a watcher with a list; the watcher turns it into a description, a
 * size and a scene, and stores these in globals guarded by one mutex. The accessors take that
 * mutex and return copies. Nothing is recorded until reset() has registered the watcher. The waits
 * poll the same globals through the accessors, serving events between polls.
 */
#include "tests/composition/top_run/shown_layers.h"

#include <string.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "framework/app.h"
#include "library/graphics_window_null.h"
#include "library/shader.h"
#include "type/text.h"

namespace zem::test::shown {
namespace {

std::mutex mutex;
std::condition_variable changed;
std::vector<std::string> described;
std::vector<size_t> sizes;
size_t begins = 0;
size_t toClosed = 0;
ZemWindowReference lastWindow = nullptr;
std::chrono::microseconds readTime{0};
bool held = false;
Scene shownLast;

Shown shown(const ZemSceneObject &object) {
  Shown seen{object.text ? object.text : "", object.font.color, {0, 0, 0, 0}, false,
             object.transform.translation.x, object.transform.translation.y};
  ZemShader shader = object.shader;
  for (unsigned u = 0; shader && u < shader->uniformsCount; ++u) {
    const ZemShaderUniform &uniform = shader->uniforms[u];
    if (!strcmp(uniform.name, "color") && !strcmp(uniform.type, "ZemColor")) {
      const float *f = uniform.value.floats;
      seen.fill = {f[0], f[1], f[2], f[3]};
    }
    if (!strcmp(uniform.type, "ZemImage") && uniform.value.image) seen.image = true;
  }
  return seen;
}

std::string text(ZemText value) { return value ? value : "(null)"; }

// Reads the list as a renderer would, for as long as asked: the number of
// layers, of children of each, and the main row's texts.
std::string describe(ZemList_ZemLayer layers, std::chrono::microseconds time) {
  std::string description;
  auto until = std::chrono::steady_clock::now() + time;
  // Runs at least once, so a read time of 0 still gives a description; each further pass rebuilds
  // it from scratch and the last one is returned.
  do {
    uint64_t count = ZemListGetCount_ZemLayer(layers);
    description = std::to_string(count) + " layers:";
    for (uint64_t k = 1; k <= count; ++k)
      description += " " + std::to_string(ZemListGetCount_ZemSceneObject(
                               ZemListGetValue_ZemLayer(layers, k).sceneObject.childObjects));
    ZemList_ZemSceneObject phrases = ZemListGetValue_ZemLayer(layers, 1).sceneObject.childObjects;
    for (uint64_t k = 1; k <= ZemListGetCount_ZemSceneObject(phrases); ++k) {
      ZemSceneObject phrase = ZemListGetValue_ZemSceneObject(phrases, k);
      // Three phrases a, b, c in the first of two layers, the second being empty, give "2 layers:
      // 3 0 | a, b, c".
      description += (k == 1 ? " | " : ", ") + text(phrase.text ? phrase.text : phrase.name);
    }
    if (time.count()) std::this_thread::yield();
  } while (std::chrono::steady_clock::now() < until);
  return description;
}

void watch(ZemGraphicsWindow *window, ZemList_ZemLayer layers) {
  std::chrono::microseconds time;
  {
    std::unique_lock lock(mutex);
    ++begins;
    toClosed += window->closed();
    lastWindow = window;
    changed.notify_all();
    // Waiting releases the mutex, so a test can still call begun() or letGo() while the window
    // node is held here.
    changed.wait(lock, [] { return !held; });
    time = readTime;
  }
  // Read without the mutex: a long read time must not block the accessors or the waits.
  std::string description = describe(layers, time);
  Scene scene;
  for (uint64_t k = 1; k <= ZemListGetCount_ZemLayer(layers); ++k) {
    const ZemSceneObject &layer = ZemListGetValue_ZemLayer(layers, k).sceneObject;
    ShownLayer seen{shown(layer), {}};
    for (uint64_t c = 1; c <= ZemListGetCount_ZemSceneObject(layer.childObjects); ++c)
      seen.children.push_back(shown(ZemListGetValue_ZemSceneObject(layer.childObjects, c)));
    scene.push_back(std::move(seen));
  }
  {
    // Stored under one lock, so a test that has seen a description finds the scene of that list or
    // of a later one.
    std::lock_guard lock(mutex);
    sizes.push_back(ZemListGetCount_ZemLayer(layers));
    described.push_back(std::move(description));
    shownLast = std::move(scene);
  }
  changed.notify_all();
}

}  // namespace

void reset() {
  {
    std::lock_guard lock(mutex);
    described.clear();
    sizes.clear();
    begins = toClosed = 0;
    lastWindow = nullptr;
    readTime = std::chrono::microseconds(0);
    held = false;
    shownLast.clear();
  }
  // Wakes a watcher still held, now that `held` is false.
  changed.notify_all();
  zem::window::null::watchShownLayers(watch);
}

std::vector<std::string> lists() {
  std::lock_guard lock(mutex);
  return described;
}

// Takes the mutex itself, so it must not be called with it held; only descriptions equal in full
// count.
size_t count(const std::string &description) {
  std::lock_guard lock(mutex);
  return std::count(described.begin(), described.end(), description);
}

std::vector<size_t> listSizes() {
  std::lock_guard lock(mutex);
  return sizes;
}

size_t begun() {
  std::lock_guard lock(mutex);
  return begins;
}

size_t shownToClosedWindows() {
  std::lock_guard lock(mutex);
  return toClosed;
}

ZemWindowReference window() {
  std::lock_guard lock(mutex);
  return lastWindow;
}

bool waitFor(const std::function<bool()> &done, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    {
      std::unique_lock lock(mutex);
      // A notification missed between polls costs about a millisecond, as the wait is timed.
      changed.wait_for(lock, std::chrono::milliseconds(1));
    }
    // Outside the lock: `done` may ask for what is recorded.
    if (done()) return true;
    // Tested after `done`, so even a zero timeout checks the condition once.
    if (std::chrono::steady_clock::now() > deadline) return false;
    ZemEventLoop_processEvent(1);
  }
}

bool waitForList(const std::string &description, size_t times, std::chrono::milliseconds timeout) {
  return waitFor([&] { return count(description) >= times; }, timeout);
}

void setReadTime(std::chrono::microseconds time) {
  std::lock_guard lock(mutex);
  readTime = time;
}

void hold() {
  std::lock_guard lock(mutex);
  held = true;
}

void letGo() {
  {
    std::lock_guard lock(mutex);
    held = false;
  }
  // Wakes all waiters: waitFor() sleeps on the same condition, and a single wake-up could reach it
  // instead of the held watcher.
  changed.notify_all();
}

Scene lastScene() {
  std::lock_guard lock(mutex);
  return shownLast;
}

bool waitForScene(const std::function<bool(const Scene &)> &done, std::chrono::milliseconds timeout) {
  // Sees only the latest scene at each poll, so one quickly replaced can be missed.
  return waitFor([&] { return done(lastScene()); }, timeout);
}

}  // namespace zem::test::shown

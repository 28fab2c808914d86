// The null back end under the flat window, mouse, keyboard and audio entry
// points: a window without a display that counts its frames and ticks when
// told, listeners fed scripted events, a device that counts what it plays,
// file players paced by a clock the test advances.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "framework/app.h"
#include "framework/heap.h"
#include "library/audio.h"
#include "library/audio_file.h"
#include "library/graphics_window_null.h"
#include "library/keyboard.h"
#include "library/mouse.h"
#include "library/window.h"
#include "library/window_reference.h"
#include "platform/audio/null_device.h"
#include "platform/window/null_window.h"
#include "tests/library/audio_fixture.h"
#include "tests/support/main_loop.h"
#include "tests/support/null_backend.h"
#include "type/live_values.h"

namespace {

using namespace std::chrono_literals;
namespace scripted = zem::test::scripted;

const bool nullBackend = zem::test::useNullBackend();

using zem::test::waitServingMainLoop;

TEST(NullBackend, TheEnvironmentChoosesTheBackEnd) {
  ASSERT_TRUE(nullBackend);
  using zem::backend::Kind;
  struct Case {
    const char *value;
    Kind kind;
    bool known;
  } cases[] = {{nullptr, Kind::Real, true}, {"", Kind::Real, true},     {"real", Kind::Real, true},
               {"null", Kind::Null, true},  {"Null", Kind::Real, false}, {"nul", Kind::Real, false}};
  for (const Case &c : cases) {
    bool known = !c.known;
    EXPECT_EQ(zem::backend::kindOf(c.value, &known), c.kind) << (c.value ? c.value : "(unset)");
    EXPECT_EQ(known, c.known) << (c.value ? c.value : "(unset)");
  }
}

// ---- Window ------------------------------------------------------------------------------

struct Callbacks {
  std::atomic<int> inits{0};
  std::atomic<float> initScale{0};
  std::atomic<uint32_t> wide{0}, high{0};
};
Callbacks callbacks;
std::atomic<ZemWindowReference> shown{nullptr};
std::atomic<int> showings{0};
std::mutex framesMutex;
std::vector<double> frameTimes;

ZemWindowOpenGl makeWindow() {
  ZemWindowOpenGl window = ZemWindowOpenGl_make(
      [](void *, float scale) {
        callbacks.initScale = scale;
        ++callbacks.inits;
      },
      [](void *, float) {},
      [](void *, uint32_t wide, uint32_t high) {
        callbacks.wide = wide;
        callbacks.high = high;
      },
      [](void *) -> ZemIoSurface { return nullptr; }, nullptr);
  if (window) ZemRetain(window);
  return window;
}

void showed(ZemWindowReference window) {
  shown = window;
  ++showings;
}

void requested(double time) {
  std::lock_guard lock(framesMutex);
  frameTimes.push_back(time);
}

std::vector<double> requestedFrames() {
  std::lock_guard lock(framesMutex);
  return frameTimes;
}

TEST(NullBackend, AWindowShowsTicksAndCountsFramesWithoutADisplay) {
  ZemWindowOpenGl window = makeWindow();
  ASSERT_NE(window, nullptr) << "no null window";
  EXPECT_EQ(window->toplevel(), nullptr) << "a toolkit window";
  EXPECT_EQ(callbacks.inits, 1);
  EXPECT_EQ(callbacks.initScale, 1.0f);
  EXPECT_EQ(callbacks.wide, 1024u);
  EXPECT_EQ(callbacks.high, 768u);
  int64_t wide = 0, high = 0;
  float scale = 0;
  ZemWindowReference_getContentSize(window, &wide, &high, &scale);
  EXPECT_EQ(wide, 1024);
  EXPECT_EQ(high, 768);
  EXPECT_EQ(scale, 1.0f);
  EXPECT_TRUE(ZemWindowReference_isFocused(window));

  ZemWindowOpenGl_enableTriggers(window, showed, requested);
  EXPECT_EQ(showings, 1);
  EXPECT_EQ(shown.load(), window);
  // The toolkit's part is left undone.
  ZemWindowOpenGl_setAspectRatio(window, 4, 3);
  ZemWindowOpenGl_setProperties(window, nullptr);

  zem::window::null::tick(0.5);
  zem::window::null::tick(0.75);
  EXPECT_EQ(requestedFrames(), (std::vector<double>{0.5, 0.75}));
  uint64_t frames = zem::window::null::framesDrawn();
  ZemWindowOpenGl_redraw(window);
  ZemWindowOpenGl_redraw(window);
  EXPECT_EQ(zem::window::null::framesDrawn(), frames + 2);

  // Disabled, the window's clock stops; a second window ticks on its own.
  ZemWindowOpenGl_disableTriggers(window);
  zem::window::null::tick(1);
  EXPECT_EQ(requestedFrames().size(), 2u);
  ZemWindowOpenGl_enableTriggers(window, showed, requested);
  ZemWindowOpenGl second = makeWindow();
  ZemWindowOpenGl_enableTriggers(second, showed, requested);
  EXPECT_EQ(zem::window::null::tick(2), 2u);
  EXPECT_EQ(requestedFrames().size(), 4u);
  ZemWindowOpenGl_close(second);
  ZemRelease(second);
  EXPECT_EQ(zem::window::null::tick(3), 1u) << "the released window's clock still ticks";
  ZemWindowOpenGl_close(window);
  ZemRelease(window);
  ASSERT_TRUE(waitServingMainLoop([] { return zem::window::null::tick(4) == 0; }))
      << "the closed window's clock still ticks";
}

// A clock closed from inside its own tick returns (its tick finishes after
// it); one closed from elsewhere waits for the tick under way.
TEST(NullBackend, ClocksCloseFromInsideAndOutsideTheirTicks) {
  std::atomic<zem::window::null::Clock> self{0};
  std::atomic<int> selfTicks{0};
  self = zem::window::null::openClock([&](double) {
    ++selfTicks;
    zem::window::null::closeClock(self);
  });
  zem::window::null::tick(1);
  zem::window::null::tick(2);
  EXPECT_EQ(selfTicks, 1);

  std::atomic<bool> inTick{false}, letGo{false}, tickEnded{false};
  zem::window::null::Clock slow = zem::window::null::openClock([&](double) {
    inTick = true;
    while (!letGo) std::this_thread::yield();
    tickEnded = true;
  });
  std::thread ticker([] { zem::window::null::tick(1); });
  ASSERT_TRUE(waitServingMainLoop([&] { return inTick.load(); })) << "the tick never reached the window";
  std::thread closer([&] {
    zem::window::null::closeClock(slow);
    EXPECT_TRUE(tickEnded) << "the close returned while its clock ticked";
  });
  letGo = true;
  closer.join();
  ticker.join();
}

// The watcher of the layers shown to null windows sees each list with its
// window on the showing thread, and can be replaced or removed while a call
// of it waits (a test holding a window node there does so): the call under
// way finishes with the watcher it started with, the next goes to the new
// one, and none after removal.
TEST(NullBackend, ShownLayersReachTheWatcherWhichCanBeReplacedMidCall) {
  ZemWindowOpenGl window = makeWindow();
  ASSERT_NE(window, nullptr);
  ZemList_ZemLayer layers = ZemListCreate_ZemLayer();
  ZemList_ZemLayer_retain(layers);
  std::atomic<int> first{0}, second{0};
  std::atomic<bool> inCall{false}, letGo{false};
  zem::window::null::watchShownLayers([&](ZemGraphicsWindow *seen, ZemList_ZemLayer list) {
    EXPECT_EQ(seen, window);
    EXPECT_EQ(list, layers);
    inCall = true;
    while (!letGo) std::this_thread::yield();
    ++first;
  });
  std::thread showing([&] { window->showLayers(layers); });
  ASSERT_TRUE(waitServingMainLoop([&] { return inCall.load(); })) << "the watcher was never called";
  std::atomic<bool> replaced{false};
  std::thread replacing([&] {
    zem::window::null::watchShownLayers([&](ZemGraphicsWindow *, ZemList_ZemLayer) { ++second; });
    replaced = true;
  });
  EXPECT_TRUE(waitServingMainLoop([&] { return replaced.load(); })) << "the replacement waited for the call";
  letGo = true;
  replacing.join();
  showing.join();
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 0);
  window->showLayers(layers);
  EXPECT_EQ(second, 1);
  zem::window::null::watchShownLayers(nullptr);
  window->showLayers(layers);
  EXPECT_EQ(first + second, 2);
  ZemList_ZemLayer_release(layers);
  ZemWindowOpenGl_close(window);
  ZemRelease(window);
}

// A text the caller frees, as a string.
std::string textOf(char *text) {
  std::string result = text ? text : "(null)";
  free(text);
  return result;
}

// Window handles that are null (no window was made) are ignored.
TEST(Window, NullHandlesDoNothing) {
  ZemWindowOpenGl_enableTriggers(nullptr, showed, requested);
  ZemWindowOpenGl_disableTriggers(nullptr);
  ZemWindowOpenGl_redraw(nullptr);
  ZemWindowOpenGl_setProperties(nullptr, nullptr);
  ZemWindowOpenGl_setAspectRatio(nullptr, 4, 3);
  ZemWindowOpenGl_unlockAspectRatio(nullptr);
  ZemWindowOpenGl_close(nullptr);
  ZemWindowOpenGl_destroy(nullptr);
  int64_t w = 7, h = 7;
  float scale = 7;
  ZemWindowReference_getContentSize(nullptr, &w, &h, &scale);
  EXPECT_EQ(w, 0);
  EXPECT_EQ(h, 0);
  EXPECT_EQ(scale, 0);
  EXPECT_TRUE(std::isnan(ZemWindowReference_getAspectRatio(nullptr)));
  EXPECT_FALSE(ZemWindowReference_isFocused(nullptr));
  EXPECT_FALSE(ZemWindowReference_isFullscreen(nullptr));
  ZemWindowReference_addDragCallbacks(nullptr, nullptr, nullptr, nullptr, nullptr);
  ZemWindowReference_removeDragCallbacks(nullptr, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(textOf(ZemWindowReference_getSummary(nullptr)), "(no window)");
  EXPECT_EQ(textOf(ZemWindowReference_getString(nullptr)), "null");
}

// ---- Input -------------------------------------------------------------------------------

std::mutex pointsMutex;
std::vector<std::string> points;

void note(const std::string &what, ZemPoint2d point) {
  char text[64];
  snprintf(text, sizeof text, "%s %.2f %.2f", what.c_str(), point.x, point.y);
  std::lock_guard lock(pointsMutex);
  points.push_back(text);
}

std::vector<std::string> taken() {
  std::lock_guard lock(pointsMutex);
  return std::exchange(points, {});
}

TEST(NullBackend, ScriptedEventsReachTheListenersInCompositionCoordinates) {
  ZemWindowOpenGl window = makeWindow();
  ASSERT_NE(window, nullptr);
  ZemMouse moves = ZemMouse_make(), presses = ZemMouse_make(), drags = ZemMouse_make(), releases = ZemMouse_make();
  for (ZemMouse mouse : {moves, presses, drags, releases}) ZemRetain(mouse);
  ZemMouse_startListeningForMovesWithCallback(moves, [](ZemPoint2d p) { note("move", p); }, window,
                                              ZemModifierKey_Any);
  ZemMouse_startListeningForPressesWithCallback(presses, [](ZemPoint2d p) { note("press", p); },
                                                ZemMouseButton_Left, window, ZemModifierKey_Any);
  ZemMouse_startListeningForDragsWithCallback(drags, [](ZemPoint2d p) { note("drag", p); }, ZemMouseButton_Left,
                                              window, ZemModifierKey_Any, false);
  ZemMouse_startListeningForReleasesWithCallback(releases, [](ZemPoint2d p) { note("release", p); },
                                                 ZemMouseButton_Left, window, ZemModifierKey_Any, true);
  taken();  // the moves listener's first position

  scripted::moveTo(window, {-0.5f, 0.25f});
  scripted::pressAt(window, {0.1f, 0.2f});
  scripted::dragTo(window, {0.3f, -0.4f});
  scripted::releaseAt(window, {0.9f, 0.7f});
  // Another window's events are not this window's.
  ZemWindowOpenGl other = makeWindow();
  scripted::pressAt(other, {0.1f, 0.1f});
  // The moves listener hears the drag as well.
  EXPECT_EQ(taken(), (std::vector<std::string>{"move -0.50 0.25", "press 0.10 0.20", "move 0.30 -0.40",
                                                "drag 0.30 -0.40", "release 0.90 0.70"}));

  ZemKeyboard keyboard = ZemKeyboard_make();
  ZemRetain(keyboard);
  static std::atomic<int> pressed{0}, released{0};
  ZemKeyboard_startListeningForButtons(keyboard, [] { ++pressed; }, [] { ++released; }, window, ZemKey_UpArrow,
                                       ZemModifierKey_Any, false);
  scripted::press(window, ZemKey_UpArrow);
  scripted::press(window, ZemKey_DownArrow);
  scripted::press(other, ZemKey_UpArrow);
  EXPECT_EQ(pressed, 1);
  EXPECT_EQ(released, 1);

  ZemKeyboard_stopListening(keyboard);
  for (ZemMouse mouse : {moves, presses, drags, releases}) ZemMouse_stopListening(mouse);
  scripted::press(window, ZemKey_UpArrow);
  scripted::pressAt(window, {0, 0});
  EXPECT_EQ(pressed, 1);
  EXPECT_TRUE(taken().empty());
  ZemRelease(keyboard);
  for (ZemMouse mouse : {moves, presses, drags, releases}) ZemRelease(mouse);
  for (ZemWindowOpenGl w : {window, other}) {
    ZemWindowOpenGl_close(w);
    ZemRelease(w);
  }
}

// A scripted event may still name a window that has since gone (the script
// ran on while the window closed): it comes over no window of ours, so a
// listener on no window in particular doesn't hear the press, and nothing
// reads the window. (The hub delivers an event before it returns.)
TEST(NullBackend, AnEventNamingAFreedWindowReadsNothingOfIt) {
  ZemMouse presses = ZemMouse_make();
  ZemRetain(presses);
  ZemMouse_startListeningForPressesWithCallback(presses, [](ZemPoint2d p) { note("press", p); }, ZemMouseButton_Left,
                                                nullptr, ZemModifierKey_Any);
  ZemWindowOpenGl gone = makeWindow();
  ASSERT_NE(gone, nullptr);
  scripted::pressAt(gone, {0, 0});
  ASSERT_EQ(taken().size(), 1u) << "the press on a live window is heard";
  ZemWindowOpenGl_close(gone);
  ZemRelease(gone);
  // Off the live windows first, then freed on the main thread.
  ASSERT_TRUE(waitServingMainLoop([&] {
    json_object *listed = zem::type::liveWindows().jsonFor(gone);
    json_object_put(listed);
    return !listed;
  })) << "the closed window is still listed";
  for (int i = 0; i < 10; ++i) ZemEventLoop_processEvent(1);
  scripted::pressAt(gone, {0, 0});
  EXPECT_TRUE(taken().empty()) << "a press over no window of ours is heard";
  ZemMouse_stopListening(presses);
  ZemRelease(presses);
}

// ---- Audio -------------------------------------------------------------------------------

std::atomic<int> streamTimes{0};

TEST(NullBackend, TheAudioDeviceCountsWhatItPlays) {
  ZemList_ZemAudioOutputDevice devices = ZemAudio_getOutputDevices();
  ASSERT_EQ(ZemListGetCount_ZemAudioOutputDevice(devices), 1u);
  ZemAudioOutputDevice device = ZemListGetValue_ZemAudioOutputDevice(devices, 1);
  EXPECT_STREQ(device.name, zem::audio::kNullDeviceName);
  EXPECT_EQ(device.channelCount, 2);
  ZemList_ZemAudioOutputDevice_release(devices);

  ZemAudioOut stream = ZemAudioOut_getShared(ZemAudioOutputDevice{-1, nullptr, nullptr, 0});
  ASSERT_NE(stream, nullptr);
  EXPECT_TRUE(ZemAudioOut_isWorking(stream));
  ZemAudioOut_addTrigger(stream, [](double) { ++streamTimes; });
  uint64_t played = zem::audio::nullSamplesPlayed(), sounding = zem::audio::nullSamplesSounding();
  ASSERT_TRUE(waitServingMainLoop([&] { return streamTimes > 2 && zem::audio::nullSamplesPlayed() > played; }))
      << streamTimes.load() << " stream triggers, " << zem::audio::nullSamplesPlayed() - played << " samples played";
  EXPECT_EQ(zem::audio::nullSamplesSounding(), sounding) << "silence sounded";

  // Lists of two channels of 512 samples at a half, more than the mixer
  // waits for before it plays a sender.
  int sender = 0;
  for (int k = 0; k < 10; ++k) {
    ZemList_ZemAudioSamples channels = ZemListCreate_ZemAudioSamples();
    for (int c = 0; c < 2; ++c) {
      ZemAudioSamples samples = ZemAudioSamples_alloc(512);
      for (int i = 0; i < 512; ++i) samples.samples[i] = 0.5;
      samples.samplesPerSecond = 48000;
      ZemListAppendValue_ZemAudioSamples(channels, samples);
    }
    ZemAudioOut_sendChannels(stream, channels, &sender);
  }
  EXPECT_TRUE(waitServingMainLoop([&] { return zem::audio::nullSamplesSounding() >= sounding + 8 * 1024; }))
      << zem::audio::nullSamplesSounding() - sounding << " samples sounded";
  ZemAudioOut_removeSender(stream, &sender);
  ZemRelease(stream);
}

// What a player handed over: 'b' for a buffer, 'e' for its end.
std::string playerDeliveries;
std::mutex playerDeliveriesLock;
void deliver(char what) {
  std::lock_guard lock(playerDeliveriesLock);
  playerDeliveries += what;
}
std::string delivered() {
  std::lock_guard lock(playerDeliveriesLock);
  return playerDeliveries;
}

// The player's buffers come only when the test advances the clock: a file
// of two and a half buffers plays three, ending in the third, and then
// nothing more however far the clock goes; a freed player's clock is gone.
TEST(NullBackend, FilePlayersPlayAtThePaceTheTestAdvances) {
  zem::test::SoundFolder folder;
  std::string path = folder.write("short.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 48000, 1, 1280, zem::test::marker);
  const int playersBefore = zem::audio::nullPlayersOpen();
  const uint64_t madeBefore = zem::audio::nullPlayersMade();
  ZemAudioFile player = ZemAudioFile_make(path.c_str());
  ASSERT_NE(player, nullptr);
  ZemRetain(player);
  EXPECT_EQ(zem::audio::nullPlayersOpen(), playersBefore + 1);
  EXPECT_EQ(zem::audio::nullPlayersMade(), madeBefore + 1);
  ZemAudioFile_enableTriggers(
      player,
      [](ZemList_ZemAudioSamples channels) {
        ZemList_ZemAudioSamples_release(channels);
        deliver('b');
      },
      [] { deliver('e'); });
  EXPECT_EQ(zem::audio::advanceNullPlayers(2), 0u) << "a paused player handed a buffer";
  EXPECT_EQ(delivered(), "");
  ZemAudioFile_play(player);
  struct Step {
    unsigned buffers;
    size_t handed;
    const char *delivered;
  } steps[] = {{1, 1, "b"}, {1, 1, "bb"}, {1, 1, "bbeb"}, {10, 0, "bbeb"}};
  for (const Step &step : steps) {
    EXPECT_EQ(zem::audio::advanceNullPlayers(step.buffers), step.handed) << "after " << step.delivered;
    EXPECT_EQ(delivered(), step.delivered) << "after " << step.buffers << " more";
  }
  EXPECT_FALSE(ZemAudioFile_isPlaying(player));
  ZemRelease(player);
  EXPECT_EQ(zem::audio::nullPlayersOpen(), playersBefore);
  EXPECT_EQ(zem::audio::nullPlayersMade(), madeBefore + 1);
}

}  // namespace

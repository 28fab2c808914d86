// Device lists, shared streams and the file player playing through them, on
// a private sound server with null sinks.

#include <gtest/gtest.h>
#include <math.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "framework/heap.h"
#include "library/audio.h"
#include "library/audio_file.h"
#include "platform/audio/device.h"
#include "tests/library/audio_fixture.h"
#include "tests/support/heap_check.h"
#include "tests/support/log_capture.h"
#include "tests/support/pulse_server.h"

namespace {

using zem::test::LogCapture;
using zem::test::PulseRecorder;
using zem::test::PulseServer;

// A test's hook holds the call into the sound library that it stopped the
// server in until it is let go, as the sound library's own call would hang
// for as long as the server does (on some calls it gives up after 30 s).
// Bounded.
std::atomic<int> letGoes{0};
void holdInsideTheSoundLibrary() {
  const int held = letGoes.load();
  for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
       letGoes.load() == held && std::chrono::steady_clock::now() < end;)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}
void letGoInsideTheSoundLibrary() { ++letGoes; }

class AudioStreamTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(server.running()) << "pulseaudio didn't start"; }

  // Until someone listens to the null sink it stalls, and closing a stream
  // waits for its queued output to play.
  void keepTheSinkFlowing() {
    keepFlowing = std::make_unique<PulseRecorder>();
    ASSERT_TRUE(keepFlowing->waitForFlow());
  }

  // The index the device list gives the device of that name, or -1.
  template <typename List, typename Device>
  static int64_t indexIn(List (*makeList)(), void (*release)(List), uint64_t (*count)(List),
                         Device (*get)(List, uint64_t), const char *name) {
    List list = makeList();
    int64_t index = -1;
    for (uint64_t i = 1; i <= count(list); ++i) {
      Device device = get(list, i);
      if (device.name && std::string(device.name) == name) index = device.id;
    }
    release(list);  // nobody held it: this frees it
    return index;
  }
  static int64_t outputIndex(const char *name) {
    return indexIn(ZemAudio_getOutputDevices, ZemList_ZemAudioOutputDevice_release,
                   ZemListGetCount_ZemAudioOutputDevice, ZemListGetValue_ZemAudioOutputDevice, name);
  }
  static int64_t inputIndex(const char *name) {
    return indexIn(ZemAudio_getInputDevices, ZemList_ZemAudioInputDevice_release, ZemListGetCount_ZemAudioInputDevice,
                   ZemListGetValue_ZemAudioInputDevice, name);
  }
  static ZemAudioOutputDevice output(int64_t id, const char *modelUid = nullptr, const char *name = nullptr) {
    return ZemAudioOutputDevice{id, modelUid, name, 0};
  }
  // Runs `call` on a thread while the server hangs: false, once the server
  // is thawed (and a call held in the sound library let go) to end it, when
  // it waited for the server.
  template <typename Call>
  bool returnsWhileHung(Call call) {
    std::atomic<bool> returned{false};
    std::thread caller([&] {
      call();
      returned = true;
    });
    for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         !returned && std::chrono::steady_clock::now() < end;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const bool answered = returned;
    if (!answered) {
      letGoInsideTheSoundLibrary();
      server.thaw();
    }
    caller.join();
    return answered;
  }
  // A failure to open a device is said once for as long as it lasts, which
  // may have begun in an earlier test: once the device opens it is over.
  void openOnce(int64_t index) {
    keepTheSinkFlowing();
    ZemAudioOut stream = ZemAudioOut_getShared(output(index));
    ASSERT_NE(stream, nullptr) << "device " << index;
    ZemRelease(stream);
  }

  PulseServer server{{"module-null-sink sink_name=zemother rate=48000 channels=2 "
                      "sink_properties=device.description=OtherRoom"}};
  std::unique_ptr<PulseRecorder> keepFlowing;
};

template <typename Device>
void expectDevice(Device device, const char *modelUid, const char *name, int64_t channels) {
  ASSERT_NE(device.name, nullptr);
  EXPECT_STREQ(device.name, name);
  ASSERT_NE(device.modelUid, nullptr);
  EXPECT_STREQ(device.modelUid, modelUid);
  EXPECT_EQ(device.channelCount, channels);
}

TEST_F(AudioStreamTest, ListsDevicesWithTheirModelsAndChannels) {
  ZemList_ZemAudioOutputDevice outputs = ZemAudio_getOutputDevices();
  ZemList_ZemAudioOutputDevice_retain(outputs);
  ASSERT_EQ(ZemListGetCount_ZemAudioOutputDevice(outputs), 2u);
  expectDevice(ZemListGetValue_ZemAudioOutputDevice(outputs, 1), "zemtest", "ZemTest", 2);
  expectDevice(ZemListGetValue_ZemAudioOutputDevice(outputs, 2), "zemother", "OtherRoom", 2);
  ZemList_ZemAudioOutputDevice_release(outputs);

  ZemList_ZemAudioInputDevice inputs = ZemAudio_getInputDevices();
  ZemList_ZemAudioInputDevice_retain(inputs);
  ASSERT_EQ(ZemListGetCount_ZemAudioInputDevice(inputs), 2u);
  expectDevice(ZemListGetValue_ZemAudioInputDevice(inputs, 1), "zemtest.monitor", "Monitor of ZemTest", 2);
  expectDevice(ZemListGetValue_ZemAudioInputDevice(inputs, 2), "zemother.monitor", "Monitor of OtherRoom", 2);
  ZemList_ZemAudioInputDevice_release(inputs);
}

TEST_F(AudioStreamTest, DescriptionsResolveToTheSharedStreamOfOneDevice) {
  zem::test::HeapCheck heap;
  LogCapture log;
  int64_t zemTest = outputIndex("ZemTest");
  int64_t otherRoom = outputIndex("OtherRoom");
  ASSERT_GE(zemTest, 0);
  ASSERT_GE(otherRoom, 0);
  ZemAudioOut streams[2] = {ZemAudioOut_getShared(output(zemTest)), ZemAudioOut_getShared(output(otherRoom))};
  ASSERT_NE(streams[0], nullptr);
  ASSERT_NE(streams[1], nullptr);
  ASSERT_NE(streams[0], streams[1]);

  struct Case {
    ZemAudioOutputDevice description;
    int expected;  // into streams, or -1 for none
  } cases[] = {
      {output(-1), 0},                                 // the default device
      {output(-1, "zemoth"), 1},                       // model UID
      {output(-1, "zemtest", "OtherRoom"), 0},         // the model wins over the name
      {output(-1, "no such model", "Other"), 1},       // then the name, by substring
      {output(-1, "", "Test"), 0},                     // an empty model counts as none
      {output(-1, nullptr, "Monitor"), -1},            // only devices with output channels
      {output(-1, nullptr, "Nothing like it"), -1},    //
      {output(-7), -1},                                // not a device index
      {output(int64_t(1) << 33 | zemTest), -1},        // nor is this, whatever its low bits
  };
  int unmatched = 0;
  for (const Case &c : cases) {
    ZemAudioOut stream = ZemAudioOut_getShared(c.description);
    EXPECT_EQ(stream, c.expected < 0 ? nullptr : streams[c.expected])
        << (c.description.modelUid ? c.description.modelUid : "-") << " / "
        << (c.description.name ? c.description.name : "-") << " / " << c.description.id;
    if (c.expected < 0) ++unmatched;
    ZemRelease(stream);
    // Null streams take anything quietly.
    ZemAudioOut_sendChannels(stream, nullptr, &heap);
    ZemAudioOut_addTrigger(stream, nullptr);
  }
  EXPECT_EQ(log.count("Couldn't find a matching audio device."), static_cast<size_t>(unmatched));
  EXPECT_EQ(log.messages().size(), static_cast<size_t>(unmatched));

  ZemRelease(streams[0]);
  ZemRelease(streams[1]);
  EXPECT_EQ(heap.leaked(), 0);
}

// The server's defaults moved off its first sink and source: the listing and
// a description naming no device follow them.
TEST_F(AudioStreamTest, TheDefaultDevicesAreTheServersEvenWhenNotListedFirst) {
  ASSERT_EQ(std::system("pactl set-default-sink zemother && pactl set-default-source zemother.monitor"), 0);
  zem::audio::DeviceList list = zem::audio::listDevices();
  ASSERT_EQ(list.error, "");
  auto nameOf = [&](unsigned index) { return index < list.devices.size() ? list.devices[index].name : "-"; };
  EXPECT_EQ(nameOf(list.defaultOutput), "OtherRoom");
  EXPECT_EQ(nameOf(list.defaultInput), "Monitor of OtherRoom");

  ZemAudioOut byDefault = ZemAudioOut_getShared(output(-1));
  ZemAudioOut named = ZemAudioOut_getShared(output(outputIndex("OtherRoom")));
  EXPECT_NE(byDefault, nullptr);
  EXPECT_EQ(byDefault, named);
  ZemRelease(byDefault);
  ZemRelease(named);
}

// A server left without a default sink or source (its last one removed, or
// an input-only setup) crashes the sound library's listing: ours lists what
// it can reach without it, and a request for a device fails with the reason.
TEST_F(AudioStreamTest, AServerWithoutADefaultSinkOrSourceListsNothingAndOpensNothing) {
  ASSERT_EQ(std::system("pactl unload-module module-null-sink"), 0);
  for (const char *step : {"", "pactl load-module module-null-source source_name=zemin >/dev/null"}) {
    SCOPED_TRACE(*step ? "input only" : "no devices");
    ASSERT_EQ(std::system(step), 0);
    zem::audio::DeviceList list = zem::audio::listDevices();
    EXPECT_EQ(list.error, "");
    EXPECT_TRUE(list.devices.empty());
    LogCapture log;
    EXPECT_EQ(ZemAudioOut_getShared(output(-1)), nullptr);
    EXPECT_EQ(ZemAudioOut_getShared(output(0)), nullptr);
    EXPECT_LE(log.warnings().size(), 1u);
  }
  LogCapture log;
  EXPECT_EQ(ZemAudioOut_getShared(output(1)), nullptr);
  EXPECT_TRUE(log.contains(":: No such device.")) << ::testing::PrintToString(log.messages());
}

TEST_F(AudioStreamTest, ADeviceThatCantBeOpenedIsReportedOnce) {
  // Once for the whole process: a run of this test repeated in it asks for
  // a device not asked for before.
  static int64_t missing = 57;
  const int64_t device = missing++;
  LogCapture log;
  EXPECT_EQ(ZemAudioOut_getShared(output(device)), nullptr);
  EXPECT_TRUE(log.contains("Failed to open the audio device (" + std::to_string(device) + ") :: No such device."));
  EXPECT_EQ(log.warnings().size(), 1u) << "a warning: the rest goes on without the device";
  log.clear();
  EXPECT_EQ(ZemAudioOut_getShared(output(device)), nullptr);
  EXPECT_TRUE(log.messages().empty());
}

// Asked for while no sound server answers, a device, or the default one,
// is reported once however often it is asked for, saying that no server
// answered, and opened at a later request once a server answers, without
// restarting the program.
TEST_F(AudioStreamTest, ADeviceAskedForWithoutAServerOpensOnceOneAnswers) {
  int64_t zemTest = outputIndex("ZemTest");
  ASSERT_GE(zemTest, 0);
  struct Case {
    ZemAudioOutputDevice description;
    int64_t reportedAs;
  } cases[] = {
      {output(zemTest), zemTest},
      // The empty listing names no default; it is told as its index would be.
      {output(-1), 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.description.id);
    openOnce(c.reportedAs);
    server.kill();
    LogCapture log;
    EXPECT_EQ(ZemAudioOut_getShared(c.description), nullptr);
    EXPECT_EQ(ZemAudioOut_getShared(c.description), nullptr);
    const std::string said = "Warning: Failed to open the audio device (" + std::to_string(c.reportedAs) +
                             ") :: No sound server answered.";
    EXPECT_EQ(log.warnings(), std::vector<std::string>{said});
    ASSERT_TRUE(server.restart());
    ZemAudioOut stream = ZemAudioOut_getShared(c.description);
    EXPECT_NE(stream, nullptr);
    EXPECT_TRUE(ZemAudioOut_isWorking(stream));
    ZemRelease(stream);
  }
}

// What the device callback hands to the triggers of the test under way.
struct Heard {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<double> times;
  std::vector<std::vector<std::vector<double>>> inputs;
  std::vector<double> inputRates;

  template <typename Done>
  bool waitFor(Done done) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(60), done);
  }
};
Heard *heard;

void streamTime(double time) {
  {
    std::lock_guard<std::mutex> lock(heard->mutex);
    heard->times.push_back(time);
  }
  heard->changed.notify_all();
}

void otherStreamTime(double) {}

void inputChannels(ZemList_ZemAudioSamples channels) {
  {
    std::lock_guard<std::mutex> lock(heard->mutex);
    heard->inputs.push_back(zem::test::copyChannels(channels));
    for (uint64_t c = 1; c <= ZemListGetCount_ZemAudioSamples(channels); ++c) {
      heard->inputRates.push_back(ZemListGetValue_ZemAudioSamples(channels, c).samplesPerSecond);
    }
  }
  heard->changed.notify_all();
}

TEST_F(AudioStreamTest, AnInputStreamFiresOneListOfBuffersPerDeviceBuffer) {
  Heard state;
  heard = &state;
  int64_t monitor = inputIndex("Monitor of ZemTest");
  ASSERT_GE(monitor, 0);
  ZemAudioIn stream = ZemAudioIn_getShared(ZemAudioInputDevice{-1, nullptr, "Monitor of ZemTest", 0});
  ASSERT_NE(stream, nullptr);
  ZemAudioIn byIndex = ZemAudioIn_getShared(ZemAudioInputDevice{monitor, nullptr, nullptr, 0});
  EXPECT_EQ(byIndex, stream);
  ZemRelease(byIndex);

  ZemAudioIn_addTrigger(stream, inputChannels);
  ASSERT_TRUE(state.waitFor([&] { return state.inputs.size() >= 3; }));
  ZemAudioIn_removeTrigger(stream, inputChannels);
  std::lock_guard<std::mutex> lock(state.mutex);
  for (const auto &list : state.inputs) {
    ASSERT_EQ(list.size(), 2u);
    for (const auto &channel : list) EXPECT_EQ(channel.size(), 512u);
  }
  for (double rate : state.inputRates) EXPECT_EQ(rate, 48000.0);
  ZemRelease(stream);
}

TEST_F(AudioStreamTest, StreamTimeTriggersFireEveryBufferUntilRemoved) {
  keepTheSinkFlowing();
  Heard state;
  heard = &state;
  ZemAudioOut stream = ZemAudioOut_getShared(output(-1));
  ASSERT_NE(stream, nullptr);
  ZemAudioOut_addTrigger(stream, otherStreamTime);
  ZemAudioOut_addTrigger(stream, streamTime);
  ASSERT_TRUE(state.waitFor([&] { return state.times.size() >= 5; }));
  ZemAudioOut_removeTrigger(stream, streamTime);
  std::vector<double> times;
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    times = state.times;
  }
  for (size_t i = 1; i < times.size(); ++i) EXPECT_NEAR(times[i] - times[i - 1], 512 / 48000.0, 1e-9);
  // Removed means never called again, once removeTrigger has returned.
  ZemAudioOut_removeTrigger(stream, otherStreamTime);
  std::lock_guard<std::mutex> lock(state.mutex);
  EXPECT_EQ(state.times.size(), times.size());
  ZemRelease(stream);
}

ZemList_ZemAudioSamples constantList(double value, int channels) {
  ZemList_ZemAudioSamples list = ZemListCreate_ZemAudioSamples();
  for (int c = 0; c < channels; ++c) {
    ZemAudioSamples samples = ZemAudioSamples_alloc(512);
    for (int i = 0; i < 512; ++i) samples.samples[i] = value;
    samples.samplesPerSecond = 48000;
    ZemListAppendValue_ZemAudioSamples(list, samples);
  }
  return list;
}

TEST_F(AudioStreamTest, ListsSentToADeviceWithoutOutputAreDropped) {
  zem::test::HeapCheck heap;
  LogCapture log;
  int64_t monitor = inputIndex("Monitor of ZemTest");
  ASSERT_GE(monitor, 0);
  ZemAudioOut stream = ZemAudioOut_getShared(output(monitor));
  ASSERT_NE(stream, nullptr);
  int sender;
  ZemAudioOut_sendChannels(stream, constantList(0.5, 1), &sender);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!log.contains("doesn't support output") && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(log.contains("This audio device (Monitor of ZemTest) doesn't support output."));
  ZemRelease(stream);
  EXPECT_EQ(heap.leaked(), 0);
}

// The last release while lists are on their way to the mixer and the device
// calls back: the stream goes only after both are done with it.
TEST_F(AudioStreamTest, ReleasingAStreamWhileItPlaysFreesEverythingItHeld) {
  keepTheSinkFlowing();
  zem::test::HeapCheck heap;
  Heard state;
  heard = &state;
  for (int round = 0; round < 3; ++round) {
    ZemAudioOut stream = ZemAudioOut_getShared(output(-1));
    ASSERT_NE(stream, nullptr);
    ZemAudioOut_addTrigger(stream, streamTime);
    ASSERT_TRUE(state.waitFor([&] { return state.times.size() >= 2; }));
    int sender;
    for (int k = 0; k < 50; ++k) ZemAudioOut_sendChannels(stream, constantList(0.1, 2), &sender);
    ZemRelease(stream);
    std::lock_guard<std::mutex> lock(state.mutex);
    state.times.clear();
  }
  EXPECT_EQ(heap.leaked(), 0);
}

// Every buffer a stream is asked for is loud; what the sink plays of them is
// heard at its monitor.
std::atomic<int64_t> loudFramesWritten{0};
void writeLoud(double *output, const double *, unsigned frames, double, unsigned,
               const zem::audio::StreamInfo &stream, void *) {
  if (output) std::fill(output, output + static_cast<size_t>(frames) * stream.outputChannels, 0.3);
  loudFramesWritten += frames;
}

// The last release drops what the server still holds instead of waiting
// for it to play out: a quit, or a sender moving to another device, doesn't
// wait for it (a fraction of a second on a sound card, up to 2 s where no
// client asks the server for less), and it isn't heard after them. The
// server starts a stream once it holds several buffers, and the stream
// keeps it ahead of the sink from then on: released as soon as it is
// heard, what it wrote beyond what was heard by then is never heard.
//
// On a busy machine the stream's thread may be kept from running until the
// sink has played all it had, so that the server holds nothing at the
// release and nothing can be dropped. That round shows nothing either way
// and another is tried; played out, every round is heard whole.
TEST_F(AudioStreamTest, TheLastReleaseDropsWhatTheServerStillHolds) {
  PulseRecorder monitor;
  ASSERT_TRUE(monitor.waitForFlow());
  auto loudFramesFrom = [](const std::vector<float> &samples, size_t from) {
    return std::count_if(samples.begin() + static_cast<std::ptrdiff_t>(std::min(from, samples.size())),
                         samples.end(), [](float s) { return std::fabs(s) > 0.1f; }) / 2;
  };
  zem::audio::DeviceList devices = zem::audio::listDevices();
  ASSERT_TRUE(devices.error.empty()) << devices.error;
  std::string rounds;
  for (int round = 0; round < 6; ++round) {
    const size_t start = monitor.samples().size();
    loudFramesWritten = 0;
    std::string error;
    zem::audio::Stream *stream = zem::audio::openStream(devices.defaultOutput, 48000, 512, 0, writeLoud, nullptr,
                                                        nullptr, &error);
    ASSERT_NE(stream, nullptr) << error;
    ASSERT_TRUE(monitor.waitFor([&](const std::vector<float> &s) { return loudFramesFrom(s, start) > 0; }))
        << "nothing played";
    EXPECT_TRUE(zem::audio::releaseStream(stream, 60, &error)) << error;
    const int64_t written = loudFramesWritten;
    // Half a second more of the monitor, so that what the sink played has come.
    const size_t recorded = monitor.samples().size();
    ASSERT_TRUE(monitor.waitFor([&](const std::vector<float> &s) { return s.size() >= recorded + 2 * 24000; }));
    const int64_t heard = loudFramesFrom(monitor.samples(), start);
    rounds += " " + std::to_string(heard) + " of " + std::to_string(written) + ";";
    // Played out, all of it is heard but for a few hundred frames (the sink's
    // first block, the monitor's last).
    if (written - heard > 4 * 512) return;
  }
  ADD_FAILURE() << "every round was heard whole (frames heard of those written):" << rounds;
}

bool waitForLine(const LogCapture &log, const char *fragment) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (!log.contains(fragment) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return log.contains(fragment);
}

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The sound server goes away while a stream plays, and every write fails at
// once: the back end would call the stream as fast as it can. The stream
// says so once, fires nothing more, drops what it is sent and goes like any
// other; once a server answers again, the next request opens a new stream.
TEST_F(AudioStreamTest, AStreamWhoseServerWentAwayStopsAndTheNextRequestOpensANewOne) {
  zem::test::HeapCheck heap;
  LogCapture log;
  Heard state;
  heard = &state;
  auto opened = std::chrono::steady_clock::now();
  ZemAudioOut stream = ZemAudioOut_getShared(output(-1));
  ASSERT_NE(stream, nullptr);
  EXPECT_TRUE(ZemAudioOut_isWorking(stream));
  ZemAudioOut_addTrigger(stream, streamTime);
  ASSERT_TRUE(state.waitFor([&] { return state.times.size() >= 2; }));
  server.kill();
  ASSERT_TRUE(waitForLine(log, "Warning: The audio device (ZemTest) stopped working :: "))
      << state.times.size() << " buffers, stream time " << state.times.back();
  size_t fired;
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    fired = state.times.size();
    // Its time kept to the clock: a stream called as fast as the back end
    // can runs thousands of times faster.
    EXPECT_LT(state.times.back(), secondsSince(opened) + 1) << fired << " buffers";
  }
  EXPECT_FALSE(ZemAudioOut_isWorking(stream));
  int sender;
  for (int k = 0; k < 50; ++k) ZemAudioOut_sendChannels(stream, constantList(0.1, 2), &sender);
  // Asked for again while no server answers: nothing, and nothing more said.
  EXPECT_EQ(ZemAudioOut_getSharedAgain(output(-1), nullptr, nullptr), nullptr);

  ASSERT_TRUE(server.restart());
  ZemAudioOut again = ZemAudioOut_getShared(output(-1));
  ASSERT_NE(again, nullptr);
  EXPECT_NE(again, stream);
  EXPECT_TRUE(ZemAudioOut_isWorking(again));
  ZemAudioOut_addTrigger(again, otherStreamTime);
  ZemRelease(stream);  // closes the device that failed
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    EXPECT_EQ(state.times.size(), fired) << "fired after it stopped working";
    state.times.clear();
  }
  ZemAudioOut_removeTrigger(again, otherStreamTime);
  ZemAudioOut_addTrigger(again, streamTime);
  EXPECT_TRUE(state.waitFor([&] { return state.times.size() >= 3; })) << "the new stream plays";
  ZemRelease(again);
  EXPECT_EQ(heap.leaked(), 0);
  EXPECT_EQ(log.warnings().size(), 1u) << log.messages().back();
}

// A server that hangs (stopped, not gone) stops answering in the middle of a
// write: the stream's last release waits for it a second at most after the
// device's last request, and leaves it behind, harmless.
TEST_F(AudioStreamTest, TheLastReleaseOfAStreamWhoseServerHangsLeavesItBehind) {
  keepTheSinkFlowing();
  zem::test::HeapCheck heap;
  LogCapture log;
  Heard state;
  heard = &state;
  ZemAudioOut stream = ZemAudioOut_getShared(output(-1));
  ASSERT_NE(stream, nullptr);
  ZemAudioOut_addTrigger(stream, streamTime);
  ASSERT_TRUE(state.waitFor([&] { return state.times.size() >= 2; }));
  server.freeze();
  std::atomic<bool> released{false};
  std::thread releaser([&] {
    ZemRelease(stream);
    released = true;
  });
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!released && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  bool releasedWhileHung = released;
  server.thaw();
  releaser.join();
  EXPECT_TRUE(releasedWhileHung) << "the release waited for the server";
  EXPECT_TRUE(log.contains("Warning: Failed to close the audio device (ZemTest) :: "
                           "The device didn't stop within 1 s of its last request; it is left to stop on its own."));
  EXPECT_EQ(heap.leaked(), 0);
}

// A server that hangs after our own look at it, inside the sound library's:
// listing and opening give up with the clear error instead of waiting as
// long as it hangs, a call meanwhile does too, and once the server answers
// again a stream opens and plays (what was opened for the abandoned caller
// never calls its callbacks: its context is gone).
PulseServer *serverToFreeze;

TEST_F(AudioStreamTest, ListingAndOpeningGiveUpOnAServerThatHangsInsideTheSoundLibrary) {
  const int64_t zemTest = outputIndex("ZemTest");
  ASSERT_GE(zemTest, 0);
  keepTheSinkFlowing();
  zem::test::HeapCheck heap;
  LogCapture log;
  serverToFreeze = &server;
  auto freezeInsideTheSoundLibrary = [] {
    zem::audio::testing::setBeforeBackEnd([] {
      zem::audio::testing::setBeforeBackEnd(nullptr);
      serverToFreeze->freeze();
    });
  };

  freezeInsideTheSoundLibrary();
  zem::audio::DeviceList list;
  EXPECT_TRUE(returnsWhileHung([&] { list = zem::audio::listDevices(); }));
  EXPECT_EQ(list.error, "The sound server doesn't answer");
  ZemAudioOut meanwhile = nullptr;
  EXPECT_TRUE(returnsWhileHung([&] { meanwhile = ZemAudioOut_getShared(output(-1)); }));
  EXPECT_EQ(meanwhile, nullptr);
  server.thaw();

  freezeInsideTheSoundLibrary();
  ZemAudioOut opened = nullptr;
  EXPECT_TRUE(returnsWhileHung([&] { opened = ZemAudioOut_getShared(output(zemTest)); }));
  EXPECT_EQ(opened, nullptr);
  EXPECT_TRUE(log.contains("Warning: Failed to open the audio device (" + std::to_string(zemTest) +
                           ") :: The sound server doesn't answer."))
      << (log.messages().empty() ? "" : log.messages().back());
  server.thaw();

  Heard state;
  heard = &state;
  ZemAudioOut stream = ZemAudioOut_getShared(output(zemTest));
  ASSERT_NE(stream, nullptr);
  EXPECT_TRUE(ZemAudioOut_isWorking(stream));
  ZemAudioOut_addTrigger(stream, streamTime);
  EXPECT_TRUE(state.waitFor([&] { return state.times.size() >= 2; })) << "the new stream plays";
  ZemRelease(stream);
  EXPECT_EQ(heap.leaked(), 0);
}

// A user asking again for the stream it lost can do without the answer:
// once it stops waiting, a listing (for the default device) or an opening
// (by index) whose server hangs inside the sound library ends, though the
// server is given far longer than it hangs here; once the server answers
// again the device opens and plays.
std::atomic<bool> stopWaitingNow{false};
bool stopWaiting(void *) { return stopWaitingNow.load(); }

TEST_F(AudioStreamTest, AUserAskingAgainStopsWaitingForAServerThatHangs) {
  const int64_t zemTest = outputIndex("ZemTest");
  ASSERT_GE(zemTest, 0);
  keepTheSinkFlowing();
  zem::test::HeapCheck heap;
  serverToFreeze = &server;
  zem::audio::testing::setAnswerSeconds(3600);
  struct Restore {
    ~Restore() {
      zem::audio::testing::setAnswerSeconds(0);
      zem::audio::testing::setBeforeBackEnd(nullptr);
    }
  } restore;
  for (int64_t id : {int64_t{-1}, zemTest}) {
    SCOPED_TRACE(id < 0 ? "listing" : "opening");
    stopWaitingNow = false;
    zem::audio::testing::setBeforeBackEnd([] {
      zem::audio::testing::setBeforeBackEnd(nullptr);
      serverToFreeze->freeze();
      stopWaitingNow = true;
      holdInsideTheSoundLibrary();
    });
    ZemAudioOut stream = nullptr;
    EXPECT_TRUE(returnsWhileHung([&] { stream = ZemAudioOut_getSharedAgain(output(id), stopWaiting, nullptr); }));
    EXPECT_TRUE(stopWaitingNow.load()) << "the request never reached the sound library";
    EXPECT_EQ(stream, nullptr);
    ZemRelease(stream);
    letGoInsideTheSoundLibrary();
    server.thaw();
  }

  stopWaitingNow = false;
  Heard state;
  heard = &state;
  ZemAudioOut stream = ZemAudioOut_getSharedAgain(output(-1), stopWaiting, nullptr);
  ASSERT_NE(stream, nullptr);
  ZemAudioOut_addTrigger(stream, streamTime);
  EXPECT_TRUE(state.waitFor([&] { return state.times.size() >= 2; })) << "the new stream plays";
  ZemRelease(stream);
  EXPECT_EQ(heap.leaked(), 0);
}

// A server that ends after our own look at it, before the sound library's:
// the listing says so instead of passing for a server with no devices, or
// with the devices the sound library listed last, and the device nodes'
// listing logs it; while none runs nothing is listed; once a server runs
// again it lists.
PulseServer *serverToEnd;

TEST_F(AudioStreamTest, AServerThatEndsBeforeTheSoundLibraryLooksIsReportedNotListedAsEmpty) {
  // The sound library keeps what it last listed, whichever test listed it.
  ASSERT_FALSE(zem::audio::listDevices().devices.empty());
  LogCapture log;
  serverToEnd = &server;
  auto endBeforeTheSoundLibrary = [] {
    zem::audio::testing::setBeforeBackEnd([] {
      zem::audio::testing::setBeforeBackEnd(nullptr);
      serverToEnd->kill();
    });
  };
  endBeforeTheSoundLibrary();
  zem::audio::DeviceList list = zem::audio::listDevices();
  EXPECT_EQ(list.error, "The sound server went away");
  EXPECT_TRUE(list.devices.empty());
  list = zem::audio::listDevices();
  EXPECT_TRUE(list.devices.empty()) << "without a server";

  ASSERT_TRUE(server.restart());
  endBeforeTheSoundLibrary();
  ZemList_ZemAudioOutputDevice outputs = ZemAudio_getOutputDevices();
  EXPECT_EQ(ZemListGetCount_ZemAudioOutputDevice(outputs), 0u);
  ZemList_ZemAudioOutputDevice_release(outputs);
  EXPECT_TRUE(log.contains("Warning: Failed to enumerate audio devices :: The sound server went away."))
      << (log.messages().empty() ? "nothing logged" : log.messages().back());

  ASSERT_TRUE(server.restart());
  list = zem::audio::listDevices();
  EXPECT_EQ(list.error, "");
  EXPECT_FALSE(list.devices.empty());
}

// The default device asked for while no server runs, the server starting
// between the listing and the open: the empty listing names no device, so
// nothing is opened at an index it never gave, such as a source where a
// stream runs and plays nothing; the next request gets the server's sink.
TEST_F(AudioStreamTest, TheDefaultAskedForWithoutAServerOpensNothingOnTheNextOne) {
  openOnce(0);
  LogCapture log;
  server.kill();
  // The server is started here, not on the listing's thread: it ends with
  // the thread that started it.
  static std::atomic<bool> listed, restarted;
  listed = restarted = false;
  zem::audio::testing::setBeforeBackEnd([] {
    zem::audio::testing::setBeforeBackEnd(nullptr);
    listed = true;
    for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         !restarted && std::chrono::steady_clock::now() < end;)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  ZemAudioOut stream = nullptr;
  std::thread asker([&] { stream = ZemAudioOut_getShared(output(-1)); });
  for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
       !listed && std::chrono::steady_clock::now() < end;)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_TRUE(listed.load()) << "the request never reached the back end";
  EXPECT_TRUE(server.restart());
  restarted = true;
  asker.join();
  zem::audio::testing::setBeforeBackEnd(nullptr);
  ASSERT_TRUE(server.running());
  EXPECT_EQ(stream, nullptr);
  EXPECT_EQ(log.warnings(),
            std::vector<std::string>{"Warning: Failed to open the audio device (0) :: No sound server answered."});
  ZemRelease(stream);

  keepFlowing = std::make_unique<PulseRecorder>();
  ASSERT_TRUE(keepFlowing->waitForFlow());
  Heard state;
  heard = &state;
  stream = ZemAudioOut_getShared(output(-1));
  ASSERT_NE(stream, nullptr);
  ZemAudioOut_addTrigger(stream, streamTime);
  EXPECT_TRUE(state.waitFor([&] { return state.times.size() >= 2; })) << "the default stream plays";
  ZemAudioOut_removeTrigger(stream, streamTime);
  ZemRelease(stream);
}

// One outage, two nodes: one names a device by its index, the other asks
// for the default. Asked again and again in turns, the user is told once
// that no server answered, whichever asked first.
TEST_F(AudioStreamTest, RequestsByIndexAndForTheDefaultTakingTurnsInAnOutageWarnOnce) {
  for (bool defaultFirst : {false, true}) {
    SCOPED_TRACE(defaultFirst ? "the default first" : "by index first");
    openOnce(0);
    LogCapture log;
    server.kill();
    for (int k = 0; k < 3; ++k) {
      for (bool byDefault : {defaultFirst, !defaultFirst})
        EXPECT_EQ(ZemAudioOut_getShared(output(byDefault ? -1 : 0)), nullptr);
    }
    EXPECT_EQ(log.warnings(),
              std::vector<std::string>{"Warning: Failed to open the audio device (0) :: No sound server answered."});
    ASSERT_TRUE(server.restart());
    keepFlowing.reset();
  }
}

// A server that falls silent for a few seconds more than once while a
// caller waits, answering in between, as a server starved by a busy
// machine may: the caller waits on as long as it keeps answering. Here a
// listing waits for the back end while another holds it through the
// server's first pause, then meets a pause of its own: more silence in all
// than a hung server is given, but never that much at once.
std::atomic<int> pausesLeft{0};
std::mutex pausesMutex;
std::condition_variable pausesTaken;
std::vector<std::thread> thawers;

TEST_F(AudioStreamTest, ListingWaitsOnThroughPausesOfAServerThatAnswersBetweenThem) {
  serverToFreeze = &server;
  pausesLeft = 2;
  zem::audio::testing::setBeforeBackEnd([] {
    if (pausesLeft.load() <= 0) return;
    serverToFreeze->freeze();
    std::lock_guard<std::mutex> lock(pausesMutex);
    thawers.emplace_back([] {
      std::this_thread::sleep_for(std::chrono::seconds(3));
      serverToFreeze->thaw();
    });
    --pausesLeft;
    pausesTaken.notify_all();
  });
  zem::audio::DeviceList first, second;
  std::thread holder([&] { first = zem::audio::listDevices(); });
  {
    std::unique_lock<std::mutex> lock(pausesMutex);
    EXPECT_TRUE(pausesTaken.wait_for(lock, std::chrono::seconds(60), [] { return pausesLeft.load() < 2; }))
        << "the first listing never reached the back end";
  }
  std::thread waiter([&] { second = zem::audio::listDevices(); });
  holder.join();
  waiter.join();
  zem::audio::testing::setBeforeBackEnd(nullptr);
  {
    std::lock_guard<std::mutex> lock(pausesMutex);
    for (std::thread &thawer : thawers) thawer.join();
    thawers.clear();
  }
  EXPECT_EQ(pausesLeft.load(), 0) << "the second listing met no pause of its own";
  EXPECT_EQ(first.error, "");
  EXPECT_EQ(second.error, "");
  EXPECT_EQ(second.devices.size(), first.devices.size());
  EXPECT_FALSE(second.devices.empty());
}

// A back end calling in a tight loop is held to one call per buffer period
// beyond its burst, whatever the burst it was allowed before a pause.
TEST(BufferPacer, CallsGoAtOnceUpToTheBurstThenOnePerBufferPeriod) {
  zem::audio::BufferPacer pacer(0.25, 4);
  for (int k = 0; k < 4; ++k) EXPECT_EQ(pacer.delayAt(1), 0) << k;
  EXPECT_EQ(pacer.delayAt(1), 0.25);
  EXPECT_EQ(pacer.delayAt(1.125), 0.125);
  EXPECT_EQ(pacer.delayAt(1.25), 0);
  EXPECT_EQ(pacer.delayAt(1.25), 0.25);
  // Ten seconds of calls every millisecond: forty go, one per period.
  int went = 0;
  for (int k = 1; k <= 10000; ++k) went += pacer.delayAt(1.25 + k / 1000.0) == 0;
  EXPECT_EQ(went, 40);
  // A long pause earns the burst, no more.
  went = 0;
  for (int k = 0; k < 100; ++k) went += pacer.delayAt(1000) == 0;
  EXPECT_EQ(went, 4);
}

// A file player's timer folds the ticks a busy machine kept it from into
// one: that tick hands what they owed, so the player keeps up with the
// device, up to a stall's worth of buffers that the senders' pre-roll would
// have covered.
TEST(TickDebt, ALateTickOwesTheTicksItMissedUpToTheMost) {
  zem::audio::TickDebt debt(10, 4);
  debt.start(100);
  const struct {
    uint64_t at, owed;
  } ticks[] = {{110, 1}, {120, 1}, {155, 3}, {160, 1}, {200, 4}, {1000, 4}, {1010, 1}, {1020, 1}};
  for (const auto &tick : ticks) EXPECT_EQ(debt.owedAt(tick.at), tick.owed) << "at " << tick.at;
  // A new start owes nothing of the time before it.
  debt.start(5000);
  EXPECT_EQ(debt.owedAt(5010), 1u);
  EXPECT_EQ(debt.owedAt(5030), 2u);
}

// Two users taking and dropping the only references to one device's stream:
// each gets a live stream, even while the other's release is closing it.
TEST_F(AudioStreamTest, RequestsRacingTheLastReleaseGetALiveStream) {
  keepTheSinkFlowing();
  zem::test::HeapCheck heap;
  auto user = [&] {
    int sender;
    for (int i = 0; i < 8; ++i) {
      ZemAudioOut stream = ZemAudioOut_getShared(output(-1));
      EXPECT_NE(stream, nullptr);
      ZemAudioOut_sendChannels(stream, constantList(0.1, 2), &sender);
      ZemAudioOut_addTrigger(stream, otherStreamTime);
      ZemRelease(stream);
    }
  };
  std::thread a(user), b(user);
  a.join();
  b.join();
  EXPECT_EQ(heap.leaked(), 0);
}

// ---- Playing a file through a stream ------------------------------------

ZemAudioOut playbackStream;
// Each play sends as a sender of its own, so that it starts with a fade-in
// even while what an earlier play left is still mixed.
int playbackSenders[32];
std::atomic<int> playbackTry{0};

void sendDecoded(ZemList_ZemAudioSamples channels) {
  ZemAudioOut_sendChannels(playbackStream, channels, &playbackSenders[playbackTry.load()]);
}

// Where `wanted` first starts in the recorded channel from frame `from` on,
// to the sample; -1 if not.
int64_t findRun(const std::vector<float> &recording, int channels, int channel, const std::vector<float> &wanted,
                int64_t from = 0) {
  int64_t frames = static_cast<int64_t>(recording.size()) / channels;
  for (int64_t start = from; start + static_cast<int64_t>(wanted.size()) <= frames; ++start) {
    bool same = true;
    for (size_t i = 0; i < wanted.size() && same; ++i) same = recording[(start + i) * channels + channel] == wanted[i];
    if (same) return start;
  }
  return -1;
}

// How one play of a file was heard.
struct Play {
  enum Outcome { kExact, kUnderran, kWrong, kNotHeard };
  Outcome outcome;
  std::string seen;
};

// The first frame from `from` on where a stereo channel is above or below
// zero, or -1.
int64_t firstSound(const std::vector<float> &recording, int64_t from) {
  for (size_t i = static_cast<size_t>(from) * 2; i < recording.size(); ++i) {
    if (recording[i] != 0) return static_cast<int64_t>(i) / 2;
  }
  return -1;
}

// How many frames at the end of the stereo recording are silent.
int64_t silentFramesAtTheEnd(const std::vector<float> &recording) {
  int64_t frames = static_cast<int64_t>(recording.size()) / 2, silent = 0;
  while (silent < frames && recording[(frames - 1 - silent) * 2] == 0 && recording[(frames - 1 - silent) * 2 + 1] == 0) {
    ++silent;
  }
  return silent;
}

// Whether the stereo recording falls silent on both channels between the
// play's first sound and a little after `frame`, where it first differs.
// That is how a play that ran dry sounds: the mixer fades the sender out
// over a device buffer and waits for a new pre-roll, and the server fills
// what a late device buffer didn't bring with silence (of any length, and
// then plays the rest late or drops it). Once it has begun, the play is never
// silent for two frames in a row: the file's only zeros are 16384 frames
// apart, and the fade-in is silent at its first frame only.
bool brokeOff(const std::vector<float> &recording, int64_t sound, int64_t frame) {
  constexpr int64_t kSilentFrames = 2;
  int64_t frames = static_cast<int64_t>(recording.size()) / 2;
  int64_t run = 0;
  for (int64_t i = std::min(sound, frame); i < std::min(frames, frame + 2 * 512 + kSilentFrames); ++i) {
    run = recording[i * 2] == 0 && recording[i * 2 + 1] == 0 ? run + 1 : 0;
    if (run == kSilentFrames) return true;
  }
  return false;
}

// One play of `path` into the shared stream, recorded and judged: exact when
// the recording holds the file after its fade-in sample for sample. A play
// that differs and broke off into silence ran dry on a starved machine; one
// that differs while it went on unbroken was mixed wrong.
Play playOnce(const std::string &path, int64_t fileFrames, double (*sample)(int64_t)) {
  PulseRecorder recorder;
  if (!recorder.waitForFlow()) return {Play::kNotHeard, "the recorder heard nothing"};
  // What an earlier play left may still be on its way through the server:
  // this one starts after half a second of silence, and is looked for after
  // it only (the noise repeats after 16384 frames, so an earlier play's end
  // holds this one's head).
  if (!recorder.waitFor([](const std::vector<float> &recording) { return silentFramesAtTheEnd(recording) >= 24000; },
                        60)) {
    return {Play::kNotHeard, "an earlier play was still heard"};
  }
  const int64_t quiet = static_cast<int64_t>(recorder.samples().size()) / 2;
  ZemAudioFile player = ZemAudioFile_make(path.c_str());
  if (!player) return {Play::kWrong, "the file did not open"};
  ZemRetain(player);
  ZemAudioFile_enableTriggers(player, sendDecoded, nullptr);
  ZemAudioFile_play(player);

  // After the fade-in buffer, the rest of the file, on both channels.
  std::vector<float> rest;
  for (int64_t i = 512; i < fileFrames; ++i) rest.push_back(static_cast<float>(sample(i)));
  std::vector<float> head(rest.begin(), rest.begin() + 64);
  // Done once the file was heard whole, or once a second more than the file
  // lasts has been recorded since the first sound (a play that broke off).
  bool heard = recorder.waitFor(
      [&](const std::vector<float> &recording) {
        int64_t frames = static_cast<int64_t>(recording.size()) / 2;
        int64_t start = findRun(recording, 2, 0, head, quiet);
        if (start >= 0 && start + fileFrames <= frames) return true;
        int64_t sound = firstSound(recording, quiet);
        return sound >= 0 && sound + fileFrames + 48000 <= frames;
      },
      60);
  ZemAudioFile_disableTriggers(player);
  ZemRelease(player);
  std::vector<float> recording = recorder.samples();
  int64_t sound = firstSound(recording, quiet);
  if (!heard && sound < 0) return {Play::kNotHeard, "the file's samples were not heard"};

  int64_t start = findRun(recording, 2, 0, head, quiet);
  // Without the head in one piece: where it would be after a fade-in that
  // began at the first sound (its frame 0 is silent, frame 1 is not).
  if (start < 0) start = sound - 1 + 512;
  if (start < 512) return {Play::kWrong, "no room for the fade-in before the file"};
  int64_t frames = static_cast<int64_t>(recording.size()) / 2;
  for (int64_t i = -512; i < static_cast<int64_t>(rest.size()); ++i) {
    int64_t frame = start + i;
    for (int channel = 0; channel < 2; ++channel) {
      auto where = [&] {
        return "channel " + std::to_string(channel) + ", " +
               (i < 0 ? "fade-in sample " + std::to_string(i + 512) : "frame " + std::to_string(512 + i));
      };
      if (frame >= frames) return {Play::kNotHeard, "the recording stopped before " + where()};
      float got = recording[frame * 2 + channel];
      // The fade-in buffer rises from 0 to the file's samples.
      bool same = i < 0 ? std::fabs(got - static_cast<float>(static_cast<float>(i + 512) / 512.0f * sample(i + 512))) <= 1e-7
                        : got == rest[i];
      if (same) continue;
      if (brokeOff(recording, sound, frame)) return {Play::kUnderran, where() + " broke off into silence"};
      return {Play::kWrong, where() + " differs"};
    }
  }
  return {Play::kExact, {}};
}

// Noise-like values exact in a float; no run of them repeats within 16384
// frames.
double noiseSample(int64_t i) {
  return static_cast<double>(static_cast<int32_t>((i * 2654435761u) % 16384) - 8192) / 16384.0;
}

TEST_F(AudioStreamTest, AFilePlaysThroughTheSharedStreamUnchangedAfterItsFadeIn) {
  zem::test::SoundFolder folder;
  const int64_t fileFrames = 40 * 512;
  std::string path = folder.write("noise.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 48000, 1, fileFrames,
                                  [](int64_t i, int) { return noiseSample(i); });
  ASSERT_FALSE(path.empty());
  playbackStream = ZemAudioOut_getShared(output(-1));
  ASSERT_NE(playbackStream, nullptr);
  // A machine too loaded to decode or mix in time lets the play run dry,
  // which the mixer rightly fills with a fade and a new pre-roll: such a
  // play is tried again (a play takes half a second). A play heard wrong
  // without breaking off is a fault, however busy the machine. A play whose
  // samples never came at all is tried once more only.
  std::vector<std::string> seen;
  Play play{Play::kNotHeard, {}};
  int unheard = 0;
  for (int attempt = 0; attempt < 20 && unheard < 2; ++attempt) {
    playbackTry = attempt;
    play = playOnce(path, fileFrames, noiseSample);
    // What the play left queued goes.
    ZemAudioOut_removeSender(playbackStream, &playbackSenders[attempt]);
    if (play.outcome == Play::kExact || play.outcome == Play::kWrong) break;
    seen.push_back(play.seen);
    unheard += play.outcome == Play::kNotHeard;
  }
  EXPECT_EQ(play.outcome, Play::kExact) << play.seen << "; tries before: " << ::testing::PrintToString(seen);
  ZemRelease(playbackStream);
  playbackStream = nullptr;
}

}  // namespace

// The back end numbers the server's defaults first: once the default moves,
// a device has another index, and the stream shared at its old index is
// another device's. A request by name plays on the device it names.
TEST_F(AudioStreamTest, ADeviceAskedForByNameAfterTheDefaultMovedPlaysOnThatDevice) {
  ZemAudioOut other = ZemAudioOut_getShared(output(-1, nullptr, "OtherRoom"));
  ASSERT_NE(other, nullptr);
  ASSERT_EQ(std::system("pactl set-default-sink zemother"), 0);
  PulseRecorder here;
  PulseRecorder there("zemother.monitor");
  ASSERT_TRUE(here.waitForFlow());
  ASSERT_TRUE(there.waitForFlow());

  ZemAudioOut named = ZemAudioOut_getShared(output(-1, nullptr, "ZemTest"));
  ASSERT_NE(named, nullptr);
  EXPECT_NE(named, other);
  int sender;
  for (int k = 0; k < 50; ++k) ZemAudioOut_sendChannels(named, constantList(0.3, 2), &sender);
  auto loud = [](const std::vector<float> &s) { return std::count_if(s.begin(), s.end(), [](float f) { return std::fabs(f) > 0.1f; }); };
  EXPECT_TRUE(here.waitFor([&](const std::vector<float> &s) { return loud(s) > 0; })) << "nothing heard on ZemTest";
  const size_t heard = here.samples().size();
  EXPECT_TRUE(there.waitFor([&](const std::vector<float> &s) { return s.size() >= heard; }));
  EXPECT_EQ(loud(there.samples()), 0) << "heard on OtherRoom";
  ZemRelease(named);
  ZemRelease(other);
}

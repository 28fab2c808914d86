// The audio classes called directly, playing into a private sound server's
// null sink: what is heard there, and the sound server going away or
// hanging. (Their logic is tested on the null back end, audio_node_test.cc.)

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <utility>

#include "framework/heap.h"
#include "node/audio.h"
#include "platform/audio/device.h"
#include "runtime/runtime_state.h"
#include "tests/node/audio_node_support.h"
#include "tests/node/node_test.h"
#include "tests/support/heap_check.h"
#include "tests/support/log_capture.h"
#include "tests/support/pulse_server.h"

namespace {

using namespace zem;
using namespace zem::test::audio_nodes;
using zem::test::Instance;
using zem::test::PulseRecorder;
using zem::test::PulseServer;

class AudioNodeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.running()) << "pulseaudio didn't start";
    resetCounters();
  }
  std::string file(const char *name, int buffers) { return soundFile(folder, name, buffers); }
  PulseServer server;
  zem::test::SoundFolder folder;
};

// The application's road: every decoded buffer is one event from the player
// to its sender, here the player's trigger calling the sender's event.
void **senderSlot = nullptr;
void sendDecoded(ZemList_ZemAudioSamples list) {
  ZemRetain(list);
  zem_audio_send__nodeInstanceEvent(senderSlot, defaultOutput(), list, true, onRequested);
  ZemRelease(list);
}

TEST_F(AudioNodeTest, AFilePlaysFromThePlayerThroughTheSenderIntoTheDevice) {
  std::string path = file("markers.wav", 40);
  ZemText url = ZemText_make(path.c_str());
  ZemRetain(url);
  PulseRecorder recorder;
  ASSERT_TRUE(recorder.waitForFlow());
  {
    Instance sender(zem_audio_send__nodeInstanceInit(defaultOutput()), zem_audio_send__nodeInstanceFini);
    senderSlot = sender.slot();
    zem_audio_send__nodeInstanceTriggerStart(sender.slot(), onRequested);
    Instance player(zem_audio_file_play__nodeInstanceInit(url, ZemLoopType_None, 0),
                    zem_audio_file_play__nodeInstanceFini);
    zem_audio_file_play__nodeInstanceTriggerStart(player.slot(), sendDecoded, onFinished);
    zem_audio_file_play__nodeInstanceEvent(url, false, true, false, ZemLoopType_None, 0, false, sendDecoded,
                                           onFinished, player.slot());
    // Frames well past the fade-in, exactly as written, on both channels.
    ASSERT_TRUE(
        recorder.waitFor([](const std::vector<float> &s) { return zem::test::heardMarkerOnBoth(s, 1000); }, 20));
    ASSERT_TRUE(waitUntil([] { return finished == 1; }, 20s));
    zem_audio_file_play__nodeInstanceTriggerStop(player.slot());
    zem_audio_send__nodeInstanceTriggerStop(sender.slot(), onRequested);
  }
  ZemRelease(url);
}

// The sound server goes away during playback and a new one starts: the
// sender says once that its device stopped working, and is heard again on
// the new server without being made again.
TEST_F(AudioNodeTest, ASenderIsHeardAgainOnceTheSoundServerIsBack) {
  std::string path = file("markers.wav", 40);
  ZemText url = ZemText_make(path.c_str());
  ZemRetain(url);
  auto heardMarker = [](const std::vector<float> &s) { return zem::test::heardMarkerOnBoth(s, 1000); };
  zem::test::HeapCheck heap;
  zem::test::LogCapture log;
  {
    auto recorder = std::make_unique<PulseRecorder>();
    ASSERT_TRUE(recorder->waitForFlow());
    Instance sender(zem_audio_send__nodeInstanceInit(defaultOutput()), zem_audio_send__nodeInstanceFini);
    senderSlot = sender.slot();
    zem_audio_send__nodeInstanceTriggerStart(sender.slot(), onRequested);
    Instance player(zem_audio_file_play__nodeInstanceInit(url, ZemLoopType_Loop, 0),
                    zem_audio_file_play__nodeInstanceFini);
    zem_audio_file_play__nodeInstanceTriggerStart(player.slot(), sendDecoded, onFinished);
    zem_audio_file_play__nodeInstanceEvent(url, false, true, false, ZemLoopType_Loop, 0, false, sendDecoded,
                                           onFinished, player.slot());
    // Hearing it again takes the sender's next request for a stream and the
    // new server's start-up, which on two busy cores took over 20 s: the
    // waits are the recorder's generous default.
    ASSERT_TRUE(recorder->waitFor(heardMarker));

    recorder.reset();
    server.kill();
    ASSERT_TRUE(waitUntil([&] { return log.contains("stopped working"); }, 60s)) << requested << " requests";
    ASSERT_TRUE(server.restart());
    recorder = std::make_unique<PulseRecorder>();
    ASSERT_TRUE(recorder->waitForFlow());
    EXPECT_TRUE(recorder->waitFor(heardMarker)) << "not heard on the new server";

    zem_audio_file_play__nodeInstanceTriggerStop(player.slot());
    zem_audio_send__nodeInstanceTriggerStop(sender.slot(), onRequested);
  }
  EXPECT_EQ(heap.leaked(), 0);
  // One warning for the server that went. On a busy machine the healthy
  // stream's stop at the end may play out past the closing deadline, and the
  // sender's first request may find the server too starved to answer in
  // time (its quiet retries then open the stream), which are said too;
  // nothing else is.
  std::vector<std::string> others;
  size_t stoppedWorking = 0;
  for (const std::string &warning : log.warnings()) {
    if (warning.find("stopped working") != std::string::npos) ++stoppedWorking;
    else if (warning.find("didn't stop within") == std::string::npos &&
             warning.find(":: The sound server doesn't answer.") == std::string::npos)
      others.push_back(warning);
  }
  EXPECT_EQ(stoppedWorking, 1u) << ::testing::PrintToString(log.warnings());
  EXPECT_TRUE(others.empty()) << ::testing::PrintToString(others);
  ZemRelease(url);
}

// A sender asks for a stream from an event of its composition (again, once
// it lost its stream, or for a changed device), and a stop (or pause) of the
// composition waits for that event: the sender stops waiting for a sound
// server that hangs inside the sound library once its composition pauses,
// though the server is given far longer than it hangs here.
PulseServer *serverToFreeze;
ZemRuntimeState *runtimeToPause;
std::atomic<bool> askedTheSoundLibrary{false}, holdingInsideTheSoundLibrary{false};

// Sends `sender` channels from an event of `state`'s composition (the
// device `device` gives, from the number of events sent before) until it
// asks the sound library, whose server then hangs while the composition
// pauses: whether the event returned while the server hung.
bool returnsOncePausedWhileHung(PulseServer &server, ZemCompositionState &state, void **sender,
                                ZemAudioOutputDevice (*device)(int sent)) {
  serverToFreeze = &server;
  runtimeToPause = static_cast<ZemRuntimeState *>(state.runtimeState);
  askedTheSoundLibrary = false;
  holdingInsideTheSoundLibrary = true;
  zem::audio::testing::setAnswerSeconds(3600);
  // The sound library's call hangs for as long as the server does (on some
  // calls it gives up after 30 s): it is held here until the thaw.
  zem::audio::testing::setBeforeBackEnd([] {
    zem::audio::testing::setBeforeBackEnd(nullptr);
    serverToFreeze->freeze();
    runtimeToPause->pauseComposition();
    askedTheSoundLibrary = true;
    for (auto end = std::chrono::steady_clock::now() + 120s;
         holdingInsideTheSoundLibrary && std::chrono::steady_clock::now() < end;)
      std::this_thread::sleep_for(1ms);
  });
  std::atomic<bool> returned{false};
  std::thread events([&] {
    zemAddCompositionStateToThreadLocalStorage(&state);
    // A sender without a stream asks again at most once a second.
    for (auto [end, sent] = std::pair(std::chrono::steady_clock::now() + 60s, 0);
         !askedTheSoundLibrary && std::chrono::steady_clock::now() < end; ++sent) {
      zem_audio_send__nodeInstanceEvent(sender, device(sent), nullptr, true, onRequested);
      std::this_thread::sleep_for(10ms);
    }
    zemRemoveCompositionStateFromThreadLocalStorage();
    returned = true;
  });
  const bool returnedWhileHung = waitUntil([&] { return returned.load(); });
  holdingInsideTheSoundLibrary = false;
  server.thaw();
  events.join();
  // The listing it gave up on ends now that the server answers; the sound
  // library's own statics must not go at exit while it runs.
  EXPECT_TRUE(zem::audio::testing::waitForAbandonedAskers(60)) << "the listing given up on never ended";
  zem::audio::testing::setBeforeBackEnd(nullptr);
  zem::audio::testing::setAnswerSeconds(0);
  EXPECT_TRUE(askedTheSoundLibrary.load()) << "the sender never asked";
  return returnedWhileHung;
}

TEST_F(AudioNodeTest, ASenderAskingAgainStopsWaitingOnceItsCompositionPauses) {
  zem::test::HeapCheck heap;
  zem::test::LogCapture log;
  server.kill();
  ZemRuntimeState runtime;
  ZemCompositionState state{&runtime, "Top"};
  {
    Instance sender(zem_audio_send__nodeInstanceInit(defaultOutput()), zem_audio_send__nodeInstanceFini);
    zem_audio_send__nodeInstanceTriggerStart(sender.slot(), onRequested);
    ASSERT_TRUE(server.restart());
    EXPECT_TRUE(returnsOncePausedWhileHung(server, state, sender.slot(), [](int) { return defaultOutput(); }))
        << "the event waited for the server";
    zem_audio_send__nodeInstanceTriggerStop(sender.slot(), onRequested);
  }
  EXPECT_EQ(heap.leaked(), 0);
}

// So does a sender moving to another device, which stays on its stream
// (closing that would wait for the server too) and moves at its next event.
// One whose composition was paused already when it moved (a pause does not
// end the events under way) waits for its stream as before: it has it once
// the server answers.
TEST_F(AudioNodeTest, ASenderMovingToAnotherDeviceStopsWaitingOnceItsCompositionPauses) {
  PulseRecorder flow;
  ASSERT_TRUE(flow.waitForFlow());
  zem::test::HeapCheck heap;
  zem::test::LogCapture log;
  ZemRuntimeState runtime;
  ZemCompositionState state{&runtime, "Top"};
  {
    Instance sender(zem_audio_send__nodeInstanceInit(defaultOutput()), zem_audio_send__nodeInstanceFini);
    auto *context = static_cast<node::AudioSendContext *>(*sender.slot());
    ASSERT_NE(context->audioOutput, nullptr);
    const ZemAudioOut stream = context->audioOutput;
    zem_audio_send__nodeInstanceTriggerStart(sender.slot(), onRequested);
    // The channel count alone differs: a change the sender asks about.
    EXPECT_TRUE(returnsOncePausedWhileHung(server, state, sender.slot(),
                                           [](int sent) { return defaultOutput(sent + 1); }))
        << "the event waited for the server";
    EXPECT_EQ(context->audioOutput, stream);
    EXPECT_EQ(context->device.channelCount, 0);

    zemAddCompositionStateToThreadLocalStorage(&state);
    zem_audio_send__nodeInstanceEvent(sender.slot(), defaultOutput(3), nullptr, true, onRequested);
    zem_audio_send__nodeInstanceTriggerUpdate(sender.slot(), defaultOutput(4), onRequested);
    zemRemoveCompositionStateFromThreadLocalStorage();
    EXPECT_TRUE(ZemAudioOut_isWorking(context->audioOutput)) << "moved while paused";
    zem_audio_send__nodeInstanceTriggerStop(sender.slot(), onRequested);
  }
  EXPECT_EQ(heap.leaked(), 0);
}

}  // namespace

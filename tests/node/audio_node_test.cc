// The audio classes called directly, playing into a private sound server's
// null sink, with sound files the tests write.

#include <gtest/gtest.h>
#include <sndfile.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <utility>

#include "framework/heap.h"
#include "node/audio.h"
#include "platform/audio/device.h"
#include "runtime/runtime_state.h"
#include "tests/library/audio_fixture.h"
#include "tests/node/node_test.h"
#include "tests/support/heap_check.h"
#include "tests/support/log_capture.h"
#include "tests/support/pulse_server.h"

namespace {

using namespace zem;
using namespace std::chrono_literals;
using zem::test::Instance;
using zem::test::PulseRecorder;
using zem::test::PulseServer;

std::atomic<int> decoded{0}, finished{0}, requested{0}, otherRequested{0}, otherDecoded{0}, otherFinished{0};
void onDecoded(ZemList_ZemAudioSamples list) {
  ZemRetain(list);
  ZemRelease(list);
  ++decoded;
}
void onFinished() { ++finished; }
void onRequested(ZemReal) { ++requested; }
void onOtherRequested(ZemReal) { ++otherRequested; }
void onOtherDecoded(ZemList_ZemAudioSamples) { ++otherDecoded; }
void onOtherFinished() { ++otherFinished; }

bool waitUntil(const std::function<bool()> &done, std::chrono::milliseconds timeout = 60s) {
  for (auto end = std::chrono::steady_clock::now() + timeout; std::chrono::steady_clock::now() < end;) {
    if (done()) return true;
    std::this_thread::sleep_for(2ms);
  }
  return done();
}

ZemAudioOutputDevice defaultOutput(int64_t channelCount = 0) { return ZemAudioOutputDevice{-1, nullptr, nullptr, channelCount}; }

std::atomic<int> witnessRequested{0};
void onWitnessRequested(ZemReal) { ++witnessRequested; }

// The mark a check that a sender is asked for nothing waits for first:
// another sender on the default device, started after what is checked, is
// asked `times` times. A stream asks each of its senders at every buffer,
// so a sender still on the default device's stream has been asked too.
bool anotherSenderIsAsked(int times = 3) {
  witnessRequested = 0;
  Instance witness(zem_audio_send__nodeInstanceInit(defaultOutput()), zem_audio_send__nodeInstanceFini);
  zem_audio_send__nodeInstanceTriggerStart(witness.slot(), onWitnessRequested);
  const bool asked = waitUntil([&] { return witnessRequested >= times; });
  zem_audio_send__nodeInstanceTriggerStop(witness.slot(), onWitnessRequested);
  return asked;
}

class AudioNodeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.running()) << "pulseaudio didn't start";
    decoded = finished = requested = otherRequested = otherDecoded = otherFinished = 0;
  }
  // A file that ends inside its `buffers`th buffer of 512 frames, at 48 kHz,
  // one channel, each frame named by its value.
  std::string file(const char *name, int buffers) {
    return folder.write(name, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 48000, 1, int64_t{buffers} * 512 - 100,
                        zem::test::marker);
  }
  PulseServer server;
  zem::test::SoundFolder folder;
};

TEST(AudioNodes, DescriptorsFitTheirEntryPoints) {
  const zem::test::ClassRecord classes[] = {
      {&node::kAudioFilePlay},
      {&node::kAudioSend},
  };
  for (const zem::test::ClassRecord &record : classes) zem::test::expectClass(record);
}

// A trigger update before instance init, or any entry point after fini left
// the slot empty, finds no instance: it makes none and fires nothing, even
// when told to play a file that exists. A player and a sender made as usual
// then fire theirs: what the empty slot's calls could have set going would
// have fired by then too.
TEST_F(AudioNodeTest, EntryPointsWithAnEmptySlotDoNothing) {
  PulseRecorder flow;
  ASSERT_TRUE(flow.waitForFlow());
  std::string path = file("empty-slot.wav", 2);
  ASSERT_FALSE(path.empty());
  ZemText url = ZemText_make(path.c_str());
  ZemRetain(url);
  void *empty = nullptr;
  zem_audio_file_play__nodeInstanceTriggerStart(&empty, onDecoded, onFinished);
  zem_audio_file_play__nodeInstanceTriggerUpdate(ZemLoopType_Loop, &empty);
  zem_audio_file_play__nodeInstanceEvent(url, true, true, false, ZemLoopType_None, 0, true, onDecoded, onFinished,
                                         &empty);
  zem_audio_file_play__nodeInstanceTriggerStop(&empty);
  zem_audio_file_play__nodeInstanceFini(&empty);
  zem_audio_send__nodeInstanceTriggerStart(&empty, onRequested);
  zem_audio_send__nodeInstanceTriggerUpdate(&empty, defaultOutput(), onRequested);
  zem_audio_send__nodeInstanceEvent(&empty, defaultOutput(), nullptr, true, onRequested);
  EXPECT_EQ(empty, nullptr);
  {
    Instance player(zem_audio_file_play__nodeInstanceInit(url, ZemLoopType_None, 0),
                    zem_audio_file_play__nodeInstanceFini);
    Instance sender(zem_audio_send__nodeInstanceInit(defaultOutput()), zem_audio_send__nodeInstanceFini);
    zem_audio_file_play__nodeInstanceTriggerStart(player.slot(), onOtherDecoded, onOtherFinished);
    zem_audio_send__nodeInstanceTriggerStart(sender.slot(), onOtherRequested);
    zem_audio_file_play__nodeInstanceEvent(url, false, true, false, ZemLoopType_None, 0, false, onOtherDecoded,
                                           onOtherFinished, player.slot());
    EXPECT_TRUE(waitUntil([] { return otherFinished == 1 && otherRequested >= 3; }));
    zem_audio_send__nodeInstanceTriggerStop(sender.slot(), onOtherRequested);
    zem_audio_file_play__nodeInstanceTriggerStop(player.slot());
  }
  zem_audio_send__nodeInstanceTriggerStop(&empty, onRequested);
  zem_audio_send__nodeInstanceFini(&empty);
  EXPECT_EQ(empty, nullptr);
  EXPECT_EQ(decoded, 0);
  EXPECT_EQ(finished, 0);
  EXPECT_EQ(requested, 0);
  ZemRelease(url);
}

TEST_F(AudioNodeTest, PlayerFinishesOnceWithoutLoopAndAgainAndAgainWithIt) {
  std::string path = file("three.wav", 3);
  ASSERT_FALSE(path.empty());
  ZemText url = ZemText_make(path.c_str());
  ZemRetain(url);
  zem::test::HeapCheck heap;
  {
    Instance player(zem_audio_file_play__nodeInstanceInit(nullptr, ZemLoopType_None, 0),
                    zem_audio_file_play__nodeInstanceFini);
    zem_audio_file_play__nodeInstanceTriggerStart(player.slot(), onDecoded, onFinished);
    // No url: play does nothing.
    zem_audio_file_play__nodeInstanceEvent(nullptr, false, true, false, ZemLoopType_None, 0, false, onDecoded,
                                           onFinished, player.slot());
    ASSERT_TRUE(zem::test::anotherPlayerPlaysThrough(folder));
    EXPECT_EQ(decoded, 0);

    // A url and play in one event: the file plays to its end once.
    zem_audio_file_play__nodeInstanceEvent(url, true, true, false, ZemLoopType_None, 0, false, onDecoded, onFinished,
                                           player.slot());
    ASSERT_TRUE(waitUntil([] { return finished == 1 && decoded >= 3; }));
    ASSERT_TRUE(zem::test::anotherPlayerPlaysThrough(folder));
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(decoded, 3);

    // Looping: ends again and again; an update of the loop type alone takes
    // effect on the running player.
    zem_audio_file_play__nodeInstanceEvent(url, false, true, false, ZemLoopType_Loop, 0, true, onDecoded, onFinished,
                                           player.slot());
    ASSERT_TRUE(waitUntil([] { return finished >= 3; }));
    zem_audio_file_play__nodeInstanceTriggerUpdate(ZemLoopType_None, player.slot());
    int before = finished;
    ASSERT_TRUE(waitUntil([&] { return finished == before + 1; }));
    ASSERT_TRUE(zem::test::anotherPlayerPlaysThrough(folder));
    EXPECT_EQ(finished, before + 1) << "stopped at the end";

    // A new file while one plays: the new player plays at once, without a
    // play event; play and pause together leave it paused.
    zem_audio_file_play__nodeInstanceEvent(url, true, true, false, ZemLoopType_Loop, 0, false, onDecoded, onFinished,
                                           player.slot());
    ASSERT_TRUE(waitUntil([&] { return decoded > 0; }));
    ZemText other = ZemText_make(file("other.wav", 2).c_str());
    ZemRetain(other);
    zem_audio_file_play__nodeInstanceEvent(other, true, false, false, ZemLoopType_Loop, 0, false, onDecoded,
                                           onFinished, player.slot());
    EXPECT_TRUE(ZemAudioFile_isPlaying(static_cast<node::AudioFilePlayContext *>(*player.slot())->player));
    zem_audio_file_play__nodeInstanceEvent(other, false, true, true, ZemLoopType_Loop, 0, false, onDecoded,
                                           onFinished, player.slot());
    EXPECT_FALSE(ZemAudioFile_isPlaying(static_cast<node::AudioFilePlayContext *>(*player.slot())->player));
    ZemRelease(other);

    // After trigger stop no trigger fires.
    zem_audio_file_play__nodeInstanceEvent(url, true, true, false, ZemLoopType_Loop, 0, false, onDecoded, onFinished,
                                           player.slot());
    zem_audio_file_play__nodeInstanceTriggerStop(player.slot());
    int decodedAtStop = decoded;
    ASSERT_TRUE(zem::test::anotherPlayerPlaysThrough(folder)) << "the stopped player goes on ticking meanwhile";
    EXPECT_EQ(decoded, decodedAtStop);
  }
  EXPECT_EQ(heap.leaked(), 0);
  ZemRelease(url);
}

// A player whose file could not be opened still ends each playback it is
// asked for, so that a list of files played in turn moves past it; once a
// file opens, it plays and ends as usual.
TEST_F(AudioNodeTest, APlayerWhoseFileCouldNotBeOpenedFinishesEachPlayAtOnce) {
  zem::test::LogCapture log;
  ZemText missing = ZemText_make((folder.path() + "/missing.wav").c_str());
  ZemRetain(missing);
  std::string path = file("two.wav", 2);
  ZemText url = ZemText_make(path.c_str());
  ZemRetain(url);
  {
    Instance player(zem_audio_file_play__nodeInstanceInit(missing, ZemLoopType_None, 0),
                    zem_audio_file_play__nodeInstanceFini);
    zem_audio_file_play__nodeInstanceTriggerStart(player.slot(), onDecoded, onFinished);
    zem_audio_file_play__nodeInstanceEvent(missing, false, true, false, ZemLoopType_None, 0, false, onDecoded,
                                           onFinished, player.slot());
    EXPECT_EQ(finished, 1) << "ended from the play itself";
    // Without a play, a new url that fails to open ends nothing.
    zem_audio_file_play__nodeInstanceEvent(missing, true, false, false, ZemLoopType_None, 0, false, onDecoded,
                                           onFinished, player.slot());
    EXPECT_EQ(finished, 1);
    zem_audio_file_play__nodeInstanceEvent(missing, true, true, false, ZemLoopType_None, 0, false, onDecoded,
                                           onFinished, player.slot());
    EXPECT_EQ(finished, 2);
    EXPECT_EQ(decoded, 0);
    // Stopped: nothing fires.
    zem_audio_file_play__nodeInstanceTriggerStop(player.slot());
    zem_audio_file_play__nodeInstanceEvent(missing, false, true, false, ZemLoopType_None, 0, false, onDecoded,
                                           onFinished, player.slot());
    EXPECT_EQ(finished, 2);
    zem_audio_file_play__nodeInstanceTriggerStart(player.slot(), onDecoded, onFinished);

    zem_audio_file_play__nodeInstanceEvent(url, true, true, false, ZemLoopType_None, 0, false, onDecoded, onFinished,
                                           player.slot());
    // The end of the file is reached inside the last buffer, so the end
    // fires just before that buffer does.
    ASSERT_TRUE(waitUntil([] { return finished == 3 && decoded >= 2; }));
    EXPECT_EQ(decoded, 2);
    zem_audio_file_play__nodeInstanceTriggerStop(player.slot());
  }
  EXPECT_TRUE(log.contains("missing.wav")) << "the file that could not be opened is logged";
  ZemRelease(url);
  ZemRelease(missing);
}

// A pause stops the triggers and then lets the events already under way
// finish: one of them may bring the player a new file after its stop.
TEST_F(AudioNodeTest, ANewFileAfterTriggerStopFiresNothingUntilTheNextStart) {
  std::string path = file("late.wav", 40);
  ASSERT_FALSE(path.empty());
  ZemText url = ZemText_make(path.c_str());
  ZemRetain(url);
  zem::test::HeapCheck heap;
  {
    Instance player(zem_audio_file_play__nodeInstanceInit(nullptr, ZemLoopType_None, 0),
                    zem_audio_file_play__nodeInstanceFini);
    zem_audio_file_play__nodeInstanceTriggerStart(player.slot(), onDecoded, onFinished);
    zem_audio_file_play__nodeInstanceTriggerStop(player.slot());
    // Looping, so that it still plays at the next start however long the
    // witness takes on a busy machine: a file that ended while stopped would
    // fire nothing after it.
    zem_audio_file_play__nodeInstanceEvent(url, true, true, false, ZemLoopType_Loop, 0, false, onDecoded, onFinished,
                                           player.slot());
    ASSERT_TRUE(zem::test::anotherPlayerPlaysThrough(folder));
    EXPECT_EQ(finished, 0) << "stopped";
    EXPECT_EQ(decoded, 0) << "stopped";
    zem_audio_file_play__nodeInstanceTriggerStart(player.slot(), onDecoded, onFinished);
    EXPECT_TRUE(waitUntil([] { return decoded > 0; })) << "started again";
    zem_audio_file_play__nodeInstanceTriggerStop(player.slot());
  }
  EXPECT_EQ(heap.leaked(), 0);
  ZemRelease(url);
}

TEST_F(AudioNodeTest, SenderRequestsOnlyWhileRunningAndKeepsOneStreamReference) {
  PulseRecorder flow;
  ASSERT_TRUE(flow.waitForFlow());
  zem::test::HeapCheck heap;
  {
    Instance sender(zem_audio_send__nodeInstanceInit(defaultOutput()), zem_audio_send__nodeInstanceFini);
    auto *context = static_cast<node::AudioSendContext *>(*sender.slot());
    ASSERT_NE(context->audioOutput, nullptr);
    ASSERT_TRUE(anotherSenderIsAsked());
    EXPECT_EQ(requested, 0) << "not running yet";

    zem_audio_send__nodeInstanceTriggerStart(sender.slot(), onRequested);
    ASSERT_TRUE(waitUntil([] { return requested >= 3; }));

    // The channel count alone differs: the trigger moves to the stream of the
    // same device, which stays open all along.
    ZemAudioOut stream = context->audioOutput;
    zem_audio_send__nodeInstanceTriggerUpdate(sender.slot(), defaultOutput(2), onRequested);
    EXPECT_EQ(context->audioOutput, stream);
    int before = requested;
    ASSERT_TRUE(waitUntil([&] { return requested >= before + 3; }));

    // Stopped: a changed device is stored, but no trigger goes back on.
    zem_audio_send__nodeInstanceTriggerStop(sender.slot(), onRequested);
    zem_audio_send__nodeInstanceTriggerStop(sender.slot(), onRequested);
    zem_audio_send__nodeInstanceTriggerUpdate(sender.slot(), defaultOutput(1), onRequested);
    zem_audio_send__nodeInstanceEvent(sender.slot(), defaultOutput(3), nullptr, false, onRequested);
    int stopped = requested;
    ASSERT_TRUE(anotherSenderIsAsked());
    EXPECT_EQ(requested, stopped);
    EXPECT_EQ(context->device.channelCount, 3);

    // A later start puts it on the stored device's stream.
    zem_audio_send__nodeInstanceTriggerStart(sender.slot(), onOtherRequested);
    ASSERT_TRUE(waitUntil([] { return otherRequested >= 2; }));
    zem_audio_send__nodeInstanceTriggerStop(sender.slot(), onOtherRequested);
  }
  // The node held the stream's only reference: it closed with fini.
  EXPECT_EQ(heap.leaked(), 0);
}

TEST_F(AudioNodeTest, ADeviceThatMatchesNothingLeavesTheSenderSilent) {
  PulseRecorder flow;
  ASSERT_TRUE(flow.waitForFlow());
  zem::test::HeapCheck heap;
  {
    ZemText missing = ZemText_make("No such device");
    ZemRetain(missing);
    Instance sender(zem_audio_send__nodeInstanceInit(ZemAudioOutputDevice{-1, nullptr, missing, 0}),
                    zem_audio_send__nodeInstanceFini);
    ZemRelease(missing);
    EXPECT_EQ(static_cast<node::AudioSendContext *>(*sender.slot())->audioOutput, nullptr);
    zem_audio_send__nodeInstanceTriggerStart(sender.slot(), onRequested);
    ZemList_ZemAudioSamples list = ZemListCreate_ZemAudioSamples();
    ZemRetain(list);
    zem_audio_send__nodeInstanceEvent(sender.slot(), ZemAudioOutputDevice{-1, nullptr, missing, 0}, list, true,
                                      onRequested);
    ZemRelease(list);
    ASSERT_TRUE(anotherSenderIsAsked()) << "the default device's stream asks meanwhile";
    EXPECT_EQ(requested, 0);
    zem_audio_send__nodeInstanceTriggerStop(sender.slot(), onRequested);
  }
  EXPECT_EQ(heap.leaked(), 0);
}

// Texts that are not UTF-8 equal nothing by the text rule, not even
// themselves; a file name may hold such bytes, and a controlling process may
// set any. The same text coming again is no change: the player keeps its file
// and position, and the sender does not look for its device at every buffer.
TEST_F(AudioNodeTest, TextsThatAreNotUtf8CountAsUnchangedWhenTheyComeAgain) {
  std::string path = file("latin-\xe9t\xe9.wav", 40);
  ASSERT_FALSE(path.empty());
  ZemText url = ZemText_make(path.c_str());
  ZemText name = ZemText_make("Speakers \xff");
  ZemRetain(url);
  ZemRetain(name);
  zem::test::HeapCheck heap;
  {
    Instance player(zem_audio_file_play__nodeInstanceInit(url, ZemLoopType_None, 0),
                    zem_audio_file_play__nodeInstanceFini);
    zem_audio_file_play__nodeInstanceTriggerStart(player.slot(), onDecoded, onFinished);
    ZemAudioFile made = static_cast<node::AudioFilePlayContext *>(*player.slot())->player;
    ASSERT_NE(made, nullptr);
    ZemRetain(made);  // so that a new player can't take its address
    zem_audio_file_play__nodeInstanceEvent(url, false, true, false, ZemLoopType_None, 0, false, onDecoded, onFinished,
                                           player.slot());
    zem_audio_file_play__nodeInstanceEvent(url, false, false, true, ZemLoopType_None, 0, false, onDecoded, onFinished,
                                           player.slot());
    EXPECT_EQ(static_cast<node::AudioFilePlayContext *>(*player.slot())->player, made);
    zem_audio_file_play__nodeInstanceTriggerStop(player.slot());
    ZemRelease(made);

    zem::test::LogCapture log;
    const ZemAudioOutputDevice device{-1, nullptr, name, 0};
    Instance sender(zem_audio_send__nodeInstanceInit(device), zem_audio_send__nodeInstanceFini);
    zem_audio_send__nodeInstanceTriggerStart(sender.slot(), onRequested);
    for (int i = 0; i < 3; ++i) zem_audio_send__nodeInstanceEvent(sender.slot(), device, nullptr, true, onRequested);
    EXPECT_EQ(log.count("Couldn't find a matching audio device"), 1u) << "looked for at init only";
    zem_audio_send__nodeInstanceTriggerStop(sender.slot(), onRequested);
  }
  EXPECT_EQ(heap.leaked(), 0);
  ZemRelease(url);
  ZemRelease(name);
}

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
    const float expected = static_cast<float>(zem::test::marker(1000, 0));
    ASSERT_TRUE(recorder.waitFor(
        [&](const std::vector<float> &recording) {
          for (size_t i = 0; i + 1 < recording.size(); i += 2)
            if (recording[i] == expected && recording[i + 1] == expected) return true;
          return false;
        },
        20));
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
  const float expected = static_cast<float>(zem::test::marker(1000, 0));
  auto heardMarker = [&](const std::vector<float> &recording) {
    for (size_t i = 0; i + 1 < recording.size(); i += 2)
      if (recording[i] == expected && recording[i + 1] == expected) return true;
    return false;
  };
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

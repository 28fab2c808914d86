// The audio classes called directly, on the null back end: file players
// paced by the clock the test advances, senders on the null device. (What
// is heard at a sound server is tested in audio_sound_test.cc.)

#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "framework/heap.h"
#include "node/audio.h"
#include "platform/audio/null_device.h"
#include "tests/node/audio_node_support.h"
#include "tests/node/node_test.h"
#include "tests/support/heap_check.h"
#include "tests/support/log_capture.h"
#include "tests/support/null_backend.h"

namespace {

using namespace zem;
using namespace zem::test::audio_nodes;
using zem::test::Instance;

const bool nullBackend = zem::test::useNullBackend();

// Every player that plays hands up to `buffers` buffers, calling its
// triggers before this returns: the buffers handed in all.
size_t advance(unsigned buffers) { return zem::audio::advanceNullPlayers(buffers); }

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
    ASSERT_TRUE(nullBackend);
    resetCounters();
  }
  std::string file(const char *name, int buffers) { return soundFile(folder, name, buffers); }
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
    advance(3);
    EXPECT_EQ(otherFinished, 1);
    EXPECT_TRUE(waitUntil([] { return otherRequested >= 3; }));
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
    EXPECT_EQ(advance(3), 0u);
    EXPECT_EQ(decoded, 0);

    // A url and play in one event: the file plays to its end once.
    zem_audio_file_play__nodeInstanceEvent(url, true, true, false, ZemLoopType_None, 0, false, onDecoded, onFinished,
                                           player.slot());
    advance(5);
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(decoded, 3);

    // Looping: ends again and again; an update of the loop type alone takes
    // effect on the running player.
    zem_audio_file_play__nodeInstanceEvent(url, false, true, false, ZemLoopType_Loop, 0, true, onDecoded, onFinished,
                                           player.slot());
    advance(9);
    ASSERT_GE(finished, 3);
    zem_audio_file_play__nodeInstanceTriggerUpdate(ZemLoopType_None, player.slot());
    int before = finished;
    advance(6);
    EXPECT_EQ(finished, before + 1) << "stopped at the end";

    // A new file while one plays: the new player plays at once, without a
    // play event; play and pause together leave it paused.
    zem_audio_file_play__nodeInstanceEvent(url, true, true, false, ZemLoopType_Loop, 0, false, onDecoded, onFinished,
                                           player.slot());
    ASSERT_EQ(advance(1), 1u) << "plays";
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
    EXPECT_EQ(advance(3), 3u) << "the stopped player goes on playing";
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
    advance(3);
    EXPECT_EQ(finished, 3);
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
    zem_audio_file_play__nodeInstanceEvent(url, true, true, false, ZemLoopType_None, 0, false, onDecoded, onFinished,
                                           player.slot());
    EXPECT_EQ(advance(3), 3u) << "plays";
    EXPECT_EQ(finished, 0) << "stopped";
    EXPECT_EQ(decoded, 0) << "stopped";
    zem_audio_file_play__nodeInstanceTriggerStart(player.slot(), onDecoded, onFinished);
    advance(1);
    EXPECT_EQ(decoded, 1) << "started again";
    zem_audio_file_play__nodeInstanceTriggerStop(player.slot());
  }
  EXPECT_EQ(heap.leaked(), 0);
  ZemRelease(url);
}

TEST_F(AudioNodeTest, SenderRequestsOnlyWhileRunningAndKeepsOneStreamReference) {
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

}  // namespace

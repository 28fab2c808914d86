// The audio classes run by the engine as the viewer runs them: a file name
// starts a player, whose every decoded buffer is one event into a sender on
// the default device, here a private sound server's null sink whose monitor
// the test records.
//
//   Url (test source) -> Player.url, Player.play
//   Player.decodedChannels -> Sender.sendChannels; Player.finishedPlayback -> PFinished

#include <gtest/gtest.h>
#include <sndfile.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "composition/engine/exports.h"
#include "composition/engine/program.h"
#include "composition/engine/table.h"
#include "composition/trigger_list.h"
#include "descriptor/data_types.h"
#include "node/audio.h"
#include "tests/composition/consistency_test.h"
#include "tests/library/audio_fixture.h"
#include "tests/support/heap_check.h"
#include "tests/support/in_process_runtime.h"
#include "tests/support/probe_classes.h"
#include "tests/support/pulse_server.h"

namespace zem::test::audio_program {

// Atomic because the probe adds to it from inside the engine's events while the test body polls
// it. The test waits for it to leave zero and doesn't check how often playback ended.
std::atomic<int> finishedRuns{0};
void finishedProbe(ZemText) { ++finishedRuns; }

using namespace zem::engine;
inline constexpr const NodeClassDescriptor &kSource = kit::kSource<types::ZemText, ZemText>;
inline constexpr const NodeClassDescriptor &kFinishedProbe = kit::kEventProbe<&finishedProbe>;

}  // namespace zem::test::audio_program

// Comes ahead of the tables to break a circle: kTop takes the address of audioTop__functions,
// while the definition further down needs AudioProgram, which is itself built from kTop.
ZEM_DECLARE_TOP_LEVEL_COMPOSITION(audioTop)

namespace zem::test::audio_program {

inline constexpr NodeEntry kNodes[] = {
    {"Url", &kSource},                  // 0
    {"Player", &node::kAudioFilePlay},  // 1
    {"Sender", &node::kAudioSend},      // 2
    {"PFinished", &kFinishedProbe},     // 3
};
// The value is JSON text, so the inner quotes belong to it. Without looping, one play reaches the
// end of the file once.
inline constexpr InitialValue kValues[] = {
    {"Player__loop", R"("none")"},
};
// One value feeds both url and play, so a single event brings the player its file and starts it;
// no second event is needed.
inline constexpr Cable kCables[] = {
    {"Url__value", "Player__url"},
    {"Url__value", "Player__play"},
    {"Player__decodedChannels", "Sender__sendChannels"},
    {"Player__finishedPlayback", "PFinished__event"},
};
inline constexpr ChainTable kUrlChains[] = {{.steps = "Player"}};
inline constexpr ChainTable kDecodedChains[] = {{.steps = "Sender"}};
inline constexpr ChainTable kFinishedChains[] = {{.steps = "PFinished"}};
// One list of rows, expanded twice: into kTriggers for the table and into the top-level triggers
// below, so the two can't drift apart. A row's claims name the node that fires and the nodes its
// chain steps through. No cable leaves requestedChannels, so its row claims Sender alone and has
// no chains.
#define ZEM_AUDIO_TOP_TRIGGERS(ROW, context)                                                                            \
  ROW(context, Url, value, (ZemText), .claims = "Url Player", .chains = kUrlChains)                                     \
  ROW(context, Player, decodedChannels, (ZemList_ZemAudioSamples), .claims = "Player Sender", .chains = kDecodedChains) \
  ROW(context, Player, finishedPlayback, (), .claims = "Player PFinished", .chains = kFinishedChains)                   \
  ROW(context, Sender, requestedChannels, (ZemReal), .claims = "Sender")
inline constexpr TriggerTable kTriggers[] = {ZEM_TRIGGER_TABLE(ZEM_AUDIO_TOP_TRIGGERS)};
inline constexpr CompositionTable kTop = {
    .identifier = "audioTop",
    .prefix = "audioTop",
    .title = "Audio classes",
    .nodes = kNodes,
    .initialValues = kValues,
    .cables = kCables,
    .statefulOrder = "Player Sender",
    .triggers = kTriggers,
    .fireableTriggers = composition::kFireableTriggers<kTriggers>,
    .functions = &audioTop__functions,
};
using AudioProgram = Program<&kTop>;

}  // namespace zem::test::audio_program

using zem::test::audio_program::AudioProgram;

ZEM_TOP_LEVEL_TRIGGERS(AudioProgram, audioTop, ZEM_AUDIO_TOP_TRIGGERS)
ZEM_DEFINE_TOP_LEVEL_COMPOSITION(audioTop, AudioProgram)

namespace {

using namespace std::chrono_literals;

ZEM_COMPOSITION_CONSISTENCY_TEST(AudioProgramTables, AudioProgram)

TEST(AudioProgram, AFileNamePlaysTheFileThroughTheSenderIntoTheDevice) {
  zem::test::PulseServer server;
  ASSERT_TRUE(server.running());
  zem::test::SoundFolder folder;
  // 15260 frames: the file ends inside its 30th buffer (29 * 512 = 14848, 30 * 512 = 15360) and
  // lasts about a third of a second at 48 kHz.
  const int64_t frames = 30 * 512 - 100;
  std::string path = folder.write("line.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 48000, 1, frames, zem::test::marker);
  ASSERT_FALSE(path.empty());
  // The recorder must already be receiving before the file name is sent, as so short a sound could
  // otherwise be over before anything records it.
  zem::test::PulseRecorder recorder;
  ASSERT_TRUE(recorder.waitForFlow());
  zem::test::HeapCheck heap;
  {
    // Lives in the inner block so that the runtime is gone before the heap is counted.
    auto run = zem::test::InProcessRuntime::started();
    ZemText url = ZemText_make(path.c_str());
    Top__audioTop__Url__value(url);
    // Frames well past the sender's fade-in arrive as written, on both channels.
    EXPECT_TRUE(
        recorder.waitFor([](const std::vector<float> &s) { return zem::test::heardMarkerOnBoth(s, 4000); }, 20));
    // Being heard doesn't mean the file has ended, so the end is awaited separately, with a
    // deadline that fails the test instead of hanging it.
    for (auto end = std::chrono::steady_clock::now() + 60s; zem::test::audio_program::finishedRuns == 0;) {
      ASSERT_LT(std::chrono::steady_clock::now(), end);
      std::this_thread::sleep_for(5ms);
    }
  }
  EXPECT_EQ(heap.leaked(), 0);
}

}  // namespace

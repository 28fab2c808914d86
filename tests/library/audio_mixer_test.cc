// The output mixer as a pure unit: constant lists in, device buffers out.

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "library/audio_mixer.h"
#include "tests/support/heap_check.h"

namespace {

constexpr int64_t kFrames = 512;

// A list holding one buffer per channel, with the reference the mixer takes
// over. An empty channel vector makes an item without samples.
ZemList_ZemAudioSamples makeList(const std::vector<std::vector<double>> &channels) {
  ZemList_ZemAudioSamples list = ZemListCreate_ZemAudioSamples();
  for (const std::vector<double> &channel : channels) {
    ZemAudioSamples samples = ZemAudioSamples_alloc(static_cast<int64_t>(channel.size()));
    for (size_t i = 0; i < channel.size(); ++i) samples.samples[i] = channel[i];
    samples.samplesPerSecond = ZemAudioSamples_sampleRate;
    ZemListAppendValue_ZemAudioSamples(list, samples);
  }
  ZemList_ZemAudioSamples_retain(list);
  return list;
}

std::vector<double> constant(double value, int64_t count = kFrames) { return std::vector<double>(count, value); }

// The fades' ramp, in single precision as the mixer computes it.
double rise(int64_t i) { return static_cast<float>(i) / static_cast<float>(kFrames); }
double fall(int64_t i) { return 1.0f - static_cast<float>(i) / static_cast<float>(kFrames); }

struct Device {
  explicit Device(int64_t channels) : channels(channels), output(channels * kFrames) {}
  // One device buffer; the result is the output, channel after channel.
  const std::vector<double> &mix(ZemAudioMixer &mixer) {
    std::fill(output.begin(), output.end(), 0.0);
    mixer.mix(output.data(), channels, kFrames);
    return output;
  }
  double at(int64_t channel, int64_t i) const { return output[channel * kFrames + i]; }
  int64_t channels;
  std::vector<double> output;
};

int senderA, senderB;

TEST(AudioMixer, WaitsForEightListsFadesInPlaysAndFadesOutFromTheLastSample) {
  zem::test::HeapCheck heap;
  {
    ZemAudioMixer mixer;
    Device stereo(2);
    // A mono sender on a stereo device: every list is heard on both channels.
    for (int k = 1; k <= 7; ++k) {
      mixer.enqueue(&senderA, makeList({constant(0.5)}));
      for (double sample : stereo.mix(mixer)) ASSERT_EQ(sample, 0.0) << "list " << k;
    }
    std::vector<double> last = constant(0.5);
    last.back() = 0.25;
    mixer.enqueue(&senderA, makeList({last}));
    stereo.mix(mixer);
    for (int64_t c = 0; c < 2; ++c) {
      for (int64_t i = 0; i < kFrames; ++i) ASSERT_DOUBLE_EQ(stereo.at(c, i), rise(i) * 0.5) << c << ":" << i;
    }
    // The rest of the queue plays as it is, with no new list needed.
    for (int k = 2; k <= 7; ++k) {
      for (double sample : stereo.mix(mixer)) ASSERT_EQ(sample, 0.5) << "list " << k;
    }
    stereo.mix(mixer);
    EXPECT_EQ(stereo.at(1, 0), 0.5);
    EXPECT_EQ(stereo.at(1, kFrames - 1), 0.25);
    // Dry: one buffer falls from the last sample played, then silence.
    stereo.mix(mixer);
    for (int64_t c = 0; c < 2; ++c) {
      for (int64_t i = 0; i < kFrames; ++i) ASSERT_DOUBLE_EQ(stereo.at(c, i), 0.25 * fall(i)) << c << ":" << i;
    }
    for (double sample : stereo.mix(mixer)) ASSERT_EQ(sample, 0.0);
    // Starting again takes a new pre-roll.
    mixer.enqueue(&senderA, makeList({constant(0.5)}));
    for (double sample : stereo.mix(mixer)) ASSERT_EQ(sample, 0.0);
  }
  EXPECT_EQ(heap.leaked(), 0);
}

// A sender that fell behind and ran dry, then sent the last few lists of its
// sound: they are heard once a pre-roll's time has passed, not held back
// until it next sends, however much later that is.
TEST(AudioMixer, ASenderThatStopsShortOfThePreRollIsHeardAfterThePreRollsTime) {
  zem::test::HeapCheck heap;
  {
    ZemAudioMixer mixer;
    Device mono(1);
    for (int k = 0; k < 8; ++k) mixer.enqueue(&senderA, makeList({constant(0.5)}));
    for (int k = 0; k < 9; ++k) mono.mix(mixer);  // played, and ran dry
    EXPECT_EQ(mono.at(0, 0), 0.5);
    for (double sample : mono.mix(mixer)) ASSERT_EQ(sample, 0.0);
    for (int k = 0; k < 3; ++k) mixer.enqueue(&senderA, makeList({constant(0.25)}));
    for (int k = 1; k < 8; ++k) {
      for (double sample : mono.mix(mixer)) ASSERT_EQ(sample, 0.0) << "buffer " << k << " of the pre-roll";
    }
    mono.mix(mixer);
    for (int64_t i = 0; i < kFrames; ++i) ASSERT_DOUBLE_EQ(mono.at(0, i), rise(i) * 0.25) << i;
    for (int k = 0; k < 2; ++k) {
      for (double sample : mono.mix(mixer)) ASSERT_EQ(sample, 0.25);
    }
    mono.mix(mixer);
    for (int64_t i = 0; i < kFrames; ++i) ASSERT_DOUBLE_EQ(mono.at(0, i), 0.25 * fall(i)) << i;
    EXPECT_EQ(mixer.senderCount(), 0u);
  }
  EXPECT_EQ(heap.leaked(), 0);
}

// Under load a player's first lists come late, one every one and a half
// device buffers for a while, before it keeps time again. Each device buffer
// that passed then is not a list the sender will have sent: started short of
// its pre-roll, it would run dry and be heard with a gap inside its sound.
TEST(AudioMixer, ASenderSlowToStartWaitsForItsPreRollAndPlaysWithoutAGap) {
  ZemAudioMixer mixer;
  Device mono(1);
  auto sentAt = [](int list) { return list < 16 ? 1.5 * list : 24.0 + (list - 16); };
  constexpr int kLists = 40;
  std::vector<double> heard;  // the middle of every device buffer
  for (int buffer = 0, sent = 0; buffer < 80; ++buffer) {
    for (; sent < kLists && sentAt(sent) <= buffer; ++sent) mixer.enqueue(&senderA, makeList({constant(0.5)}));
    mono.mix(mixer);
    heard.push_back(mono.at(0, kFrames / 2));
  }
  auto first = std::find_if(heard.begin(), heard.end(), [](double sample) { return sample != 0; });
  auto last = std::find_if(heard.rbegin(), heard.rend(), [](double sample) { return sample != 0; }).base();
  ASSERT_NE(first, heard.end());
  EXPECT_EQ(last - first, kLists + 1) << "every list and the fade after them, back to back";
  EXPECT_EQ(std::count(first, last, 0.0), 0);
}

TEST(AudioMixer, SendersAreSummedAndOneFadingLeavesTheOtherPlaying) {
  ZemAudioMixer mixer;
  Device mono(1);
  for (int k = 0; k < 8; ++k) mixer.enqueue(&senderA, makeList({constant(0.25)}));
  mono.mix(mixer);  // A fades in
  for (int k = 0; k < 8; ++k) mixer.enqueue(&senderB, makeList({constant(0.5)}));
  mono.mix(mixer);
  for (int64_t i = 0; i < kFrames; ++i) ASSERT_DOUBLE_EQ(mono.at(0, i), 0.25 + rise(i) * 0.5) << i;
  for (int k = 0; k < 6; ++k) {
    for (double sample : mono.mix(mixer)) ASSERT_EQ(sample, 0.75);
  }
  mono.mix(mixer);  // A ran dry, B goes on
  for (int64_t i = 0; i < kFrames; ++i) ASSERT_DOUBLE_EQ(mono.at(0, i), 0.25 * fall(i) + 0.5) << i;
  mono.mix(mixer);
  for (int64_t i = 0; i < kFrames; ++i) ASSERT_DOUBLE_EQ(mono.at(0, i), 0.5 * fall(i)) << i;
}

// Lists come from port values: any length, any number of channels.
TEST(AudioMixer, BuffersOfAnyLengthPlayWithinTheDeviceBuffer) {
  zem::test::HeapCheck heap;
  {
    ZemAudioMixer mixer;
    Device mono(1);
    std::vector<double> longer(1000);
    for (size_t i = 0; i < longer.size(); ++i) longer[i] = static_cast<double>(i) / 1000.0;
    mixer.enqueue(&senderA, makeList({constant(0.5)}));
    mixer.enqueue(&senderA, makeList({constant(0.25, 100)}));
    mixer.enqueue(&senderA, makeList(std::vector<std::vector<double>>(1)));  // an item without samples
    mixer.enqueue(&senderA, makeList({}));    // no items at all
    mixer.enqueue(&senderA, makeList({constant(0.5, 1)}));
    for (int k = 0; k < 2; ++k) mixer.enqueue(&senderA, makeList({constant(0.5)}));
    mixer.enqueue(&senderA, makeList({longer}));

    mono.mix(mixer);  // fades in
    mono.mix(mixer);
    for (int64_t i = 0; i < kFrames; ++i) ASSERT_EQ(mono.at(0, i), i < 100 ? 0.25 : 0.0) << i;
    for (double sample : mono.mix(mixer)) ASSERT_EQ(sample, 0.0);
    for (double sample : mono.mix(mixer)) ASSERT_EQ(sample, 0.0);
    mono.mix(mixer);
    EXPECT_EQ(mono.at(0, 0), 0.5);
    EXPECT_EQ(mono.at(0, 1), 0.0);
    mono.mix(mixer);
    mono.mix(mixer);
    mono.mix(mixer);
    for (int64_t i = 0; i < kFrames; ++i) ASSERT_EQ(mono.at(0, i), longer[i]) << i;
    // The fade starts from the last sample heard, not from one past the
    // device buffer.
    mono.mix(mixer);
    EXPECT_DOUBLE_EQ(mono.at(0, 0), longer[kFrames - 1]);
  }
  EXPECT_EQ(heap.leaked(), 0);
}

TEST(AudioMixer, ListItemsPlayOnDeviceChannelsInOrderRepeatingTheLast) {
  ZemAudioMixer mixer;
  Device three(3);
  for (int k = 0; k < 9; ++k) mixer.enqueue(&senderA, makeList({constant(0.25), constant(0.5)}));
  three.mix(mixer);
  three.mix(mixer);
  EXPECT_EQ(three.at(0, 7), 0.25);
  EXPECT_EQ(three.at(1, 7), 0.5);
  EXPECT_EQ(three.at(2, 7), 0.5);
}

// A list that starts one channel while another plays waits whole: the
// playing channel doesn't hear it now and again after the pre-roll.
TEST(AudioMixer, AListWaitingForItsPreRollIsHeardOnceOnEveryChannel) {
  ZemAudioMixer mixer;
  Device stereo(2);
  for (int k = 1; k <= 8; ++k) mixer.enqueue(&senderA, makeList({constant(k), {}}));
  std::vector<double> heardOnLeft;
  auto mixAndNote = [&] {
    stereo.mix(mixer);
    heardOnLeft.push_back(stereo.at(0, kFrames - 1));
    return stereo.at(1, kFrames - 1);
  };
  mixAndNote();
  mixer.enqueue(&senderA, makeList({constant(9), constant(9)}));
  for (int k = 2; k <= 8; ++k) EXPECT_EQ(mixAndNote(), 0.0);
  // List 9 starts the right channel with one list queued: it waits.
  EXPECT_EQ(mixAndNote(), 0.0);
  for (int k = 10; k <= 16; ++k) mixer.enqueue(&senderA, makeList({constant(k), constant(k)}));
  double right = mixAndNote();
  EXPECT_DOUBLE_EQ(right, 9 * rise(kFrames - 1));
  while (heardOnLeft.size() < 17) mixAndNote();
  EXPECT_EQ(std::count(heardOnLeft.begin(), heardOnLeft.end(), 9.0), 1);
  EXPECT_EQ(heardOnLeft.back(), 16.0);
}

TEST(AudioMixer, ADeviceWithoutOutputOrChannelsDropsWhatIsSent) {
  zem::test::HeapCheck heap;
  {
    ZemAudioMixer mixer;
    EXPECT_FALSE(mixer.mix(nullptr, 0, kFrames));
    mixer.enqueue(&senderA, makeList({constant(0.5)}));
    mixer.enqueue(&senderB, makeList({constant(0.5)}));
    EXPECT_TRUE(mixer.mix(nullptr, 0, kFrames));
    EXPECT_FALSE(mixer.mix(nullptr, 0, kFrames));
    // No channels: each buffer takes one list, unheard.
    for (int k = 0; k < 9; ++k) mixer.enqueue(&senderA, makeList({constant(0.5)}));
    double nothing = 0;
    for (int k = 0; k < 9; ++k) mixer.mix(&nothing, 0, kFrames);
    Device mono(1);
    for (double sample : mono.mix(mixer)) ASSERT_EQ(sample, 0.0);
    // What is still queued when the mixer goes is released with it.
    mixer.enqueue(&senderA, makeList({constant(0.5)}));
  }
  EXPECT_EQ(heap.leaked(), 0);
}

// Senders come and go (a node per phrase, made and finalised again and
// again): the mixer keeps only those with something to play.
TEST(AudioMixer, SendersThatStopOrGoAreForgottenOnceFadedOut) {
  zem::test::HeapCheck heap;
  {
    ZemAudioMixer mixer;
    Device mono(1);
    // Played out: the fade after its last list is the last of it.
    int senders[50];
    for (int &sender : senders) {
      for (int k = 0; k < 8; ++k) mixer.enqueue(&sender, makeList({constant(0.5)}));
      for (int k = 0; k < 8; ++k) mono.mix(mixer);
      EXPECT_EQ(mixer.senderCount(), 1u) << "fading out";
      mono.mix(mixer);
      EXPECT_DOUBLE_EQ(mono.at(0, 0), 0.5);
    }
    EXPECT_EQ(mixer.senderCount(), 0u);
    for (double sample : mono.mix(mixer)) ASSERT_EQ(sample, 0.0);

    // Gone while waiting for its pre-roll: its lists go at once.
    for (int k = 0; k < 3; ++k) mixer.enqueue(&senderB, makeList({constant(0.25)}));
    mixer.remove(&senderB);
    mixer.remove(&senderB);
    EXPECT_EQ(mixer.senderCount(), 0u);
    // Gone while playing: the rest of its queue is dropped, and it fades out
    // from the last sample it played, as if it had run dry.
    for (int k = 0; k < 8; ++k) mixer.enqueue(&senderA, makeList({constant(0.5)}));
    for (int k = 0; k < 8; ++k) mixer.enqueue(&senderB, makeList({constant(0.25)}));
    mono.mix(mixer);
    mono.mix(mixer);
    mixer.remove(&senderA);
    mono.mix(mixer);
    for (int64_t i = 0; i < kFrames; ++i) ASSERT_DOUBLE_EQ(mono.at(0, i), 0.5 * fall(i) + 0.25) << i;
    EXPECT_EQ(mixer.senderCount(), 1u);
    mixer.remove(&senderB);
  }
  EXPECT_EQ(heap.leaked(), 0);
}

}  // namespace

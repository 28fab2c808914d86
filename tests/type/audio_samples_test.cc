/*
 * Checks how a buffer of samples is read from JSON, written back, summarized, judged silent and
 * kept in a list. The harness compares the default value and the text forms; the other cases look
 * at the fields themselves. A buffer that a test holds is retained before it is released, and
 * HeapCheck shows for reading and for lists that nothing stays behind.
 */
#include "type/audio_samples.h"

#include <gtest/gtest.h>
#include <math.h>

#include "tests/support/heap_check.h"
#include "tests/type/type_contract_harness.h"

namespace {

using zem::test::takeText;

TEST(AudioSamples, Forms) {
  auto type = ZEM_TYPE_CONTRACT(ZemAudioSamples);
  zem::test::expectDefault(type, "{\"samples\":[],\"samplesPerSecond\":0}");

  ZemAudioSamples two = ZemAudioSamples_alloc(2);
  two.samples[0] = 0.5;
  two.samples[1] = -0.5;
  two.samplesPerSecond = 48000;
  ZemAudioSamples_retain(two);
  zem::test::expectContract(type, two, "{\"samples\":[0.5,-0.5],\"samplesPerSecond\":48000}",
                            "2 samples @ 48 kHz");
  ZemAudioSamples_release(two);
}

// Odd input gives fallbacks: a "samples" that is no array leaves the buffer empty, while the rate
// "22050" is read although it is a string. An array element that can't be read becomes 0 and keeps
// its place, so ["0.25","x",null,1] gives 4 samples.
TEST(AudioSamples, Reading) {
  zem::test::HeapCheck heap;
  struct Case {
    const char *text;
    int64_t count;
    double rate;
    double first;
  } cases[] = {
      {"{\"samples\":[0.5,-0.5],\"samplesPerSecond\":48000}", 2, 48000, 0.5},
      {"{\"samples\":[]}", 0, 0, 0},
      {"{\"samplesPerSecond\":44100}", 0, 44100, 0},
      {"{\"samples\":3,\"samplesPerSecond\":\"22050\"}", 0, 22050, 0},
      {"{\"samples\":[\"0.25\",\"x\",null,1]}", 4, 0, 0.25},
      {"[0.5]", 0, 0, 0},
  };
  for (const Case &c : cases) {
    ZemAudioSamples samples = ZemAudioSamples_makeFromString(c.text);
    EXPECT_EQ(samples.sampleCount, c.count) << c.text;
    EXPECT_EQ(samples.samplesPerSecond, c.rate) << c.text;
    EXPECT_EQ(samples.samples == nullptr, c.count == 0) << c.text;
    if (c.count) {
      EXPECT_EQ(samples.samples[0], c.first) << c.text;
    }
    ZemAudioSamples_retain(samples);
    ZemAudioSamples_release(samples);
  }
  ZemAudioSamples mixed = ZemAudioSamples_makeFromString("{\"samples\":[\"0.25\",\"x\",null,1]}");
  EXPECT_EQ(mixed.samples[1], 0);
  EXPECT_EQ(mixed.samples[2], 0);
  EXPECT_EQ(mixed.samples[3], 1);
  ZemAudioSamples_retain(mixed);
  ZemAudioSamples_release(mixed);
  EXPECT_EQ(heap.leaked(), 0);
}

TEST(AudioSamples, NotANumberIsWrittenAsText) {
  ZemAudioSamples one = ZemAudioSamples_alloc(1);
  one.samples[0] = NAN;
  one.samplesPerSecond = 44100;
  ZemAudioSamples_retain(one);
  EXPECT_EQ(takeText(ZemAudioSamples_getString(one)), "{\"samples\":[\"nan\"],\"samplesPerSecond\":44100}");
  ZemAudioSamples_release(one);
}

TEST(AudioSamples, EmptyAndPopulated) {
  ZemAudioSamples buffer = ZemAudioSamples_alloc(ZemAudioSamples_bufferSize);
  buffer.samplesPerSecond = 44100;
  ZemAudioSamples_retain(buffer);
  // 0.00009 is too quiet to count as sound, so this buffer is empty and populated at once: the
  // first asks about loudness, the second about having samples.
  for (int64_t i = 0; i < buffer.sampleCount; ++i) buffer.samples[i] = 0.00009;
  EXPECT_TRUE(ZemAudioSamples_isEmpty(buffer));
  EXPECT_TRUE(ZemAudioSamples_isPopulated(buffer));
  // NaN doesn't count as sound, nor may it end the scan: the sample that counts, -0.0001, comes
  // later, at the last index of 512.
  buffer.samples[100] = NAN;
  EXPECT_TRUE(ZemAudioSamples_isEmpty(buffer));
  buffer.samples[511] = -0.0001;
  EXPECT_FALSE(ZemAudioSamples_isEmpty(buffer));
  EXPECT_EQ(takeText(ZemAudioSamples_getSummary(buffer)), "512 samples @ 44.1 kHz");
  ZemAudioSamples_release(buffer);

  ZemAudioSamples none = ZemAudioSamples_alloc(0);
  EXPECT_EQ(none.samples, nullptr);
  EXPECT_TRUE(ZemAudioSamples_isEmpty(none));
  EXPECT_FALSE(ZemAudioSamples_isPopulated(none));
  EXPECT_EQ(ZemAudioSamples_alloc(-3).sampleCount, 0);
  EXPECT_EQ(ZemAudioSamples_bufferSize, 512u);
  EXPECT_EQ(ZemAudioSamples_sampleRate, 48000);
}

TEST(AudioSamples, ListsHoldTheirSamples) {
  zem::test::HeapCheck heap;
  ZemList_ZemAudioSamples channels = ZemListCreate_ZemAudioSamples();
  ZemList_ZemAudioSamples_retain(channels);
  for (int channel = 0; channel < 2; ++channel) {
    ZemAudioSamples samples = ZemAudioSamples_alloc(4);
    for (int i = 0; i < 4; ++i) samples.samples[i] = channel;
    // Appended without a retain here: the list's hold keeps the buffer, and releasing the list
    // must free both.
    ZemListAppendValue_ZemAudioSamples(channels, samples);
  }
  // List positions start at 1, so 2 is the second buffer, filled with 1.
  EXPECT_EQ(ZemListGetValue_ZemAudioSamples(channels, 2).samples[3], 1);
  ZemList_ZemAudioSamples_release(channels);
  EXPECT_EQ(heap.leaked(), 0);
}

}  // namespace

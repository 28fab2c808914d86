// The audio file player: files written by the test, decoded buffer by
// buffer on the player's timer.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <math.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "framework/heap.h"
#include "library/audio_file.h"
#include "tests/library/audio_fixture.h"
#include "tests/support/heap_check.h"
#include "tests/support/log_capture.h"

namespace {

using zem::test::LogCapture;
using zem::test::marker;

constexpr int64_t kBuffer = 512;

// What the player's triggers were called with, in order: a decoded list, or
// an end of playback (an empty entry).
struct Deliveries {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::vector<std::vector<double>>> events;

  // Waits until `count` events arrived; a copy of them.
  std::vector<std::vector<std::vector<double>>> waitFor(size_t count) {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait_for(lock, std::chrono::seconds(60), [&] { return events.size() >= count; });
    return events;
  }
  size_t size() {
    std::lock_guard<std::mutex> lock(mutex);
    return events.size();
  }
};
Deliveries *deliveries;

void decoded(ZemList_ZemAudioSamples channels) {
  {
    std::lock_guard<std::mutex> lock(deliveries->mutex);
    deliveries->events.push_back(zem::test::copyChannels(channels));
    for (uint64_t c = 1; c <= ZemListGetCount_ZemAudioSamples(channels); ++c) {
      EXPECT_EQ(ZemListGetValue_ZemAudioSamples(channels, c).samplesPerSecond, 48000.0);
    }
  }
  // Nobody holds a new list: one release frees it.
  ZemList_ZemAudioSamples_release(channels);
  deliveries->changed.notify_all();
}

void finished() {
  {
    std::lock_guard<std::mutex> lock(deliveries->mutex);
    deliveries->events.emplace_back();
  }
  deliveries->changed.notify_all();
}

bool isEnd(const std::vector<std::vector<double>> &event) { return event.empty(); }

// Checks that channel `channel` of a buffer holds the file's frames from
// `first` on, `count` of them, then silence.
void expectFrames(const std::vector<std::vector<double>> &buffer, int channel, int64_t first, int64_t count) {
  ASSERT_GT(buffer.size(), static_cast<size_t>(channel));
  const std::vector<double> &samples = buffer[channel];
  ASSERT_EQ(samples.size(), static_cast<size_t>(kBuffer));
  for (int64_t i = 0; i < kBuffer; ++i) {
    ASSERT_EQ(samples[i], i < count ? marker(first + i, channel) : 0.0) << "sample " << i;
  }
}

class AudioFileTest : public ::testing::Test {
 protected:
  void SetUp() override { deliveries = &state; }

  // A retained player for the file, with the test's triggers.
  ZemAudioFile open(const std::string &path) {
    ZemAudioFile player = ZemAudioFile_make(path.c_str());
    if (player) {
      ZemRetain(player);
      ZemAudioFile_enableTriggers(player, decoded, finished);
    }
    return player;
  }
  std::string floatWav(const char *name, int64_t frames, int channels = 1) {
    return folder.write(name, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 48000, channels, frames, marker);
  }

  zem::test::HeapCheck heap;
  zem::test::SoundFolder folder;
  Deliveries state;
};

TEST_F(AudioFileTest, WhatCantBeOpenedGivesNull) {
  {
    LogCapture log;
    EXPECT_EQ(ZemAudioFile_make(nullptr), nullptr);
    EXPECT_EQ(ZemAudioFile_make(""), nullptr);
    EXPECT_TRUE(log.messages().empty());
  }
  struct Case {
    std::string url;
    std::string message;
  } cases[] = {
      {folder.path() + "/missing.wav", "Couldn't open 'file://" + folder.path() + "/missing.wav': System error"},
      {"https://example.invalid/sound.wav", "Couldn't open 'https://example.invalid/sound.wav': Invalid URL."},
      {"file://" + folder.path() + "/a%00b.wav", "Invalid URL."},
  };
  FILE *notSound = fopen((folder.path() + "/text.wav").c_str(), "w");
  fputs("not a sound", notSound);
  fclose(notSound);
  for (const Case &c : cases) {
    LogCapture log;
    // A failed player is freed at once: nothing waits for a timer it never had.
    EXPECT_EQ(ZemAudioFile_make(c.url.c_str()), nullptr) << c.url;
    EXPECT_TRUE(log.contains(c.message)) << c.url << " logged " << (log.messages().empty() ? "" : log.messages()[0]);
  }
  LogCapture log;
  double duration = -1;
  EXPECT_FALSE(ZemAudioFile_getInfo((folder.path() + "/text.wav").c_str(), &duration, nullptr, nullptr));
  EXPECT_EQ(duration, -1);
  EXPECT_TRUE(log.contains("Couldn't open 'file://" + folder.path() + "/text.wav': "));
  // Null players are ignored.
  ZemAudioFile_play(nullptr);
  ZemAudioFile_setTime(nullptr, 1);
  ZemAudioFile_enableTriggers(nullptr, decoded, finished);
  EXPECT_FALSE(ZemAudioFile_isPlaying(nullptr));
  EXPECT_EQ(heap.leaked(), 0);
}

// What isn't a regular file is refused at once, saying what it is: a pipe
// nobody writes to would otherwise hold the open (and the node playing it,
// and a stop waiting for that node) for ever. Should the open wait, the
// test lets it go by opening the pipe's other end, and fails.
TEST_F(AudioFileTest, APipeOrAFolderInARecordingsPlaceIsRefusedWithoutWaiting) {
  const std::string pipe = folder.path() + "/pipe.wav", folderPath = folder.path() + "/folder.wav";
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  ASSERT_TRUE(std::filesystem::create_directory(folderPath));
  struct Case {
    std::string path;
    const char *reason;
  } cases[] = {{pipe, "It is a pipe."}, {folderPath, "It is a folder."}};
  for (const Case &c : cases) {
    LogCapture log;
    auto made = std::async(std::launch::async, [&] { return ZemAudioFile_make(c.path.c_str()); });
    if (made.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
      ADD_FAILURE() << c.path << ": the open waits for a writer";
      int writer = ::open(c.path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (writer >= 0) close(writer);
    }
    ZemAudioFile player = made.get();
    EXPECT_EQ(player, nullptr) << c.path;
    if (player) {
      ZemRetain(player);
      ZemRelease(player);
    }
    EXPECT_TRUE(log.contains("Couldn't open 'file://" + c.path + "': " + c.reason))
        << c.path << " logged " << (log.messages().empty() ? "" : log.messages()[0]);
  }
  EXPECT_EQ(heap.leaked(), 0);
}

// The decoder tells some files apart only by their name's extension: an MP3
// whose first frame comes after some padding (a tag cut off, an encoder's
// leading zeros) is one. Opening a regular file by what was opened must not
// lose that.
TEST_F(AudioFileTest, AnMp3WithPaddingBeforeItsFirstFrameOpensByItsExtension) {
  const std::string clean =
      folder.write("clean.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 48000, 1, 4800, marker);
  if (clean.empty()) GTEST_SKIP() << "the decoder writes no MP3 here";
  const std::string padded = folder.path() + "/padded.mp3";
  {
    std::ifstream in(clean, std::ios::binary);
    std::ofstream out(padded, std::ios::binary);
    out << std::string(417, '\0') << in.rdbuf();
  }
  LogCapture log;
  double duration = 0, rate = 0;
  ZemInteger channels = 0;
  EXPECT_TRUE(ZemAudioFile_getInfo(padded.c_str(), &duration, &channels, &rate))
      << (log.messages().empty() ? "" : log.messages()[0]);
  EXPECT_EQ(channels, 1);
  ZemAudioFile player = ZemAudioFile_make(padded.c_str());
  EXPECT_NE(player, nullptr) << (log.messages().empty() ? "" : log.messages()[0]);
  if (player) {
    ZemRetain(player);
    ZemRelease(player);
  }
}

TEST_F(AudioFileTest, AFilePlayedOnceEndsWithASilentBufferAfterReportingItsEnd) {
  ZemAudioFile player = open(floatWav("1024.wav", 1024));
  ASSERT_NE(player, nullptr);
  EXPECT_FALSE(ZemAudioFile_isPlaying(player));
  ZemAudioFile_play(player);
  EXPECT_TRUE(ZemAudioFile_isPlaying(player));
  auto events = state.waitFor(4);
  ASSERT_EQ(events.size(), 4u);
  expectFrames(events[0], 0, 0, 512);
  expectFrames(events[1], 0, 512, 512);
  EXPECT_TRUE(isEnd(events[2]));
  expectFrames(events[3], 0, 0, 0);
  // Paused at the end: no tick decodes any more.
  EXPECT_FALSE(ZemAudioFile_isPlaying(player));
  ZemAudioFile_disableTriggers(player);
  EXPECT_EQ(state.size(), 4u);
  ZemRelease(player);
  EXPECT_EQ(heap.leaked(), 0);
}

TEST_F(AudioFileTest, ALoopingFileStartsOverAfterTheBufferItEndsIn) {
  ZemAudioFile player = open(floatWav("700.wav", 700));
  ASSERT_NE(player, nullptr);
  ZemAudioFile_setLoopType(player, ZemLoopType_Loop);
  ZemAudioFile_play(player);
  auto events = state.waitFor(6);
  ZemAudioFile_pause(player);
  ASSERT_GE(events.size(), 6u);
  expectFrames(events[0], 0, 0, 512);
  EXPECT_TRUE(isEnd(events[1]));
  expectFrames(events[2], 0, 512, 188);
  expectFrames(events[3], 0, 0, 512);
  EXPECT_TRUE(isEnd(events[4]));
  expectFrames(events[5], 0, 512, 188);
  ZemRelease(player);
}

TEST_F(AudioFileTest, StereoFilesGiveTwoBuffersPerListInEveryFormat) {
  struct Case {
    const char *name;
    int format;
  } cases[] = {
      {"float.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT},
      {"pcm16.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16},
      {"pcm24.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_24},
      {"lossless.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = folder.write(c.name, c.format, 48000, 2, 2048, marker);
    ASSERT_FALSE(path.empty());
    double duration = 0, rate = 0;
    ZemInteger channels = 0;
    ASSERT_TRUE(ZemAudioFile_getInfo(path.c_str(), &duration, &channels, &rate));
    EXPECT_DOUBLE_EQ(duration, 2048 / 48000.0);
    EXPECT_EQ(channels, 2);
    EXPECT_EQ(rate, 48000);

    {
      std::lock_guard<std::mutex> lock(state.mutex);
      state.events.clear();
    }
    ZemAudioFile player = open(path);
    ASSERT_NE(player, nullptr);
    ZemAudioFile_play(player);
    auto events = state.waitFor(2);
    ZemAudioFile_pause(player);
    ASSERT_GE(events.size(), 2u);
    // At 48 kHz every format passes through exactly.
    for (int channel = 0; channel < 2; ++channel) {
      ASSERT_EQ(events[0].size(), 2u);
      expectFrames(events[0], channel, 0, 512);
      expectFrames(events[1], channel, 512, 512);
    }
    ZemAudioFile_disableTriggers(player);
    ZemRelease(player);
  }
}

TEST_F(AudioFileTest, PausingHoldsThePlaceAndPlayingResumesThere) {
  ZemAudioFile player = open(floatWav("long.wav", 48000));
  ASSERT_NE(player, nullptr);
  ZemAudioFile_play(player);
  state.waitFor(2);
  ZemAudioFile_pause(player);
  size_t atPause = state.size();
  // A tick under way when the pause came may still deliver its buffer, one
  // at most, however late a busy machine runs it; a player that went on
  // would deliver as many as another player started after the pause.
  ASSERT_TRUE(zem::test::anotherPlayerPlaysThrough(folder, 4));
  size_t paused = state.size();
  EXPECT_LE(paused, atPause + 1);
  ZemAudioFile_play(player);
  auto events = state.waitFor(paused + 3);
  ZemAudioFile_pause(player);
  ASSERT_GE(events.size(), paused + 3);
  for (size_t k = 0; k < events.size(); ++k) expectFrames(events[k], 0, static_cast<int64_t>(k) * 512, 512);
  ZemRelease(player);
}

TEST_F(AudioFileTest, SeekingMovesToTheFrameAtThatTimeAndRefusesImpossibleTimes) {
  std::string path = floatWav("seek.wav", 2000);
  ZemAudioFile player = open(path);
  ASSERT_NE(player, nullptr);
  ZemAudioFile_setTime(player, 0.01);  // frame 480
  {
    LogCapture log;
    for (double time : {std::nan(""), std::numeric_limits<double>::infinity(), -1.0, 1e300}) {
      ZemAudioFile_setTime(player, time);
    }
    EXPECT_EQ(log.count("Error seeking to sample: "), 4u);
  }
  ZemAudioFile_play(player);
  auto events = state.waitFor(1);
  ZemAudioFile_pause(player);
  expectFrames(events[0], 0, 480, 512);
  ZemRelease(player);

  // Past the end is the end.
  player = open(path);
  ASSERT_NE(player, nullptr);
  size_t before = state.size();
  ZemAudioFile_setTime(player, 100);
  ZemAudioFile_play(player);
  events = state.waitFor(before + 2);
  ASSERT_GE(events.size(), before + 2);
  EXPECT_TRUE(isEnd(events[before]));
  expectFrames(events[before + 1], 0, 0, 0);
  ZemRelease(player);
}

// A 7 Hz tone at 44.1 kHz: after a seek to 0.5 s the player delivers the tone
// from there, resampled to 48 kHz.
TEST_F(AudioFileTest, FilesAtOtherRatesAreResampledAndSeekInTheirOwnFrames) {
  auto tone = [](int64_t frame, int) { return 0.5 * sin(2 * M_PI * 7 * static_cast<double>(frame) / 44100); };
  std::string path = folder.write("tone.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 1, 44100, tone);
  ASSERT_FALSE(path.empty());
  double rate = 0;
  ASSERT_TRUE(ZemAudioFile_getInfo(path.c_str(), nullptr, nullptr, &rate));
  EXPECT_EQ(rate, 44100);
  ZemAudioFile player = open(path);
  ASSERT_NE(player, nullptr);
  ZemAudioFile_setTime(player, 0.5);
  ZemAudioFile_play(player);
  auto events = state.waitFor(2);
  ZemAudioFile_pause(player);
  ASSERT_GE(events.size(), 2u);
  // The first samples after a seek settle the resampler's filter.
  for (int64_t i = 64; i < 2 * kBuffer; ++i) {
    double heard = events[i / kBuffer][0][i % kBuffer];
    double expected = 0.5 * sin(2 * M_PI * 7 * (22050.0 / 44100 + static_cast<double>(i) / 48000));
    ASSERT_NEAR(heard, expected, 1e-3) << i;
  }
  ZemRelease(player);
}

TEST_F(AudioFileTest, APlayerWithoutTriggersDecodesAndFreesItsBuffers) {
  ZemAudioFile player = ZemAudioFile_make(floatWav("quiet.wav", 4096).c_str());
  ASSERT_NE(player, nullptr);
  ZemRetain(player);
  ZemAudioFile_play(player);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (ZemAudioFile_isPlaying(player) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_FALSE(ZemAudioFile_isPlaying(player));
  ZemRelease(player);
  EXPECT_EQ(heap.leaked(), 0);
  EXPECT_EQ(state.size(), 0u);
}

}  // namespace

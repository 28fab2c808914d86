#pragma once
// Sound files for audio tests, written with libsndfile into a private folder
// that goes with the object.

#include <ftw.h>
#include <sndfile.h>
#include <stdio.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "framework/heap.h"
#include "library/audio_file.h"
#include "type/audio_samples.h"

namespace zem::test {

class SoundFolder {
 public:
  SoundFolder() {
    char folder[] = "/tmp/zem-sounds-XXXXXX";
    if (mkdtemp(folder)) path_ = folder;
  }
  ~SoundFolder() {
    if (!path_.empty()) nftw(path_.c_str(), remove, 8, FTW_DEPTH | FTW_PHYS);
  }
  SoundFolder(const SoundFolder &) = delete;
  SoundFolder &operator=(const SoundFolder &) = delete;

  // Writes `frames` frames whose channel c at frame i is sample(i, c), in the
  // libsndfile format given (SF_FORMAT_WAV | SF_FORMAT_FLOAT, …), and
  // returns the file's path; empty when it couldn't be written.
  std::string write(const std::string &name, int format, int sampleRate, int channels, int64_t frames,
                    const std::function<double(int64_t frame, int channel)> &sample) const {
    std::string file = path_ + "/" + name;
    SF_INFO info{};
    info.samplerate = sampleRate;
    info.channels = channels;
    info.format = format;
    SNDFILE *sound = sf_open(file.c_str(), SFM_WRITE, &info);
    if (!sound) return {};
    std::vector<double> interleaved(static_cast<size_t>(frames) * channels);
    for (int64_t i = 0; i < frames; ++i) {
      for (int c = 0; c < channels; ++c) interleaved[i * channels + c] = sample(i, c);
    }
    sf_count_t written = sf_writef_double(sound, interleaved.data(), frames);
    sf_close(sound);
    return written == frames ? file : std::string();
  }

  const std::string &path() const { return path_; }

 private:
  static int remove(const char *path, const struct stat *, int, struct FTW *) { return ::remove(path); }
  std::string path_;
};

// A value of the form k / 2^12 for every frame and channel: exact in a
// float, distinct for the first 2048 frames of each channel, so a buffer
// names the frames it holds.
inline double marker(int64_t frame, int channel) {
  return static_cast<double>((frame % 2048) + 1 + channel * 4096) / 16384.0;
}

// Whether an interleaved stereo recording holds `frame` of a marked file
// (channel 0's marker) on both channels, exactly as written.
inline bool heardMarkerOnBoth(const std::vector<float> &recording, int64_t frame) {
  const float expected = static_cast<float>(marker(frame, 0));
  for (size_t i = 0; i + 1 < recording.size(); i += 2)
    if (recording[i] == expected && recording[i + 1] == expected) return true;
  return false;
}

// The samples of one channel of a decoded list, as plain values.
inline std::vector<std::vector<double>> copyChannels(ZemList_ZemAudioSamples list) {
  std::vector<std::vector<double>> channels;
  for (uint64_t c = 1; c <= ZemListGetCount_ZemAudioSamples(list); ++c) {
    ZemAudioSamples samples = ZemListGetValue_ZemAudioSamples(list, c);
    channels.emplace_back(samples.samples, samples.samples + samples.sampleCount);
  }
  return channels;
}

// The mark a check that a player fires no more waits for first: another
// player, started after what is checked, plays `buffers` buffers to its end.
// Every player's buffers are paced by a timer of the same period on the
// same timer thread, so a player that still ticked has ticked meanwhile,
// however slow the machine. False when the witness didn't play through
// within a generous deadline.
inline bool anotherPlayerPlaysThrough(const SoundFolder &folder, int buffers = 3) {
  static std::atomic<int> decoded{0}, finished{0};
  decoded = finished = 0;
  const std::string path = folder.write("witness.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 48000, 1,
                                        int64_t{buffers} * 512 - 100, [](int64_t, int) { return 0.0; });
  ZemAudioFile witness = path.empty() ? nullptr : ZemAudioFile_make(path.c_str());
  if (!witness) return false;
  ZemRetain(witness);
  ZemAudioFile_enableTriggers(
      witness,
      [](ZemList_ZemAudioSamples channels) {
        ZemRetain(channels);
        ZemRelease(channels);
        ++decoded;
      },
      [] { ++finished; });
  ZemAudioFile_play(witness);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while ((finished < 1 || decoded < buffers) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ZemAudioFile_disableTriggers(witness);
  ZemRelease(witness);
  return finished >= 1 && decoded >= buffers;
}

}  // namespace zem::test

#pragma once
// A faded sine tone as a 16-bit mono WAV file: the recordings of tests and
// benchmarks that listen for what is played, each told apart by its pitch.

#include <math.h>
#include <sndfile.h>

#include <algorithm>
#include <string>
#include <vector>

namespace zem::test {

// `frames` samples of `frequency` at `rate`, faded in and out over
// `fadeFrames` so that neither end clicks. False when it can't be written.
inline bool writeToneFile(const std::string &path, double frequency, int rate, int frames, int fadeFrames) {
  std::vector<short> samples(static_cast<size_t>(std::max(frames, 0)));
  for (int i = 0; i < frames; ++i) {
    double fade = std::min({1.0, static_cast<double>(i) / fadeFrames, static_cast<double>(frames - i) / fadeFrames});
    samples[i] = static_cast<short>(12000 * fade * sin(2 * M_PI * frequency * i / rate));
  }
  SF_INFO info = {};
  info.samplerate = rate;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE *file = sf_open(path.c_str(), SFM_WRITE, &info);
  if (!file) return false;
  bool written = sf_write_short(file, samples.data(), frames) == frames;
  return sf_close(file) == 0 && written;
}

}  // namespace zem::test

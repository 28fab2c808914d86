/*
 * Records the left channel of a PulseAudio source on a reader thread and places its samples on the
 * steady clock. The reader appends each block to samples_ and adjusts origin_, the estimated time
 * of frame 0, under lock_, then wakes the waiters. The free functions work on a vector handed to
 * them and take no lock, so a waitFor condition may call them.
 */
#include "tests/support/sink_recorder.h"

#include <pulse/simple.h>

#include <algorithm>
#include <cmath>

namespace zem::test {

SinkRecorder::SinkRecorder(const std::string &source, int blockFrames) : blockFrames_(blockFrames) {
  pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, kRate, 2};
  const uint32_t any = static_cast<uint32_t>(-1);
  // Only the last field, the fragment size, is asked for. It counts bytes over both channels: 480
  // frames * 2 * 4 = 3840 bytes, 10 ms of sound.
  pa_buffer_attr attributes{any, any, any, any, static_cast<uint32_t>(blockFrames * 2 * sizeof(float))};
  int error = 0;
  stream_ = pa_simple_new(nullptr, "sink recorder", PA_STREAM_RECORD, source.c_str(), "monitor", &spec, nullptr,
                          &attributes, &error);
  if (stream_) reader_ = std::thread([this] { readLoop(); });
}

SinkRecorder::~SinkRecorder() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    stop_ = true;
  }
  // The reader looks at stop_ only after a read returns, so this waits for the block under way.
  // The join comes before the free because the reader still uses stream_.
  if (reader_.joinable()) reader_.join();
  if (stream_) pa_simple_free(stream_);
}

void SinkRecorder::readLoop() {
  std::vector<float> block(static_cast<size_t>(blockFrames_) * 2);
  bool first = true;
  for (;;) {
    int error = 0;
    if (pa_simple_read(stream_, block.data(), block.size() * sizeof(float), &error) < 0) return;
    const Clock::time_point now = Clock::now();
    {
      std::lock_guard<std::mutex> hold(lock_);
      if (stop_) return;
      for (int f = 0; f < blockFrames_; ++f) samples_.push_back(block[2 * f]);
      // With 480 samples in at 13 ms, frame 0 falls at 3 ms; with 960 in at 21 ms it falls at 1
      // ms, and that earlier origin is kept.
      const Clock::time_point origin =
          now - std::chrono::duration_cast<Clock::duration>(
                    std::chrono::duration<double>(static_cast<double>(samples_.size()) / kRate));
      if (first || origin < origin_) origin_ = origin;
      first = false;
    }
    arrived_.notify_all();
  }
}

bool SinkRecorder::waitForFlow(double seconds) {
  return waitFor([](const std::vector<float> &samples) { return !samples.empty(); }, seconds);
}

// The lock isn't recursive, so `done` must not call samples() or frames(). A reader that ended on
// a read error wakes nobody: the wait then runs to its deadline.
bool SinkRecorder::waitFor(const std::function<bool(const std::vector<float> &)> &done, double seconds) {
  std::unique_lock<std::mutex> hold(lock_);
  const auto deadline =
      Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  while (!done(samples_))
    if (arrived_.wait_until(hold, deadline) == std::cv_status::timeout) return done(samples_);
  return true;
}

std::vector<float> SinkRecorder::samples(size_t from) const {
  std::lock_guard<std::mutex> hold(lock_);
  if (from >= samples_.size()) return {};
  return std::vector<float>(samples_.begin() + static_cast<std::ptrdiff_t>(from), samples_.end());
}

size_t SinkRecorder::frames() const {
  std::lock_guard<std::mutex> hold(lock_);
  return samples_.size();
}

// Needs a first block to have arrived: until then origin_ is the clock's epoch. A time before
// frame 0 gives a negative result.
double SinkRecorder::frameAt(Clock::time_point time) const {
  std::lock_guard<std::mutex> hold(lock_);
  return std::chrono::duration<double>(time - origin_).count() * kRate;
}

SinkRecorder::Clock::time_point SinkRecorder::timeOf(double frame) const {
  std::lock_guard<std::mutex> hold(lock_);
  return origin_ + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(frame / kRate));
}

bool quietAtEnd(const std::vector<float> &samples, double ms) {
  const size_t span = static_cast<size_t>(ms * SinkRecorder::kRate / 1000);
  if (samples.size() < span) return false;
  return std::none_of(samples.end() - static_cast<std::ptrdiff_t>(span), samples.end(),
                      [](float s) { return std::abs(s) > SinkRecorder::kLoud; });
}

std::vector<std::pair<size_t, size_t>> soundSpans(const std::vector<float> &samples, size_t from) {
  constexpr size_t kMs = SinkRecorder::kRate / 1000;
  std::vector<std::pair<size_t, size_t>> spans;
  // Looks at whole blocks of 48 frames counted from `from`; a shorter rest is left out. With
  // `from` 0 and blocks 0, 1 and 3 loud, the result is {0, 96} and {144, 192}.
  for (size_t start = from; start + kMs <= samples.size(); start += kMs) {
    const bool loud = std::any_of(samples.begin() + static_cast<std::ptrdiff_t>(start),
                                  samples.begin() + static_cast<std::ptrdiff_t>(start + kMs),
                                  [](float s) { return std::abs(s) > SinkRecorder::kLoud; });
    if (!loud) continue;
    if (!spans.empty() && spans.back().second == start)
      spans.back().second += kMs;
    else
      spans.push_back({start, start + kMs});
  }
  return spans;
}

namespace {

// The power of one frequency in a stretch of samples (Goertzel).
double power(const std::vector<float> &samples, size_t first, size_t frames, double frequency) {
  const double coefficient = 2 * std::cos(2 * M_PI * frequency / SinkRecorder::kRate);
  double s1 = 0, s2 = 0;
  for (size_t i = 0; i < frames; ++i) {
    const double s = samples[first + i] + coefficient * s1 - s2;
    s2 = s1;
    s1 = s;
  }
  // Dividing by the squared length gives about A * A / 4 for a sine of amplitude A, so the floor
  // of 1e-3 in tonesHeard is an amplitude near 0.063.
  return (s1 * s1 + s2 * s2 - coefficient * s1 * s2) / static_cast<double>(frames * frames);
}

}  // namespace

std::vector<double> tonesHeard(const std::vector<float> &samples, const std::vector<double> &candidates) {
  const size_t window = SinkRecorder::kRate / 10;  // 10 Hz apart; the tones 50 Hz
  std::vector<double> heard;
  for (size_t frame = 0; frame + window <= samples.size(); frame += window / 4) {
    double best = 0, bestPower = 1e-3, total = 0;
    for (double candidate : candidates) {
      const double p = power(samples, frame, window, candidate);
      total += p;
      if (p > bestPower) bestPower = p, best = candidate;
    }
    // Powers of 0.02 and 0.01 name no tone, as 0.02 is below 0.7 * 0.03 = 0.021.
    if (best == 0 || bestPower < 0.7 * total) continue;
    if (heard.empty() || heard.back() != best) heard.push_back(best);
  }
  return heard;
}

}  // namespace zem::test

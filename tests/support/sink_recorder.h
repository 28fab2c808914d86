#pragma once
// What the private sound server's null sink plays (see pulse_server.h),
// heard at its monitor from construction on: the left channel, at 48 kHz,
// in blocks whose arrival is noted, so that a sample's time can be told on
// this process's steady clock. Beside it, what a recording holds: the
// stretches of sound in it, and the tones.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

struct pa_simple;

namespace zem::test {

class SinkRecorder {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr int kRate = 48000;
  // A sample louder than this is sound; the null sink plays exact zeros
  // otherwise.
  static constexpr float kLoud = 0.01f;

  // `blockFrames`: how much the server hands over at a time; smaller
  // blocks place samples in time more closely.
  explicit SinkRecorder(const std::string &source = "zemtest.monitor", int blockFrames = 480);
  ~SinkRecorder();
  SinkRecorder(const SinkRecorder &) = delete;
  SinkRecorder &operator=(const SinkRecorder &) = delete;

  bool open() const { return stream_ != nullptr; }
  // Waits until samples arrive. Until they do, a null sink may stall and
  // drop what is played to it, so wait for this before playing.
  bool waitForFlow(double seconds = 60);
  // Waits until `done` holds for the samples recorded so far; `done` is
  // asked again as each block arrives, with the recorder's lock held.
  bool waitFor(const std::function<bool(const std::vector<float> &)> &done, double seconds = 60);
  // The samples from frame `from` on.
  std::vector<float> samples(size_t from = 0) const;
  size_t frames() const;

  // The frame recorded at `time`, and the time frame `frame` was recorded.
  // The monitor records at a steady rate, so frame n was recorded n / rate
  // after the first; a block never arrives before it was recorded but often
  // after, so the earliest arrival for its count places the first frame
  // best.
  double frameAt(Clock::time_point time) const;
  Clock::time_point timeOf(double frame) const;

 private:
  void readLoop();

  pa_simple *stream_ = nullptr;
  const int blockFrames_;
  std::thread reader_;
  bool stop_ = false;  // under lock_
  mutable std::mutex lock_;
  std::condition_variable arrived_;
  std::vector<float> samples_;
  Clock::time_point origin_;
};

// True when the last `ms` milliseconds of `samples` hold no sound; false
// until that much has been recorded.
bool quietAtEnd(const std::vector<float> &samples, double ms);

// The stretches of sound (first frame, frame after the last) in `samples`
// from frame `from` on, split where at least a millisecond is quiet.
std::vector<std::pair<size_t, size_t>> soundSpans(const std::vector<float> &samples, size_t from = 0);

// The tones heard one after another, each named by the candidate frequency
// that holds most of the power of a 100 ms window, and counted again only
// after another tone: a mixture, or a change from one tone to the next,
// names none.
std::vector<double> tonesHeard(const std::vector<float> &samples, const std::vector<double> &candidates);

}  // namespace zem::test

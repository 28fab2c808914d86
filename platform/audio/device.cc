#include "platform/audio/device.h"

#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/audio/stream.h"
#include "platform/backend/backend.h"
#include "platform/dispatch/dispatch.h"

namespace zem::audio {

namespace {

const Driver &driver() {
  static const Driver &chosen = backend::selected() == backend::Kind::Null ? kNullDriver : kServerDriver;
  return chosen;
}

// Wakes a call waiting on its pace or on its failure, keeps every later call
// from reaching the callbacks, and waits for one under way to return.
void stopCalling(Stream *stream) {
  std::unique_lock<std::mutex> lock(stream->mutex);
  stream->closing = true;
  stream->wake.notify_all();
  stream->wake.wait(lock, [&] { return !stream->calling; });
}

void close(Stream *stream) {
  stopCalling(stream);
  stream->closeDevice();
}

void destroy(Stream *stream) {
  close(stream);
  delete stream;
}

// The pace of real time: a timer on the high-priority global queue, strict
// (never folded into other timers' ticks), armed while the player plays.
class TimerPace : public PlayerPace {
 public:
  TimerPace(uint64_t periodNanoseconds, unsigned mostOwed, std::function<bool()> handBuffer)
      : period_(periodNanoseconds), debt_(periodNanoseconds, mostOwed), handBuffer_(std::move(handBuffer)),
        timer_(dispatch::timerCreate(dispatch::globalQueue(dispatch::Priority::High), 1)),
        cancelled_(dispatch::semaphoreCreate(0)) {
    dispatch::timerSet(timer_, dispatch::kTimeForever, period_, 0);
    dispatch::timerSetEventHandler(timer_, [this] { tick(); });
    // The handler keeps the semaphore alive until it has signalled it.
    dispatch::Semaphore *cancelled = cancelled_;
    dispatch::retain(cancelled);
    dispatch::timerSetCancelHandler(timer_, [cancelled] {
      dispatch::semaphoreSignal(cancelled);
      dispatch::release(cancelled);
    });
    dispatch::timerResume(timer_);
  }

  ~TimerPace() override {
    dispatch::timerCancel(timer_);
    dispatch::release(timer_);
    dispatch::semaphoreWait(cancelled_, dispatch::kTimeForever);
    dispatch::release(cancelled_);
  }

  void start() override {
    std::lock_guard lock(mutex_);
    ++starts_;
    if (armed_) return;
    armed_ = true;
    const dispatch::Time now = dispatch::time(dispatch::kTimeNow, 0);
    debt_.start(now);
    dispatch::timerSet(timer_, dispatch::time(now, static_cast<int64_t>(period_)), period_, 0);
  }

 private:
  // Hands what the tick owes, as long as the player hands anything.
  void tick() {
    uint64_t owed, starts;
    {
      std::lock_guard lock(mutex_);
      starts = starts_;
      owed = debt_.owedAt(dispatch::time(dispatch::kTimeNow, 0));
    }
    for (uint64_t i = 0; i < owed; ++i) {
      if (handBuffer_()) continue;
      // The ticks stop while nothing plays, so that a paused player wakes
      // no thread; a start since the look above keeps them going.
      std::lock_guard lock(mutex_);
      if (starts_ == starts && armed_) {
        armed_ = false;
        dispatch::timerSet(timer_, dispatch::kTimeForever, period_, 0);
      }
      return;
    }
  }

  const uint64_t period_;
  TickDebt debt_;  // under mutex_
  const std::function<bool()> handBuffer_;
  dispatch::TimerSource *const timer_;
  dispatch::Semaphore *const cancelled_;
  std::mutex mutex_;
  bool armed_ = false;   // under mutex_
  uint64_t starts_ = 0;  // under mutex_
};

}  // namespace

double monotonicSeconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

std::unique_ptr<PlayerPace> makeTimerPace(uint64_t periodNanoseconds, unsigned mostOwed,
                                          std::function<bool()> handBuffer) {
  return std::make_unique<TimerPace>(periodNanoseconds, mostOwed, std::move(handBuffer));
}

bool deliverBuffer(Stream *stream, double *output, const double *input, unsigned frames, double streamTime,
                   unsigned status) {
  // The device's thread otherwise bears the name of whichever thread opened
  // the stream (a pool worker), hiding its share in per-thread counts.
  thread_local Stream *named = nullptr;
  if (named != stream) pthread_setname_np(pthread_self(), "zem-audio");
  named = stream;
  std::unique_lock<std::mutex> lock(stream->mutex);
  stream->lastAsked = monotonicSeconds();
  for (;;) {
    if (stream->closing) return false;
    // A failed device doesn't block: the back end would call again at once.
    if (stream->hasFailed || !stream->delivered) {
      stream->wake.wait(lock);
      continue;
    }
    double delay = stream->pacer.delayAt(monotonicSeconds());
    if (delay <= 0) break;
    stream->wake.wait_for(lock, std::chrono::duration<double>(delay));
  }
  stream->calling = true;
  lock.unlock();
  // Nothing may unwind into the device's thread.
  try {
    stream->callback(output, input, frames, streamTime, status, stream->info, stream->context);
  } catch (...) {
  }
  lock.lock();
  stream->calling = false;
  stream->wake.notify_all();
  return true;
}

void streamFailed(Stream *stream, const std::string &reason) {
  std::unique_lock<std::mutex> lock(stream->mutex);
  stream->wake.wait(lock, [&] { return stream->delivered || stream->closing; });
  if (stream->closing || stream->hasFailed) return;
  stream->hasFailed = true;
  if (!stream->failed) return;
  stream->calling = true;
  lock.unlock();
  std::string text;
  setError(&text, reason);
  stream->failed(text, stream->info, stream->context);
  lock.lock();
  stream->calling = false;
  stream->wake.notify_all();
}

void setError(std::string *error, const std::string &text) {
  if (!error) return;
  size_t end = text.find_last_not_of(". \n");
  *error = end == std::string::npos ? std::string("unknown error") : text.substr(0, end + 1);
}

uint64_t TickDebt::owedAt(uint64_t now) {
  const uint64_t due = now > started_ ? (now - started_) / period_ : 0;
  uint64_t owed = due > paid_ ? due - paid_ : 1;
  if (owed > mostOwed_) {
    paid_ = due - mostOwed_;
    owed = mostOwed_;
  }
  paid_ += owed;
  return owed;
}

double BufferPacer::delayAt(double now) {
  if (last_ >= 0 && now > last_) credit_ = std::min(burst_, credit_ + (now - last_) / period_);
  if (last_ < now) last_ = now;
  if (credit_ >= 1) {
    credit_ -= 1;
    return 0;
  }
  return (1 - credit_) * period_;
}

DeviceList listDevices(const StopWaiting &stopWaiting) { return driver().listDevices(stopWaiting); }

Stream *openStream(unsigned device, double sampleRate, unsigned frames, unsigned bufferCount,
                   StreamCallback callback, void *context, StreamInfo *info, std::string *error,
                   StreamFailedCallback failed, const StopWaiting &stopWaiting) {
  return driver().openStream(device, sampleRate, frames, bufferCount, callback, context, info, error, failed,
                             stopWaiting);
}

std::unique_ptr<PlayerPace> makePlayerPace(uint64_t periodNanoseconds, unsigned mostOwed,
                                           std::function<bool()> handBuffer) {
  return driver().makePlayerPace(periodNanoseconds, mostOwed, std::move(handBuffer));
}

bool stopStream(Stream *stream, std::string *error) { return !stream || stream->stopDevice(true, error); }

void closeStream(Stream *stream) {
  if (stream) close(stream);
}

void deleteStream(Stream *stream) {
  if (stream) destroy(stream);
}

bool releaseStream(Stream *stream, double silenceSeconds, std::string *error) {
  if (error) error->clear();
  if (!stream) return true;
  bool failed;
  {
    std::lock_guard<std::mutex> lock(stream->mutex);
    failed = stream->hasFailed;
  }
  stopCalling(stream);
  double asked;
  {
    std::lock_guard<std::mutex> lock(stream->mutex);
    asked = stream->lastAsked;
  }

  // What the releasing caller and the thread that closes share.
  struct Closing {
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    std::string error;
  };
  auto closing = std::make_shared<Closing>();
  // Freeing may wait for a listing or an opening left to a server that
  // hangs: the caller waits for the close alone.
  auto work = [stream, failed, closing] {
    std::string stopError;
    // A failed stream's stop would fail. Nobody waits for what is still
    // queued to play: a stream's last user is going (a quit, a sender
    // moving to another device), and its sound goes with it.
    if (!failed) stream->stopDevice(false, &stopError);
    close(stream);
    {
      std::lock_guard<std::mutex> lock(closing->mutex);
      closing->done = true;
      closing->error = stopError;
      closing->finished.notify_all();
    }
    delete stream;
  };
  std::thread closer;
  try {
    closer = std::thread(work);
  } catch (const std::system_error &) {
    // No thread to spare: close here, however long it takes.
    work();
  }
  std::unique_lock<std::mutex> lock(closing->mutex);
  const double left = asked + silenceSeconds - monotonicSeconds();
  bool done = closing->finished.wait_for(lock, std::chrono::duration<double>(std::max(left, 0.0)),
                                         [&] { return closing->done; });
  lock.unlock();
  if (closer.joinable()) closer.detach();
  if (!done) {
    char text[128];
    snprintf(text, sizeof text,
             "The device didn't stop within %g s of its last request; it is left to stop on its own", silenceSeconds);
    setError(error, text);
    return false;
  }
  lock.lock();
  if (error && !closing->error.empty()) *error = closing->error;
  return true;
}

}  // namespace zem::audio

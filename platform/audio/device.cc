#include "platform/audio/device.h"

#include <poll.h>
#include <pulse/pulseaudio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <RtAudio.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/backend/backend.h"
#include "platform/backend/null_clocks.h"

namespace zem::audio {

class Stream {
 public:
  Stream(StreamCallback callback, StreamFailedCallback failed, void *context, double period)
      : callback(callback), failed(failed), context(context), pacer(period, kBurstBuffers) {}
  StreamCallback callback;
  StreamFailedCallback failed;
  void *context;
  // Written before the back end makes the callback's thread, and then only
  // read.
  StreamInfo info;

  // Guards the fields below. A call of the callbacks is marked `calling`
  // while it runs outside the lock (it fires triggers, which take locks of
  // their own), so that once `closing` is set and `calling` is clear no call
  // is under way and none is to come.
  std::mutex mutex;
  std::condition_variable wake;
  bool closing = false;
  bool calling = false;
  bool hasFailed = false;
  BufferPacer pacer;

  // The null back end's stream: a thread of its own plays the part of the
  // device's, and is joined when the stream closes.
  std::thread nullDevice;

  // Last, so that it goes first: closing its stream ends the thread that
  // uses the members above.
  RtAudio rtAudio{RtAudio::LINUX_PULSE};
};

namespace {

// Guards the back end's process-wide device list, which any call may rebuild.
std::mutex &backEndLock() {
  static std::mutex *lock = new std::mutex;
  return *lock;
}

// The back end prints its warnings itself; they only help while debugging.
bool debugEnabled() {
  const char *value = getenv("ZEM_DEBUG");
  return value && *value && strcmp(value, "0") != 0;
}

double monotonicSeconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

constexpr const char *kServerHangs = "The sound server doesn't answer";

// The server's names of its sinks and sources by description, the sink's
// winning where both share one, as the back end merges them.
class ServerNames {
 public:
  std::map<std::string, std::string> byDescription;

  // False when the server did not answer within the deadline: it hangs
  // (stopped, not gone). A server that is not there fails at once.
  bool read() {
    pa_mainloop *loop = pa_mainloop_new();
    if (!loop) return true;
    bool answered = true;
    pa_context *context = pa_context_new(pa_mainloop_get_api(loop), "Zem audio devices");
    if (context && pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
      double deadline = monotonicSeconds() + kTimeoutSeconds;
      if (runUntil(loop, deadline, [&] { return pa_context_get_state(context) != PA_CONTEXT_CONNECTING &&
                                                pa_context_get_state(context) != PA_CONTEXT_AUTHORIZING &&
                                                pa_context_get_state(context) != PA_CONTEXT_SETTING_NAME &&
                                                pa_context_get_state(context) != PA_CONTEXT_UNCONNECTED; }) &&
          pa_context_get_state(context) == PA_CONTEXT_READY) {
        pending = 0;
        if (pa_operation *sinks = pa_context_get_sink_info_list(context, listed<pa_sink_info, &ServerNames::byDescription>, this)) {
          ++pending;
          pa_operation_unref(sinks);
        }
        if (pa_operation *sources = pa_context_get_source_info_list(context, listed<pa_source_info, &ServerNames::sourceNames>,
                                                                      this)) {
          ++pending;
          pa_operation_unref(sources);
        }
        runUntil(loop, deadline, [&] { return pending == 0 || pa_context_get_state(context) != PA_CONTEXT_READY; });
        for (auto &[description, name] : sourceNames) byDescription.emplace(description, name);
      }
      answered = monotonicSeconds() < deadline;
      pa_context_disconnect(context);
    }
    if (context) pa_context_unref(context);
    pa_mainloop_free(loop);
    return answered;
  }

 private:
  static constexpr double kTimeoutSeconds = 2;
  int pending = 0;
  std::map<std::string, std::string> sourceNames;

  template <typename Done>
  static bool runUntil(pa_mainloop *loop, double deadline, Done done) {
    while (!done()) {
      double left = deadline - monotonicSeconds();
      if (left <= 0) return false;
      if (pa_mainloop_prepare(loop, static_cast<int>(left * 1e6)) < 0 || pa_mainloop_poll(loop) < 0 ||
          pa_mainloop_dispatch(loop) < 0) {
        return false;
      }
    }
    return true;
  }

  static const char *descriptionOf(pa_proplist *properties) {
    return properties ? pa_proplist_gets(properties, PA_PROP_DEVICE_DESCRIPTION) : nullptr;
  }

  // One sink or source of a list; the list's end comes as `end`.
  template <typename Info, std::map<std::string, std::string> ServerNames::*byKind>
  static void listed(pa_context *, const Info *info, int end, void *self) {
    auto *names = static_cast<ServerNames *>(self);
    if (end) {
      --names->pending;
      return;
    }
    const char *description = descriptionOf(info->proplist);
    if (description && info->name) (names->*byKind).emplace(description, info->name);
  }
};

// The stream whose callback runs on this thread: the back end's error
// callback carries no context, and a failed write or read is reported on
// the stream's own thread.
thread_local Stream *threadStream = nullptr;

// What the null back end's streams played, and how many are open.
std::atomic<uint64_t> nullSamples{0}, nullSoundingSamples{0};
std::atomic<int> nullStreams{0};
// Where a call into the back end on another thread collects the errors it
// reports (the first one), as the error callback replaces its exceptions.
thread_local std::string *threadErrors = nullptr;

// Collects the errors that the back end reports during one call.
class CollectErrors {
 public:
  CollectErrors() : previous_(threadErrors) { threadErrors = &text; }
  ~CollectErrors() { threadErrors = previous_; }
  CollectErrors(const CollectErrors &) = delete;
  CollectErrors &operator=(const CollectErrors &) = delete;
  std::string text;

 private:
  std::string *previous_;
};

void silence(double *output, unsigned frames, const StreamInfo &info) {
  if (output) memset(output, 0, sizeof(double) * frames * info.outputChannels);
}

int streamEvent(void *output, void *input, unsigned frames, double streamTime, RtAudioStreamStatus status,
                void *context) {
  auto *stream = static_cast<Stream *>(context);
  threadStream = stream;
  std::unique_lock<std::mutex> lock(stream->mutex);
  for (;;) {
    if (stream->closing) break;
    // A failed device doesn't block: the back end would call again at once.
    if (stream->hasFailed) {
      stream->wake.wait(lock);
      continue;
    }
    double delay = stream->pacer.delayAt(monotonicSeconds());
    if (delay <= 0) break;
    stream->wake.wait_for(lock, std::chrono::duration<double>(delay));
  }
  if (stream->closing) {
    silence(static_cast<double *>(output), frames, stream->info);
    return 0;
  }
  stream->calling = true;
  lock.unlock();
  // Nothing may unwind into the back end's thread.
  try {
    stream->callback(static_cast<double *>(output), static_cast<const double *>(input), frames, streamTime,
                     status, stream->info, stream->context);
  } catch (...) {
  }
  lock.lock();
  stream->calling = false;
  stream->wake.notify_all();
  return 0;
}

// Without the closing period the back end ends most messages with, as the
// callers end their sentences themselves.
void setError(std::string *error, const std::string &text) {
  if (!error) return;
  size_t end = text.find_last_not_of(". \n");
  // An empty message still tells of a failure.
  *error = end == std::string::npos ? std::string("unknown error") : text.substr(0, end + 1);
}

// The back end's errors, in place of the exceptions it throws without this
// callback. On a stream's thread they come from a failed write or read:
// the stream has failed. This is the only word of it: the status the
// callback is given stays 0, the stream still counts as running, and the
// back end goes on writing and failing at once. Elsewhere the errors end
// the call under way.
void backEndError(RtAudioError::Type type, const std::string &text) {
  if (type == RtAudioError::DEBUG_WARNING) return;
  if (Stream *stream = threadStream) {
    std::unique_lock<std::mutex> lock(stream->mutex);
    if (stream->closing || stream->hasFailed) return;
    stream->hasFailed = true;
    if (!stream->failed) return;
    stream->calling = true;
    lock.unlock();
    std::string reason;
    setError(&reason, text);
    stream->failed(reason, stream->info, stream->context);
    lock.lock();
    stream->calling = false;
    stream->wake.notify_all();
    return;
  }
  if (type == RtAudioError::WARNING) {
    if (debugEnabled()) fprintf(stderr, "\n%s\n\n", text.c_str());
    return;
  }
  if (threadErrors && threadErrors->empty()) setError(threadErrors, text);
}

// What a back-end call reported through the error callback, as the
// exception it would have thrown without it.
void throwCollected(const CollectErrors &errors) {
  if (!errors.text.empty()) throw RtAudioError(errors.text);
}

// Wakes a call waiting on its pace or on its failure, keeps every later call
// from reaching the callbacks, and waits for one under way to return.
void stopCalling(Stream *stream) {
  std::unique_lock<std::mutex> lock(stream->mutex);
  stream->closing = true;
  stream->wake.notify_all();
  stream->wake.wait(lock, [&] { return !stream->calling; });
}

bool stop(Stream *stream, std::string *error) {
  CollectErrors errors;
  try {
    if (stream->rtAudio.isStreamRunning()) stream->rtAudio.stopStream();
    throwCollected(errors);
    return true;
  } catch (const RtAudioError &e) {
    setError(error, e.getMessage());
  } catch (const std::exception &e) {
    setError(error, e.what());
  }
  return false;
}

void close(Stream *stream) {
  stopCalling(stream);
  if (stream->nullDevice.joinable()) {
    stream->nullDevice.join();
    nullStreams.fetch_sub(1, std::memory_order_relaxed);
  }
  CollectErrors errors;
  try {
    if (stream->rtAudio.isStreamOpen()) stream->rtAudio.closeStream();
  } catch (...) {
    // Closing frees the stream's resources whatever it reports.
  }
}

void destroy(Stream *stream) {
  close(stream);
  std::lock_guard<std::mutex> lock(backEndLock());
  delete stream;
}

// ---- The null back end ------------------------------------------------------------

constexpr unsigned kNullChannels = 2;

DeviceList nullDevices() {
  DeviceList list;
  list.devices.push_back(Device{0, kNullDeviceName, "null", kNullChannels, kNullChannels});
  return list;
}

// Asks for buffers at the pace they would play, hands silence as input, and
// counts what the callback sends out, until the stream closes.
void runNullDevice(Stream *stream, unsigned frames) {
  const unsigned channels = stream->info.outputChannels;
  std::vector<double> output(static_cast<size_t>(frames) * channels), input(output.size());
  double streamTime = 0;
  for (;;) {
    std::fill(output.begin(), output.end(), 0.0);
    streamEvent(output.data(), input.data(), frames, streamTime, 0, stream);
    {
      std::lock_guard<std::mutex> lock(stream->mutex);
      if (stream->closing) return;
    }
    uint64_t sounding = 0;
    for (double sample : output) sounding += sample != 0;
    nullSamples.fetch_add(output.size(), std::memory_order_relaxed);
    nullSoundingSamples.fetch_add(sounding, std::memory_order_relaxed);
    streamTime += frames / stream->info.sampleRate;
  }
}

Stream *openNullStream(unsigned device, double sampleRate, unsigned frames, StreamCallback callback, void *context,
                       StreamInfo *info, std::string *error, StreamFailedCallback failed) {
  if (device != 0) {
    setError(error, "No such device");
    return nullptr;
  }
  auto *stream = new Stream(callback, failed, context, frames / sampleRate);
  stream->info = StreamInfo{kNullDeviceName, kNullChannels, kNullChannels, sampleRate};
  if (info) *info = stream->info;
  nullStreams.fetch_add(1, std::memory_order_relaxed);
  stream->nullDevice = std::thread(runNullDevice, stream, frames);
  return stream;
}

}  // namespace

double BufferPacer::delayAt(double now) {
  if (last_ >= 0 && now > last_) credit_ = std::min(burst_, credit_ + (now - last_) / period_);
  if (last_ < now) last_ = now;
  if (credit_ >= 1) {
    credit_ -= 1;
    return 0;
  }
  return (1 - credit_) * period_;
}

DeviceList listDevices() {
  if (backend::isNull()) return nullDevices();
  DeviceList list;
  std::lock_guard<std::mutex> lock(backEndLock());
  try {
    // The back end's own look at the server has no deadline: a server that
    // hangs would hold this call, and every other under the lock, for as
    // long as it hangs.
    ServerNames names;
    if (!names.read()) {
      list.error = kServerHangs;
      return list;
    }
    RtAudio rtAudio(RtAudio::LINUX_PULSE);
    rtAudio.showWarnings(debugEnabled());
    unsigned count = rtAudio.getDeviceCount();
    for (unsigned index = 0; index < count; ++index) {
      RtAudio::DeviceInfo info = rtAudio.getDeviceInfo(index);
      Device device;
      device.index = index;
      device.name = info.name;
      auto model = names.byDescription.find(info.name);
      if (model != names.byDescription.end()) device.modelUid = model->second;
      device.inputChannels = info.inputChannels;
      device.outputChannels = info.outputChannels;
      list.devices.push_back(std::move(device));
    }
    list.defaultInput = rtAudio.getDefaultInputDevice();
    list.defaultOutput = rtAudio.getDefaultOutputDevice();
  } catch (const RtAudioError &e) {
    setError(&list.error, e.getMessage());
  } catch (const std::exception &e) {
    setError(&list.error, e.what());
  }
  return list;
}

Stream *openStream(unsigned device, double sampleRate, unsigned frames, unsigned bufferCount,
                   StreamCallback callback, void *context, StreamInfo *info, std::string *error,
                   StreamFailedCallback failed) {
  if (backend::isNull()) return openNullStream(device, sampleRate, frames, callback, context, info, error, failed);
  std::lock_guard<std::mutex> lock(backEndLock());
  // As in listDevices: the back end's open waits as long as a hung server.
  if (!ServerNames().read()) {
    setError(error, kServerHangs);
    return nullptr;
  }
  CollectErrors errors;
  try {
    auto stream = std::make_unique<Stream>(callback, failed, context, frames / sampleRate);
    stream->rtAudio.showWarnings(debugEnabled());
    // Counting rebuilds the back end's list, which the device's details
    // are then read from.
    if (device >= stream->rtAudio.getDeviceCount()) {
      setError(error, "No such device");
      return nullptr;
    }
    RtAudio::DeviceInfo details = stream->rtAudio.getDeviceInfo(device);
    stream->info.name = details.name;
    stream->info.inputChannels = details.inputChannels;
    stream->info.outputChannels = details.outputChannels;
    stream->info.sampleRate = sampleRate;
    RtAudio::StreamParameters output{device, details.outputChannels, 0};
    RtAudio::StreamParameters input{device, details.inputChannels, 0};
    RtAudio::StreamOptions options;
    options.flags = RTAUDIO_NONINTERLEAVED;
    options.numberOfBuffers = bufferCount;
    options.priority = 0;
    unsigned bufferFrames = frames;
    stream->rtAudio.openStream(details.outputChannels ? &output : nullptr, details.inputChannels ? &input : nullptr,
                               RTAUDIO_FLOAT64, static_cast<unsigned>(sampleRate), &bufferFrames, streamEvent,
                               stream.get(), &options, backEndError);
    throwCollected(errors);
    // Everything here runs at one rate: a device at another would play too
    // fast or too slow.
    if (stream->rtAudio.getStreamSampleRate() != static_cast<unsigned>(sampleRate)) {
      setError(error, "The device doesn't run at " + std::to_string(static_cast<unsigned>(sampleRate)) +
                          " samples per second");
      return nullptr;
    }
    if (info) *info = stream->info;
    stream->rtAudio.startStream();
    throwCollected(errors);
    return stream.release();
  } catch (const RtAudioError &e) {
    setError(error, e.getMessage());
  } catch (const std::exception &e) {
    setError(error, e.what());
  }
  return nullptr;
}

bool stopStream(Stream *stream, std::string *error) { return !stream || stop(stream, error); }

void closeStream(Stream *stream) {
  if (stream) close(stream);
}

void deleteStream(Stream *stream) {
  if (stream) destroy(stream);
}

bool releaseStream(Stream *stream, double timeoutSeconds, std::string *error) {
  if (error) error->clear();
  if (!stream) return true;
  bool failed;
  {
    std::lock_guard<std::mutex> lock(stream->mutex);
    failed = stream->hasFailed;
  }
  stopCalling(stream);

  // What the releasing caller and the thread that closes share.
  struct Closing {
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    bool abandoned = false;
    std::string error;
  };
  auto closing = std::make_shared<Closing>();
  auto work = [stream, failed, closing] {
    std::string stopError;
    // A failed stream has nothing to play out, and its stop would fail.
    if (!failed) stop(stream, &stopError);
    close(stream);
    std::unique_lock<std::mutex> lock(closing->mutex);
    closing->done = true;
    closing->error = stopError;
    if (closing->abandoned) {
      lock.unlock();
      destroy(stream);
      return;
    }
    closing->finished.notify_all();
  };
  std::thread closer;
  try {
    closer = std::thread(work);
  } catch (const std::system_error &) {
    // No thread to spare: close here, however long it takes.
    work();
  }
  std::unique_lock<std::mutex> lock(closing->mutex);
  bool done = closing->finished.wait_for(lock, std::chrono::duration<double>(timeoutSeconds),
                                         [&] { return closing->done; });
  if (!done) {
    closing->abandoned = true;
    lock.unlock();
    closer.detach();
    char text[128];
    snprintf(text, sizeof text, "The device didn't stop within %g s; it is left to stop on its own", timeoutSeconds);
    setError(error, text);
    return false;
  }
  if (error && !closing->error.empty()) *error = closing->error;
  lock.unlock();
  if (closer.joinable()) closer.join();
  destroy(stream);
  return true;
}

uint64_t nullSamplesPlayed() { return nullSamples.load(std::memory_order_relaxed); }
uint64_t nullSamplesSounding() { return nullSoundingSamples.load(std::memory_order_relaxed); }
int nullStreamsOpen() { return nullStreams.load(std::memory_order_relaxed); }

namespace {
backend::NullClocks &nullPlayerClocks() {
  static backend::NullClocks clocks;
  return clocks;
}
// The buffers handed by the ticks the calling thread fires: a clock's tick
// runs on the thread that advances.
thread_local size_t nullBuffersHanded = 0;
std::atomic<int> nullPlayers{0};
std::atomic<uint64_t> nullPlayersOpened{0};
}  // namespace

NullPlayerClock openNullPlayerClock(std::function<bool()> tick) {
  nullPlayers.fetch_add(1, std::memory_order_relaxed);
  nullPlayersOpened.fetch_add(1, std::memory_order_relaxed);
  return nullPlayerClocks().open([tick = std::move(tick)](double) { nullBuffersHanded += tick(); });
}
void closeNullPlayerClock(NullPlayerClock clock) {
  nullPlayerClocks().close(clock);
  nullPlayers.fetch_sub(1, std::memory_order_relaxed);
}
size_t advanceNullPlayers(unsigned buffers) {
  const size_t before = nullBuffersHanded;
  for (unsigned i = 0; i < buffers; ++i) nullPlayerClocks().tick(i);
  return nullBuffersHanded - before;
}
int nullPlayersOpen() { return nullPlayers.load(std::memory_order_relaxed); }
uint64_t nullPlayersMade() { return nullPlayersOpened.load(std::memory_order_relaxed); }

}  // namespace zem::audio

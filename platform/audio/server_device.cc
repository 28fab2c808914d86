// The sound server's devices: RtAudio's PulseAudio back end, with libpulse
// for what the back end doesn't tell (the devices' model names, whether a
// server answers at all).

#include <pthread.h>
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
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/audio/device.h"
#include "platform/audio/stream.h"

namespace zem::audio {

namespace {

// When the server last answered one of our requests (monotonic seconds).
// A wait for the server ends after a stretch of its silence, not after a
// fixed time: a listing or an opening is a long exchange, which a server
// slowed by a busy machine may answer step by step for longer than a hung
// one is given, and time spent behind another caller's exchange that the
// server answers is no silence either. A server that hangs answers nothing,
// and is given up on as soon as ever.
std::atomic<double> lastAnswer{0};

void heardFromServer() {
  const double now = monotonicSeconds();
  double seen = lastAnswer.load(std::memory_order_relaxed);
  while (seen < now && !lastAnswer.compare_exchange_weak(seen, now, std::memory_order_relaxed)) {
  }
}

// How often a wait asks its caller whether it still wants the answer: a
// stop waits for the caller, so this is what the stop may wait on top.
constexpr double kStopWaitingCheckSeconds = 0.02;

// Waits on `wake` until `done` holds, the server has said nothing for
// `silenceSeconds` since `since` (or since its last answer, if later), or
// `stopWaiting` says to; then it is `done` as it stands.
template <typename Done>
bool waitWhileAnswered(std::condition_variable &wake, std::unique_lock<std::mutex> &lock, double since,
                       double silenceSeconds, Done done, const StopWaiting &stopWaiting = {}) {
  for (;;) {
    const double ends = std::max(since, lastAnswer.load(std::memory_order_relaxed)) + silenceSeconds;
    double left = ends - monotonicSeconds();
    if (left <= 0) return done();
    if (stopWaiting) {
      if (stopWaiting()) return done();
      left = std::min(left, kStopWaitingCheckSeconds);
    }
    if (wake.wait_for(lock, std::chrono::duration<double>(left), done)) return true;
  }
}

// Guards the back end's process-wide device list, which any call may rebuild.
// An abandoned call may hold it for as long as the server hangs: the calls
// that list and open wait for it only while the server answers.
// (Made of a mutex and a flag: the sanitizer that checks threads doesn't
// see a timed mutex's timed lock.)
class BackEndLock {
 public:
  void lock() {
    std::unique_lock<std::mutex> lock(mutex_);
    free_.wait(lock, [&] { return !held_; });
    held_ = true;
  }
  // False when it is still held once the server has been silent for
  // `silenceSeconds` (see waitWhileAnswered).
  bool lockUnlessSilent(double since, double silenceSeconds) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!waitWhileAnswered(free_, lock, since, silenceSeconds, [&] { return !held_; })) return false;
    held_ = true;
    return true;
  }
  void unlock() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      held_ = false;
    }
    free_.notify_one();
  }

 private:
  std::mutex mutex_;
  std::condition_variable free_;
  bool held_ = false;
};

BackEndLock &backEndLock() {
  static auto *lock = new BackEndLock;
  return *lock;
}

// How long listing and opening wait for the back end while the server says
// nothing, our own look at it (kSilenceSeconds below) included.
constexpr double kAnswerSeconds = 5;
std::atomic<double> answerSeconds{kAnswerSeconds};

std::atomic<void (*)()> beforeBackEnd{nullptr};

// Askers abandoned to a server that hangs and still inside the back end,
// which keeps its devices in a static of its own: a test process must not
// reach its exit (and that static's destructor) before they are done.
struct AbandonedAskers {
  std::mutex mutex;
  std::condition_variable ended;
  int running = 0;
};
AbandonedAskers &abandonedAskers() {
  static auto *askers = new AbandonedAskers;
  return *askers;
}

// The back end prints its warnings itself; they only help while debugging.
bool debugEnabled() {
  const char *value = getenv("ZEM_DEBUG");
  return value && *value && strcmp(value, "0") != 0;
}

constexpr const char *kServerHangs = "The sound server doesn't answer";
constexpr const char *kServerGone = "The sound server went away";
constexpr const char *kNoServer = "No sound server answered";

// The server's names of its sinks and sources by description, the sink's
// winning where both share one, as the back end merges them.
class ServerNames {
 public:
  std::map<std::string, std::string> byDescription;
  // The back end's listing dereferences the server's default sink and
  // source names: on a server without either it crashes, so it isn't asked.
  bool backEndCanList = true;
  // Whether the server took our connection; if not, the sound server
  // library's reason, or 0.
  bool reached = false;
  int refusal = 0;

  // False when the server stopped answering for kSilenceSeconds: it hangs
  // (stopped, not gone). A server that is not there fails at once.
  bool read() {
    pa_mainloop *loop = pa_mainloop_new();
    if (!loop) return true;
    pa_context *context = pa_context_new(pa_mainloop_get_api(loop), "Zem audio devices");
    const bool connecting = context && pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0;
    if (context && !connecting) refusal = pa_context_errno(context);
    if (connecting) {
      pa_context_set_state_callback(context, stateChanged, nullptr);
      since_ = monotonicSeconds();
      if (runUntil(loop, [&] { return pa_context_get_state(context) != PA_CONTEXT_CONNECTING &&
                                      pa_context_get_state(context) != PA_CONTEXT_AUTHORIZING &&
                                      pa_context_get_state(context) != PA_CONTEXT_SETTING_NAME &&
                                      pa_context_get_state(context) != PA_CONTEXT_UNCONNECTED; }) &&
          pa_context_get_state(context) == PA_CONTEXT_READY) {
        reached = true;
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
        if (pa_operation *server = pa_context_get_server_info(context, defaults, this)) {
          ++pending;
          pa_operation_unref(server);
        }
        runUntil(loop, [&] { return pending == 0 || pa_context_get_state(context) != PA_CONTEXT_READY; });
        for (auto &[description, name] : sourceNames) byDescription.emplace(description, name);
      } else if (pa_context_get_state(context) == PA_CONTEXT_FAILED) {
        refusal = pa_context_errno(context);
      }
      pa_context_set_state_callback(context, nullptr, nullptr);
      pa_context_disconnect(context);
    }
    if (context) pa_context_unref(context);
    pa_mainloop_free(loop);
    return !silent_;
  }

 private:
  static constexpr double kSilenceSeconds = 2;
  int pending = 0;
  std::map<std::string, std::string> sourceNames;
  double since_ = 0;
  bool silent_ = false;

  template <typename Done>
  bool runUntil(pa_mainloop *loop, Done done) {
    while (!done()) {
      const double left = std::max(since_, lastAnswer.load(std::memory_order_relaxed)) + kSilenceSeconds -
                          monotonicSeconds();
      if (left <= 0) {
        silent_ = true;
        return false;
      }
      if (pa_mainloop_prepare(loop, static_cast<int>(left * 1e6)) < 0 || pa_mainloop_poll(loop) < 0 ||
          pa_mainloop_dispatch(loop) < 0) {
        return false;
      }
    }
    return true;
  }

  // Connecting and sending our credentials need nothing of the server (a
  // stopped server's socket still accepts); the states after that come
  // with its answers.
  static void stateChanged(pa_context *context, void *) {
    pa_context_state_t state = pa_context_get_state(context);
    if (state == PA_CONTEXT_SETTING_NAME || state == PA_CONTEXT_READY) heardFromServer();
  }

  static const char *descriptionOf(pa_proplist *properties) {
    return properties ? pa_proplist_gets(properties, PA_PROP_DEVICE_DESCRIPTION) : nullptr;
  }

  static void defaults(pa_context *, const pa_server_info *info, void *self) {
    heardFromServer();
    auto *names = static_cast<ServerNames *>(self);
    --names->pending;
    if (info) names->backEndCanList = info->default_sink_name && info->default_source_name;
  }

  // One sink or source of a list; the list's end comes as `end`.
  template <typename Info, std::map<std::string, std::string> ServerNames::*byKind>
  static void listed(pa_context *, const Info *info, int end, void *self) {
    heardFromServer();
    auto *names = static_cast<ServerNames *>(self);
    if (end) {
      --names->pending;
      return;
    }
    const char *description = descriptionOf(info->proplist);
    if (description && info->name) (names->*byKind).emplace(description, info->name);
  }
};

// Why no server took our connection. The library's "Connection refused" is
// all it says of a server that isn't there (and of one it couldn't open a
// socket to): its other reasons are told.
std::string unreached(const ServerNames &names) {
  std::string text = kNoServer;
  if (names.refusal && names.refusal != PA_ERR_CONNECTIONREFUSED)
    text += std::string(" (") + pa_strerror(names.refusal) + ")";
  return text;
}

// The stream whose callback runs on this thread: the back end's error
// callback carries no context, and a failed write or read is reported on
// the stream's own thread.
thread_local Stream *threadStream = nullptr;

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

// The back end's errors, in place of the exceptions it throws without this
// callback. On a stream's thread they come from a failed write or read:
// the stream has failed. This is the only word of it: the status the
// callback is given stays 0, the stream still counts as running, and the
// back end goes on writing and failing at once. Elsewhere the errors end
// the call under way.
void backEndError(RtAudioError::Type type, const std::string &text) {
  if (type == RtAudioError::DEBUG_WARNING) return;
  if (Stream *stream = threadStream) {
    streamFailed(stream, text);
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

// A stream of the back end's, on its own RtAudio object.
class ServerStream : public Stream {
 public:
  using Stream::Stream;
  ~ServerStream() override {
    closeDevice();
    // The back end's object touches its process-wide device list as it goes.
    std::lock_guard<BackEndLock> lock(backEndLock());
    rtAudio.reset();
  }

  // On a sound card a fraction of a second to play out, up to 2 s where no
  // client asks the server for less, and for ever on a device that stopped
  // taking sound.
  bool stopDevice(bool playOut, std::string *error) override {
    CollectErrors errors;
    try {
      if (rtAudio->isStreamRunning()) {
        if (playOut)
          rtAudio->stopStream();
        else
          rtAudio->abortStream();
      }
      throwCollected(errors);
      return true;
    } catch (const RtAudioError &e) {
      setError(error, e.getMessage());
    } catch (const std::exception &e) {
      setError(error, e.what());
    }
    return false;
  }

  void closeDevice() override {
    CollectErrors errors;
    try {
      if (rtAudio && rtAudio->isStreamOpen()) rtAudio->closeStream();
    } catch (...) {
      // Closing frees the stream's resources whatever it reports.
    }
  }

  std::unique_ptr<RtAudio> rtAudio = std::make_unique<RtAudio>(RtAudio::LINUX_PULSE);
};

void silence(double *output, unsigned frames, const StreamInfo &info) {
  if (output) memset(output, 0, sizeof(double) * frames * info.outputChannels);
}

int streamEvent(void *output, void *input, unsigned frames, double streamTime, RtAudioStreamStatus status,
                void *context) {
  auto *stream = static_cast<Stream *>(context);
  threadStream = stream;
  if (deliverBuffer(stream, static_cast<double *>(output), static_cast<const double *>(input), frames, streamTime,
                    status))
    return 0;
  // The back end aborts the stream: it writes nothing more (it would write
  // silence as fast as the server takes it, filling the server's queue for
  // nothing) and drops what the server holds.
  silence(static_cast<double *>(output), frames, stream->info);
  return 2;
}

// Runs `work` on a thread of its own and waits for its result while the
// server answers (see waitWhileAnswered, from `since`). Nullopt when it
// went silent first: the thread is left to finish, and hands its result to
// `abandoned`. The back end's look at a server that hangs has no deadline
// of its own.
template <typename Result, typename Work, typename Abandoned>
std::optional<Result> answerBy(double since, const StopWaiting &stopWaiting, Work work, Abandoned abandoned) {
  struct Answer {
    std::mutex mutex;
    std::condition_variable given;
    std::optional<Result> result;
    bool abandoned = false;
  };
  auto answer = std::make_shared<Answer>();
  auto run = [answer, work, abandoned] {
    Result result = work();
    std::unique_lock<std::mutex> lock(answer->mutex);
    if (answer->abandoned) {
      lock.unlock();
      abandoned(result);
      AbandonedAskers &askers = abandonedAskers();
      std::lock_guard<std::mutex> counted(askers.mutex);
      --askers.running;
      askers.ended.notify_all();
      return;
    }
    answer->result = std::move(result);
    answer->given.notify_all();
  };
  std::thread asker;
  try {
    asker = std::thread(run);
  } catch (const std::system_error &) {
    // No thread to spare: ask here, however long it takes.
    run();
    return std::move(answer->result);
  }
  std::unique_lock<std::mutex> lock(answer->mutex);
  if (!waitWhileAnswered(answer->given, lock, since, answerSeconds.load(),
                         [&] { return answer->result.has_value(); }, stopWaiting)) {
    {
      std::lock_guard<std::mutex> counted(abandonedAskers().mutex);
      ++abandonedAskers().running;
    }
    answer->abandoned = true;
    lock.unlock();
    asker.detach();
    return std::nullopt;
  }
  lock.unlock();
  asker.join();
  return std::move(answer->result);
}

// Takes the back-end lock, waiting for it while the server answers (a call
// abandoned to a server that hangs may hold it), and reads the server's
// names, which also tells whether it answers: the back end's look at it
// has no deadline. False with `*error` set when either went silent.
bool claimBackEnd(std::unique_lock<BackEndLock> &lock, double since, ServerNames *names, std::string *error) {
  if (backEndLock().lockUnlessSilent(since, answerSeconds.load())) {
    lock = std::unique_lock<BackEndLock>(backEndLock(), std::adopt_lock);
  }
  if (!lock || !names->read()) {
    setError(error, kServerHangs);
    return false;
  }
  if (void (*hook)() = beforeBackEnd.load()) hook();
  return true;
}

// Why a wait for the server ended without an answer.
const char *unanswered(const StopWaiting &stopWaiting) {
  return stopWaiting && stopWaiting() ? kStoppedWaiting : kServerHangs;
}

DeviceList listServerDevices(const StopWaiting &stopWaiting) {
  const double since = monotonicSeconds();
  std::optional<DeviceList> answer = answerBy<DeviceList>(
      since, stopWaiting,
      [since] {
        DeviceList list;
        std::unique_lock<BackEndLock> lock;
        ServerNames names;
        if (!claimBackEnd(lock, since, &names, &list.error)) return list;
        // The back end keeps the devices of its last listing that reached a
        // server, and lists them again, with no error, when it reaches none:
        // what it lists counts only while the server is there, before and
        // after it looked.
        if (!names.reached) list.noServer = unreached(names);
        if (!names.backEndCanList || !names.reached) return list;
        try {
          RtAudio rtAudio(RtAudio::LINUX_PULSE);
          rtAudio.showWarnings(debugEnabled());
          unsigned count = rtAudio.getDeviceCount();
          heardFromServer();
          // The defaults are read from this listing's flags: asking the back
          // end for them lists every device again, a new connection to the
          // server for each side, and could name devices of another listing.
          // Its rule is kept: the first device flagged, else the first.
          bool inputFound = false, outputFound = false;
          for (unsigned index = 0; index < count; ++index) {
            RtAudio::DeviceInfo info = rtAudio.getDeviceInfo(index);
            heardFromServer();
            if (info.isDefaultInput && !inputFound) {
              list.defaultInput = index;
              inputFound = true;
            }
            if (info.isDefaultOutput && !outputFound) {
              list.defaultOutput = index;
              outputFound = true;
            }
            Device device;
            device.index = index;
            device.name = info.name;
            auto model = names.byDescription.find(info.name);
            if (model != names.byDescription.end()) device.modelUid = model->second;
            device.inputChannels = info.inputChannels;
            device.outputChannels = info.outputChannels;
            list.devices.push_back(std::move(device));
          }
          ServerNames again;
          if (!again.read()) {
            setError(&list.error, kServerHangs);
          } else if (!again.reached) {
            setError(&list.error, kServerGone);
          }
          if (!list.error.empty()) list.devices.clear();
        } catch (const RtAudioError &e) {
          setError(&list.error, e.getMessage());
        } catch (const std::exception &e) {
          setError(&list.error, e.what());
        }
        return list;
      },
      [](DeviceList &) {});
  if (answer) return std::move(*answer);
  DeviceList list;
  list.error = unanswered(stopWaiting);
  return list;
}

// What an open found, for the caller that waits for it.
struct Opened {
  std::unique_ptr<ServerStream> stream;
  std::string error;
};

Opened open(unsigned device, double sampleRate, unsigned frames, unsigned bufferCount, StreamCallback callback,
            void *context, StreamFailedCallback failed, double since) {
  Opened opened;
  // Made before the lock is taken, so that a stream that fails to open goes
  // once the lock is let go: deleting it takes the lock.
  std::unique_ptr<ServerStream> stream;
  std::unique_lock<BackEndLock> lock;
  ServerNames names;
  if (!claimBackEnd(lock, since, &names, &opened.error)) return opened;
  if (!names.reached) {
    opened.error = unreached(names);
    return opened;
  }
  if (!names.backEndCanList) {
    setError(&opened.error, "No such device");
    return opened;
  }
  CollectErrors errors;
  try {
    stream = std::make_unique<ServerStream>(callback, failed, context, frames / sampleRate);
    stream->rtAudio->showWarnings(debugEnabled());
    // Counting rebuilds the back end's list, which the device's details
    // are then read from.
    const unsigned count = stream->rtAudio->getDeviceCount();
    heardFromServer();
    if (device >= count) {
      setError(&opened.error, "No such device");
      return opened;
    }
    RtAudio::DeviceInfo details = stream->rtAudio->getDeviceInfo(device);
    heardFromServer();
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
    stream->rtAudio->openStream(details.outputChannels ? &output : nullptr, details.inputChannels ? &input : nullptr,
                               RTAUDIO_FLOAT64, static_cast<unsigned>(sampleRate), &bufferFrames, streamEvent,
                               stream.get(), &options, backEndError);
    heardFromServer();
    throwCollected(errors);
    // Everything here runs at one rate: a device at another would play too
    // fast or too slow.
    if (stream->rtAudio->getStreamSampleRate() != static_cast<unsigned>(sampleRate)) {
      setError(&opened.error, "The device doesn't run at " + std::to_string(static_cast<unsigned>(sampleRate)) +
                                  " samples per second");
      return opened;
    }
    stream->rtAudio->startStream();
    throwCollected(errors);
    opened.stream = std::move(stream);
  } catch (const RtAudioError &e) {
    setError(&opened.error, e.getMessage());
  } catch (const std::exception &e) {
    setError(&opened.error, e.what());
  }
  return opened;
}

Stream *openServerStream(unsigned device, double sampleRate, unsigned frames, unsigned bufferCount,
                         StreamCallback callback, void *context, StreamInfo *info, std::string *error,
                         StreamFailedCallback failed, const StopWaiting &stopWaiting) {
  const double since = monotonicSeconds();
  std::optional<Opened> opened = answerBy<Opened>(
      since, stopWaiting,
      [=] { return open(device, sampleRate, frames, bufferCount, callback, context, failed, since); },
      // Nobody waits for it: it goes, never having called its callbacks.
      [](Opened &late) {
        if (late.stream) releaseStream(late.stream.release(), answerSeconds.load(), nullptr);
      });
  if (!opened) {
    setError(error, unanswered(stopWaiting));
    return nullptr;
  }
  if (!opened->stream) {
    if (error) *error = opened->error;
    return nullptr;
  }
  Stream *stream = opened->stream.release();
  if (info) *info = stream->info;
  std::lock_guard<std::mutex> lock(stream->mutex);
  stream->delivered = true;
  stream->wake.notify_all();
  return stream;
}

}  // namespace

const Driver kServerDriver = {listServerDevices, openServerStream, makeTimerPace};

}  // namespace zem::audio

namespace zem::audio::testing {

void setBeforeBackEnd(void (*hook)()) { beforeBackEnd = hook; }

void setAnswerSeconds(double seconds) { answerSeconds = seconds > 0 ? seconds : kAnswerSeconds; }

bool waitForAbandonedAskers(double seconds) {
  AbandonedAskers &askers = abandonedAskers();
  std::unique_lock<std::mutex> lock(askers.mutex);
  return askers.ended.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return askers.running == 0; });
}

}  // namespace zem::audio::testing

#include "platform/audio/device.h"

#include <poll.h>
#include <pulse/pulseaudio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <RtAudio.h>
#include <exception>
#include <map>
#include <memory>
#include <mutex>

namespace zem::audio {

class Stream {
 public:
  Stream(StreamCallback callback, void *context) : callback(callback), context(context) {}
  RtAudio rtAudio{RtAudio::LINUX_PULSE};
  StreamCallback callback;
  void *context;
  // Written before the back end makes the callback's thread, and then only
  // read.
  StreamInfo info;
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

// The server's names of its sinks and sources by description, the sink's
// winning where both share one, as the back end merges them.
class ServerNames {
 public:
  std::map<std::string, std::string> byDescription;

  void read() {
    pa_mainloop *loop = pa_mainloop_new();
    if (!loop) return;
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
      pa_context_disconnect(context);
    }
    if (context) pa_context_unref(context);
    pa_mainloop_free(loop);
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

int streamEvent(void *output, void *input, unsigned frames, double streamTime, RtAudioStreamStatus status,
                void *context) {
  auto *stream = static_cast<Stream *>(context);
  // Nothing may unwind into the back end's thread.
  try {
    stream->callback(static_cast<double *>(output), static_cast<const double *>(input), frames, streamTime,
                     status, stream->info, stream->context);
  } catch (...) {
  }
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

}  // namespace

DeviceList listDevices() {
  DeviceList list;
  std::lock_guard<std::mutex> lock(backEndLock());
  try {
    RtAudio rtAudio(RtAudio::LINUX_PULSE);
    rtAudio.showWarnings(debugEnabled());
    unsigned count = rtAudio.getDeviceCount();
    ServerNames names;
    names.read();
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
                   StreamCallback callback, void *context, StreamInfo *info, std::string *error) {
  std::lock_guard<std::mutex> lock(backEndLock());
  try {
    auto stream = std::make_unique<Stream>(callback, context);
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
                               stream.get(), &options);
    // Everything here runs at one rate: a device at another would play too
    // fast or too slow.
    if (stream->rtAudio.getStreamSampleRate() != static_cast<unsigned>(sampleRate)) {
      setError(error, "The device doesn't run at " + std::to_string(static_cast<unsigned>(sampleRate)) +
                          " samples per second");
      return nullptr;
    }
    if (info) *info = stream->info;
    stream->rtAudio.startStream();
    return stream.release();
  } catch (const RtAudioError &e) {
    setError(error, e.getMessage());
  } catch (const std::exception &e) {
    setError(error, e.what());
  }
  return nullptr;
}

bool stopStream(Stream *stream, std::string *error) {
  if (!stream) return true;
  std::lock_guard<std::mutex> lock(backEndLock());
  try {
    if (stream->rtAudio.isStreamRunning()) stream->rtAudio.stopStream();
    return true;
  } catch (const RtAudioError &e) {
    setError(error, e.getMessage());
  } catch (const std::exception &e) {
    setError(error, e.what());
  }
  return false;
}

void closeStream(Stream *stream) {
  if (!stream) return;
  std::lock_guard<std::mutex> lock(backEndLock());
  try {
    if (stream->rtAudio.isStreamOpen()) stream->rtAudio.closeStream();
  } catch (...) {
    // Closing frees the stream's resources whatever it reports.
  }
}

void deleteStream(Stream *stream) {
  if (!stream) return;
  closeStream(stream);
  std::lock_guard<std::mutex> lock(backEndLock());
  delete stream;
}

}  // namespace zem::audio

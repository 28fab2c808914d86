#include "library/audio.h"

#include <string.h>

#include <atomic>
#include <map>
#include <mutex>
#include <new>
#include <string>

#include "framework/app.h"
#include "framework/heap.h"
#include "library/audio_mixer.h"
#include "library/keyed_pool.h"
#include "library/trigger_set.h"
#include "platform/audio/device.h"
#include "platform/dispatch/dispatch.h"

#define AUDIO_LOG(...) ZemLog("ZemAudio.cc", __LINE__, __func__, __VA_ARGS__)

namespace dispatch = zem::dispatch;

struct _ZemAudio_internal {
  zem::audio::Stream *rtAudio = nullptr;
  ZemAudioInputDevice inputDevice{};
  ZemAudioOutputDevice outputDevice{};
  ZemTriggerSet<ZemList_ZemAudioSamples, void *> inputTriggers;
  ZemTriggerSet<double, void *> outputTriggers;
  dispatch::Queue *pendingOutputQueue = nullptr;
  // The senders' queued lists and last samples; touched only on
  // pendingOutputQueue.
  ZemAudioMixer mixer;
  // The device and its format, as the stream was opened.
  zem::audio::StreamInfo info;
  unsigned int deviceIndex = 0;
  // Set once, on the device's thread, when the device stopped working (its
  // sound server went away): the stream fires and plays nothing more, and
  // the next request for the device opens a new one.
  std::atomic<bool> dead{false};
};

namespace {

// Stream buffers the back end keeps: 0 lets it choose. With PulseAudio that
// puts about 140 ms between the mixer and the speaker, against 10 to 60 ms
// for 1 to 8 buffers (bench/audio_bench.cc), on top of the senders' 85 ms
// pre-roll; fewer buffers underflow sooner on a busy machine.
constexpr unsigned kBufferCount = 0;

// How long after the device's last request for a buffer a last release
// waits for it to stop. Stopping drops what the server still holds, so a
// server that answers closes the stream in one round trip; one that hangs
// has stopped asking, and its device is left behind after this, harmless
// (platform/audio/device.h): a stop of the viewer ends well before its
// force-quit, whatever the server does.
constexpr double kReleaseSeconds = 1;

// Set while a user asks again for the stream it lost: why the device still
// can't be had was said when it was lost, and the user keeps asking. Such a
// user may also stop waiting for the server (the pool's factory has no
// other way in).
thread_local bool quietRequest = false;
thread_local const zem::audio::StopWaiting *requestStopWaiting = nullptr;

// The last failure to open each device that was logged, so that asking
// again for a device that still can't be opened doesn't say it again. The
// pool's factory reports here, and so does a request that finds no device
// to open, outside the pool.
struct OpenFailures {
  std::mutex mutex;
  std::map<unsigned, std::string> reported;
};

OpenFailures &openFailures() {
  static auto *failures = new OpenFailures;
  return *failures;
}

// A warning: whatever was to be heard on the device is dropped, and
// everything else goes on (as without a sound server). Said once for as
// long as the device fails the same way, and not to a user asking again for
// the stream it lost. An empty listing may say less than the back end's
// own failure to open: `onlyFirst` says it only where nothing is on record,
// so that requests by listing and by index during one outage don't take
// turns saying it again.
void reportOpenFailure(unsigned index, const std::string &error, bool quiet, bool onlyFirst = false) {
  bool say = false;
  {
    std::lock_guard<std::mutex> lock(openFailures().mutex);
    std::string &reported = openFailures().reported[index];
    if (!quiet && reported != error && !(onlyFirst && !reported.empty())) {
      reported = error;
      say = true;
    }
  }
  if (say) {
    AUDIO_LOG("Warning: Failed to open the audio device (%u) :: %s.", index, ZemLog_quote(error).c_str());
  } else if (ZemIsDebugEnabled()) {
    AUDIO_LOG("Still failed to open the audio device (%u) :: %s.", index, ZemLog_quote(error).c_str());
  }
}

void forgetOpenFailure(unsigned index) {
  std::lock_guard<std::mutex> lock(openFailures().mutex);
  openFailures().reported.erase(index);
}

ZemKeyedPool<unsigned int, _ZemAudio_internal *> &streamPool() {
  static auto *pool = new ZemKeyedPool<unsigned int, _ZemAudio_internal *>("ZemAudio_internal", ZemAudio_make);
  return *pool;
}

const char *statusName(unsigned status) {
  switch (status) {
    case 1: return "overflow";
    case 2: return "underflow";
    default: return "error";
  }
}

void receivedEvent(double *output, const double *input, unsigned frames, double streamTime, unsigned status,
                   const zem::audio::StreamInfo &info, void *context) {
  auto *stream = static_cast<_ZemAudio_internal *>(context);
  if (status) {
    AUDIO_LOG("Stream %s (%u) on %s.", statusName(status), status, ZemLog_quote(info.name).c_str());
  }
  stream->outputTriggers.fire(streamTime);

  if (stream->inputTriggers.size()) {
    ZemList_ZemAudioSamples channels = ZemListCreate_ZemAudioSamples();
    ZemList_ZemAudioSamples_retain(channels);
    unsigned inputChannels = input ? info.inputChannels : 0;
    for (unsigned c = 0; c < inputChannels; ++c) {
      ZemAudioSamples samples = ZemAudioSamples_alloc(frames);
      if (!samples.samples) continue;
      samples.samplesPerSecond = info.sampleRate;
      memcpy(samples.samples, input + static_cast<size_t>(c) * frames, sizeof(double) * frames);
      ZemListAppendValue_ZemAudioSamples(channels, samples);
    }
    stream->inputTriggers.fire(channels);
    ZemList_ZemAudioSamples_release(channels);
  }

  struct Mix {
    ZemAudioMixer *mixer;
    double *output;
    int64_t channels;
    int64_t frames;
    bool dropped;
  } mix{&stream->mixer, output, output ? info.outputChannels : 0, frames, false};
  if (output) memset(output, 0, sizeof(double) * static_cast<size_t>(mix.channels) * frames);
  // Through a plain function, so that a device buffer allocates nothing here.
  dispatch::syncF(stream->pendingOutputQueue, &mix, [](void *context) {
    auto *buffer = static_cast<Mix *>(context);
    buffer->dropped = buffer->mixer->mix(buffer->output, buffer->channels, buffer->frames);
  });
  if (mix.dropped) AUDIO_LOG("This audio device (%s) doesn't support output.", ZemLog_quote(info.name).c_str());
}

// The device's first failed write or read: nothing more is heard of it.
void streamFailed(const std::string &reason, const zem::audio::StreamInfo &info, void *context) {
  auto *stream = static_cast<_ZemAudio_internal *>(context);
  stream->dead.store(true);
  AUDIO_LOG("Warning: The audio device (%s) stopped working :: %s.", ZemLog_quote(info.name).c_str(),
            ZemLog_quote(reason).c_str());
}

// Resolving a description, for input or output devices.
template <typename Description>
struct Side;

template <>
struct Side<ZemAudioInputDevice> {
  static unsigned channels(const zem::audio::Device &device) { return device.inputChannels; }
  static unsigned defaultDevice(const zem::audio::DeviceList &list) { return list.defaultInput; }
};

template <>
struct Side<ZemAudioOutputDevice> {
  static unsigned channels(const zem::audio::Device &device) { return device.outputChannels; }
  static unsigned defaultDevice(const zem::audio::DeviceList &list) { return list.defaultOutput; }
};

std::string deviceName(const zem::audio::DeviceList &list, unsigned index) {
  return index < list.devices.size() ? ZemLog_quote(list.devices[index].name) : std::string();
}

// The first device with channels on this side whose field contains `text`.
template <typename Description>
bool match(const zem::audio::DeviceList &list, const char *text, std::string zem::audio::Device::*field,
           unsigned *index) {
  for (const zem::audio::Device &device : list.devices) {
    if (Side<Description>::channels(device) && strstr((device.*field).c_str(), text)) {
      *index = device.index;
      return true;
    }
  }
  return false;
}

// The device index the description names, and the name the listing gives
// it when one was read; false, with the reason logged, when it names none.
template <typename Description>
bool resolve(const Description &description, unsigned *index, std::string *listedName, bool quiet,
             const zem::audio::StopWaiting &stopWaiting) {
  bool debug = ZemIsDebugEnabled();
  ZemInteger id = description.id;
  if (id != -1) {
    // A device index is 32 bits wide: no other id names a device.
    if (id < 0 || id > UINT32_MAX) {
      if (!quiet) AUDIO_LOG("Couldn't find a matching audio device.");
      return false;
    }
    *index = static_cast<unsigned>(id);
    if (debug) {
      zem::audio::DeviceList list = zem::audio::listDevices(stopWaiting);
      if (*index < list.devices.size() && Side<Description>::channels(list.devices[*index])) {
        AUDIO_LOG("Using device #%u, name \"%s\".", *index, deviceName(list, *index).c_str());
      }
    }
    return true;
  }

  zem::audio::DeviceList list = zem::audio::listDevices(stopWaiting);
  if (!list.error.empty()) {
    if (!quiet) AUDIO_LOG("Warning: Failed to enumerate audio devices :: %s.", ZemLog_quote(list.error).c_str());
    return false;
  }
  if (ZemText_isEmpty(description.modelUid) && ZemText_isEmpty(description.name)) {
    *index = Side<Description>::defaultDevice(list);
    // A listing that reached no server is empty and names no default: its
    // index would be opened on whatever server starts next, perhaps on a
    // device of the other side, where a stream runs and plays nothing. So
    // nothing is opened, and the user hears why as from an open that failed.
    if (list.devices.empty()) {
      reportOpenFailure(*index, list.noServer.empty() ? "No such device" : list.noServer, quiet, true);
      return false;
    }
    if (*index < list.devices.size()) *listedName = list.devices[*index].name;
    if (debug) AUDIO_LOG("Using default device #%u, name \"%s\".", *index, deviceName(list, *index).c_str());
    return true;
  }
  bool matched = false;
  if (!ZemText_isEmpty(description.modelUid)) {
    if (debug) AUDIO_LOG("Trying to match model UID \"%s\"…", ZemLog_quote(description.modelUid).c_str());
    matched = match<Description>(list, description.modelUid, &zem::audio::Device::modelUid, index);
  }
  if (!matched && !ZemText_isEmpty(description.name)) {
    if (debug) AUDIO_LOG("Trying to match name \"%s\"…", ZemLog_quote(description.name).c_str());
    matched = match<Description>(list, description.name, &zem::audio::Device::name, index);
  }
  if (!matched) {
    if (!quiet) AUDIO_LOG("Couldn't find a matching audio device.");
    return false;
  }
  *listedName = list.devices[*index].name;
  if (debug) AUDIO_LOG("Matched device #%u, name \"%s\".", *index, deviceName(list, *index).c_str());
  return true;
}

template <typename Description>
_ZemAudio_internal *getShared(const Description &description, bool quiet,
                              const zem::audio::StopWaiting &stopWaiting = {}) {
  unsigned index = 0;
  std::string listedName;
  if (!resolve(description, &index, &listedName, quiet, stopWaiting)) return nullptr;
  quietRequest = quiet;
  requestStopWaiting = &stopWaiting;
  _ZemAudio_internal *stream = streamPool().getSharedInstance(index);
  // A stream whose device stopped working stays with those who hold it,
  // and leaves the pool to a new one. So does one opened on another device
  // at this index: the back end numbers the server's defaults first, so a
  // change of default moves every device to another index.
  if (stream && (stream->dead.load() || (!listedName.empty() && stream->info.name != listedName))) {
    streamPool().removeSharedInstance(index, stream);
    ZemRelease(stream);
    stream = streamPool().getSharedInstance(index);
  }
  quietRequest = false;
  requestStopWaiting = nullptr;
  return stream;
}

template <typename Description, typename List>
List listDevices(List list, void (*append)(List, Description)) {
  zem::audio::DeviceList devices = zem::audio::listDevices();
  if (!devices.error.empty()) {
    AUDIO_LOG("Warning: Failed to enumerate audio devices :: %s.", ZemLog_quote(devices.error).c_str());
  }
  for (const zem::audio::Device &device : devices.devices) {
    unsigned channels = Side<Description>::channels(device);
    if (!channels) continue;
    Description description{device.index, ZemText_make(device.modelUid.c_str()), ZemText_make(device.name.c_str()),
                            channels};
    // The list holds the texts now.
    append(list, description);
  }
  return list;
}

// A C caller's 'stop waiting' check; none without a function.
zem::audio::StopWaiting stopWaitingFor(bool (*stopWaiting)(void *context), void *context) {
  if (!stopWaiting) return {};
  return [stopWaiting, context] { return stopWaiting(context); };
}

}  // namespace

// The pool of shared streams, made before main() runs.
ZemKeyedPool<unsigned int, _ZemAudio_internal *> *ZemAudio_internalPool = &streamPool();

extern "C" {

ZemList_ZemAudioInputDevice ZemAudio_getInputDevices(void) {
  return listDevices<ZemAudioInputDevice>(ZemListCreate_ZemAudioInputDevice(),
                                          ZemListAppendValue_ZemAudioInputDevice);
}

ZemList_ZemAudioOutputDevice ZemAudio_getOutputDevices(void) {
  return listDevices<ZemAudioOutputDevice>(ZemListCreate_ZemAudioOutputDevice(),
                                           ZemListAppendValue_ZemAudioOutputDevice);
}

ZemAudioIn ZemAudioIn_getShared(ZemAudioInputDevice device) { return getShared(device, false); }

ZemAudioOut ZemAudioOut_getShared(ZemAudioOutputDevice device) { return getShared(device, false); }

ZemAudioOut ZemAudioOut_getSharedAgain(ZemAudioOutputDevice device, bool (*stopWaiting)(void *context),
                                       void *context) {
  return getShared(device, true, stopWaitingFor(stopWaiting, context));
}

ZemAudioOut ZemAudioOut_getSharedUnlessStopped(ZemAudioOutputDevice device, bool (*stopWaiting)(void *context),
                                               void *context) {
  return getShared(device, false, stopWaitingFor(stopWaiting, context));
}

bool ZemAudioOut_isWorking(ZemAudioOut stream) { return stream && !stream->dead.load(); }

void ZemAudioIn_addTrigger(ZemAudioIn stream, ZemAudioInTrigger trigger) {
  if (stream) stream->inputTriggers.addTrigger(trigger);
}

void ZemAudioIn_removeTrigger(ZemAudioIn stream, ZemAudioInTrigger trigger) {
  if (stream) stream->inputTriggers.removeTrigger(trigger);
}

void ZemAudioOut_addTrigger(ZemAudioOut stream, ZemAudioOutTrigger trigger) {
  if (stream) stream->outputTriggers.addTrigger(trigger);
}

void ZemAudioOut_removeTrigger(ZemAudioOut stream, ZemAudioOutTrigger trigger) {
  if (stream) stream->outputTriggers.removeTrigger(trigger);
}

void ZemAudioOut_sendChannels(ZemAudioOut stream, ZemList_ZemAudioSamples channels, const void *sender) {
  if (!stream) return;
  ZemList_ZemAudioSamples_retain(channels);
  if (stream->dead.load()) {
    // A stream whose device stopped working mixes nothing more, so what it
    // took would pile up: the list goes as if it had been played.
    ZemList_ZemAudioSamples_release(channels);
    return;
  }
  dispatch::async(stream->pendingOutputQueue, [stream, channels, sender] { stream->mixer.enqueue(sender, channels); });
}

void ZemAudioOut_removeSender(ZemAudioOut stream, const void *sender) {
  if (!stream) return;
  dispatch::async(stream->pendingOutputQueue, [stream, sender] { stream->mixer.remove(sender); });
}

struct _ZemAudio_internal *ZemAudio_make(unsigned int deviceIndex) {
  auto *stream = new (std::nothrow) _ZemAudio_internal;
  if (!stream) {
    AUDIO_LOG("Failed to open the audio device (%u) :: out of memory.", deviceIndex);
    return nullptr;
  }
  stream->deviceIndex = deviceIndex;
  stream->inputDevice.id = deviceIndex;
  stream->outputDevice.id = deviceIndex;
  stream->pendingOutputQueue =
      dispatch::queueCreate("ZemAudio pending output", ZemEventLoop_getDispatchInteractiveAttribute());

  std::string error;
  stream->rtAudio = zem::audio::openStream(deviceIndex, ZemAudioSamples_sampleRate, ZemAudioSamples_bufferSize,
                                           kBufferCount, receivedEvent, stream, &stream->info, &error, streamFailed,
                                           requestStopWaiting ? *requestStopWaiting : zem::audio::StopWaiting());
  if (!stream->rtAudio) {
    reportOpenFailure(deviceIndex, error, quietRequest);
    dispatch::release(stream->pendingOutputQueue);
    delete stream;
    return nullptr;
  }
  forgetOpenFailure(deviceIndex);
  stream->inputDevice.name = ZemText_make(stream->info.name.c_str());
  stream->inputDevice.channelCount = stream->info.inputChannels;
  stream->outputDevice.name = ZemText_make(stream->info.name.c_str());
  stream->outputDevice.channelCount = stream->info.outputChannels;
  ZemRetain(stream->inputDevice.name);
  ZemRetain(stream->outputDevice.name);
  ZemRegister(stream, ZemAudio_destroy);
  return stream;
}

void ZemAudio_destroy(void *pointer) {
  auto *stream = static_cast<_ZemAudio_internal *>(pointer);
  if (!stream) return;
  // A request that came while this stream was dying has made a newer one
  // for the device: that one stays.
  streamPool().removeSharedInstance(stream->deviceIndex, stream);

  // Either way the callback has returned for the last time once this
  // returns.
  std::string error;
  if (!zem::audio::releaseStream(stream->rtAudio, kReleaseSeconds, &error)) {
    AUDIO_LOG("Warning: Failed to close the audio device (%s) :: %s.", ZemLog_quote(stream->info.name).c_str(),
              ZemLog_quote(error).c_str());
  } else if (!error.empty()) {
    AUDIO_LOG("Failed to close the audio device (%s) :: %s.", ZemLog_quote(stream->info.name).c_str(),
              ZemLog_quote(error).c_str());
  }
  // Lists sent before the last release may still be on their way to the
  // mixer; once this returns they are in it.
  dispatch::sync(stream->pendingOutputQueue, [] {});
  dispatch::release(stream->pendingOutputQueue);
  stream->mixer.clear();
  ZemRelease(stream->inputDevice.name);
  ZemRelease(stream->outputDevice.name);
  delete stream;
}

}  // extern "C"

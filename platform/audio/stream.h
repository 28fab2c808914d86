#pragma once
// What the audio devices (device.h) are made of inside: a stream whichever
// back end plays it, and the back ends themselves, each a table of the same
// functions, one chosen once per process (platform/backend/backend.h).
// Only platform/audio includes this.

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "platform/audio/device.h"

namespace zem::audio {

double monotonicSeconds();

class Stream {
 public:
  Stream(StreamCallback callback, StreamFailedCallback failed, void *context, double period)
      : callback(callback), failed(failed), context(context), pacer(period, kBurstBuffers) {}
  // Deleting frees the device's resources: the stream is closed by then.
  virtual ~Stream() = default;
  Stream(const Stream &) = delete;
  Stream &operator=(const Stream &) = delete;

  // Stops the device: `playOut` lets what it holds play first, otherwise
  // it is dropped. False with `*error` set when the back end fails.
  virtual bool stopDevice(bool playOut, std::string *error) = 0;
  // Closes the device: once it returns its thread calls nothing more. May
  // be called again.
  virtual void closeDevice() = 0;

  StreamCallback callback;
  StreamFailedCallback failed;
  void *context;
  // Written before the device's thread begins, and then only read.
  StreamInfo info;

  // Guards the fields below. A call of the callbacks is marked `calling`
  // while it runs outside the lock (it fires triggers, which take locks of
  // their own), so that once `closing` is set and `calling` is clear no call
  // is under way and none is to come.
  std::mutex mutex;
  std::condition_variable wake;
  bool closing = false;
  bool calling = false;
  // Set once the stream is handed to the caller that opened it: until then
  // the callbacks wait, as the open may still be abandoned, and their
  // context freed.
  bool delivered = false;
  bool hasFailed = false;
  BufferPacer pacer;
  // When the device last asked for a buffer (or the stream was made), in
  // monotonic seconds.
  double lastAsked = monotonicSeconds();
};

// Called on the stream's own thread for each buffer the device asks for:
// waits for the stream's pace (or its delivery), then hands the buffer to
// the callback. False, without calling it, once the stream is closing.
bool deliverBuffer(Stream *stream, double *output, const double *input, unsigned frames, double streamTime,
                   unsigned status);
// Called on the stream's own thread at its first failed write or read:
// marks the stream failed and tells its failed-callback, once.
void streamFailed(Stream *stream, const std::string &reason);

// The closing period the back ends end most messages with goes: the
// callers end their sentences themselves. An empty message still tells of
// a failure.
void setError(std::string *error, const std::string &text);

// One back end's devices.
struct Driver {
  DeviceList (*listDevices)(const StopWaiting &stopWaiting);
  // As openStream (device.h); the stream it gives is delivered already.
  Stream *(*openStream)(unsigned device, double sampleRate, unsigned frames, unsigned bufferCount,
                        StreamCallback callback, void *context, StreamInfo *info, std::string *error,
                        StreamFailedCallback failed, const StopWaiting &stopWaiting);
  std::unique_ptr<PlayerPace> (*makePlayerPace)(uint64_t periodNanoseconds, unsigned mostOwed,
                                                std::function<bool()> handBuffer);
};

// The sound server's (server_device.cc) and the null back end's
// (null_device.cc).
extern const Driver kServerDriver;
extern const Driver kNullDriver;

// The pace of real time: a timer (device.cc).
std::unique_ptr<PlayerPace> makeTimerPace(uint64_t periodNanoseconds, unsigned mostOwed,
                                          std::function<bool()> handBuffer);

}  // namespace zem::audio

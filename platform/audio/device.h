#pragma once
// Audio devices and their streams, over RtAudio's PulseAudio back end, or
// the null back end's one device (null_device.h), chosen once per process
// (platform/backend/backend.h); callers see no difference.
//
// Below, "the back end" means RtAudio's PulseAudio back end. It keeps its
// device list as process-wide state that every call may rebuild, so every
// call into it here that lists or opens runs under one process-wide lock.
// Its look at the sound server has no deadline, so a server that hangs
// (stopped, not gone) would hold such a call, and the lock, for as long as
// it hangs: listing and opening ask on a thread of their own, and give up
// once the server has said nothing for a few seconds with "The sound server
// doesn't answer" (or sooner, once their caller stops waiting), leaving
// that thread to finish (an open then closes what it opened, never having
// called its callbacks).
// Its exceptions end here: each function reports failure through its result
// and an error text (a sentence without its closing period).
//
// Devices are the sound server's sinks (output) and sources (input), merged
// into one device when their descriptions are equal, which is also the name
// a device is listed under. A device's model UID is the server's own name of
// its sink, else of its source: stable across restarts and, for hardware,
// naming the bus and the model ("alsa_output.usb-Maker_Model-00.analog-stereo").

#include <stdint.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zem::audio {

struct Device {
  unsigned index = 0;
  std::string name;
  std::string modelUid;
  unsigned inputChannels = 0;
  unsigned outputChannels = 0;
};

struct DeviceList {
  std::vector<Device> devices;  // in index order
  unsigned defaultInput = 0;
  unsigned defaultOutput = 0;
  // Empty when the whole list was read; otherwise what went wrong, and
  // `devices` holds what was listed before it did.
  std::string error;
  // Set, with no devices and no error, when no sound server answered (as
  // on a machine without sound): why not, as an open's error would say.
  std::string noServer;
};

// Asked, now and then, by a caller that waits for the sound server: true
// once the caller's answer no longer matters (as when its composition
// stops), and the wait ends with kStoppedWaiting as it would for a server
// that hangs. Empty: the caller waits as long as the server answers.
using StopWaiting = std::function<bool()>;
constexpr const char *kStoppedWaiting = "Stopped waiting for the sound server";

// Reads every device, with the defaults, in one pass.
DeviceList listDevices(const StopWaiting &stopWaiting = {});

class Stream;

struct StreamInfo {
  std::string name;
  unsigned inputChannels = 0;
  unsigned outputChannels = 0;
  double sampleRate = 0;
};

// Called once per device buffer on the stream's own thread: `output` (null
// without output channels) holds each output channel's `frames` samples one
// channel after another and is to be filled; `input` (null without input
// channels) holds the input channels the same way. `status` is 1 after an
// input overflow, 2 after an output underflow, 0 otherwise. `stream` tells
// the stream's device and format.
//
// The back end is paced by its device alone: one whose device fails may call
// back as fast as it can. So a stream never calls more often than its
// buffers play (a BufferPacer with kBurstBuffers), and stops calling at its
// first failed write or read.
using StreamCallback = void (*)(double *output, const double *input, unsigned frames, double streamTime,
                                unsigned status, const StreamInfo &stream, void *context);

// Called once, on the stream's own thread, when the stream stops working:
// its first write or read failed, as when the sound server went away.
// `reason` is the back end's message. The stream calls nothing more after it
// and stays failed (a server that comes back needs a new stream); it still
// has to be released.
using StreamFailedCallback = void (*)(const std::string &reason, const StreamInfo &stream, void *context);

// Opens and starts one stream on the device, with all its output channels
// and all its input channels, 64-bit float samples, not interleaved, at
// `sampleRate` and `frames` frames per buffer. `bufferCount` is the back
// end's number of stream buffers (0 lets it choose; fewer buffers play
// sooner and underflow sooner). Null with `*error` set when the device does
// not exist, can't be opened or started, or doesn't run at `sampleRate`.
Stream *openStream(unsigned device, double sampleRate, unsigned frames, unsigned bufferCount,
                   StreamCallback callback, void *context, StreamInfo *info, std::string *error,
                   StreamFailedCallback failed = nullptr, const StopWaiting &stopWaiting = {});

// Stopping and closing touch only the stream, not the back end's device
// list: they run outside the lock that listing and opening take, so a
// stream whose server hangs holds up nobody else.

// Stops the stream, letting the output already queued play out; false with
// `*error` set when the back end fails.
bool stopStream(Stream *stream, std::string *error);
// Closes the stream: once it returns the callback has returned for the last
// time.
void closeStream(Stream *stream);
// Closes the stream if it is still open, then frees it. Null is ignored.
void deleteStream(Stream *stream);

// Stops (unless it failed) dropping the output still queued, closes and
// frees the stream, waiting for the back end until `silenceSeconds` after
// the device last asked for a buffer: a device that answers asks every
// buffer and closes in a round trip, one whose server hangs has stopped
// asking, and is waited for no more than that, however long ago it
// stopped. Once it returns the callback is not running and is never called
// again, whatever happened. True when the stream was closed in time; a stop
// that failed is then told in `*error` (empty otherwise). False when the
// back end didn't finish in time (a stopped sound server). Either way a
// thread of its own frees the stream (at once, or once the back end
// returns).
bool releaseStream(Stream *stream, double silenceSeconds, std::string *error);

// Bounds the rate of a stream's calls to the rate its buffers play at: up to
// `burst` calls may come at once (a back end filling its queue at the start,
// or catching up after a delay), beyond that each waits for its buffer's
// time. Not thread-safe.
class BufferPacer {
 public:
  BufferPacer(double period, unsigned burst) : period_(period), burst_(burst), credit_(burst) {}
  // The seconds a call at `now` (a monotonic time in seconds) has to wait;
  // 0 lets it go ahead, which counts it.
  double delayAt(double now);

 private:
  double period_;
  double burst_;
  double credit_;  // the calls that may go ahead at once
  double last_ = -1;
};

// Calls a stream may make at once before its pace holds it back: more than
// the back end's queue takes at the start (about 14 buffers with PulseAudio).
constexpr unsigned kBurstBuffers = 32;

// Hands a file player (library/audio_file.h) its buffers at the pace a
// device plays them: `handBuffer` is called on a thread of the pace's, one
// call at a time, and tells whether it handed one (a paused player hands
// none). With the sound server the pace is a timer, which a busy machine
// may wake late or not at all for a tick or two: a late tick hands the
// buffers owed since the last, up to `mostOwed` (a stall longer than that
// is let go), so that the player keeps up with the device that plays its
// buffers. On the null back end the test advances it (null_device.h).
class PlayerPace {
 public:
  // Once it returns handBuffer is not running and is never called again.
  virtual ~PlayerPace() = default;
  // Paces from one period from now on, until a call hands nothing.
  virtual void start() = 0;
};

std::unique_ptr<PlayerPace> makePlayerPace(uint64_t periodNanoseconds, unsigned mostOwed,
                                           std::function<bool()> handBuffer);

// What the ticks of a timer owe, when the timer folds the ticks it missed
// into one: a tick at `now` owes every period since the start that no tick
// paid for, at least one and at most `mostOwed` (what a longer stall owes
// beyond that is let go). Times in monotonic nanoseconds. Not thread-safe.
class TickDebt {
 public:
  TickDebt(uint64_t period, uint64_t mostOwed) : period_(period), mostOwed_(mostOwed < 1 ? 1 : mostOwed) {}
  void start(uint64_t now) {
    started_ = now;
    paid_ = 0;
  }
  uint64_t owedAt(uint64_t now);

 private:
  uint64_t period_, mostOwed_;
  uint64_t started_ = 0, paid_ = 0;
};

}  // namespace zem::audio

namespace zem::audio::testing {

// Called on the thread that asks the back end, once the server has
// answered our own look and before the back end's: null for none. A test
// stops the server there, as a server that hangs at that moment.
void setBeforeBackEnd(void (*hook)());

// How long listing and opening wait for a server that says nothing (5 s
// unless set); a test that must tell a caller that stopped waiting from one
// that gave up on the server lengthens it. Any value <= 0 restores it.
void setAnswerSeconds(double seconds);

// Waits up to `seconds` for the askers given up on (a server that hung, a
// caller that stopped waiting) to come back out of the back end: true when
// none is left. A test that thawed the server calls it before it ends.
bool waitForAbandonedAskers(double seconds);

}  // namespace zem::audio::testing

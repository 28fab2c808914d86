#pragma once
// Audio devices and their streams, over RtAudio's PulseAudio back end.
//
// The back end keeps its device list as process-wide state that every call
// may rebuild, so every call into it here runs under one process-wide lock.
// Its exceptions end here: each function reports failure through its result
// and an error text (a sentence without its closing period).
//
// Devices are the sound server's sinks (output) and sources (input), merged
// into one device when their descriptions are equal, which is also the name
// a device is listed under. A device's model UID is the server's own name of
// its sink, else of its source: stable across restarts and, for hardware,
// naming the bus and the model ("alsa_output.usb-Maker_Model-00.analog-stereo").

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
};

// Reads every device, with the defaults, in one pass.
DeviceList listDevices();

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
using StreamCallback = void (*)(double *output, const double *input, unsigned frames, double streamTime,
                                unsigned status, const StreamInfo &stream, void *context);

// Opens and starts one stream on the device, with all its output channels
// and all its input channels, 64-bit float samples, not interleaved, at
// `sampleRate` and `frames` frames per buffer. `bufferCount` is the back
// end's number of stream buffers (0 lets it choose; fewer buffers play
// sooner and underflow sooner). Null with `*error` set when the device does
// not exist, can't be opened or started, or doesn't run at `sampleRate`.
Stream *openStream(unsigned device, double sampleRate, unsigned frames, unsigned bufferCount,
                   StreamCallback callback, void *context, StreamInfo *info, std::string *error);

// Stops the stream, letting the output already queued play out; false with
// `*error` set when the back end fails.
bool stopStream(Stream *stream, std::string *error);
// Closes the stream: once it returns the callback has returned for the last
// time.
void closeStream(Stream *stream);
// Closes the stream if it is still open, then frees it. Null is ignored.
void deleteStream(Stream *stream);

}  // namespace zem::audio

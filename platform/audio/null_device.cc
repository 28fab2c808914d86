// The null back end's audio: one device that counts what it plays, and file
// players' paces that a test advances.

#include "platform/audio/null_device.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/audio/stream.h"
#include "platform/backend/null_clocks.h"

namespace zem::audio {

namespace {

constexpr unsigned kNullChannels = 2;

// What the streams played, and how many are open.
std::atomic<uint64_t> nullSamples{0}, nullSoundingSamples{0};
std::atomic<int> nullStreams{0};

// A thread of its own plays the part of the device's: it asks for buffers
// at the pace they would play, hands silence as input and counts what the
// callback sends out, until the stream closes.
class NullStream : public Stream {
 public:
  NullStream(StreamCallback callback, StreamFailedCallback failed, void *context, double sampleRate, unsigned frames)
      : Stream(callback, failed, context, frames / sampleRate) {
    info = StreamInfo{kNullDeviceName, kNullChannels, kNullChannels, sampleRate};
    // Nobody can abandon this open: the callbacks may run at once.
    delivered = true;
    nullStreams.fetch_add(1, std::memory_order_relaxed);
    device_ = std::thread([this, frames] { run(frames); });
  }
  ~NullStream() override { closeDevice(); }

  bool stopDevice(bool, std::string *) override { return true; }

  void closeDevice() override {
    if (!device_.joinable()) return;
    {
      std::lock_guard<std::mutex> lock(mutex);
      closing = true;
      wake.notify_all();
    }
    device_.join();
    nullStreams.fetch_sub(1, std::memory_order_relaxed);
  }

 private:
  void run(unsigned frames) {
    std::vector<double> output(static_cast<size_t>(frames) * info.outputChannels), input(output.size());
    double streamTime = 0;
    for (;;) {
      std::fill(output.begin(), output.end(), 0.0);
      if (!deliverBuffer(this, output.data(), input.data(), frames, streamTime, 0)) return;
      uint64_t sounding = 0;
      for (double sample : output) sounding += sample != 0;
      nullSamples.fetch_add(output.size(), std::memory_order_relaxed);
      nullSoundingSamples.fetch_add(sounding, std::memory_order_relaxed);
      streamTime += frames / info.sampleRate;
    }
  }

  std::thread device_;
};

DeviceList listNullDevices(const StopWaiting &) {
  DeviceList list;
  list.devices.push_back(Device{0, kNullDeviceName, "null", kNullChannels, kNullChannels});
  return list;
}

Stream *openNullStream(unsigned device, double sampleRate, unsigned frames, unsigned, StreamCallback callback,
                       void *context, StreamInfo *info, std::string *error, StreamFailedCallback failed,
                       const StopWaiting &) {
  if (device != 0) {
    setError(error, "No such device");
    return nullptr;
  }
  auto *stream = new NullStream(callback, failed, context, sampleRate, frames);
  if (info) *info = stream->info;
  return stream;
}

backend::NullClocks &nullPlayerClocks() {
  static backend::NullClocks clocks;
  return clocks;
}
// The buffers handed by the ticks the calling thread fires: a clock's tick
// runs on the thread that advances.
thread_local size_t nullBuffersHanded = 0;
std::atomic<int> nullPlayers{0};
std::atomic<uint64_t> nullPlayersOpened{0};

// One buffer at each step the test advances.
class NullPace : public PlayerPace {
 public:
  explicit NullPace(std::function<bool()> handBuffer) {
    nullPlayers.fetch_add(1, std::memory_order_relaxed);
    nullPlayersOpened.fetch_add(1, std::memory_order_relaxed);
    clock_ = nullPlayerClocks().open(
        [handBuffer = std::move(handBuffer)](double) { nullBuffersHanded += handBuffer(); });
  }
  ~NullPace() override {
    nullPlayerClocks().close(clock_);
    nullPlayers.fetch_sub(1, std::memory_order_relaxed);
  }
  void start() override {}

 private:
  backend::NullClocks::Clock clock_ = 0;
};

std::unique_ptr<PlayerPace> makeNullPace(uint64_t, unsigned, std::function<bool()> handBuffer) {
  return std::make_unique<NullPace>(std::move(handBuffer));
}

}  // namespace

const Driver kNullDriver = {listNullDevices, openNullStream, makeNullPace};

uint64_t nullSamplesPlayed() { return nullSamples.load(std::memory_order_relaxed); }
uint64_t nullSamplesSounding() { return nullSoundingSamples.load(std::memory_order_relaxed); }
int nullStreamsOpen() { return nullStreams.load(std::memory_order_relaxed); }

size_t advanceNullPlayers(unsigned buffers) {
  const size_t before = nullBuffersHanded;
  for (unsigned i = 0; i < buffers; ++i) nullPlayerClocks().tick(i);
  return nullBuffersHanded - before;
}
int nullPlayersOpen() { return nullPlayers.load(std::memory_order_relaxed); }
uint64_t nullPlayersMade() { return nullPlayersOpened.load(std::memory_order_relaxed); }

}  // namespace zem::audio

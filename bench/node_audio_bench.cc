// The audio sender node beside the stream it wraps, in the same run, on a
// private sound server's null sink:
//
// - "SenderEvent" (a node event that sends one stereo buffer) beside
//   "DirectSend" (the same list handed to the stream directly);
// - "IdleTwoSenders" (the process's CPU time per second of wall time with two
//   running sender nodes on the default device, nothing sent) beside
//   "IdleStreamAlone" (the device's stream open, nobody attached);
// - "TwoSendersWithoutTheirServer" (the same two senders once the sound
//   server went away: CPU time and the senders' requests per second) beside
//   "IdleTwoSenders", then the time until a restarted server is played to
//   again ("back_ms").

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

#include "framework/heap.h"
#include "library/audio.h"
#include "node/audio.h"
#include "tests/support/pulse_server.h"

namespace {

ZemAudioOutputDevice defaultOutput() { return ZemAudioOutputDevice{-1, nullptr, nullptr, 0}; }

// The server, and a recording of its sink's monitor so that the sink keeps
// taking what is played (an unheard null sink stalls). Both are ended by
// main() once every benchmark has run, while everything the audio nodes
// use still exists; at exit their folder would stay behind.
zem::test::PulseServer *sharedServer = nullptr;
zem::test::PulseRecorder *sharedListener = nullptr;

zem::test::PulseServer &server() {
  if (!sharedServer) {
    sharedServer = new zem::test::PulseServer();
    if (sharedServer->running()) {
      sharedListener = new zem::test::PulseRecorder();
      sharedListener->waitForFlow();
    }
  }
  return *sharedServer;
}

ZemList_ZemAudioSamples stereoBuffer() {
  ZemList_ZemAudioSamples list = ZemListCreate_ZemAudioSamples();
  for (int c = 0; c < 2; ++c) {
    ZemAudioSamples samples = ZemAudioSamples_alloc(512);
    for (int i = 0; i < 512; ++i) samples.samples[i] = 0.01 * std::sin(0.01 * i);
    samples.samplesPerSecond = 48000;
    ZemListAppendValue_ZemAudioSamples(list, samples);
  }
  ZemList_ZemAudioSamples_retain(list);
  return list;
}

std::atomic<long> requests{0};
void onRequested(ZemReal) { ++requests; }
void onRequestedToo(ZemReal) { ++requests; }

void SenderEvent(benchmark::State &state) {
  if (!server().running()) return state.SkipWithError("no sound server");
  void *slot = zem_audio_send__nodeInstanceInit(defaultOutput());
  ZemRetain(slot);
  zem_audio_send__nodeInstanceTriggerStart(&slot, onRequested);
  ZemList_ZemAudioSamples list = stereoBuffer();
  for (auto _ : state) zem_audio_send__nodeInstanceEvent(&slot, defaultOutput(), list, true, onRequested);
  zem_audio_send__nodeInstanceTriggerStop(&slot, onRequested);
  zem_audio_send__nodeInstanceFini(&slot);
  ZemRelease(slot);
  ZemList_ZemAudioSamples_release(list);
}
BENCHMARK(SenderEvent)->Iterations(2000);

void DirectSend(benchmark::State &state) {
  if (!server().running()) return state.SkipWithError("no sound server");
  ZemAudioOut stream = ZemAudioOut_getShared(defaultOutput());
  ZemList_ZemAudioSamples list = stereoBuffer();
  static char identity;
  for (auto _ : state) ZemAudioOut_sendChannels(stream, list, &identity);
  ZemRelease(stream);
  ZemList_ZemAudioSamples_release(list);
}
BENCHMARK(DirectSend)->Iterations(2000);

double cpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// CPU seconds spent, and requested-channels triggers fired, per second over
// one second of waiting.
void measureIdle(benchmark::State &state) {
  for (auto _ : state) {
    double before = cpuSeconds();
    long requestsBefore = requests;
    auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(wall);
    state.counters["cpu_ms_per_s"] = (cpuSeconds() - before) / wall * 1000;
    state.counters["requests_per_s"] = static_cast<double>(requests - requestsBefore) / wall;
  }
}

void IdleStreamAlone(benchmark::State &state) {
  if (!server().running()) return state.SkipWithError("no sound server");
  ZemAudioOut stream = ZemAudioOut_getShared(defaultOutput());
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  measureIdle(state);
  ZemRelease(stream);
}
BENCHMARK(IdleStreamAlone)->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);

// Two send nodes on the default output, started and given a moment to open
// their stream; stopped and finalised when they go.
struct TwoSenders {
  void *first = zem_audio_send__nodeInstanceInit(defaultOutput());
  void *second = zem_audio_send__nodeInstanceInit(defaultOutput());
  TwoSenders() {
    ZemRetain(first);
    ZemRetain(second);
    zem_audio_send__nodeInstanceTriggerStart(&first, onRequested);
    zem_audio_send__nodeInstanceTriggerStart(&second, onRequestedToo);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  ~TwoSenders() {
    zem_audio_send__nodeInstanceTriggerStop(&first, onRequested);
    zem_audio_send__nodeInstanceTriggerStop(&second, onRequestedToo);
    zem_audio_send__nodeInstanceFini(&first);
    zem_audio_send__nodeInstanceFini(&second);
    ZemRelease(first);
    ZemRelease(second);
  }
  TwoSenders(const TwoSenders &) = delete;
  TwoSenders &operator=(const TwoSenders &) = delete;
};

void IdleTwoSenders(benchmark::State &state) {
  if (!server().running()) return state.SkipWithError("no sound server");
  TwoSenders senders;
  measureIdle(state);
}
BENCHMARK(IdleTwoSenders)->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);

// Last: it ends the shared server, and starts it again without a listener.
void TwoSendersWithoutTheirServer(benchmark::State &state) {
  if (!server().running()) return state.SkipWithError("no sound server");
  TwoSenders senders;
  auto *context = static_cast<zem::node::AudioSendContext *>(senders.first);
  server().kill();
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (ZemAudioOut_isWorking(context->audioOutput) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  measureIdle(state);

  // Sending brings the senders back once a server answers.
  server().restart();
  auto restarted = std::chrono::steady_clock::now();
  ZemList_ZemAudioSamples list = stereoBuffer();
  long before = requests;
  while (requests == before && std::chrono::steady_clock::now() < restarted + std::chrono::seconds(10)) {
    zem_audio_send__nodeInstanceEvent(&senders.first, defaultOutput(), list, true, onRequested);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  state.counters["back_ms"] =
      requests == before ? NAN
                         : std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - restarted).count();
  ZemList_ZemAudioSamples_release(list);
}
BENCHMARK(TwoSendersWithoutTheirServer)->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  delete sharedListener;
  delete sharedServer;
  return 0;
}

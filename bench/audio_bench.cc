// Audio: the output mixer against a plain summing loop over the same
// buffers; a player tick against the raw decoder calls it makes; and the
// output latency of a device stream for several back-end buffer counts.
//
// Read "Mixer/N" beside "PlainSum/N" (budget: far below the 10.7 ms a device
// buffer lasts, with no allocation per buffer: the "allocations" counter),
// "PlayerTick/48000" beside "RawRead", "PlayerTick/44100" beside
// "RawResample", and "OutputLatency/B" for B stream buffers (0 is what the
// streams use: the back end chooses).

#include <benchmark/benchmark.h>
#include <samplerate.h>
#include <sndfile.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "framework/heap.h"
#include "library/audio_file.h"
#include "library/audio_mixer.h"
#include "platform/audio/device.h"
#include "tests/support/pulse_server.h"

// Allocations counted while `countAllocations` is set on this thread.
namespace {
thread_local bool countAllocations = false;
thread_local long allocations = 0;
}  // namespace

// Replacing the global pair: GCC can't tell that these frees match.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void *operator new(size_t size) {
  if (countAllocations) ++allocations;
  if (void *p = malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void *p) noexcept { free(p); }
void operator delete(void *p, size_t) noexcept { free(p); }

namespace {

constexpr int64_t kFrames = 512;
constexpr int kChannels = 2;
// Lists queued per sender between two pauses of the clock.
constexpr int kBatch = 256;

ZemList_ZemAudioSamples stereoList(double value) {
  ZemList_ZemAudioSamples list = ZemListCreate_ZemAudioSamples();
  for (int c = 0; c < kChannels; ++c) {
    ZemAudioSamples samples = ZemAudioSamples_alloc(kFrames);
    for (int64_t i = 0; i < kFrames; ++i) samples.samples[i] = value * std::sin(0.01 * static_cast<double>(i + c));
    samples.samplesPerSecond = 48000;
    ZemListAppendValue_ZemAudioSamples(list, samples);
  }
  ZemList_ZemAudioSamples_retain(list);
  return list;
}

void BM_Mixer(benchmark::State &state) {
  const int senders = static_cast<int>(state.range(0));
  std::vector<ZemList_ZemAudioSamples> lists;
  for (int s = 0; s < senders; ++s) lists.push_back(stereoList(0.01 * (s + 1)));
  std::vector<char> identities(senders);
  ZemAudioMixer mixer;
  std::vector<double> output(kChannels * kFrames);
  long buffers = 0;
  long counted = 0;
  int queued = 0;
  for (auto _ : state) {
    if (queued == 0) {
      state.PauseTiming();
      // One reference per queued copy, taken over by the mixer.
      for (int s = 0; s < senders; ++s) {
        for (int k = 0; k < kBatch; ++k) {
          ZemList_ZemAudioSamples_retain(lists[s]);
          mixer.enqueue(&identities[s], lists[s]);
        }
      }
      queued = kBatch;
      state.ResumeTiming();
    }
    std::fill(output.begin(), output.end(), 0.0);
    countAllocations = true;
    allocations = 0;
    mixer.mix(output.data(), kChannels, kFrames);
    countAllocations = false;
    // The first buffers start the senders (their channel slots are made).
    if (buffers > 0) counted += allocations;
    benchmark::DoNotOptimize(output.data());
    --queued;
    ++buffers;
  }
  state.counters["allocations"] = benchmark::Counter(static_cast<double>(counted) / std::max(buffers - 1, 1L));
  mixer.clear();
  for (ZemList_ZemAudioSamples list : lists) ZemList_ZemAudioSamples_release(list);
}
BENCHMARK(BM_Mixer)->Arg(1)->Arg(4)->Arg(16);

// The same buffers added up by the plainest loop.
void BM_PlainSum(benchmark::State &state) {
  const int senders = static_cast<int>(state.range(0));
  std::vector<std::vector<double>> buffers(senders * kChannels, std::vector<double>(kFrames));
  for (size_t b = 0; b < buffers.size(); ++b) {
    for (int64_t i = 0; i < kFrames; ++i) buffers[b][i] = 0.01 * std::sin(0.01 * static_cast<double>(i + b));
  }
  std::vector<double> output(kChannels * kFrames);
  for (auto _ : state) {
    std::fill(output.begin(), output.end(), 0.0);
    for (int s = 0; s < senders; ++s) {
      for (int c = 0; c < kChannels; ++c) {
        const double *in = buffers[s * kChannels + c].data();
        double *out = output.data() + c * kFrames;
        for (int64_t i = 0; i < kFrames; ++i) out[i] += in[i];
      }
    }
    benchmark::DoNotOptimize(output.data());
  }
}
BENCHMARK(BM_PlainSum)->Arg(1)->Arg(4)->Arg(16);

// A minute of stereo 16-bit sound at the given rate, written once.
std::string soundFile(int rate) {
  std::string path = "/tmp/zem-audio-bench-" + std::to_string(rate) + "-" + std::to_string(getpid()) + ".wav";
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = 2;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE *file = sf_open(path.c_str(), SFM_WRITE, &info);
  if (!file) return {};
  std::vector<short> frames(static_cast<size_t>(rate) * 2);
  for (size_t i = 0; i < frames.size(); ++i) frames[i] = static_cast<short>(8000 * std::sin(0.001 * i));
  for (int second = 0; second < 60; ++second) sf_writef_short(file, frames.data(), rate);
  sf_close(file);
  return path;
}

void releaseTrigger(ZemList_ZemAudioSamples channels) { ZemList_ZemAudioSamples_release(channels); }

void BM_PlayerTick(benchmark::State &state) {
  std::string path = soundFile(static_cast<int>(state.range(0)));
  ZemAudioFile player = ZemAudioFile_make(path.c_str());
  if (!player) {
    state.SkipWithError("couldn't open the file");
    return;
  }
  ZemRetain(player);
  ZemAudioFile_enableTriggers(player, releaseTrigger, nullptr);
  ZemAudioFile_setLoopType(player, ZemLoopType_Loop);
  ZemAudioFile_play(player);
  for (auto _ : state) ZemAudioFile_tick(player);
  ZemRelease(player);
  remove(path.c_str());
}
BENCHMARK(BM_PlayerTick)->Arg(48000)->Arg(44100);

// 512 frames straight from libsndfile, as a 48 kHz tick reads them.
void BM_RawRead(benchmark::State &state) {
  std::string path = soundFile(48000);
  SF_INFO info{};
  SNDFILE *file = sf_open(path.c_str(), SFM_READ, &info);
  std::vector<float> frames(kFrames * 2);
  for (auto _ : state) {
    if (sf_readf_float(file, frames.data(), kFrames) < kFrames) sf_seek(file, 0, SEEK_SET);
    benchmark::DoNotOptimize(frames.data());
  }
  sf_close(file);
  remove(path.c_str());
}
BENCHMARK(BM_RawRead);

struct RawSource {
  SNDFILE *file;
  std::vector<float> chunk = std::vector<float>(512 * 2);
};

long supply(void *context, float **data) {
  auto *source = static_cast<RawSource *>(context);
  *data = source->chunk.data();
  sf_count_t got = sf_readf_float(source->file, source->chunk.data(), 512);
  if (got == 0) {
    sf_seek(source->file, 0, SEEK_SET);
    got = sf_readf_float(source->file, source->chunk.data(), 512);
  }
  return static_cast<long>(got);
}

// 512 frames at 48 kHz from a 44.1 kHz file through libsamplerate, the
// converter the player uses.
void BM_RawResample(benchmark::State &state) {
  std::string path = soundFile(44100);
  SF_INFO info{};
  RawSource source{sf_open(path.c_str(), SFM_READ, &info)};
  int error = 0;
  SRC_STATE *converter = src_callback_new(supply, SRC_SINC_MEDIUM_QUALITY, 2, &error, &source);
  std::vector<float> frames(kFrames * 2);
  for (auto _ : state) {
    src_callback_read(converter, 48000.0 / 44100.0, kFrames, frames.data());
    benchmark::DoNotOptimize(frames.data());
  }
  src_delete(converter);
  sf_close(source.file);
  remove(path.c_str());
}
BENCHMARK(BM_RawResample);

// ---- Output latency ---------------------------------------------------------

struct Impulse {
  std::atomic<long> calls{0};
  std::atomic<long> firedAt{-1};  // recorded frames when the impulse was written
  zem::test::PulseRecorder *recorder = nullptr;
  long impulseCall = 0;
};

void writeImpulse(double *output, const double *, unsigned frames, double, unsigned, const zem::audio::StreamInfo &,
                  void *context) {
  auto *impulse = static_cast<Impulse *>(context);
  long call = ++impulse->calls;
  for (unsigned i = 0; i < frames * 2; ++i) output[i] = 0;
  if (call == impulse->impulseCall) {
    output[0] = 1;
    output[frames] = 1;
    impulse->firedAt = static_cast<long>(impulse->recorder->samples().size() / 2);
  }
}

// From the callback writing a sample to the sink playing it, in
// milliseconds, measured on the sink's monitor (which adds its own 10 ms).
void BM_OutputLatency(benchmark::State &state) {
  // One server for every row, ended when the program ends.
  static zem::test::PulseServer pulseServer;
  zem::test::PulseServer *server = &pulseServer;
  if (!server->running()) {
    state.SkipWithError("pulseaudio didn't start");
    return;
  }
  double total = 0;
  for (auto _ : state) {
    zem::test::PulseRecorder recorder;
    if (!recorder.waitForFlow()) {
      state.SkipWithError("the null sink didn't play");
      return;
    }
    Impulse impulse;
    impulse.recorder = &recorder;
    // Half a second into the stream: past the first burst that fills the
    // back end's buffers.
    impulse.impulseCall = 47;
    zem::audio::DeviceList devices = zem::audio::listDevices();
    zem::audio::StreamInfo info;
    std::string error;
    zem::audio::Stream *stream = zem::audio::openStream(devices.defaultOutput, 48000, 512,
                                                        static_cast<unsigned>(state.range(0)), writeImpulse,
                                                        &impulse, &info, &error);
    if (!stream) {
      state.SkipWithError(error.c_str());
      return;
    }
    // The impulse is heard within a fraction of a second, or on a busy
    // machine sometimes not at all (the row then shows nan): a miss costs
    // seconds, not the recorder's minute.
    long heardAt = -1;
    auto heard = [&](const std::vector<float> &samples) {
      long from = impulse.firedAt.load();
      if (from < 0) return false;
      for (size_t i = static_cast<size_t>(from) * 2; i < samples.size(); i += 2) {
        if (samples[i] > 0.5f) {
          heardAt = static_cast<long>(i / 2);
          return true;
        }
      }
      return false;
    };
    recorder.waitFor(heard, 10);
    zem::audio::stopStream(stream, &error);
    zem::audio::deleteStream(stream);
    double milliseconds = heardAt < 0 ? NAN : (heardAt - impulse.firedAt.load()) * 1000.0 / 48000;
    total += milliseconds;
    state.SetIterationTime(milliseconds / 1000);
  }
  state.counters["latency_ms"] = benchmark::Counter(total / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_OutputLatency)->Arg(0)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Iterations(3)->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

#pragma once
// What the audio node-class tests share: trigger counters, a wait, the
// default output device, and sound files that end inside a given buffer.

#include <sndfile.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "framework/heap.h"
#include "tests/library/audio_fixture.h"
#include "tests/support/wait.h"
#include "type/audio_device.h"
#include "type/audio_samples.h"

namespace zem::test::audio_nodes {

using namespace std::chrono_literals;

inline std::atomic<int> decoded{0}, finished{0}, requested{0}, otherRequested{0}, otherDecoded{0}, otherFinished{0};
inline void onDecoded(ZemList_ZemAudioSamples list) {
  ZemRetain(list);
  ZemRelease(list);
  ++decoded;
}
inline void onFinished() { ++finished; }
inline void onRequested(ZemReal) { ++requested; }
inline void onOtherRequested(ZemReal) { ++otherRequested; }
inline void onOtherDecoded(ZemList_ZemAudioSamples) { ++otherDecoded; }
inline void onOtherFinished() { ++otherFinished; }
inline void resetCounters() { decoded = finished = requested = otherRequested = otherDecoded = otherFinished = 0; }

using zem::test::waitUntil;

inline ZemAudioOutputDevice defaultOutput(int64_t channelCount = 0) {
  return ZemAudioOutputDevice{-1, nullptr, nullptr, channelCount};
}

// A file that ends inside its `buffers`th buffer of 512 frames, at 48 kHz,
// one channel, each frame named by its value.
inline std::string soundFile(const SoundFolder &folder, const char *name, int buffers) {
  return folder.write(name, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 48000, 1, int64_t{buffers} * 512 - 100, marker);
}

}  // namespace zem::test::audio_nodes

#pragma once
// ZemAudioSamples: one buffer of one audio channel, a record passed by value
// whose sample array is a heap value (retain and release act on it). Audio
// travels as a list of these, one per channel.

#include <json-c/json.h>
#include <stdbool.h>
#include <stdint.h>

#include "type/list/list.h"

typedef struct ZemAudioSamples {
  int64_t sampleCount;
  double *samples;  // sampleCount amplitudes in time order; null when there are none
  double samplesPerSecond;
} ZemAudioSamples;
ZEM_LIST_DECLARE(ZemAudioSamples)

#ifdef __cplusplus
extern "C" {
#endif

// What every device stream and every decoded audio file uses.
extern const uint32_t ZemAudioSamples_bufferSize;  // 512 samples per buffer
extern const double ZemAudioSamples_sampleRate;    // 48000 samples per second

// A record of `sampleCount` samples, all 0, in a new registered
// array that nobody holds yet; the caller sets samplesPerSecond. A count of
// 0 or less gives no array and count 0.
ZemAudioSamples ZemAudioSamples_alloc(int64_t sampleCount);
// True when there are no samples or every one is below 0.0001 in magnitude
// (NaN samples are skipped).
bool ZemAudioSamples_isEmpty(ZemAudioSamples samples);
bool ZemAudioSamples_isPopulated(ZemAudioSamples samples);

// {"samples":[0.5,-0.5],"samplesPerSecond":48000}; anything unreadable gives
// no samples at rate 0.
ZemAudioSamples ZemAudioSamples_makeFromJson(json_object *js);
json_object *ZemAudioSamples_getJson(ZemAudioSamples samples);
// "512 samples @ 48 kHz".
char *ZemAudioSamples_getSummary(ZemAudioSamples samples);
ZemAudioSamples ZemAudioSamples_makeFromString(const char *text);
char *ZemAudioSamples_getString(ZemAudioSamples samples);
void ZemAudioSamples_retain(ZemAudioSamples samples);
void ZemAudioSamples_release(ZemAudioSamples samples);

#ifdef __cplusplus
}
#endif

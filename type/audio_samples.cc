// Buffers of one audio channel.

#include "type/audio_samples.h"

#include <math.h>
#include <stdlib.h>

#include "framework/app.h"
#include "framework/heap.h"
#include "type/contract.h"
#include "type/real.h"

ZEM_MODULE_DETAILS(ZemAudioSamples,
                   R"({"title":"Audio Samples","description":"A set of audio amplitudes for a single channel.",)"
                   R"("keywords":["sound","music","listen"],"version":"1.0.0","dependencies":["ZemReal"]})")

extern "C" {

// The header's extern declarations give both constants external linkage; without them, C++ would
// keep a const at this level private to this source file.
const uint32_t ZemAudioSamples_bufferSize = 512;
const double ZemAudioSamples_sampleRate = 48000;

ZemAudioSamples ZemAudioSamples_alloc(int64_t sampleCount) {
  ZemAudioSamples value = {0, nullptr, 0};
  // Returning early also keeps a negative count from turning into a huge size_t in the calloc
  // call.
  if (sampleCount <= 0) return value;
  // Zeroed, so that a buffer the caller fills only in part plays silence.
  value.samples = static_cast<double *>(calloc(static_cast<size_t>(sampleCount), sizeof(double)));
  if (!value.samples) {
    ZEM_LOG("Error: Couldn't allocate %lld audio samples.", static_cast<long long>(sampleCount));
    return value;
  }
  // The count is set only once the array exists, so after a failed allocation loops over
  // sampleCount do nothing.
  value.sampleCount = sampleCount;
  // The array comes from calloc, so free is registered as the function that disposes of it.
  ZemRegisterF(value.samples, free, "ZemAudioSamples.c", 110, "ZemAudioSamples_alloc", "value.samples");
  return value;
}

bool ZemAudioSamples_isEmpty(ZemAudioSamples samples) {
  if (!samples.samples) return true;
  for (int64_t i = 0; i < samples.sampleCount; ++i) {
    // One sample of magnitude 0.0001 or more settles the answer and ends the scan.
    if (fabs(samples.samples[i]) >= 0.0001) return false;
  }
  return true;
}

// Looks at the count alone: a buffer of 512 zeros is both populated and empty.
bool ZemAudioSamples_isPopulated(ZemAudioSamples samples) { return samples.sampleCount > 0; }

ZemAudioSamples ZemAudioSamples_makeFromJson(json_object *js) {
  ZemAudioSamples value = {0, nullptr, 0};
  json_object *member = nullptr;
  // Without a "samples" array the record stays empty, but the rate is still read below.
  if (zem::type::readMember(js, "samples", &member) && json_object_is_type(member, json_type_array)) {
    int count = static_cast<int>(json_object_array_length(member));
    if (count > 0) {
      value = ZemAudioSamples_alloc(count);
      // The bound is the allocated count, not the JSON one, so nothing is written when the
      // allocation failed. An element that is no number becomes 0 and keeps its place in time.
      for (int64_t i = 0; i < value.sampleCount; ++i)
        value.samples[i] = zem::type::jsonDouble(json_object_array_get_idx(member, static_cast<size_t>(i)));
    }
  }
  if (zem::type::readMember(js, "samplesPerSecond", &member)) value.samplesPerSecond = ZemReal_makeFromJson(member);
  return value;
}

json_object *ZemAudioSamples_getJson(ZemAudioSamples samples) {
  json_object *object = json_object_new_object();
  json_object *array = json_object_new_array();
  // The "samples" member is written even without an array, as an empty list.
  if (samples.samples) {
    for (int64_t i = 0; i < samples.sampleCount; ++i)
      json_object_array_add(array, ZemReal_getJson(samples.samples[i]));
  }
  // The object takes over the array's reference, so the array is not released separately.
  zem::type::addMember(object, "samples", array);
  zem::type::addMember(object, "samplesPerSecond", ZemReal_getJson(samples.samplesPerSecond));
  return object;
}

char *ZemAudioSamples_getSummary(ZemAudioSamples samples) {
  // The rate as "%g" writes it, whatever the process locale.
  char *rate = zem::type::realSummary(samples.samplesPerSecond / 1000);
  char *summary =
      zem::type::formatSummary("%lld samples @ %s kHz", static_cast<long long>(samples.sampleCount), rate);
  // The summary holds its own copy of the rate text, so the temporary can go. A rate of 44100
  // shows as "44.1 kHz".
  free(rate);
  return summary;
}

ZemAudioSamples ZemAudioSamples_makeFromString(const char *text) {
  return zem::type::makeFromString(text, ZemAudioSamples_makeFromJson);
}

char *ZemAudioSamples_getString(ZemAudioSamples samples) {
  return zem::type::getString(samples, ZemAudioSamples_getJson);
}

void ZemAudioSamples_retain(ZemAudioSamples samples) { ZemRetain(samples.samples); }
void ZemAudioSamples_release(ZemAudioSamples samples) { ZemRelease(samples.samples); }

}  // extern "C"

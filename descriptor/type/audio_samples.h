#pragma once
// The descriptors of audio sample lists.

#include "descriptor/types.h"
#include "type/audio_samples.h"

namespace zem::types {

ZEM_DATA_TYPE(ZemList_ZemAudioSamples, kRetained)

}  // namespace zem::types

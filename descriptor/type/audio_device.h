#pragma once
// The descriptors of audio devices.

#include "descriptor/types.h"
#include "type/audio_device.h"

namespace zem::types {

ZEM_DATA_TYPE(ZemAudioOutputDevice, kRetained)

}  // namespace zem::types

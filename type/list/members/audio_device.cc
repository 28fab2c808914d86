// The lists of the element types that type/audio_device.h declares (see list_template.h).

#include "type/list/list_template.h"

#include "type/audio_device.h"

ZEM_LIST_MEMBER(ZemAudioInputDevice, REFERENCES, UNSORTED)
ZEM_LIST_MEMBER(ZemAudioOutputDevice, REFERENCES, UNSORTED)

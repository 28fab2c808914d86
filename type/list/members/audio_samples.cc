// The list of ZemAudioSamples (see list_template.h).

#include "type/list/list_template.h"

#include "type/audio_samples.h"

ZEM_LIST_MEMBER(ZemAudioSamples, REFERENCES, UNSORTED)

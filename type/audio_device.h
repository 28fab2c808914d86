#pragma once
// ZemAudioInputDevice and ZemAudioOutputDevice: the audio device a node
// wants, or one that a device list reports. Records passed by value, with the
// same members; their type functions differ only in the words of the summary.
//
// id is the device index, or -1 to match by model UID or name, or to take the
// default device when both are empty. The two texts are references the
// record holds: retain and release act on them.
//
// JSON: {"id": integer, "modelUid": text, "name": text, "channelCount":
// integer}, each text only when there is one. Reading never fails: a missing
// id reads as -1, missing or non-text texts as null, a missing channel count
// as 0.

#include <json-c/json.h>
#include <stdbool.h>

#include "type/integer.h"
#include "type/list/list.h"
#include "type/text.h"

typedef struct ZemAudioInputDevice {
  ZemInteger id;
  ZemText modelUid;
  ZemText name;
  ZemInteger channelCount;  // input channels, for information
} ZemAudioInputDevice;
ZEM_LIST_DECLARE(ZemAudioInputDevice)

typedef struct ZemAudioOutputDevice {
  ZemInteger id;
  ZemText modelUid;
  ZemText name;
  ZemInteger channelCount;  // output channels, for information
} ZemAudioOutputDevice;
ZEM_LIST_DECLARE(ZemAudioOutputDevice)

#define ZEM_AUDIO_DEVICE_DECLARE(T)                                   \
  ZEM_LIST_EXTERN_C_BEGIN                                             \
  T T##_makeFromJson(json_object *js);                                \
  json_object *T##_getJson(T device);                                 \
  /* An HTML fragment, newly allocated; the caller frees it. */       \
  char *T##_getSummary(T device);                                     \
  /* Same ids and channel counts, equal texts (null equals only null). */ \
  bool T##_areEqual(T a, T b);                                        \
  T T##_makeFromString(const char *text);                             \
  char *T##_getString(T device);                                      \
  void T##_retain(T device);                                          \
  void T##_release(T device);                                         \
  ZEM_LIST_EXTERN_C_END

ZEM_AUDIO_DEVICE_DECLARE(ZemAudioInputDevice)
ZEM_AUDIO_DEVICE_DECLARE(ZemAudioOutputDevice)

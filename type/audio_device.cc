// The audio device records' type functions, made once for both directions.

#include "type/audio_device.h"

#include <stdlib.h>

#include <string>

#include "framework/heap.h"
#include "type/contract.h"

namespace {

// The templates below fill the record by position and read its members by name, so both structs
// must keep id, modelUid, name and channelCount in this order. A struct that grew or shrank alone
// would stop the build here.
static_assert(sizeof(ZemAudioInputDevice) == sizeof(ZemAudioOutputDevice), "the two records have the same members");

template <typename Device>
Device deviceFromJson(json_object *js) {
  // These starting values stay wherever the JSON has no such member. An empty object, or anything
  // but an object, therefore reads as the default device: id -1, no texts, 0 channels.
  Device device{-1, nullptr, nullptr, 0};
  json_object *member;
  if (zem::type::readMember(js, "id", &member)) device.id = ZemInteger_makeFromJson(member);
  // Neither text is retained here, so code that keeps the record has to call its retain function.
  if (zem::type::readMember(js, "modelUid", &member)) device.modelUid = ZemText_makeFromJson(member);
  if (zem::type::readMember(js, "name", &member)) device.name = ZemText_makeFromJson(member);
  if (zem::type::readMember(js, "channelCount", &member)) device.channelCount = ZemInteger_makeFromJson(member);
  return device;
}

template <typename Device>
json_object *deviceJson(Device device) {
  json_object *js = json_object_new_object();
  zem::type::addMember(js, "id", ZemInteger_getJson(device.id));
  // A null text is left out, so it reads back as null; an empty text that is not null is still
  // written.
  if (device.modelUid) zem::type::addMember(js, "modelUid", ZemText_getJson(device.modelUid));
  if (device.name) zem::type::addMember(js, "name", ZemText_getJson(device.name));
  zem::type::addMember(js, "channelCount", ZemInteger_getJson(device.channelCount));
  return js;
}

// Names and model UIDs come from the system and from outside: they are shown
// as text, never read as markup.
std::string htmlText(ZemText text) {
  std::string escaped;
  // Each source character is looked at once, so the ampersands of the added entities are not
  // escaped again: "R&D" becomes "R&amp;D". Quotes pass unchanged, which suits text placed between
  // tags but not inside an attribute. A null text gives an empty string.
  for (const char *c = text ? text : ""; *c; ++c) {
    switch (*c) {
      case '&': escaped += "&amp;"; break;
      case '<': escaped += "&lt;"; break;
      case '>': escaped += "&gt;"; break;
      default: escaped += *c;
    }
  }
  return escaped;
}

// `direction` is "input" or "output".
template <typename Device>
char *deviceSummary(Device device, const char *direction) {
  // Emptiness decides which sentence is used, and it is tested on the record's own texts, before
  // escaping.
  bool noModel = ZemText_isEmpty(device.modelUid);
  bool noName = ZemText_isEmpty(device.name);
  std::string name = htmlText(device.name), model = htmlText(device.modelUid);
  const long long id = device.id;
  // With id -1 the record describes a search, so the sentence tells how a device would be matched.
  // The case with both texts missing must come first, because each later test looks at one text
  // only.
  if (id == -1) {
    if (noModel && noName) return ZemText_format("The default audio %s device", direction);
    if (noModel) return ZemText_format("The first audio %s device whose name contains \"%s\"", direction, name.c_str());
    if (noName) return ZemText_format("The first audio %s device whose model contains \"%s\"", direction, model.c_str());
    // Both texts are present here. The match is described as one by model, yet the name is
    // printed, being easier to read than a UID.
    return ZemText_format("The first audio %s device of the same model as \"%s\"", direction, name.c_str());
  }
  // A numbered device without a name gets the short form, even when it has a model UID or a
  // channel count.
  if (noName) return ZemText_format("Audio %s device #%lld", direction, id);
  // For an input device with id 3, name "Mic" and 2 channels, the lines begin "Audio input device
  // #3" and end "2 input channels". A missing model shows as empty quotes.
  return ZemText_format("Audio %s device #%lld<br>Name: \"%s\"<br>Model: \"%s\"<br>%lld %s channels", direction, id,
                        name.c_str(), model.c_str(), static_cast<long long>(device.channelCount), direction);
}

template <typename Device>
bool devicesEqual(Device a, Device b) {
  // The channel count takes part too, so two records of one device with different counts are
  // unequal.
  return a.id == b.id && ZemText_areEqual(a.modelUid, b.modelUid) && ZemText_areEqual(a.name, b.name) &&
         a.channelCount == b.channelCount;
}

}  // namespace

// Makes the full set of type functions for one record type T. The string forms go through the JSON
// functions, so a member added to those is covered in both. Retain and release must act on the
// same members, or references would leak or be dropped too early.
#define ZEM_AUDIO_DEVICE_DEFINE(T, direction)                                                                    \
  T T##_makeFromJson(json_object *js) { return deviceFromJson<T>(js); }                                           \
  json_object *T##_getJson(T device) { return deviceJson(device); }                                               \
  char *T##_getSummary(T device) { return deviceSummary(device, direction); }                                     \
  bool T##_areEqual(T a, T b) { return devicesEqual(a, b); }                                                      \
  T T##_makeFromString(const char *text) { return zem::type::makeFromString(text, T##_makeFromJson); }            \
  char *T##_getString(T device) { return zem::type::getString(device, T##_getJson); }                             \
  void T##_retain(T device) {                                                                                     \
    ZemRetain(device.modelUid);                                                                                   \
    ZemRetain(device.name);                                                                                       \
  }                                                                                                               \
  void T##_release(T device) {                                                                                    \
    ZemRelease(device.modelUid);                                                                                  \
    ZemRelease(device.name);                                                                                      \
  }

ZEM_MODULE_DETAILS(ZemAudioInputDevice, "{\"title\":\"Audio Input Device\",\"description\":\"An audio input device.\","
                                        "\"keywords\":[],\"version\":\"1.0.0\",\"dependencies\":[\"ZemText\"]}")
ZEM_MODULE_DETAILS(ZemAudioOutputDevice,
                   "{\"title\":\"Audio Output Device\",\"description\":\"An audio output device.\","
                   "\"keywords\":[],\"version\":\"1.0.0\",\"dependencies\":[\"ZemText\"]}")

extern "C" {
// Templates cannot have C linkage, so they stay outside this block and only the functions made
// from them are defined in it.
ZEM_AUDIO_DEVICE_DEFINE(ZemAudioInputDevice, "input")
ZEM_AUDIO_DEVICE_DEFINE(ZemAudioOutputDevice, "output")
}

// Every type's text form as a controlling process sends it: the first byte
// picks the type (or list member), the rest is the text. What was read is
// written back as text, summary and, where the type has one, interprocess
// text, read again from its own text, then released; every heap value made
// on the way must be gone by the end.

#include <json-c/json.h>
#include <stdlib.h>

#include <string>

#include "fuzz/fuzz_support.h"
#include "library/image.h"
#include "library/layer.h"
#include "library/math_expression_list.h"
#include "library/mesh.h"
#include "library/rendered_layers.h"
#include "library/scene_object.h"
#include "library/shader.h"
#include "type/anchor.h"
#include "type/audio_device.h"
#include "type/audio_samples.h"
#include "type/boolean.h"
#include "type/color.h"
#include "type/curve.h"
#include "type/data.h"
#include "type/dictionary.h"
#include "type/drag_event.h"
#include "type/enumerations.h"
#include "type/font.h"
#include "type/integer.h"
#include "type/key.h"
#include "type/mouse_button.h"
#include "type/point.h"
#include "type/real.h"
#include "type/screen.h"
#include "type/text.h"
#include "type/transform.h"
#include "type/transform2d.h"
#include "type/url.h"
#include "type/window_property.h"
#include "type/window_reference.h"

namespace {

using Reader = void (*)(const char *text, json_object *json);

void freeText(char *text) { free(text); }

// One pass over a value read by `read`, for any type T with the usual
// functions; `interprocess` is null for types without an interprocess form.
template <typename T>
void exercise(T value, char *(*getString)(T), char *(*getSummary)(T), char *(*interprocess)(T),
              T (*makeFromString)(const char *), void (*retain)(T), void (*release)(T)) {
  retain(value);
  char *text = getString(value);
  freeText(getSummary(value));
  if (interprocess) freeText(interprocess(value));
  // The written text reads back: whatever a value can be, its own text form
  // is input too.
  T again = makeFromString(text);
  retain(again);
  freeText(getString(again));
  release(again);
  freeText(text);
  release(value);
}

template <typename T>
void readAll(const char *text, json_object *json, T (*makeFromString)(const char *), T (*makeFromJson)(json_object *),
             char *(*getString)(T), char *(*getSummary)(T), char *(*interprocess)(T), void (*retain)(T),
             void (*release)(T)) {
  exercise(makeFromString(text), getString, getSummary, interprocess, makeFromString, retain, release);
  exercise(makeFromJson(json), getString, getSummary, interprocess, makeFromString, retain, release);
}

// One line per type or list member. A type whose values have an
// interprocess text form uses ZEM_FUZZ_TYPE_INTERPROCESS. New lines go at
// the end: a seed's first byte names its type by position.
#define ZEM_FUZZ_TYPE_WITH(T, INTERPROCESS)                                                                   \
  [](const char *text, json_object *json) {                                                                   \
    readAll<T>(text, json, T##_makeFromString, T##_makeFromJson, T##_getString, T##_getSummary, INTERPROCESS, \
               T##_retain, T##_release);                                                                       \
  }
#define ZEM_FUZZ_TYPE(T) ZEM_FUZZ_TYPE_WITH(T, nullptr)
#define ZEM_FUZZ_TYPE_INTERPROCESS(T) ZEM_FUZZ_TYPE_WITH(T, T##_getInterprocessString)
#define ZEM_FUZZ_LIST(T) ZEM_FUZZ_TYPE(ZemList_##T)

const Reader readers[] = {
    ZEM_FUZZ_TYPE(ZemBoolean),
    ZEM_FUZZ_TYPE(ZemInteger),
    ZEM_FUZZ_TYPE(ZemReal),
    ZEM_FUZZ_TYPE(ZemPoint2d),
    ZEM_FUZZ_TYPE(ZemPoint3d),
    ZEM_FUZZ_TYPE(ZemPoint4d),
    ZEM_FUZZ_TYPE(ZemColor),
    ZEM_FUZZ_TYPE(ZemText),
    ZEM_FUZZ_TYPE(ZemUrl),
    ZEM_FUZZ_TYPE(ZemTextCase),
    ZEM_FUZZ_TYPE(ZemControlCode),
    ZEM_FUZZ_TYPE(ZemTransform),
    ZEM_FUZZ_TYPE(ZemTransform2d),
    ZEM_FUZZ_TYPE(ZemBlendMode),
    ZEM_FUZZ_TYPE(ZemCoordinateUnit),
    ZEM_FUZZ_TYPE(ZemCursor),
    ZEM_FUZZ_TYPE(ZemHorizontalAlignment),
    ZEM_FUZZ_TYPE(ZemVerticalAlignment),
    ZEM_FUZZ_TYPE(ZemImageColorDepth),
    ZEM_FUZZ_TYPE(ZemImageWrapMode),
    ZEM_FUZZ_TYPE(ZemListPosition),
    ZEM_FUZZ_TYPE(ZemIconPosition),
    ZEM_FUZZ_TYPE(ZemMultisample),
    ZEM_FUZZ_TYPE(ZemNumberComparison),
    ZEM_FUZZ_TYPE(ZemLoopType),
    ZEM_FUZZ_TYPE(ZemModifierKey),
    ZEM_FUZZ_TYPE(ZemWrapMode),
    ZEM_FUZZ_TYPE(ZemCurve),
    ZEM_FUZZ_TYPE(ZemCurveEasing),
    ZEM_FUZZ_TYPE(ZemAudioSamples),
    ZEM_FUZZ_TYPE(ZemAnchor),
    ZEM_FUZZ_TYPE(ZemImage),
    ZEM_FUZZ_TYPE_INTERPROCESS(ZemMesh),
    ZEM_FUZZ_TYPE(ZemData),
    ZEM_FUZZ_TYPE(ZemDictionary_ZemText_ZemReal),
    ZEM_FUZZ_TYPE(ZemDragEvent),
    ZEM_FUZZ_TYPE(ZemFont),
    ZEM_FUZZ_TYPE(ZemMathExpressionList),

    ZEM_FUZZ_LIST(ZemBoolean),
    ZEM_FUZZ_LIST(ZemInteger),
    ZEM_FUZZ_LIST(ZemReal),
    ZEM_FUZZ_LIST(ZemPoint2d),
    ZEM_FUZZ_LIST(ZemPoint3d),
    ZEM_FUZZ_LIST(ZemPoint4d),
    ZEM_FUZZ_LIST(ZemColor),
    ZEM_FUZZ_LIST(ZemText),
    ZEM_FUZZ_LIST(ZemUrl),
    ZEM_FUZZ_LIST(ZemTextCase),
    ZEM_FUZZ_LIST(ZemControlCode),
    ZEM_FUZZ_LIST(ZemTransform),
    ZEM_FUZZ_LIST(ZemTransform2d),
    ZEM_FUZZ_LIST(ZemBlendMode),
    ZEM_FUZZ_LIST(ZemCoordinateUnit),
    ZEM_FUZZ_LIST(ZemCursor),
    ZEM_FUZZ_LIST(ZemHorizontalAlignment),
    ZEM_FUZZ_LIST(ZemVerticalAlignment),
    ZEM_FUZZ_LIST(ZemImageColorDepth),
    ZEM_FUZZ_LIST(ZemImageWrapMode),
    ZEM_FUZZ_LIST(ZemListPosition),
    ZEM_FUZZ_LIST(ZemIconPosition),
    ZEM_FUZZ_LIST(ZemMultisample),
    ZEM_FUZZ_LIST(ZemNumberComparison),
    ZEM_FUZZ_LIST(ZemLoopType),
    ZEM_FUZZ_LIST(ZemModifierKey),
    ZEM_FUZZ_LIST(ZemWrapMode),
    ZEM_FUZZ_LIST(ZemCurve),
    ZEM_FUZZ_LIST(ZemCurveEasing),
    ZEM_FUZZ_LIST(ZemAudioSamples),
    ZEM_FUZZ_LIST(ZemAnchor),
    ZEM_FUZZ_LIST(ZemImage),

    ZEM_FUZZ_TYPE(ZemAudioInputDevice),
    ZEM_FUZZ_TYPE(ZemAudioOutputDevice),
    ZEM_FUZZ_TYPE(ZemLayer),
    ZEM_FUZZ_TYPE(ZemRenderedLayers),
    ZEM_FUZZ_TYPE(ZemSceneObject),
    ZEM_FUZZ_TYPE(ZemScreen),
    ZEM_FUZZ_TYPE(ZemWindowProperty),
    ZEM_FUZZ_TYPE_INTERPROCESS(ZemWindowReference),
    ZEM_FUZZ_TYPE_INTERPROCESS(ZemShader),
    ZEM_FUZZ_TYPE(ZemKey),
    ZEM_FUZZ_TYPE(ZemMouseButton),
    ZEM_FUZZ_LIST(ZemAudioInputDevice),
    ZEM_FUZZ_LIST(ZemAudioOutputDevice),
    ZEM_FUZZ_LIST(ZemLayer),
    ZEM_FUZZ_LIST(ZemSceneObject),
    ZEM_FUZZ_LIST(ZemScreen),
    ZEM_FUZZ_LIST(ZemWindowProperty),
    ZEM_FUZZ_LIST(ZemKey),
    ZEM_FUZZ_LIST(ZemMouseButton),
};
constexpr size_t kReaderCount = sizeof readers / sizeof readers[0];

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  zem::fuzz::quietLog();
  // Whatever a type makes once per process (allowed-value lists, shared
  // tables) is made here, so that the first input is not charged with it.
  for (const Reader &read : readers) read("null", nullptr);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  const Reader &read = readers[data[0] % kReaderCount];
  std::string text = zem::fuzz::textParts(data + 1, size - 1, 1)[0];
  zem::fuzz::HeapBalance balance;
  json_object *json = json_tokener_parse(text.c_str());
  read(text.c_str(), json);
  json_object_put(json);
  return 0;
}

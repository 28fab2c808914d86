// Text laid out for a text image, as a port delivers text and font: the
// first byte's low bit includes trailing white space; then the text, a NUL,
// and the font as JSON. The layout is measured, queried at and beyond its
// ends, and scaled, then released.

#include <json-c/json.h>

#include "fuzz/fuzz_support.h"
#include "library/image_text.h"

// The font library keeps what it loads for the whole process, and some of it
// only through pointers LeakSanitizer can't see; the heap balance checks our
// own values.
extern "C" const char *__lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  zem::fuzz::quietLog();
  // Loading the fonts is charged to no input.
  ZemImage_getTextRectangle("warm", ZemFont_makeFromJson(nullptr), false);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  zem::fuzz::SwitchesAndTexts input = zem::fuzz::switchesAndTexts(data, size, 2);
  bool trailing = input.switches & 1;
  const char *text = input.texts[0].c_str();
  json_object *json = json_tokener_parse(input.texts[1].c_str());
  zem::fuzz::HeapBalance balance;
  ZemFont font = ZemFont_makeFromJson(json);
  json_object_put(json);
  ZemFont_retain(font);

  ZemRectangle rectangle = ZemImage_getTextRectangle(text, font, trailing);
  ZemPoint2d textSize = ZemImageText_getTextSize(text, font, trailing, 1280, 2);
  volatile double sink = rectangle.size.x + textSize.y;
  ZemImageTextData layout = ZemImage_getTextImageData(text, font, trailing);
  if (layout) {
    ZemRetain(layout);
    for (unsigned index : {0u, layout->charCount / 2, layout->charCount, layout->charCount + 1, ~0u}) {
      sink = sink + ZemImageTextData_getPositionForCharIndex(layout, index).x;
    }
    for (unsigned line : {0u, layout->lineCount - 1, layout->lineCount, ~0u}) {
      sink = sink + ZemImageTextData_getOriginForLineIndex(layout, line).y;
    }
    for (ZemPoint2d point : {ZemPoint2d{0, 0}, ZemPoint2d{-1e9, 1e9}, ZemPoint2d{1e9, -1e9},
                             ZemPoint2d{static_cast<float>(layout->width / 3), static_cast<float>(layout->height / 3)}}) {
      sink = sink + ZemImageTextData_getNearestCharToPoint(layout, point);
    }
    ZemImageTextData_convertToZemCoordinates(layout, 1280, 2);
    sink = sink + ZemImageTextData_getPositionForCharIndex(layout, layout->charCount).x;
    ZemRelease(layout);
  }
  (void)sink;
  ZemFont_release(font);
  // A measure keeps its layout for the text's image until a second of
  // disuse: dropped here, so that neither this input's balance nor a later
  // one's (which the cache's timer would free it in) counts it.
  ZemImageTextCache_fini();
  return 0;
}

#pragma once
// Text drawn into images, and measured without drawing.
//
// A text is split into lines at every "\n" (only there: lines are never
// wrapped), styled by a font and laid out by the platform text layer; its
// image has a one-pixel transparent margin and shows the first line at the
// top. Lengths are in pixels of the drawing (points times the backing scale
// factor); text positions count UTF-16 units.
//
// Text images are cached process-wide by text, font (colour included) and
// backing scale factor, and dropped one to two seconds after their last use. Measuring
// uses the same layout at scale 1, so a measured size equals the image's
// size at scale 1 when trailing white space is included.
//
// A line too long to lay out, and an image beyond the GL maximum texture
// size, give no image (and no layout), with a warning the first time a text
// gives it.

#include <stdbool.h>
#include <stdint.h>

#include "library/image.h"
#include "type/enumerations.h"
#include "type/font.h"
#include "type/point.h"

// The layout of one text, a heap value.
typedef struct ZemImageTextDataRecord {
  double width;        // of the text image: ceil(widest line) + 2
  double height;       // ceil(text height) + 2
  double lineHeight;   // ascent + descent + leading
  ZemRectangle bounds; // the union of the lines (centre and size)
  unsigned int lineCount;
  int32_t *lineCounts;       // UTF-16 units of each line, without its newline
  ZemRectangle *lineBounds;  // each line's rectangle (centre and size)
  double *charAdvance;       // per UTF-16 unit of the whole text; a newline advances 0
  unsigned int charCount;
  ZemHorizontalAlignment horizontalAlignment;
} *ZemImageTextData;

#ifdef __cplusplus
extern "C" {
#endif

// The text's image at that backing scale factor, owned by the cache (retain
// it to keep it); null for a null or empty text, or text that is not UTF-8.
ZemImage ZemImage_makeText(const char *text, ZemFont font, float backingScaleFactor);
// The same text's image for drawing tinted, so that one image serves every
// colour of a text and face: the text drawn in opaque white, with `*tint`
// the premultiplied colour (0 to 1) that each pixel is to be multiplied by
// to show exactly what ZemImage_makeText draws in the font's colour. A text
// whose glyphs carry colours of their own (colour emoji) can't be tinted:
// then it is the text drawn in the font's colour and `*tint` is opaque
// white. Owned by the cache, as above; null as above.
ZemImage ZemImage_makeTextForTint(const char *text, ZemFont font, float backingScaleFactor, ZemPoint4d *tint);

// A new layout at scale 1 (released by the caller), or null for a text of
// length 0.
ZemImageTextData ZemImage_getTextImageData(const char *text, ZemFont font, bool includeTrailingWhiteSpace);
// Centred at (0, 0), as large as the text's image at scale 1 (margin
// included); zero for an empty text.
ZemRectangle ZemImage_getTextRectangle(const char *text, ZemFont font, bool includeTrailingWhiteSpace);
// The text's size in composition units in a viewport that many pixels wide.
ZemPoint2d ZemImageText_getTextSize(const char *text, ZemFont font, bool includeTrailingWhiteSpace,
                                    float viewportWidth, double backingScaleFactor);
// Scales a layout in place from pixels to composition units.
void ZemImageTextData_convertToZemCoordinates(ZemImageTextData textData, double viewportWidth,
                                              double backingScaleFactor);
// Where the caret before a character stands (the index is clamped to the text).
ZemPoint2d ZemImageTextData_getPositionForCharIndex(ZemImageTextData textData, unsigned int charIndex);
// The index of the character nearest to a point; the end of a line for a
// point past it.
unsigned int ZemImageTextData_getNearestCharToPoint(ZemImageTextData textData, ZemPoint2d point);
// The origin of a line's baseline box in the layout's centred coordinates.
ZemPoint2d ZemImageTextData_getOriginForLineIndex(ZemImageTextData textData, unsigned int lineIndex);
// The heap service's deallocator of a layout; never called directly.
void ZemImageTextData_free(ZemImageTextData textData);

// Empties the cache and stops its timer; a later text image starts it again.
// The runtime calls it by name after the last stop of a composition.
void ZemImageTextCache_fini(void);
// Drops the images unused for more than a second; the cache's timer runs it
// every second.
void ZemImageTextCache_cleanup(void);

#ifdef __cplusplus
}  // extern "C"

namespace zem::image_text {
// Replaces the cache's clock (seconds, ZemLogGetTime by default); null
// restores it. For tests.
void setClockForTesting(double (*now)(void));
// Called on a cache miss after the lookup and before drawing; null removes
// it. For tests that make two threads miss together.
void setMissHookForTesting(void (*hook)(void));
// Entries in the cache now.
size_t cacheSizeForTesting();
// Texts laid out so far, by any caller.
uint64_t layoutsForTesting();
}  // namespace zem::image_text
#endif

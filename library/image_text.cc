#include "library/image_text.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "framework/app.h"
#include "framework/render_counters.h"
#include "framework/gl_context.h"
#include "framework/gl_pool.h"
#include "framework/heap.h"
#include "platform/dispatch/dispatch.h"
#include "platform/text/text.h"
#include "type/text.h"

// Messages name the module as its users know it.
#define IMAGE_TEXT_LOG(...) ZemLog("ZemImageText.cc", __LINE__, __func__, __VA_ARGS__)

namespace {

// ---- Layout ---------------------------------------------------------------------------------

// JSON fonts default to size 0; they and impossible sizes draw at 12 points.
double drawnPointSize(double pointSize) { return isfinite(pointSize) && pointSize > 0 ? pointSize : 12; }

// A measure cut to an unsigned 32-bit whole number (nothing that is not a
// number, or negative, survives as more than 0).
double cutToUnsigned32(double value) {
  if (!(value > 0)) return 0;
  return value >= 4294967295.0 ? 4294967295.0 : floor(value);
}

std::vector<std::string_view> splitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  for (size_t newline; (newline = text.find('\n', start)) != std::string_view::npos; start = newline + 1) {
    lines.push_back(text.substr(start, newline - start));
  }
  lines.push_back(text.substr(start));
  return lines;
}

ZemImageTextData makeTextData() {
  auto *i = static_cast<ZemImageTextDataRecord *>(calloc(1, sizeof(ZemImageTextDataRecord)));
  ZemRegisterF(i, [](void *p) { ZemImageTextData_free(static_cast<ZemImageTextData>(p)); }, "ZemImageText.cc", 90,
               "ZemImageTextData_make", "i");
  return i;
}

// A text laid out: the platform's lines, ready to draw, and their record.
struct Laid {
  std::unique_ptr<zem::text::Lines> lines;
  ZemImageTextData data = nullptr;  // registered, not retained
  double unionLeft = 0, unionTop = 0, unionWidth = 0;
};

std::atomic<uint64_t> layoutCount{0};

// Whether a text has not been warned about for this reason yet: a text that
// can't be laid out or drawn is asked for again at every redraw of what
// shows it, and once is enough. The last 256 texts warned about are kept, by
// hash; a collision only spares a warning.
bool firstWarning(const char *text, std::string_view reason) {
  static std::mutex mutex;
  static std::array<uint64_t, 256> warned{};
  static size_t next = 0;
  const std::hash<std::string_view> hash;
  const uint64_t key = (hash(text) ^ hash(reason) * 31) | 1;  // 0 marks a free place
  std::lock_guard lock(mutex);
  if (std::find(warned.begin(), warned.end(), key) != warned.end()) return false;
  warned[next] = key;
  next = (next + 1) % warned.size();
  return true;
}

// Lays a text out at a scale; false (after a warning) when it cannot be.
bool layOut(const char *text, const ZemFont &font, double scale, bool includeTrailingWhiteSpace, Laid *out) {
  layoutCount.fetch_add(1, std::memory_order_relaxed);
  double pointSize = drawnPointSize(font.pointSize);
  zem::text::Style style;
  if (font.fontName && ZemText_length(font.fontName) > 0) style.fontName = font.fontName;
  style.pixelSize = scale * pointSize;
  style.underline = font.underline != 0;
  style.letterSpacing = static_cast<float>(scale * (font.characterSpacing - 1) * pointSize);
  std::vector<std::string_view> lines = splitLines(text);
  std::string whyNot;
  out->lines = zem::text::Lines::make(style, lines, &whyNot);
  if (!out->lines) {
    if (firstWarning(text, whyNot))
      IMAGE_TEXT_LOG("Warning: Couldn't lay out the text %s: %s.", ZemLog_quote(text, 60).c_str(), whyNot.c_str());
    return false;
  }

  const zem::text::FontMetrics &metrics = out->lines->metrics();
  double lineHeight = metrics.ascent + metrics.descent + metrics.leading;
  size_t lineCount = lines.size();
  size_t charCount = lineCount - 1;  // the newlines
  for (size_t i = 0; i < lineCount; ++i) charCount += out->lines->line(i).length;

  ZemImageTextData data = makeTextData();
  data->lineHeight = lineHeight;
  data->lineCount = static_cast<unsigned int>(lineCount);
  data->lineCounts = static_cast<int32_t *>(calloc(lineCount, sizeof(int32_t)));
  data->lineBounds = static_cast<ZemRectangle *>(calloc(lineCount, sizeof(ZemRectangle)));
  data->charAdvance = static_cast<double *>(calloc(std::max<size_t>(charCount, 1), sizeof(double)));
  if (!data->lineCounts || !data->lineBounds || !data->charAdvance) {
    IMAGE_TEXT_LOG("Error: Out of memory laying out a text of %zu lines.", lineCount);
    ZemRelease(data);
    out->lines.reset();
    return false;
  }
  double unionLeft = 0, unionTop = 0, unionWidth = 0, unionHeight = 0;
  size_t c = 0;
  for (size_t i = 0; i < lineCount; ++i) {
    const zem::text::LineMeasure &line = out->lines->line(i);
    size_t n = line.length;
    data->lineCounts[i] = static_cast<int32_t>(n);
    float previous = static_cast<float>(line.caretOffsets[0]);
    for (size_t k = 1; k < n; ++k) {
      data->charAdvance[c++] = line.caretOffsets[k] - previous;
      previous = static_cast<float>(line.caretOffsets[k]);
    }
    double width = std::max(line.typographicWidth, line.inkWidth);
    if (includeTrailingWhiteSpace) width += line.trailingWhitespaceWidth;
    double x = line.inkLeft;
    double y = lineHeight * static_cast<double>(i) - metrics.ascent;
    data->lineBounds[i] = ZemRectangle_make(static_cast<float>(x + width / 2), static_cast<float>(y + lineHeight / 2),
                                            static_cast<float>(width), static_cast<float>(lineHeight));
    unionLeft = std::min(unionLeft, x);
    unionTop = std::min(unionTop, y);
    unionWidth = std::max(unionWidth, width);
    if (n > 0) data->charAdvance[c++] = width - previous;
    if (i + 1 < lineCount) data->charAdvance[c++] = 0;
    unionHeight += i == 0 ? lineHeight : lineHeight * font.lineSpacing;
  }
  data->width = cutToUnsigned32(ceil(unionWidth) + 2);
  data->height = cutToUnsigned32(ceil(unionHeight) + 2);
  data->bounds = ZemRectangle_make(static_cast<float>(unionLeft + unionWidth / 2),
                                   static_cast<float>(unionTop + unionHeight / 2), static_cast<float>(unionWidth),
                                   static_cast<float>(unionHeight));
  data->charCount = static_cast<unsigned int>(c);
  data->horizontalAlignment = font.alignment;
  out->data = data;
  out->unionLeft = unionLeft;
  out->unionTop = unionTop;
  out->unionWidth = unionWidth;
  return true;
}

// Where texts are drawn before their upload: one buffer per thread, kept
// between texts unless it grew large, so that drawing touches memory that is
// already there. The texture is the image's only copy of the pixels.
class DrawingBuffer {
 public:
  ~DrawingBuffer() { free(kept_); }
  // `bytes` zeroed bytes, or null when there is no memory for them.
  unsigned char *take(size_t bytes) {
    if (bytes > kKeptBytes) {
      taken_ = static_cast<unsigned char *>(calloc(bytes, 1));
      return taken_;
    }
    if (bytes > keptSize_) {
      size_t size = std::min(kKeptBytes, 2 * bytes);
      free(kept_);
      kept_ = static_cast<unsigned char *>(malloc(size));
      keptSize_ = kept_ ? size : 0;
      if (!kept_) return nullptr;
    }
    memset(kept_, 0, bytes);
    return kept_;
  }
  // Done with what take() gave.
  void give() {
    free(taken_);
    taken_ = nullptr;
  }

 private:
  static constexpr size_t kKeptBytes = size_t{8} << 20;
  unsigned char *kept_ = nullptr;
  size_t keptSize_ = 0;
  unsigned char *taken_ = nullptr;
};

thread_local DrawingBuffer drawingBuffer;

// Draws the text into this thread's drawing buffer: premultiplied B, G, R, A
// bytes in GL's row order. Null after a warning when the text is too large
// to be a texture; the caller gives the buffer back otherwise.
unsigned char *draw(const Laid &laid, const char *text, const ZemFont &font, uint32_t *width, uint32_t *height) {
  ZemImageTextData data = laid.data;
  uint32_t maxSide = zem::image::maxTextureSize();
  if (data->width > maxSide || data->height > maxSide) {
    if (firstWarning(text, "too large"))
      IMAGE_TEXT_LOG("Warning: The text %s would be a %.0fx%.0f image; images are at most %u pixels on a side.",
                     ZemLog_quote(text, 60).c_str(), data->width, data->height, maxSide);
    return nullptr;
  }
  *width = static_cast<uint32_t>(data->width);
  *height = static_cast<uint32_t>(data->height);
  if (*width == 0 || *height == 0) return nullptr;
  unsigned char *pixels = drawingBuffer.take(size_t{*width} * *height * 4);
  if (!pixels) {
    IMAGE_TEXT_LOG("Error: Out of memory drawing a %ux%u text image.", *width, *height);
    return nullptr;
  }
  float x0 = static_cast<float>(1 - laid.unionLeft);
  float y0 = static_cast<float>(1 - laid.unionTop);
  std::vector<zem::text::Origin> origins(data->lineCount);
  for (unsigned int i = 0; i < data->lineCount; ++i) {
    double shortfall = laid.unionWidth - data->lineBounds[i].size.x;
    double x = x0;
    if (font.alignment == ZemHorizontalAlignment_Center) {
      x += shortfall / 2;
    } else if (font.alignment != ZemHorizontalAlignment_Left) {
      x += shortfall;
    }
    // The first line is where it is whatever the spacing (even one that is not a number).
    origins[i] = {x, i == 0 ? y0 : y0 + i * data->lineHeight * font.lineSpacing};
  }
  laid.lines->draw(pixels, static_cast<int>(*width), static_cast<int>(*height), static_cast<int>(*width * 4),
                   {font.color.r, font.color.g, font.color.b, font.color.a}, origins);
  return pixels;
}

// A pooled texture holding the pixels, as a new image; null when GL gives
// no texture.
ZemImage upload(const unsigned char *pixels, uint32_t width, uint32_t height) {
  GLuint texture = 0;
  ZemGlContext_perform([&](ZemGlContextRef context) {
    texture = ZemGlTexturePool_use(context, GL_RGBA, static_cast<unsigned short>(width),
                                   static_cast<unsigned short>(height), GL_BGRA);
    if (!texture) return;
    // The pool gives the texture its storage; the pixels only fill it.
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, static_cast<GLsizei>(width), static_cast<GLsizei>(height), GL_BGRA,
                    GL_UNSIGNED_BYTE, pixels);
    zem::countRender(&zem::RenderCounters::textureUploads);
    glBindTexture(GL_TEXTURE_2D, 0);
    glFlush();
  });
  return texture ? ZemImage_make(texture, GL_RGBA, width, height) : nullptr;
}

// ---- The cache ------------------------------------------------------------------------------

// Reals ordered totally, a NaN after every number, so that a font field that
// is not a number still gives a strict weak order.
int compareReals(double a, double b) {
  bool aNaN = isnan(a), bNaN = isnan(b);
  if (aNaN || bNaN) return aNaN == bNaN ? 0 : (aNaN ? 1 : -1);
  return a < b ? -1 : (a > b ? 1 : 0);
}

// What a key compares, whether it is stored or only looked up with.
struct KeyFields {
  std::string_view text;
  bool hasName;
  std::string_view name;
  const ZemFont *font;  // its name is not read
  double scale;
};

// Text bytes, then the font (a missing name first, names by bytes, point
// size, underline, colour, alignment, spacings), then the scale factor.
bool keyLess(const KeyFields &a, const KeyFields &b) {
  if (int order = a.text.compare(b.text)) return order < 0;
  if (a.hasName != b.hasName) return !a.hasName;
  if (int order = a.name.compare(b.name)) return order < 0;
  const ZemFont &f = *a.font, &g = *b.font;
  if (int order = compareReals(f.pointSize, g.pointSize)) return order < 0;
  if (f.underline != g.underline) return f.underline < g.underline;
  const float left[4] = {f.color.r, f.color.g, f.color.b, f.color.a};
  const float right[4] = {g.color.r, g.color.g, g.color.b, g.color.a};
  for (int i = 0; i < 4; ++i) {
    if (int order = compareReals(left[i], right[i])) return order < 0;
  }
  if (f.alignment != g.alignment) return static_cast<uint32_t>(f.alignment) < static_cast<uint32_t>(g.alignment);
  if (int order = compareReals(f.characterSpacing, g.characterSpacing)) return order < 0;
  if (int order = compareReals(f.lineSpacing, g.lineSpacing)) return order < 0;
  return compareReals(a.scale, b.scale) < 0;
}

// A stored key owns copies of the text and the font's name.
struct Key {
  std::string text;
  bool hasName;
  std::string name;
  ZemFont font;  // fontName cleared: the copy in `name` stands for it
  double scale;

  KeyFields fields() const { return {text, hasName, name, &font, scale}; }
};

KeyFields lookupFields(const char *text, const ZemFont &font, double scale) {
  return {text, font.fontName != nullptr, font.fontName ? std::string_view(font.fontName) : std::string_view(),
          &font, scale};
}

Key storedKey(const KeyFields &fields) {
  Key key{std::string(fields.text), fields.hasName, std::string(fields.name), *fields.font, fields.scale};
  key.font.fontName = nullptr;
  return key;
}

struct KeyOrder {
  using is_transparent = void;
  bool operator()(const Key &a, const Key &b) const { return keyLess(a.fields(), b.fields()); }
  bool operator()(const Key &a, const KeyFields &b) const { return keyLess(a.fields(), b); }
  bool operator()(const KeyFields &a, const Key &b) const { return keyLess(a, b.fields()); }
};

struct Entry {
  ZemImage image;  // the cache's reference
  double lastUsed;
  bool grey;  // every pixel's colour channels equal its alpha
};

// True when every premultiplied B, G, R, A pixel is a grey as deep as it is
// opaque: what white glyphs give, and what colour glyphs don't.
bool isGrey(const unsigned char *pixels, uint32_t width, uint32_t height) {
  const size_t count = size_t{width} * height;
  for (size_t i = 0; i < count; ++i) {
    const unsigned char *p = pixels + 4 * i;
    if (p[0] != p[3] || p[1] != p[3] || p[2] != p[3]) return false;
  }
  return true;
}

// The size of a text's image (margin and trailing white space included), as
// its image's layout gave it: a phrase is drawn for the screen and then
// measured for its place, and the second layout would only repeat the first.
// In the other order, a phrase measured for its place before it is drawn
// (the widths of a new line come before its first picture), the measure's
// layout is kept here until the image at scale 1 takes it, since colour
// never changes a layout.
struct Size {
  double width, height;
  double lastUsed;
  std::shared_ptr<Laid> laid;  // the measure's layout, until an image takes it
};

void freeLaid(Laid *laid) {
  ZemRelease(laid->data);
  delete laid;
}

struct Cache {
  std::mutex mutex;  // guards everything below
  std::map<Key, Entry, KeyOrder> map;
  std::map<Key, Size, KeyOrder> sizes;  // at scale 1; colour cleared in the key: it never changes a layout
  zem::dispatch::TimerSource *timer = nullptr;
  zem::dispatch::Semaphore *canceledAndCompleted = nullptr;  // signalled by the timer's cancel handler
};

// Never destroyed: the timer's handler may run while the process exits.
Cache &cache() {
  static auto *made = new Cache;
  return *made;
}

std::atomic<double (*)(void)> clockForTesting{nullptr};
std::atomic<void (*)(void)> missHookForTesting{nullptr};

double now() {
  double (*clock)(void) = clockForTesting.load();
  return clock ? clock() : ZemLogGetTime();
}

ZemFont colourless(const ZemFont &font) {
  ZemFont copy = font;
  copy.color = {0, 0, 0, 0};
  return copy;
}

// Under the cache's lock: starts the eviction timer unless it runs.
void ZemImageTextCache_init(Cache &c) {
  if (c.timer) return;
  using namespace zem::dispatch;
  c.timer = timerCreate(globalQueue(Priority::Default), ZemEventLoop_getDispatchStrictMask());
  c.canceledAndCompleted = semaphoreCreate(0);
  Semaphore *done = c.canceledAndCompleted;
  timerSet(c.timer, time(kTimeNow, 0), kNsecPerSec, kNsecPerSec);
  timerSetEventHandler(c.timer, [] { ZemImageTextCache_cleanup(); });
  timerSetCancelHandler(c.timer, [done] { semaphoreSignal(done); });
  timerResume(c.timer);
}

// The image size of a text laid out at scale 1 with its trailing white
// space, and that layout when it is to be kept for the image.
void rememberSize(const char *text, const ZemFont &font, const ZemImageTextData data,
                  std::shared_ptr<Laid> laid = nullptr) {
  const ZemFont key = colourless(font);
  KeyFields fields = lookupFields(text, key, 1);
  Cache &c = cache();
  std::shared_ptr<Laid> replaced;
  {
    std::lock_guard<std::mutex> lock(c.mutex);
    ZemImageTextCache_init(c);
    auto found = c.sizes.find(fields);
    if (found == c.sizes.end()) found = c.sizes.emplace(storedKey(fields), Size{}).first;
    replaced = std::move(found->second.laid);
    found->second = {data->width, data->height, now(), std::move(laid)};
  }
  // A layout is freed outside the cache's lock: freeing it takes the text lock.
}

// The layout a measure kept for this text at scale 1, taken from the cache;
// null when there is none.
std::shared_ptr<Laid> takeKeptLayout(const char *text, const ZemFont &font) {
  const ZemFont key = colourless(font);
  KeyFields fields = lookupFields(text, key, 1);
  Cache &c = cache();
  std::lock_guard<std::mutex> lock(c.mutex);
  auto found = c.sizes.find(fields);
  if (found == c.sizes.end()) return nullptr;
  return std::move(found->second.laid);
}

bool rememberedSize(const char *text, const ZemFont &font, double *width, double *height) {
  const ZemFont key = colourless(font);
  KeyFields fields = lookupFields(text, key, 1);
  Cache &c = cache();
  std::lock_guard<std::mutex> lock(c.mutex);
  auto found = c.sizes.find(fields);
  if (found == c.sizes.end()) return false;
  found->second.lastUsed = now();
  *width = found->second.width;
  *height = found->second.height;
  return true;
}

}  // namespace

extern "C" {

// ---- Text images ----------------------------------------------------------------------------

}  // extern "C"

namespace {

// The cached image of the text in the font (made on a miss), and whether it
// is grey.
ZemImage textImage(const char *text, const ZemFont &font, float backingScaleFactor, bool *grey) {
  *grey = false;
  if (ZemText_isEmpty(text)) return nullptr;
  double scale = backingScaleFactor;
  KeyFields fields = lookupFields(text, font, scale);
  Cache &c = cache();
  {
    std::lock_guard<std::mutex> lock(c.mutex);
    ZemImageTextCache_init(c);
    auto found = c.map.find(fields);
    if (found != c.map.end()) {
      found->second.lastUsed = now();
      *grey = found->second.grey;
      return found->second.image;
    }
  }
  if (void (*hook)(void) = missHookForTesting.load()) hook();

  // Text that is not UTF-8 never reaches the cache, so only a miss checks it.
  if (ZemText_length(text) == 0) return nullptr;
  std::shared_ptr<Laid> kept = scale == 1 ? takeKeptLayout(text, font) : nullptr;
  Laid own;
  if (!kept) {
    if (!layOut(text, font, scale, true, &own)) return nullptr;
    // Texts are measured at scale 1 only: a size at another would never be read.
    if (scale == 1) rememberSize(text, font, own.data);
  }
  const Laid &laid = kept ? *kept : own;
  uint32_t width = 0, height = 0;
  unsigned char *pixels = draw(laid, text, font, &width, &height);
  own.lines.reset();
  kept.reset();
  const bool drawnGrey = pixels && isGrey(pixels, width, height);
  ZemImage image = pixels ? upload(pixels, width, height) : nullptr;
  drawingBuffer.give();
  ZemRelease(own.data);
  if (!image) return nullptr;

  ZemImage result = image, loser = nullptr;
  {
    std::lock_guard<std::mutex> lock(c.mutex);
    ZemImageTextCache_init(c);
    auto found = c.map.find(fields);
    if (found != c.map.end()) {
      // Another caller drew the same text meanwhile: theirs is the one kept.
      found->second.lastUsed = now();
      result = found->second.image;
      *grey = found->second.grey;
      loser = image;
    } else {
      ZemImage_retain(image);
      c.map.emplace(storedKey(fields), Entry{image, now(), drawnGrey});
      *grey = drawnGrey;
    }
  }
  ZemImage_release(loser);
  return result;
}

}  // namespace

extern "C" {

ZemImage ZemImage_makeText(const char *text, ZemFont font, float backingScaleFactor) {
  bool grey;
  return textImage(text, font, backingScaleFactor, &grey);
}

ZemImage ZemImage_makeTextForTint(const char *text, ZemFont font, float backingScaleFactor, ZemPoint4d *tint) {
  *tint = {1, 1, 1, 1};
  ZemFont white = font;
  white.color = {1, 1, 1, 1};
  bool grey = false;
  ZemImage image = textImage(text, white, backingScaleFactor, &grey);
  if (!image) return nullptr;
  if (!grey) return ZemImage_makeText(text, font, backingScaleFactor);
  const zem::text::DrawnColor drawn = zem::text::drawnColor({font.color.r, font.color.g, font.color.b, font.color.a});
  *tint = {drawn.red / 255.f, drawn.green / 255.f, drawn.blue / 255.f, drawn.alpha / 255.f};
  return image;
}

// ---- Measuring ------------------------------------------------------------------------------

ZemImageTextData ZemImage_getTextImageData(const char *text, ZemFont font, bool includeTrailingWhiteSpace) {
  if (ZemText_length(text) == 0) return nullptr;
  Laid laid;
  if (!layOut(text, font, 1, includeTrailingWhiteSpace, &laid)) return nullptr;
  return laid.data;
}

ZemRectangle ZemImage_getTextRectangle(const char *text, ZemFont font, bool includeTrailingWhiteSpace) {
  double width = 0, height = 0;
  if (includeTrailingWhiteSpace && ZemText_length(text) > 0 && rememberedSize(text, font, &width, &height))
    return ZemRectangle_make(0, 0, static_cast<float>(width), static_cast<float>(height));
  if (!includeTrailingWhiteSpace) {
    ZemImageTextData data = ZemImage_getTextImageData(text, font, false);
    if (!data) return ZemRectangle_make(0, 0, 0, 0);
    ZemRectangle rectangle = ZemRectangle_make(0, 0, static_cast<float>(data->width), static_cast<float>(data->height));
    ZemRelease(data);
    return rectangle;
  }
  // Laid out as the image will be: the image at scale 1 draws this layout.
  if (ZemText_length(text) == 0) return ZemRectangle_make(0, 0, 0, 0);
  std::shared_ptr<Laid> laid(new Laid, freeLaid);
  if (!layOut(text, font, 1, true, laid.get())) return ZemRectangle_make(0, 0, 0, 0);
  ZemRectangle rectangle =
      ZemRectangle_make(0, 0, static_cast<float>(laid->data->width), static_cast<float>(laid->data->height));
  rememberSize(text, font, laid->data, laid);
  return rectangle;
}

ZemPoint2d ZemImageText_getTextSize(const char *text, ZemFont font, bool includeTrailingWhiteSpace,
                                    float viewportWidth, double backingScaleFactor) {
  ZemRectangle rectangle = ZemImage_getTextRectangle(text, font, includeTrailingWhiteSpace);
  float w = static_cast<float>(rectangle.size.x * backingScaleFactor);
  float h = static_cast<float>(rectangle.size.y * backingScaleFactor);
  float width = 2 * w / viewportWidth;
  return {width, width * h / w};
}

void ZemImageTextData_convertToZemCoordinates(ZemImageTextData textData, double viewportWidth,
                                              double backingScaleFactor) {
  if (!textData) return;
  double factor = backingScaleFactor / viewportWidth * 2;
  auto scaleRectangle = [factor](ZemRectangle &r) {
    r.center.x = static_cast<float>(r.center.x * factor);
    r.center.y = static_cast<float>(r.center.y * factor);
    r.size.x = static_cast<float>(r.size.x * factor);
    r.size.y = static_cast<float>(r.size.y * factor);
  };
  textData->width *= factor;
  textData->height *= factor;
  textData->lineHeight *= factor;
  scaleRectangle(textData->bounds);
  for (unsigned int i = 0; i < textData->lineCount; ++i) scaleRectangle(textData->lineBounds[i]);
  for (unsigned int i = 0; i < textData->charCount; ++i) {
    textData->charAdvance[i] = static_cast<float>(textData->charAdvance[i]) * factor;
  }
}

// ---- Positions in a layout ----------------------------------------------------------------------

ZemPoint2d ZemImageTextData_getOriginForLineIndex(ZemImageTextData textData, unsigned int lineIndex) {
  if (!textData || textData->lineCount == 0) return {0, 0};
  lineIndex = std::min(lineIndex, textData->lineCount - 1);
  double lineWidth = textData->lineBounds[lineIndex].size.x;
  double x;
  switch (textData->horizontalAlignment) {
    case ZemHorizontalAlignment_Left: x = -textData->width / 2; break;
    case ZemHorizontalAlignment_Center: x = -lineWidth / 2; break;
    default: x = textData->width / 2 - lineWidth; break;
  }
  double y = textData->lineHeight * (textData->lineCount - lineIndex) - textData->lineHeight - textData->height / 2;
  return {static_cast<float>(x), static_cast<float>(y)};
}

ZemPoint2d ZemImageTextData_getPositionForCharIndex(ZemImageTextData textData, unsigned int charIndex) {
  if (!textData || textData->lineCount == 0) return {0, 0};
  charIndex = std::min(charIndex, textData->charCount);
  unsigned int first = 0;
  for (unsigned int i = 0; i < textData->lineCount; ++i) {
    unsigned int count = static_cast<unsigned int>(textData->lineCounts[i]);
    if (charIndex <= first + count || i + 1 == textData->lineCount) {
      ZemPoint2d origin = ZemImageTextData_getOriginForLineIndex(textData, i);
      double x = origin.x;
      for (unsigned int k = first; k < charIndex; ++k) x += textData->charAdvance[k];
      return {static_cast<float>(x), origin.y};
    }
    first += count + 1;
  }
  return {0, 0};
}

unsigned int ZemImageTextData_getNearestCharToPoint(ZemImageTextData textData, ZemPoint2d point) {
  if (!textData || textData->lineCount == 0) return textData ? textData->charCount : 0;
  unsigned int line = textData->lineCount - 1;
  unsigned int first = 0, chosenFirst = 0;
  bool chosen = false;
  for (unsigned int i = 0; i < textData->lineCount; ++i) {
    if (ZemImageTextData_getOriginForLineIndex(textData, i).y < point.y) {
      line = i;
      chosenFirst = first;
      chosen = true;
      break;
    }
    first += static_cast<unsigned int>(textData->lineCounts[i]) + 1;
  }
  if (!chosen) chosenFirst = first - static_cast<unsigned int>(textData->lineCounts[line]) - 1;
  unsigned int count = static_cast<unsigned int>(textData->lineCounts[line]);
  double x = ZemImageTextData_getOriginForLineIndex(textData, line).x;
  if (point.x < x) return chosenFirst;
  if (point.x > x + textData->lineBounds[line].size.x) return chosenFirst + count;
  for (unsigned int k = chosenFirst; k < chosenFirst + count; ++k) {
    if (x + textData->charAdvance[k] / 2 > point.x) return k;
    x += textData->charAdvance[k];
  }
  return chosenFirst + count;
}

void ZemImageTextData_free(ZemImageTextData textData) {
  free(textData->lineCounts);
  free(textData->lineBounds);
  free(textData->charAdvance);
  free(textData);
}

// ---- Cache lifetime -------------------------------------------------------------------------

void ZemImageTextCache_cleanup(void) {
  std::vector<ZemImage> dropped;
  std::vector<std::shared_ptr<Laid>> droppedLayouts;
  Cache &c = cache();
  {
    std::lock_guard<std::mutex> lock(c.mutex);
    double time = now();
    for (auto entry = c.map.begin(); entry != c.map.end();) {
      if (time - entry->second.lastUsed > 1.0) {
        dropped.push_back(entry->second.image);
        entry = c.map.erase(entry);
      } else {
        ++entry;
      }
    }
    for (auto entry = c.sizes.begin(); entry != c.sizes.end();) {
      if (time - entry->second.lastUsed > 1.0) {
        if (entry->second.laid) droppedLayouts.push_back(std::move(entry->second.laid));
        entry = c.sizes.erase(entry);
      } else {
        ++entry;
      }
    }
  }
  // Freeing a layout takes the text lock: never under the cache's lock either.
  droppedLayouts.clear();
  // Freeing an image enters the GL context: never under the cache's lock.
  for (ZemImage image : dropped) ZemImage_release(image);
}

void ZemImageTextCache_fini(void) {
  Cache &c = cache();
  zem::dispatch::TimerSource *timer;
  zem::dispatch::Semaphore *canceledAndCompleted;
  std::map<Key, Entry, KeyOrder> entries;
  std::map<Key, Size, KeyOrder> sizes;
  {
    std::lock_guard<std::mutex> lock(c.mutex);
    timer = c.timer;
    canceledAndCompleted = c.canceledAndCompleted;
    c.timer = nullptr;
    c.canceledAndCompleted = nullptr;
    entries.swap(c.map);
    sizes.swap(c.sizes);
  }
  sizes.clear();
  if (timer) {
    zem::dispatch::timerCancel(timer);
    zem::dispatch::semaphoreWait(canceledAndCompleted, zem::dispatch::kTimeForever);
    zem::dispatch::release(timer);
    zem::dispatch::release(canceledAndCompleted);
  }
  for (auto &entry : entries) ZemImage_release(entry.second.image);
}

}  // extern "C"

namespace zem::image_text {

void setClockForTesting(double (*clock)(void)) { clockForTesting.store(clock); }

void setMissHookForTesting(void (*hook)(void)) { missHookForTesting.store(hook); }

uint64_t layoutsForTesting() { return layoutCount.load(std::memory_order_relaxed); }

size_t cacheSizeForTesting() {
  Cache &c = cache();
  std::lock_guard<std::mutex> lock(c.mutex);
  return c.map.size();
}

}  // namespace zem::image_text

#pragma once
// Lines of text laid out and drawn into bitmaps: Pango shapes and measures,
// Cairo draws, on the program's own fontconfig setup.
//
// Sizes are absolute pixels (no screen resolution is applied), glyphs are
// antialiased in grey with no hinting, and glyph positions are not rounded,
// so widths scale exactly with the size. Pango and fontconfig are not safe
// for concurrent use: every call into them here runs under one process-wide
// lock, so callers on any thread may use this layer at once.
//
// Text positions count UTF-16 units. Control characters (carriage return,
// vertical tab, form feed, NEL, the line and paragraph separators; tab
// aside) are laid out as zero-width spaces, one unit each, so they neither
// break a line nor show as boxes and every index still holds.
//
// Font names are looked up first as a PostScript name, then as a full face
// name ("DejaVu Sans Bold"), then as a family. A built-in rule maps the light
// sans the poem was set in ("HelveticaNeue-Light", "Helvetica Neue Light",
// "Helvetica Neue") to Roboto, or to the lightest DejaVu Sans when Roboto is
// missing.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zem::text {

struct Style {
  std::string fontName;        // empty: the default sans face
  double pixelSize = 12;       // em size in pixels; must be finite and > 0
  bool underline = false;
  double letterSpacing = 0;    // pixels added between characters (not after the last)
};

struct FontMetrics {
  double ascent = 0;
  double descent = 0;
  double leading = 0;  // line height beyond ascent + descent
};

struct LineMeasure {
  size_t length = 0;              // UTF-16 units
  double typographicWidth = 0;    // the advance of the whole line, trailing white space included
  double inkLeft = 0;             // the ink's extent relative to the line's origin (0, 0 when none)
  double inkWidth = 0;
  double trailingWhitespaceWidth = 0;
  // The caret before each UTF-16 unit, and after the last (length + 1
  // entries). A unit inside a character (the second of a surrogate pair)
  // stands after that character.
  std::vector<double> caretOffsets;
};

struct Rgba {
  float red, green, blue, alpha;  // straight alpha; drawn premultiplied
};

struct Origin {
  double x, y;
};

// A pixel that draw() covers fully in `color`: premultiplied bytes in R, G,
// B, A order. Text drawn in opaque white and multiplied by it (each channel
// rounded to the nearest of c × p / 255) gives the pixels of the same text
// drawn in that colour, partly covered pixels included.
struct DrawnColor {
  unsigned char red, green, blue, alpha;
};
DrawnColor drawnColor(Rgba color);

// Whether a line of `length` UTF-16 units fits in Pango's 32-bit extents at
// that size and spacing, with room to spare for wide glyphs.
bool lineFits(size_t length, double pixelSize, double letterSpacing);

// Lines laid out in one style. Lines are never wrapped.
class Lines {
 public:
  // Lays out each UTF-8 line (a line holds no "\n"). Null, with the reason
  // in `whyNot`, for a size that is not finite and positive or a line that
  // does not fit (lineFits).
  static std::unique_ptr<Lines> make(const Style &style, const std::vector<std::string_view> &lines,
                                     std::string *whyNot);
  ~Lines();
  Lines(const Lines &) = delete;
  Lines &operator=(const Lines &) = delete;

  const FontMetrics &metrics() const;
  size_t count() const;
  const LineMeasure &line(size_t index) const;

  // Draws every line, line i with its baseline origin at origins[i], into a
  // bitmap of premultiplied 32-bit ARGB words in native byte order (B, G, R,
  // A bytes here) of `width` × `height` pixels and `stride` bytes a row.
  // The y axis points up from the last row in memory: rows come out in GL's
  // order (the first row in memory is a texture's bottom), and so a text
  // drawn at small y shows at the texture's top, upright.
  void draw(unsigned char *pixels, int width, int height, int stride, Rgba color,
            const std::vector<Origin> &origins) const;

 private:
  struct Impl;
  explicit Lines(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// What a font name resolves to, for diagnostics and tests.
struct Face {
  std::string family;
  int weight = 0;  // 100 (thin) … 400 (regular) … 900 (black)
};
Face resolveFace(const std::string &fontName);

}  // namespace zem::text

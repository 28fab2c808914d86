#include "platform/text/text.h"

#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>
#include <pango/pangofc-fontmap.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

#if __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "Text bitmaps reach GL as B, G, R, A bytes: the layout of Cairo's ARGB words on little-endian machines."
#endif

namespace zem::text {
namespace {

// Names of the light sans the poem was set in, and the face Debian ships
// that stands for them. Each name of a comma-separated family list is
// compared on its own, without regard to case, as fontconfig compares
// families. When Roboto is missing the family falls through to the default
// sans, and the light weight picks its lightest face. Mapped here rather than
// as rules of a fontconfig configuration of our own: that would be a second
// parse of the system's configuration and a second font list beside the one
// the toolkit sets up anyway.
struct StandIn {
  const char *name;
  bool light;
};
constexpr StandIn kStandIns[] = {
    {"HelveticaNeue-Light", true},
    {"Helvetica Neue Light", true},
    {"Helvetica Neue", false},
};
constexpr char kStandInFamily[] = "Roboto";

// The family list with the poem's names replaced; `*light` set when one of
// them names the light weight.
std::string withStandIns(const std::string &families, bool *light) {
  std::string result;
  for (size_t start = 0;;) {
    const size_t comma = std::min(families.find(',', start), families.size());
    const std::string name = families.substr(start, comma - start);
    const StandIn *standIn = nullptr;
    for (const StandIn &candidate : kStandIns)
      if (g_ascii_strcasecmp(name.c_str(), candidate.name) == 0) standIn = &candidate;
    result += standIn ? kStandInFamily : name;
    if (standIn && standIn->light) *light = true;
    if (comma == families.size()) return result;
    result += ',';
    start = comma + 1;
  }
}

// Pango units are 1/1024 pixel in 32-bit integers: a line may span about two
// million pixels. Half of that is the budget for one line's advances.
constexpr double kExtentBudgetPixels = static_cast<double>(INT_MAX) / PANGO_SCALE / 2;
// No glyph of a text face is wider than this many ems (the widest ligatures
// are about four).
constexpr double kWidestGlyphEms = 8;
// Names and sizes seen are remembered up to this many, then forgotten at once.
constexpr size_t kCacheLimit = 256;
// No face has a longer name; longer names stand for the default face and are
// not remembered one by one.
constexpr size_t kLongestFontName = 256;

const std::string &usableName(const std::string &name) {
  static const std::string none;
  return name.size() > kLongestFontName ? none : name;
}

std::mutex &pangoLock() {
  static auto *lock = new std::mutex;
  return *lock;
}

// Metrics by font name and size, looked up without copying the name.
struct MetricsOrder {
  using is_transparent = void;
  template <typename A, typename B>
  bool operator()(const A &a, const B &b) const {
    int order = std::string_view(a.first).compare(std::string_view(b.first));
    return order ? order < 0 : a.second < b.second;
  }
};

struct Engine {
  FcConfig *config = nullptr;
  PangoFontMap *fontMap = nullptr;
  PangoContext *context = nullptr;
  // Sizeless descriptions by font name, and metrics by name and pixel size.
  std::unordered_map<std::string, PangoFontDescription *> faces;
  std::map<std::pair<std::string, double>, FontMetrics, MetricsOrder> metrics;
};

// Under the lock. Made once and kept for the life of the process.
Engine &engine() {
  static Engine *made = [] {
    auto *e = new Engine;
    // The process-wide configuration, which the toolkit's font map uses too:
    // the system's files are read and its fonts listed once.
    e->config = FcConfigReference(nullptr);
    e->fontMap = pango_cairo_font_map_new_for_font_type(CAIRO_FONT_TYPE_FT);
    if (e->config) pango_fc_font_map_set_config(PANGO_FC_FONT_MAP(e->fontMap), e->config);
    e->context = pango_font_map_create_context(e->fontMap);
    cairo_font_options_t *options = cairo_font_options_create();
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    pango_cairo_context_set_font_options(e->context, options);
    cairo_font_options_destroy(options);
    pango_context_set_round_glyph_positions(e->context, FALSE);
    return e;
  }();
  return *made;
}

// A face named by PostScript name or full name, as fontconfig lists it.
PangoFontDescription *listedFace(Engine &e, const char *object, const std::string &name) {
  FcPattern *pattern = FcPatternCreate();
  FcPatternAddString(pattern, object, reinterpret_cast<const FcChar8 *>(name.c_str()));
  FcObjectSet *objects = FcObjectSetBuild(FC_FAMILY, FC_STYLE, FC_WEIGHT, FC_SLANT, FC_WIDTH, nullptr);
  FcFontSet *set = FcFontList(e.config, pattern, objects);
  PangoFontDescription *description = nullptr;
  if (set && set->nfont > 0) description = pango_fc_font_description_from_pattern(set->fonts[0], FALSE);
  if (set) FcFontSetDestroy(set);
  FcObjectSetDestroy(objects);
  FcPatternDestroy(pattern);
  return description;
}

// Under the lock: the sizeless description a font name stands for.
const PangoFontDescription *face(Engine &e, const std::string &name) {
  auto found = e.faces.find(name);
  if (found != e.faces.end()) return found->second;
  if (e.faces.size() >= kCacheLimit) {
    for (auto &entry : e.faces) pango_font_description_free(entry.second);
    e.faces.clear();
  }
  PangoFontDescription *description = nullptr;
  if (!name.empty()) {
    description = listedFace(e, FC_POSTSCRIPT_NAME, name);
    if (!description) description = listedFace(e, FC_FULLNAME, name);
  }
  if (!description) {
    description = pango_font_description_new();
    bool light = false;
    pango_font_description_set_family(description, name.empty() ? "sans-serif" : withStandIns(name, &light).c_str());
    if (light) pango_font_description_set_weight(description, PANGO_WEIGHT_LIGHT);
  }
  e.faces.emplace(name, description);
  return description;
}

// Under the lock.
PangoFontDescription *sizedFace(Engine &e, const std::string &name, double pixelSize) {
  PangoFontDescription *description = pango_font_description_copy(face(e, name));
  pango_font_description_set_absolute_size(description, pixelSize * PANGO_SCALE);
  return description;
}

// Under the lock.
FontMetrics metricsOf(Engine &e, const std::string &name, double pixelSize, const PangoFontDescription *description) {
  auto found = e.metrics.find(std::pair<std::string_view, double>(name, pixelSize));
  if (found != e.metrics.end()) return found->second;
  if (e.metrics.size() >= kCacheLimit) e.metrics.clear();
  PangoFontMetrics *pango = pango_context_get_metrics(e.context, description, nullptr);
  FontMetrics result;
  result.ascent = static_cast<double>(pango_font_metrics_get_ascent(pango)) / PANGO_SCALE;
  result.descent = static_cast<double>(pango_font_metrics_get_descent(pango)) / PANGO_SCALE;
  result.leading = static_cast<double>(pango_font_metrics_get_height(pango)) / PANGO_SCALE - result.ascent -
                   result.descent;
  pango_font_metrics_unref(pango);
  e.metrics.emplace(std::make_pair(name, pixelSize), result);
  return result;
}

bool isLaidOutAsZeroWidthSpace(gunichar c) {
  if (c == '\t') return false;
  return c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0x2028 || c == 0x2029;
}

size_t utf16Length(std::string_view line) {
  size_t units = 0;
  for (const char *p = line.data(), *end = p + line.size(); p < end; p = g_utf8_next_char(p)) {
    units += g_utf8_get_char(p) > 0xffff ? 2 : 1;
  }
  return units;
}

// A line prepared for Pango: controls replaced, and for every byte that
// starts a character, the UTF-16 index and the character index there.
struct Prepared {
  struct Position {
    uint32_t unit, character;
  };
  std::string text;
  std::vector<Position> at;  // per byte of `text`, valid at character starts and at the end
  uint32_t length = 0;       // UTF-16 units
  uint32_t trailingWhite = 0;  // units of white space (or replaced controls) that end the line
};

Prepared prepare(std::string_view line) {
  Prepared prepared;
  prepared.text.reserve(line.size());
  prepared.at.resize(line.size() + 1);
  uint32_t characters = 0;
  const char *p = line.data(), *end = p + line.size();
  while (p < end) {
    gunichar c = g_utf8_get_char(p);
    const char *next = g_utf8_next_char(p);
    size_t at = prepared.text.size();
    bool replaced = isLaidOutAsZeroWidthSpace(c);
    if (replaced) {
      prepared.text += "\xe2\x80\x8b";  // U+200B ZERO WIDTH SPACE
    } else {
      prepared.text.append(p, next - p);
    }
    if (prepared.at.size() < prepared.text.size() + 1) prepared.at.resize(prepared.text.size() + 1);
    prepared.at[at] = {prepared.length, characters++};
    uint32_t units = c > 0xffff ? 2 : 1;
    prepared.trailingWhite = replaced || g_unichar_isspace(c) ? prepared.trailingWhite + units : 0;
    prepared.length += units;
    p = next;
  }
  prepared.at.resize(prepared.text.size() + 1);
  prepared.at[prepared.text.size()] = {prepared.length, characters};
  return prepared;
}

// Under the lock. Caret positions from the runs' glyph geometry in one walk
// (pango_layout_index_to_pos walks a run for every index, which is quadratic
// in a line's length): the leading edge of every character (its left edge in
// a left-to-right run, its right edge in a right-to-left one); a character
// that is no cursor position (a combining mark) stands with the one it
// combines with. This is where pango_layout_index_to_pos puts them.
void measureCarets(PangoLayout *layout, const Prepared &prepared, LineMeasure *measure) {
  std::vector<double> &carets = measure->caretOffsets;
  carets.assign(prepared.length + 1, NAN);
  const char *text = prepared.text.c_str();
  int attributeCount = 0;
  const PangoLogAttr *attributes = pango_layout_get_log_attrs_readonly(layout, &attributeCount);
  PangoLayoutLine *line = pango_layout_get_line_readonly(layout, 0);
  uint32_t firstTrailing = prepared.length - prepared.trailingWhite;
  int trailing = 0;
  int runStart = 0;  // Pango units; an unwrapped line starts at 0
  bool anyRightToLeft = false;
  std::vector<int> widths;
  for (GSList *link = line ? line->runs : nullptr; link; link = link->next) {
    auto *run = static_cast<PangoGlyphItem *>(link->data);
    int count = run->item->num_chars;
    widths.assign(count, 0);
    pango_glyph_item_get_logical_widths(run, text, widths.data());
    int runWidth = 0;
    for (int width : widths) runWidth += width;
    bool rightToLeft = run->item->analysis.level % 2 != 0;
    anyRightToLeft = anyRightToLeft || rightToLeft;
    int x = rightToLeft ? runStart + runWidth : runStart;
    int clusterCaret = x;
    const char *p = text + run->item->offset;
    Prepared::Position position = prepared.at[run->item->offset];
    for (int j = 0; j < count; ++j) {
      gunichar c = g_utf8_get_char(p);
      bool cursor = j == 0 || position.character >= static_cast<uint32_t>(attributeCount) ||
                    attributes[position.character].is_cursor_position;
      if (cursor) clusterCaret = x;
      carets[position.unit] = static_cast<double>(clusterCaret) / PANGO_SCALE;
      if (position.unit >= firstTrailing) trailing += widths[j];
      x += rightToLeft ? -widths[j] : widths[j];
      if (c > 0xffff) carets[position.unit + 1] = static_cast<double>(x) / PANGO_SCALE;
      position.unit += c > 0xffff ? 2 : 1;
      position.character += 1;
      p = g_utf8_next_char(p);
    }
    runStart += runWidth;
  }
  // The end of a line that runs left to right only is its right end.
  if (!anyRightToLeft) carets[prepared.length] = static_cast<double>(runStart) / PANGO_SCALE;
  // Anything else, as Pango places it.
  for (uint32_t unit = 0; unit <= prepared.length; ++unit) {
    if (!std::isnan(carets[unit])) continue;
    size_t byte = 0;
    while (byte < prepared.text.size() && prepared.at[byte].unit < unit) {
      byte = static_cast<size_t>(g_utf8_next_char(text + byte) - text);
    }
    PangoRectangle position;
    pango_layout_index_to_pos(layout, static_cast<int>(byte), &position);
    carets[unit] = static_cast<double>(position.x) / PANGO_SCALE;
  }
  measure->trailingWhitespaceWidth = static_cast<double>(trailing) / PANGO_SCALE;
}

}  // namespace

bool lineFits(size_t length, double pixelSize, double letterSpacing) {
  double perUnit = std::max(kWidestGlyphEms * pixelSize, 1.0) + std::fabs(letterSpacing);
  double extent = (static_cast<double>(length) + 1) * perUnit;
  return extent <= kExtentBudgetPixels;  // false for NaN too
}

struct Lines::Impl {
  FontMetrics metrics;
  std::vector<PangoLayout *> layouts;
  std::vector<LineMeasure> measures;
};

Lines::Lines(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Lines::~Lines() {
  std::lock_guard<std::mutex> lock(pangoLock());
  for (PangoLayout *layout : impl_->layouts) g_object_unref(layout);
}

std::unique_ptr<Lines> Lines::make(const Style &style, const std::vector<std::string_view> &lines,
                                   std::string *whyNot) {
  auto fail = [whyNot](std::string reason) {
    if (whyNot) *whyNot = std::move(reason);
    return nullptr;
  };
  if (!(style.pixelSize > 0) || !std::isfinite(style.pixelSize)) return fail("the text size is not a positive number");
  if (!std::isfinite(style.letterSpacing)) return fail("the character spacing is not a number");
  for (std::string_view line : lines) {
    if (!g_utf8_validate(line.data(), static_cast<gssize>(line.size()), nullptr)) return fail("the text is not UTF-8");
    if (!lineFits(utf16Length(line), style.pixelSize, style.letterSpacing)) {
      return fail("a line is too long to lay out at this size");
    }
  }

  auto impl = std::make_unique<Impl>();
  std::lock_guard<std::mutex> lock(pangoLock());
  Engine &e = engine();
  const std::string &name = usableName(style.fontName);
  PangoFontDescription *description = sizedFace(e, name, style.pixelSize);
  impl->metrics = metricsOf(e, name, style.pixelSize, description);
  PangoAttrList *attributes = pango_attr_list_new();
  if (style.underline) pango_attr_list_insert(attributes, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE));
  int spacing = static_cast<int>(std::lround(style.letterSpacing * PANGO_SCALE));
  if (spacing) pango_attr_list_insert(attributes, pango_attr_letter_spacing_new(spacing));

  impl->layouts.reserve(lines.size());
  impl->measures.reserve(lines.size());
  for (std::string_view line : lines) {
    Prepared prepared = prepare(line);
    PangoLayout *layout = pango_layout_new(e.context);
    pango_layout_set_single_paragraph_mode(layout, TRUE);
    pango_layout_set_font_description(layout, description);
    pango_layout_set_attributes(layout, attributes);
    pango_layout_set_text(layout, prepared.text.data(), static_cast<int>(prepared.text.size()));
    impl->layouts.push_back(layout);

    LineMeasure measure;
    measure.length = prepared.length;
    PangoRectangle ink, logical;
    pango_layout_line_get_extents(pango_layout_get_line_readonly(layout, 0), &ink, &logical);
    measure.typographicWidth = static_cast<double>(logical.width) / PANGO_SCALE;
    measure.inkLeft = static_cast<double>(ink.x) / PANGO_SCALE;
    measure.inkWidth = static_cast<double>(ink.width) / PANGO_SCALE;
    measureCarets(layout, prepared, &measure);
    impl->measures.push_back(std::move(measure));
  }
  pango_attr_list_unref(attributes);
  pango_font_description_free(description);
  return std::unique_ptr<Lines>(new Lines(std::move(impl)));
}

const FontMetrics &Lines::metrics() const { return impl_->metrics; }

size_t Lines::count() const { return impl_->measures.size(); }

const LineMeasure &Lines::line(size_t index) const { return impl_->measures[index]; }

namespace {

double drawnChannel(float value) { return std::isfinite(value) ? static_cast<double>(value) : 0.0; }

}  // namespace

DrawnColor drawnColor(Rgba color) {
  // Painted, not computed: the same conversion (clamping, premultiplying,
  // rounding) as the glyphs get.
  uint32_t pixel = 0;
  cairo_surface_t *surface =
      cairo_image_surface_create_for_data(reinterpret_cast<unsigned char *>(&pixel), CAIRO_FORMAT_ARGB32, 1, 1, 4);
  cairo_t *cairo = cairo_create(surface);
  cairo_set_source_rgba(cairo, drawnChannel(color.red), drawnChannel(color.green), drawnChannel(color.blue),
                        drawnChannel(color.alpha));
  cairo_paint(cairo);
  cairo_destroy(cairo);
  cairo_surface_flush(surface);
  cairo_surface_destroy(surface);
  return {static_cast<unsigned char>(pixel >> 16), static_cast<unsigned char>(pixel >> 8),
          static_cast<unsigned char>(pixel), static_cast<unsigned char>(pixel >> 24)};
}

void Lines::draw(unsigned char *pixels, int width, int height, int stride, Rgba color,
                 const std::vector<Origin> &origins) const {
  auto channel = drawnChannel;
  std::lock_guard<std::mutex> lock(pangoLock());
  cairo_surface_t *surface = cairo_image_surface_create_for_data(pixels, CAIRO_FORMAT_ARGB32, width, height, stride);
  cairo_t *cairo = cairo_create(surface);
  cairo_matrix_t flip;
  cairo_matrix_init(&flip, 1, 0, 0, -1, 0, height);
  cairo_set_matrix(cairo, &flip);
  cairo_set_source_rgba(cairo, channel(color.red), channel(color.green), channel(color.blue), channel(color.alpha));
  for (size_t i = 0; i < impl_->layouts.size() && i < origins.size(); ++i) {
    cairo_move_to(cairo, origins[i].x, origins[i].y);
    pango_cairo_show_layout_line(cairo, pango_layout_get_line_readonly(impl_->layouts[i], 0));
  }
  cairo_destroy(cairo);
  cairo_surface_flush(surface);
  cairo_surface_destroy(surface);
}

Face resolveFace(const std::string &fontName) {
  std::lock_guard<std::mutex> lock(pangoLock());
  Engine &e = engine();
  PangoFontDescription *description = sizedFace(e, usableName(fontName), 12);
  Face result;
  PangoFont *font = pango_font_map_load_font(e.fontMap, e.context, description);
  if (font) {
    PangoFontDescription *described = pango_font_describe(font);
    const char *family = pango_font_description_get_family(described);
    result.family = family ? family : "";
    result.weight = static_cast<int>(pango_font_description_get_weight(described));
    pango_font_description_free(described);
    g_object_unref(font);
  }
  pango_font_description_free(description);
  return result;
}

}  // namespace zem::text

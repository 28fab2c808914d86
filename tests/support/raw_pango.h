#pragma once
// Pango used directly, set up as the platform text layer sets itself up
// (antialiasing in grey, no hinting, unrounded glyph positions, absolute
// pixel sizes), for tests and benchmarks that compare with the bare library.

#include <pango/pangocairo.h>

#include <string_view>

namespace zem::test {

class RawPango {
 public:
  RawPango() {
    cairo_font_options_t *options = cairo_font_options_create();
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    pango_cairo_context_set_font_options(context_, options);
    cairo_font_options_destroy(options);
    pango_context_set_round_glyph_positions(context_, FALSE);
  }
  ~RawPango() {
    g_object_unref(context_);
    g_object_unref(map_);
  }
  RawPango(const RawPango &) = delete;
  RawPango &operator=(const RawPango &) = delete;

  PangoContext *context() const { return context_; }

  // DejaVu Sans at that many pixels; the caller frees it.
  static PangoFontDescription *dejaVu(double pixels) {
    PangoFontDescription *description = pango_font_description_from_string("DejaVu Sans");
    pango_font_description_set_absolute_size(description, pixels * PANGO_SCALE);
    return description;
  }

  // One line of text in DejaVu Sans; the caller unrefs it.
  PangoLayout *layout(std::string_view text, double pixels) const {
    PangoFontDescription *description = dejaVu(pixels);
    PangoLayout *layout = pango_layout_new(context_);
    pango_layout_set_single_paragraph_mode(layout, TRUE);
    pango_layout_set_font_description(layout, description);
    pango_layout_set_text(layout, text.data(), static_cast<int>(text.size()));
    pango_font_description_free(description);
    return layout;
  }

 private:
  PangoFontMap *map_ = pango_cairo_font_map_new_for_font_type(CAIRO_FONT_TYPE_FT);
  PangoContext *context_ = pango_font_map_create_context(map_);
};

}  // namespace zem::test

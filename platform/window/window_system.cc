/*
 * Answers the window code's questions to X11 by way of GDK, and builds its cursors. The id lookups
 * return 0 where there is no window or visual, and the full-screen question can be overridden by
 * one process-wide variable. Cursors come from the theme, from the X core font or, for the circle,
 * from a Cairo drawing.
 */
#include "platform/window/window_system.h"

#include <cairo.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

namespace zem::window {
namespace {

// Theme cursors by name, with the X core cursor that stands in when the
// system has no cursor theme.
GdkCursor *namedCursor(GdkDisplay *display, const char *name, GdkCursorType fallback) {
  GdkCursor *cursor = gdk_cursor_new_from_name(display, name);
  return cursor ? cursor : gdk_cursor_new_for_display(display, fallback);
}

// With scale 2 the surface is 96 × 96 pixels, but the device scale keeps the drawing in units of
// 48.
GdkCursor *circleCursor(GdkDisplay *display, int scale) {
  constexpr double kSize = 48;
  if (scale < 1) scale = 1;
  cairo_surface_t *surface =
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(kSize) * scale, static_cast<int>(kSize) * scale);
  cairo_surface_set_device_scale(surface, scale, scale);
  cairo_t *cr = cairo_create(surface);
  // An oval inset by a point on each side: filled white at 0.75, then
  // stroked black at 0.15 with the default line width.
  cairo_save(cr);
  cairo_translate(cr, kSize / 2, kSize / 2);
  // The radius is 23 about the centre (24, 24), so the stroke, one unit wide, reaches 23.5 and
  // stays inside the surface. The path outlives cairo_restore(), which only undoes the
  // translation.
  cairo_arc(cr, 0, 0, kSize / 2 - 1, 0, 2 * G_PI);
  cairo_restore(cr);
  cairo_set_source_rgba(cr, 1, 1, 1, 0.75);
  cairo_fill_preserve(cr);
  cairo_set_source_rgba(cr, 0, 0, 0, 0.15);
  cairo_set_line_width(cr, 1);
  cairo_stroke(cr);
  cairo_destroy(cr);
  GdkCursor *cursor = gdk_cursor_new_from_surface(display, surface, kSize / 2, kSize / 2);
  cairo_surface_destroy(surface);
  return cursor;
}

}  // namespace

unsigned long xWindowOf(GdkWindow *window) { return window ? gdk_x11_window_get_xid(window) : 0; }

unsigned long visualIdOf(GdkWindow *window) {
  if (!window) return 0;
  Visual *visual = gdk_x11_visual_get_xvisual(gdk_window_get_visual(window));
  return visual ? XVisualIDFromVisual(visual) : 0;
}

namespace {
int fullScreenAnswerForTesting = -1;
}  // namespace

void setWindowManagerDoesFullScreenForTesting(int answer) { fullScreenAnswerForTesting = answer; }

bool windowManagerDoesFullScreen(GtkWidget *widget) {
  // A negative value falls through to the real question; of the others, only 1 means yes.
  if (fullScreenAnswerForTesting >= 0) return fullScreenAnswerForTesting == 1;
  GdkScreen *screen = widget ? gtk_widget_get_screen(widget) : gdk_screen_get_default();
  // The hint query below is valid only for an X11 screen, so a screen of another GDK back end
  // answers no.
  if (!screen || !GDK_IS_X11_SCREEN(screen)) return false;
  // Asked afresh at each call, since a window manager may start, end or be replaced while the
  // program runs.
  return gdk_x11_screen_supports_net_wm_hint(screen, gdk_atom_intern_static_string("_NET_WM_STATE_FULLSCREEN"));
}

GdkCursor *cursorFor(GdkWindow *window, int32_t cursor, int scale) {
  // Without a window the default display serves; with no display at all there is no cursor to
  // make.
  GdkDisplay *display = window ? gdk_window_get_display(window) : gdk_display_get_default();
  if (!display) return nullptr;
  switch (cursor) {
    case 0: return gdk_cursor_new_for_display(display, GDK_BLANK_CURSOR);
    case 1: return namedCursor(display, "default", GDK_LEFT_PTR);
    case 2: return namedCursor(display, "crosshair", GDK_CROSSHAIR);
    case 3: return namedCursor(display, "grab", GDK_HAND1);
    case 4: return namedCursor(display, "grabbing", GDK_FLEUR);
    case 5: return namedCursor(display, "text", GDK_XTERM);
    case 6: return circleCursor(display, scale);
    default: return nullptr;
  }
}

}  // namespace zem::window

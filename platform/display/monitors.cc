/*
 * Builds the monitor list afresh on each call, from GDK for geometry, scale and refresh rate and
 * from RandR for output ids and EDID bytes. A test source, when set, is called in place of the
 * whole toolkit walk. The walk puts the primary monitor first as it collects, and only then looks
 * up the focused monitor's position. One mutex guards the test source, the only state kept between
 * calls.
 */
#include "platform/display/monitors.h"

#include <X11/Xatom.h>
#include <X11/extensions/Xrandr.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <mutex>

namespace zem::display {
namespace {

std::mutex sourceMutex;
std::function<MonitorList()> testSource;

// Real EDID blocks are 128 bytes with up to 255 extension blocks; more than
// that is not read.
constexpr long kMostEdidBytes = 256 * 128;

std::vector<uint8_t> edidOf(Display *xDisplay, RROutput output) {
  std::vector<uint8_t> bytes;
  if (!output) return bytes;
  // True asks for an existing atom only: None means no client has ever named "EDID", so no output
  // can carry the property.
  Atom edidAtom = XInternAtom(xDisplay, "EDID", True);
  if (edidAtom == None) return bytes;
  Atom type = None;
  int format = 0;
  unsigned long items = 0, remaining = 0;
  unsigned char *data = nullptr;
  // Lengths are counted in 32-bit units.
  int status = XRRGetOutputProperty(xDisplay, output, edidAtom, 0, kMostEdidBytes / 4, False, False,
                                    AnyPropertyType, &type, &format, &items, &remaining, &data);
  // With format 8 an item is one byte, so `items` is also the byte count.
  if (status == Success && data && format == 8 && type == XA_INTEGER) bytes.assign(data, data + items);
  if (data) XFree(data);
  return bytes;
}

// The monitor of the toplevel that has the keyboard focus, or null.
GdkMonitor *focusedMonitor(GdkDisplay *display) {
  GList *toplevels = gtk_window_list_toplevels();
  GdkMonitor *result = nullptr;
  for (GList *entry = toplevels; entry && !result; entry = entry->next) {
    GtkWindow *window = GTK_WINDOW(entry->data);
    GdkWindow *gdkWindow = gtk_widget_get_window(GTK_WIDGET(window));
    if (gtk_window_is_active(window) && gdkWindow) result = gdk_display_get_monitor_at_window(display, gdkWindow);
  }
  // Frees only the list nodes; the windows still belong to GTK.
  g_list_free(toplevels);
  return result;
}

MonitorList toolkitMonitors() {
  MonitorList list;
  GdkDisplay *display = gdk_display_get_default();
  if (!display) return list;
  bool x11 = GDK_IS_X11_DISPLAY(display);
  Display *xDisplay = x11 ? gdk_x11_display_get_xdisplay(display) : nullptr;
  GdkScreen *screen = gdk_display_get_default_screen(display);
  GdkMonitor *primary = gdk_display_get_primary_monitor(display);
  GdkMonitor *focused = focusedMonitor(display);
  int count = gdk_display_get_n_monitors(display);
  for (int i = 0; i < count; ++i) {
    GdkMonitor *gdkMonitor = gdk_display_get_monitor(display, i);
    if (!gdkMonitor) continue;
    Monitor monitor;
    monitor.handle = gdkMonitor;
    GdkRectangle geometry;
    gdk_monitor_get_geometry(gdkMonitor, &geometry);
    monitor.x = geometry.x;
    monitor.y = geometry.y;
    monitor.width = geometry.width;
    monitor.height = geometry.height;
    monitor.scaleFactor = gdk_monitor_get_scale_factor(gdkMonitor);
    // GDK reports millihertz: 59940 becomes 59.94.
    monitor.refreshRate = gdk_monitor_get_refresh_rate(gdkMonitor) / 1000.0;
    if (x11) {
      // `i` is the toolkit's index, which can differ from the record's place in the list.
      RROutput output = gdk_x11_screen_get_monitor_output(screen, i);
      monitor.id = static_cast<int64_t>(output);
      monitor.edid = edidOf(xDisplay, output);
    }
    bool isPrimary = gdkMonitor == primary;
    // Toolkit order A, B, C with B primary gives B, A, C. Without a primary nothing matches, so
    // the toolkit's first stays in front.
    auto at = isPrimary ? list.monitors.begin() : list.monitors.end();
    list.monitors.insert(at, std::move(monitor));
  }
  if (list.monitors.empty()) return list;
  list.active = 0;
  // Matched by handle, since the insertion above may have shifted positions.
  for (size_t i = 0; i < list.monitors.size(); ++i) {
    if (focused && list.monitors[i].handle == focused) list.active = static_cast<int>(i);
  }
  return list;
}

}  // namespace

MonitorList monitors() {
  {
    std::lock_guard<std::mutex> lock(sourceMutex);
    // Runs with sourceMutex held, so a source must not call monitors() or the two functions below:
    // the mutex is not recursive.
    if (testSource) return testSource();
  }
  return toolkitMonitors();
}

bool hasMonitorSourceForTesting() {
  std::lock_guard<std::mutex> lock(sourceMutex);
  return static_cast<bool>(testSource);
}

// Waits for a source call in progress to finish before replacing it.
void setMonitorSourceForTesting(std::function<MonitorList()> source) {
  std::lock_guard<std::mutex> lock(sourceMutex);
  testSource = std::move(source);
}

}  // namespace zem::display

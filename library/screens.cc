/*
 * Turns the toolkit's monitor list into screen values and maps such values back to monitors. Each
 * query takes its own snapshot through currentMonitors, picks an entry by position, handle, id or
 * name, and has realizedFrom build the value. Position carries meaning: entry 0 is the primary,
 * entry 1 the secondary. Nothing is cached, so two queries in a row can disagree if a monitor
 * comes or goes between them.
 */
#include "library/screens.h"

#include <string.h>

#include "framework/app.h"
#include "framework/heap.h"
#include "platform/display/edid.h"
#include "platform/display/monitors.h"
#include "type/contract.h"

ZEM_MODULE_DETAILS(ZemScreenCommon, R"({"title":"ZemScreenCommon","dependencies":["ZemPnpId","ZemScreen",)"
                                    R"("ZemList_ZemScreen","IOKit.framework","AppKit.framework"]})")

namespace {

using zem::display::Monitor;
using zem::display::MonitorList;

// The list as it stands now, read where the toolkit lives.
MonitorList currentMonitors() {
  // The test source is asked on the calling thread and ahead of the display check, so it works
  // without a display or a main loop.
  if (zem::display::hasMonitorSourceForTesting()) return zem::display::monitors();
  MonitorList list;
  if (!ZemApp_hasDisplay()) return list;
  // The lambda fills a local by reference, so this depends on the call returning only after the
  // block has run.
  ZemApp_executeOnMainThread([&] { list = zem::display::monitors(); });
  return list;
}

// Resolution in dots per inch: points are 1/72 inch.
constexpr int64_t kPointsPerInch = 72;

ZemScreen realizedFrom(const Monitor *monitor, size_t index) {
  ZemScreen screen = {};
  screen.type = ZemScreenType_MatchId;
  screen.isRealized = true;
  if (!monitor) {
    screen.name = ZemText_make("");
    return screen;
  }
  screen.id = monitor->id;
  // One bit per monitor, as display masks have it.
  screen.glDisplayMask = index < 63 ? int64_t{1} << index : 0;
  auto edid = zem::display::parseEdid(monitor->edid.data(), monitor->edid.size());
  screen.name = ZemText_make(zem::display::displayName(edid).c_str());
  screen.origin = ZemPoint2d{static_cast<float>(monitor->x), static_cast<float>(monitor->y)};
  screen.width = monitor->width;
  screen.height = monitor->height;
  // A scale factor of 2 gives 144 dots per inch, the same on both axes.
  screen.dpiHorizontal = screen.dpiVertical = kPointsPerInch * monitor->scaleFactor;
  return screen;
}

ZemScreen realizedAt(const MonitorList &list, int index) {
  if (index < 0 || static_cast<size_t>(index) >= list.monitors.size()) return realizedFrom(nullptr, 0);
  return realizedFrom(&list.monitors[static_cast<size_t>(index)], static_cast<size_t>(index));
}

// With no monitors this is still 0; the range checks in handleAt and realizedAt turn that into
// null or the empty screen.
int secondaryIndex(const MonitorList &list) { return list.monitors.size() >= 2 ? 1 : 0; }

GdkMonitor *handleAt(const MonitorList &list, int index) {
  if (index < 0 || static_cast<size_t>(index) >= list.monitors.size()) return nullptr;
  return static_cast<GdkMonitor *>(list.monitors[static_cast<size_t>(index)].handle);
}

}  // namespace

extern "C" {

GdkMonitor *getPrimaryNSScreen(void) { return handleAt(currentMonitors(), 0); }

GdkMonitor *getSecondaryNSScreen(void) {
  MonitorList list = currentMonitors();
  return handleAt(list, secondaryIndex(list));
}

ZemScreen ZemScreen_makeFromNSScreen(GdkMonitor *screen) {
  MonitorList list = currentMonitors();
  for (size_t i = 0; screen && i < list.monitors.size(); ++i) {
    if (list.monitors[i].handle == screen) return realizedFrom(&list.monitors[i], i);
  }
  return realizedFrom(nullptr, 0);
}

ZemList_ZemScreen ZemScreen_getList(void) {
  MonitorList list = currentMonitors();
  ZemList_ZemScreen screens = ZemListCreate_ZemScreen();
  for (size_t i = 0; i < list.monitors.size(); ++i) {
    ZemListAppendValue_ZemScreen(screens, realizedFrom(&list.monitors[i], i));
  }
  return screens;
}

ZemScreen ZemScreen_getActive(void) {
  MonitorList list = currentMonitors();
  return realizedAt(list, list.active);
}

ZemScreen ZemScreen_getPrimary(void) { return realizedAt(currentMonitors(), 0); }

ZemScreen ZemScreen_getSecondary(void) {
  MonitorList list = currentMonitors();
  return realizedAt(list, secondaryIndex(list));
}

GdkMonitor *ZemScreen_getNSScreen(ZemScreen screen) {
  ZemScreen realized;
  if (!ZemScreen_realize(screen, &realized)) return nullptr;
  // The realized name is new and held by nobody. Retaining here lets the release below free it.
  ZemScreen_retain(realized);
  GdkMonitor *result = nullptr;
  MonitorList list = currentMonitors();
  for (const Monitor &monitor : list.monitors) {
    if (monitor.id == realized.id) {
      result = static_cast<GdkMonitor *>(monitor.handle);
      break;
    }
  }
  ZemScreen_release(realized);
  return result;
}

bool ZemScreen_realize(ZemScreen screen, ZemScreen *realized) {
  if (!realized) return false;
  // A realized screen is passed on as it stands, without a look at whether it is still attached.
  // Its name is made anew, so the result doesn't depend on the caller's text.
  if (screen.isRealized) {
    *realized = screen;
    realized->name = ZemText_make(screen.name);
    return true;
  }
  switch (screen.type) {
    case ZemScreenType_Active: *realized = ZemScreen_getActive(); return true;
    case ZemScreenType_Primary: *realized = ZemScreen_getPrimary(); return true;
    case ZemScreenType_Secondary: *realized = ZemScreen_getSecondary(); return true;
    case ZemScreenType_MatchId:
    case ZemScreenType_MatchName: break;
    default: return false;
  }
  ZemList_ZemScreen screens = ZemScreen_getList();
  ZemList_ZemScreen_retain(screens);
  bool found = false;
  uint64_t count = ZemListGetCount_ZemScreen(screens);
  const char *wanted = screen.name ? screen.name : "";
  // List positions count from 1, unlike the monitor vector. The first match wins, so a name
  // fragment that fits two screens picks the one nearer the front.
  for (uint64_t i = 1; i <= count && !found; ++i) {
    ZemScreen candidate = ZemListGetValue_ZemScreen(screens, i);
    bool matches = screen.type == ZemScreenType_MatchName
                       ? strstr(candidate.name ? candidate.name : "", wanted) != nullptr
                       : candidate.id == screen.id;
    if (!matches) continue;
    *realized = candidate;
    realized->type = ZemScreenType_MatchId;
    // The candidate's name belongs to the list released below, so the result gets a text of its
    // own.
    realized->name = ZemText_make(candidate.name);
    found = true;
  }
  ZemList_ZemScreen_release(screens);
  return found;
}

}  // extern "C"

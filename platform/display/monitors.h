#pragma once
// The monitors of the display the toolkit shows windows on, as plain records:
// geometry in application pixels (points), scale factor, refresh rate, the
// RandR output that stands in for a device id, and the output's EDID bytes.
//
// Main thread only (the toolkit's display and its X connection belong to it).
// Without a display there are no monitors.
//
// The toolkit sees a single monitor under a virtual X server, so the code
// that picks among several (primary, secondary, active) can be given a
// stand-in list for tests instead of the toolkit's.

#include <stdint.h>

#include <functional>
#include <vector>

namespace zem::display {

struct Monitor {
  // The toolkit's monitor object (a GdkMonitor), which window code hands back
  // to the toolkit; a stand-in list may use any unique non-null tag.
  void *handle = nullptr;
  // The RandR output id; 0 when the server has no output for the monitor.
  int64_t id = 0;
  int x = 0, y = 0, width = 0, height = 0;
  int scaleFactor = 1;
  double refreshRate = 0;  // Hz; 0 when unknown
  std::vector<uint8_t> edid;
};

struct MonitorList {
  // The primary monitor first (the toolkit's primary, else its first), then
  // the others in the toolkit's order.
  std::vector<Monitor> monitors;
  // The monitor holding the window that has the keyboard focus; the primary
  // (0) when no window of ours has it. -1 when there are no monitors.
  int active = -1;
};

// The toolkit's monitors (main thread, toolkit up), or the stand-in list
// while one is set (any thread).
MonitorList monitors();
bool hasMonitorSourceForTesting();

// Replaces the toolkit's monitors with `source` until it is reset with an
// empty function. For tests.
void setMonitorSourceForTesting(std::function<MonitorList()> source);

}  // namespace zem::display

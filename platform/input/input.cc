#include "platform/input/input.h"

#include <gdk/gdk.h>
#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_X11
#include <X11/Xlib-xcb.h>
#include <gdk/gdkx.h>
#endif

#include <atomic>
#include <bitset>
#include <cmath>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/backend/backend.h"
#include "platform/dispatch/dispatch.h"
#include "platform/keys/keycodes.h"
#include "platform/keys/keymap.h"
#include "platform/window/x_connection.h"

namespace zem::input {
namespace {

struct Entry {
  Monitor id;
  EventMask mask;
  Handler handler;
  std::atomic<bool> active{true};
};
using Entries = std::vector<std::shared_ptr<Entry>>;

std::mutex monitorsMutex;
// Replaced, never changed in place, so a dispatch walks a list that monitors
// added or removed meanwhile cannot disturb.
std::shared_ptr<const Entries> monitors = std::make_shared<const Entries>();
Monitor lastMonitor = 0;

std::atomic<bool> installed{false};
std::atomic<int> doubleClickMilliseconds{400};
std::atomic<int> doubleClickDistance{5};
std::atomic<ZemModifierFlags> modifierFlagsNow{0};
std::atomic<void *> focused{nullptr};

// ---- Main-thread state of the translation ---------------------------------------

uint64_t lastSequence = 0;

// The last press, for click counts.
struct Press {
  uint32_t button = 0;
  uint64_t time = 0;
  double rootX = 0, rootY = 0;
  void *toplevel = nullptr;
  int32_t count = 0;
  uint64_t run = 0;
};
Press lastPress;
// Per button (X numbers up to 31), the click count and run of its last press.
struct ButtonDown {
  int32_t count = 0;
  uint64_t run = 0;
};
ButtonDown buttonsDown[32];
uint32_t otherButtonsHeld = 0;  // buttons above 3, which X's state word leaves out
// Buttons a broken grab released here (releaseHeldButtons). Their real
// release may still come here, to another of this application's windows
// under the pointer: it was reported already.
uint32_t releasedForBrokenGrab = 0;

bool havePointer = false;
double lastRootX = 0, lastRootY = 0;
// Where the last pointer event was, in its own window, for the releases a
// broken grab owes.
GdkWindow *lastPointerWindow = nullptr;
double lastX = 0, lastY = 0;
// The modifier flags of the last event the toolkit delivered (scripted
// events hold no real key down), which those releases carry as a real one
// would.
ZemModifierFlags lastModifierFlags = 0;

std::bitset<256> keysDown;
// A Caps Lock press that found the lock on turns it off at the release.
bool capsLockUnlocksOnRelease = false;

uint64_t millisecondsOf(uint32_t eventTime) {
  if (eventTime != GDK_CURRENT_TIME) return eventTime;
  return static_cast<uint64_t>(g_get_monotonic_time() / 1000);
}

// Each modifier flag, the state bits it is read from, and the bit a state
// word made from the flag carries.
struct ModifierBits {
  ZemModifierFlags flag;
  guint read, made;
};
constexpr ModifierBits kModifierBits[] = {
    {ZemModifierFlag_Shift, GDK_SHIFT_MASK, GDK_SHIFT_MASK},
    {ZemModifierFlag_CapsLock, GDK_LOCK_MASK, GDK_LOCK_MASK},
    {ZemModifierFlag_Control, GDK_CONTROL_MASK, GDK_CONTROL_MASK},
    {ZemModifierFlag_Option, GDK_MOD1_MASK, GDK_MOD1_MASK},
    {ZemModifierFlag_Command, GDK_SUPER_MASK | GDK_MOD4_MASK, GDK_SUPER_MASK},
};

ZemModifierFlags flagsOf(guint state) {
  ZemModifierFlags flags = 0;
  for (const ModifierBits &bits : kModifierBits)
    if (state & bits.read) flags |= bits.flag;
  return flags;
}

// The state word whose modifiers flagsOf reads as these flags.
guint stateOf(ZemModifierFlags flags) {
  guint state = 0;
  for (const ModifierBits &bits : kModifierBits)
    if (flags & bits.flag) state |= bits.made;
  return state;
}

// The flag a modifier key sets, by its position; 0 for every other key. The
// keys listed here report flag changes instead of presses and releases.
ZemModifierFlags modifierKeyFlag(uint16_t virtualKeyCode) {
  switch (virtualKeyCode) {
    case 0x36: case 0x37: return ZemModifierFlag_Command;
    case 0x38: case 0x3C: return ZemModifierFlag_Shift;
    case 0x39: return ZemModifierFlag_CapsLock;
    case 0x3A: case 0x3D: return ZemModifierFlag_Option;
    case 0x3B: case 0x3E: return ZemModifierFlag_Control;
    default: return 0;
  }
}

bool twinKeyDown(uint16_t virtualKeyCode) {
  static constexpr uint16_t kTwins[][2] = {{0x36, 0x37}, {0x38, 0x3C}, {0x3A, 0x3D}, {0x3B, 0x3E}};
  for (const auto &twin : kTwins) {
    uint16_t other = twin[0] == virtualKeyCode ? twin[1] : twin[1] == virtualKeyCode ? twin[0] : 0xFFFF;
    if (other == 0xFFFF) continue;
    uint32_t keycode = keys::xKeycodeFromVirtualKeyCode(other);
    return keycode != 0 && keysDown.test(keycode);
  }
  return false;
}

void fillPointer(Event &event, GdkWindow *window, double x, double y, double rootX, double rootY, guint state) {
  event.window = window;
  event.toplevel = window ? gdk_window_get_toplevel(window) : nullptr;
  event.x = x;
  event.y = y;
  event.rootX = rootX;
  event.rootY = rootY;
  event.modifierFlags = flagsOf(state);
}

void trackPointer(Event &event) {
  if (havePointer) {
    event.deltaX = event.rootX - lastRootX;
    event.deltaY = event.rootY - lastRootY;
  }
  havePointer = true;
  lastRootX = event.rootX;
  lastRootY = event.rootY;
  if (event.window != lastPointerWindow) {
    if (lastPointerWindow) g_object_unref(lastPointerWindow);
    lastPointerWindow = event.window ? GDK_WINDOW(g_object_ref(event.window)) : nullptr;
  }
  lastX = event.x;
  lastY = event.y;
}

bool translateButton(const GdkEventButton &button, Event &event) {
  uint32_t number = button.button;
  // Buttons 4 to 7 are the wheel; the toolkit reports them as scrolls.
  if (number == 0 || (number >= 4 && number <= 7) || number >= 32) return false;
  bool press = button.type == GDK_BUTTON_PRESS;
  if (number == 1) event.type = press ? LeftMouseDown : LeftMouseUp;
  else if (number == 3) event.type = press ? RightMouseDown : RightMouseUp;
  else event.type = press ? OtherMouseDown : OtherMouseUp;
  fillPointer(event, button.window, button.x, button.y, button.x_root, button.y_root, button.state);
  event.button = number;
  trackPointer(event);
  if (releasedForBrokenGrab & (1u << number)) {
    releasedForBrokenGrab &= ~(1u << number);
    if (!press) return false;
  }
  if (press) {
    uint64_t now = millisecondsOf(button.time);
    int distance = doubleClickDistance.load();
    bool continues = lastPress.count > 0 && lastPress.button == number && lastPress.toplevel == event.toplevel &&
                     now >= lastPress.time && now - lastPress.time <= static_cast<uint64_t>(doubleClickMilliseconds.load()) &&
                     std::fabs(event.rootX - lastPress.rootX) <= distance &&
                     std::fabs(event.rootY - lastPress.rootY) <= distance;
    lastPress.count = continues ? lastPress.count + 1 : 1;
    lastPress.run = continues ? lastPress.run : event.sequence;
    lastPress.button = number;
    lastPress.time = now;
    lastPress.rootX = event.rootX;
    lastPress.rootY = event.rootY;
    lastPress.toplevel = event.toplevel;
    buttonsDown[number] = {lastPress.count, lastPress.run};
    if (number > 3) otherButtonsHeld |= 1u << number;
  } else {
    // A release whose press this application never saw counts as one click.
    if (buttonsDown[number].count == 0) buttonsDown[number] = {1, event.sequence};
    if (number > 3) otherButtonsHeld &= ~(1u << number);
  }
  event.clickCount = buttonsDown[number].count;
  event.clickRun = buttonsDown[number].run;
  if (!press) buttonsDown[number] = {};
  return true;
}

bool translateMotion(const GdkEventMotion &motion, Event &event) {
  if (motion.state & GDK_BUTTON1_MASK) event.type = LeftMouseDragged;
  else if (motion.state & GDK_BUTTON3_MASK) event.type = RightMouseDragged;
  else if ((motion.state & GDK_BUTTON2_MASK) || otherButtonsHeld) event.type = OtherMouseDragged;
  else event.type = MouseMoved;
  fillPointer(event, motion.window, motion.x, motion.y, motion.x_root, motion.y_root, motion.state);
  trackPointer(event);
  // A button the state word shows up was let go elsewhere: a release of it
  // here is a new one again.
  for (guint number = 1; number <= 5; ++number)
    if (!(motion.state & (GDK_BUTTON1_MASK << (number - 1)))) releasedForBrokenGrab &= ~(1u << number);
  return true;
}

bool translateScroll(const GdkEventScroll &scroll, Event &event) {
  event.type = ScrollWheel;
  fillPointer(event, scroll.window, scroll.x, scroll.y, scroll.x_root, scroll.y_root, scroll.state);
  switch (scroll.direction) {
    case GDK_SCROLL_UP: event.deltaY = 1; break;
    case GDK_SCROLL_DOWN: event.deltaY = -1; break;
    case GDK_SCROLL_LEFT: event.deltaX = 1; break;
    case GDK_SCROLL_RIGHT: event.deltaX = -1; break;
    case GDK_SCROLL_SMOOTH:
      event.deltaX = -scroll.delta_x;
      event.deltaY = -scroll.delta_y;
      break;
  }
  return true;
}

bool translateKey(const GdkEventKey &key, Event &event) {
  uint32_t keycode = key.hardware_keycode;
  if (keycode >= keysDown.size()) return false;
  bool press = key.type == GDK_KEY_PRESS;
  bool wasDown = keysDown.test(keycode);
  keysDown.set(keycode, press);
  keys::setLayoutGroup(key.group);

  event.window = key.window;
  event.toplevel = key.window ? gdk_window_get_toplevel(key.window) : nullptr;
  event.keycode = keycode;
  event.group = key.group;
  event.isRepeat = press && wasDown;
  event.modifierFlags = flagsOf(key.state);

  uint16_t virtualKeyCode = keys::virtualKeyCodeFromXKeycode(keycode);
  ZemModifierFlags flag = modifierKeyFlag(virtualKeyCode);
  if (!flag) {
    event.type = press ? KeyDown : KeyUp;
    return true;
  }
  // A modifier key: the flags as they are after it.
  if (press && wasDown) return false;  // modifiers don't repeat
  event.type = FlagsChanged;
  if (flag == ZemModifierFlag_CapsLock) {
    if (press) {
      capsLockUnlocksOnRelease = event.modifierFlags & flag;
      event.modifierFlags |= flag;
    } else if (capsLockUnlocksOnRelease) {
      event.modifierFlags &= ~flag;
    }
  } else if (press) {
    event.modifierFlags |= flag;
  } else if (!twinKeyDown(virtualKeyCode)) {
    event.modifierFlags &= ~flag;
  }
  return true;
}

void trackFocus(const GdkEventFocus &focus) {
  GdkWindow *toplevel = focus.window ? gdk_window_get_toplevel(focus.window) : nullptr;
  if (focus.in) {
    focused.store(toplevel);
    return;
  }
  void *expected = toplevel;
  focused.compare_exchange_strong(expected, nullptr);
  // Keys let go elsewhere never report their release here.
  keysDown.reset();
}

void dispatchEvent(const Event &event) {
  std::shared_ptr<const Entries> current;
  {
    std::lock_guard lock(monitorsMutex);
    current = monitors;
  }
  EventMask bit = maskOf(event.type);
  for (const auto &entry : *current) {
    if ((entry->mask & bit) && entry->active.load(std::memory_order_acquire)) entry->handler(event);
  }
}

void translateAndDispatch(GdkEvent *gdkEvent);

// A pointer grab broken while buttons are held (the window hidden or
// unmapped mid-drag) means their releases go elsewhere: each held button is
// released here, where the pointer was last seen, so that no drag or press
// is left open for good. A grab of this application's own taking over (a
// menu opening) still brings the release here.
void releaseHeldButtons(const GdkEventGrabBroken &broken) {
  if (broken.keyboard || broken.grab_window) return;
  for (guint number = 1; number < 32; ++number) {
    if (buttonsDown[number].count == 0) continue;
    GdkEvent *release = gdk_event_new(GDK_BUTTON_RELEASE);
    release->button.window = lastPointerWindow ? GDK_WINDOW(g_object_ref(lastPointerWindow)) : nullptr;
    release->button.send_event = TRUE;
    release->button.time = GDK_CURRENT_TIME;
    release->button.x = lastX;
    release->button.y = lastY;
    release->button.x_root = lastRootX;
    release->button.y_root = lastRootY;
    release->button.button = number;
    release->button.state = (number <= 5 ? GDK_BUTTON1_MASK << (number - 1) : 0) | stateOf(lastModifierFlags);
    translateAndDispatch(release);
    gdk_event_free(release);
    releasedForBrokenGrab |= 1u << number;
  }
}

void translateAndDispatch(GdkEvent *gdkEvent) {
  Event event{};
  event.sequence = lastSequence + 1;
  bool translated = false;
  switch (gdkEvent->type) {
    case GDK_BUTTON_PRESS:
    case GDK_BUTTON_RELEASE:
      translated = translateButton(gdkEvent->button, event);
      break;
    case GDK_MOTION_NOTIFY:
      translated = translateMotion(gdkEvent->motion, event);
      break;
    case GDK_SCROLL:
      translated = translateScroll(gdkEvent->scroll, event);
      break;
    case GDK_KEY_PRESS:
    case GDK_KEY_RELEASE:
      translated = translateKey(gdkEvent->key, event);
      break;
    case GDK_FOCUS_CHANGE:
      trackFocus(gdkEvent->focus_change);
      break;
    case GDK_GRAB_BROKEN:
      releaseHeldButtons(gdkEvent->grab_broken);
      break;
    default:
      break;
  }
  if (!translated) return;
  lastSequence = event.sequence;
  lastModifierFlags = event.modifierFlags;
  modifierFlagsNow.store(event.modifierFlags, std::memory_order_relaxed);
  dispatchEvent(event);
}

void onEvent(GdkEvent *gdkEvent, gpointer) {
  translateAndDispatch(gdkEvent);
  gtk_main_do_event(gdkEvent);
}

void readClickSettings() {
  GtkSettings *settings = gtk_settings_get_default();
  if (!settings) return;
  gint time = 400, distance = 5;
  g_object_get(settings, "gtk-double-click-time", &time, "gtk-double-click-distance", &distance, nullptr);
  doubleClickMilliseconds.store(time > 0 ? time : 0);
  doubleClickDistance.store(distance > 0 ? distance : 0);
}

void loadKeymap() {
#ifdef GDK_WINDOWING_X11
  GdkDisplay *display = gdk_display_get_default();
  if (display && GDK_IS_X11_DISPLAY(display)) {
    keys::useKeymapFromX11(XGetXCBConnection(gdk_x11_display_get_xdisplay(display)));
  }
#endif
}

// ---- The back ends ----------------------------------------------------------------------

// What the hub asks of the toolkit, or of the null back end
// (platform/backend/backend.h) in its place. One serves the process, chosen
// at the first call of chosenBackend() and kept.
struct Backend {
  bool (*install)();
  bool (*pointerLocation)(double *rootX, double *rootY);
  bool (*mainScreenFrame)(double *x, double *y, double *width, double *height);
};

bool installOnToolkit() {
  GdkDisplay *display = gdk_display_get_default();
  if (!display) return false;
  installed.store(true);
  gdk_event_handler_set(onEvent, nullptr, nullptr);
  readClickSettings();
  if (GtkSettings *settings = gtk_settings_get_default()) {
    auto reread = +[](GObject *, GParamSpec *, gpointer) { readClickSettings(); };
    g_signal_connect(settings, "notify::gtk-double-click-time", G_CALLBACK(reread), nullptr);
    g_signal_connect(settings, "notify::gtk-double-click-distance", G_CALLBACK(reread), nullptr);
  }
  loadKeymap();
  if (GdkKeymap *keymap = gdk_keymap_get_for_display(display)) {
    auto reload = +[](GdkKeymap *, gpointer) { loadKeymap(); };
    g_signal_connect(keymap, "keys-changed", G_CALLBACK(reload), nullptr);
  }
  return true;
}

bool toolkitPointerLocation(double *rootX, double *rootY) {
  // Asked of a dead connection, the toolkit frees the button mask of a
  // reply that never came: main-thread work still runs while the program
  // stops after the display went away.
  if (window::connectionLost()) return false;
  GdkDisplay *display = gdk_display_get_default();
  GdkSeat *seat = display ? gdk_display_get_default_seat(display) : nullptr;
  GdkDevice *pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return false;
  gdk_device_get_position_double(pointer, nullptr, rootX, rootY);
  return true;
}

bool toolkitMainScreenFrame(double *x, double *y, double *width, double *height) {
  GdkDisplay *display = gdk_display_get_default();
  if (!display) return false;
  GdkMonitor *monitor = gdk_display_get_primary_monitor(display);
  if (!monitor) monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return false;
  GdkRectangle frame;
  gdk_monitor_get_geometry(monitor, &frame);
  *x = frame.x;
  *y = frame.y;
  *width = frame.width;
  *height = frame.height;
  return true;
}

// Scripted events only; characters as a US keyboard types them.
bool installNull() {
  installed.store(true);
  keys::useKeymapFromNames("us", "");
  return true;
}

// Where the last scripted event put the pointer.
bool nullPointerLocation(double *rootX, double *rootY) {
  dispatch::sync(dispatch::mainQueue(), [&] {
    *rootX = lastRootX;
    *rootY = lastRootY;
  });
  return true;
}

// The null back end's one screen (library/graphics_window_null.h).
bool nullMainScreenFrame(double *x, double *y, double *width, double *height) {
  *x = *y = 0;
  *width = kNullScreenWidth;
  *height = kNullScreenHeight;
  return true;
}

constexpr Backend kToolkitBackend = {installOnToolkit, toolkitPointerLocation, toolkitMainScreenFrame};
constexpr Backend kNullBackend = {installNull, nullPointerLocation, nullMainScreenFrame};

const Backend &chosenBackend() {
  static const Backend &chosen = backend::isNull() ? kNullBackend : kToolkitBackend;
  return chosen;
}

}  // namespace

Monitor addMonitor(EventMask mask, Handler handler) {
  auto entry = std::make_shared<Entry>();
  entry->mask = handler ? mask : 0;
  entry->handler = std::move(handler);
  std::lock_guard lock(monitorsMutex);
  entry->id = ++lastMonitor;
  auto changed = std::make_shared<Entries>(*monitors);
  changed->push_back(entry);
  monitors = std::move(changed);
  return entry->id;
}

void removeMonitor(Monitor monitor) {
  if (monitor == 0) return;
  std::shared_ptr<Entry> removed;
  {
    std::lock_guard lock(monitorsMutex);
    auto changed = std::make_shared<Entries>();
    changed->reserve(monitors->size());
    for (const auto &entry : *monitors) {
      if (entry->id == monitor) {
        removed = entry;
      } else {
        changed->push_back(entry);
      }
    }
    if (!removed) return;
    removed->active.store(false, std::memory_order_release);
    monitors = std::move(changed);
  }
  // The handler (and what it holds) goes with the last dispatch that walks it.
}

size_t monitorCount() {
  std::lock_guard lock(monitorsMutex);
  return monitors->size();
}

bool install() { return installed.load() || chosenBackend().install(); }

bool isInstalled() { return installed.load(); }

void handleEvent(void *gdkEvent) { onEvent(static_cast<GdkEvent *>(gdkEvent), nullptr); }

double doubleClickInterval() { return doubleClickMilliseconds.load() / 1000.0; }

ZemModifierFlags currentModifierFlags() { return modifierFlagsNow.load(std::memory_order_relaxed); }

void *focusedToplevel() { return focused.load(); }

void injectEvent(const Event &scripted) {
  dispatch::sync(dispatch::mainQueue(), [&] {
    if (!installed.load()) return;
    Event event = scripted;
    event.sequence = ++lastSequence;
    bool button = event.type == LeftMouseDown || event.type == LeftMouseUp || event.type == RightMouseDown ||
                  event.type == RightMouseUp || event.type == OtherMouseDown || event.type == OtherMouseUp;
    if (button && event.clickCount == 0) {
      event.clickCount = 1;
      event.clickRun = event.sequence;
    }
    if (event.type != KeyDown && event.type != KeyUp && event.type != FlagsChanged) {
      havePointer = true;
      lastRootX = event.rootX;
      lastRootY = event.rootY;
    }
    if (event.toplevel) focused.store(event.toplevel);
    modifierFlagsNow.store(event.modifierFlags, std::memory_order_relaxed);
    dispatchEvent(event);
  });
}

bool pointerLocation(double *rootX, double *rootY) { return chosenBackend().pointerLocation(rootX, rootY); }

bool mainScreenFrame(double *x, double *y, double *width, double *height) {
  return chosenBackend().mainScreenFrame(x, y, width, height);
}

}  // namespace zem::input

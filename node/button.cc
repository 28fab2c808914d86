/*
 * Draws a button as a group of layers and turns mouse activity in a window into hover, press and
 * click. Port values and mouse state sit in one ButtonContext, and while the button runs they
 * change in blocks run on its queue, since mouse callbacks and entry points share them. A change
 * that shows builds the layer anew and hands it to updatedLayer; the rendered layers that come
 * back say where the button lies and which window to listen to. Init makes the context, trigger
 * start binds the listeners, updates and events count only until trigger stop, and fini gives up
 * what is held.
 */
#include "node/button.h"

#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <cstring>

#include "framework/heap.h"
#include "library/mesh.h"
#include "library/scene_object.h"
#include "node/same_text.h"
#include "type/contract.h"
#include "type/transform2d.h"

using zem::node::ButtonContext;

namespace {

// What a change of the stored values leaves to release once the queue is
// let go of.
struct Dropped {
  // Font and rendered layers are records held by value, with no null to mark them unset, so a flag
  // beside each says whether there is one to release.
  ZemText label = nullptr;
  ZemFont font{};
  bool hasFont = false;
  ZemImage icon = nullptr;
  ZemRenderedLayers renderedLayers{};
  bool hasRenderedLayers = false;

  // Declare a Dropped before the sync call that fills it: it then outlives the block, and the
  // releases run when the enclosing function returns.
  ~Dropped() {
    ZemRelease(label);
    if (hasFont) ZemFont_release(font);
    ZemRelease(icon);
    if (hasRenderedLayers) ZemRenderedLayers_release(renderedLayers);
  }
};

// The reference taken here belongs to the context, which keeps it across stops and starts until
// fini.
ZemMouse makeMouse() {
  ZemMouse mouse = ZemMouse_make();
  ZemRetain(mouse);
  return mouse;
}

// On the queue.
void renderButton(ButtonContext *context) {
  // The trigger is null before the first start and after a stop, so nothing is built then. It is
  // called from within the queue's block, with a layer made from the values stored at that moment.
  if (context->updatedLayer) context->updatedLayer(zem::node::buttonLayer(*context));
}

// On the queue.
bool isInside(const ButtonContext *context, ZemPoint2d point) {
  // The id is the one buttonLayer gives the background rectangle, so that rectangle is what the
  // point is tested against.
  return ZemRenderedLayers_isPointInLayer(context->uniqueID, point, context->renderedLayers);
}

}  // namespace

// Serves both moves and drags. Only crossing the edge renders: ten moves within the button after
// entering it cause one render, not ten.
void zem::node::buttonMouseMoved(ButtonContext *context, ZemPoint2d point) {
  zem::dispatch::sync(context->queue, [&] {
    // Stop clears the flag on this same queue, so a callback whose turn comes after that does
    // nothing.
    if (!context->running) return;
    bool inside = isInside(context, point);
    if (inside == context->isHovered) return;
    context->isHovered = inside;
    renderButton(context);
  });
}

namespace {

void mousePressed(ButtonContext *context, ZemPoint2d point) {
  zem::dispatch::sync(context->queue, [&] {
    if (!context->running) return;
    // A press outside stores false. Hover is left alone here, and buttonColor shows a press only
    // while the button is hovered.
    context->isPressed = isInside(context, point);
    renderButton(context);
  });
}

void mouseReleased(ButtonContext *context, ZemPoint2d point) {
  zem::dispatch::sync(context->queue, [&] {
    if (!context->running) return;
    // Cleared wherever the release falls, so a press that ends outside the button does not linger.
    // The layer without the press goes out before the pressed trigger fires.
    context->isPressed = false;
    renderButton(context);
    if (isInside(context, point) && context->pressed) context->pressed();
  });
}

// Not on the queue: starting the move listener may report at once, on this
// thread, through mouseMoved.
void startTriggers(ButtonContext *context) {
  // The window is read in a block of its own, so the queue is free again when the listeners start.
  // Their callbacks keep the bare context pointer, which is why they must be stopped before the
  // context goes.
  ZemWindowReference window = nullptr;
  zem::dispatch::sync(context->queue, [&] { window = context->renderedLayers.window; });
  ZemMouse_startListeningForMovesWithCallback(
      context->moveListener, [context](ZemPoint2d point) { zem::node::buttonMouseMoved(context, point); }, window, ZemModifierKey_Any);
  // Drags feed the same handler as moves, so hover stays right while the left button is held down.
  ZemMouse_startListeningForDragsWithCallback(
      context->dragListener, [context](ZemPoint2d point) { zem::node::buttonMouseMoved(context, point); }, ZemMouseButton_Left, window,
      ZemModifierKey_Any, true);
  ZemMouse_startListeningForPressesWithCallback(
      context->pressListener, [context](ZemPoint2d point) { mousePressed(context, point); }, ZemMouseButton_Left,
      window, ZemModifierKey_Any);
  ZemMouse_startListeningForReleasesWithCallback(
      context->releaseListener, [context](ZemPoint2d point) { mouseReleased(context, point); }, ZemMouseButton_Left,
      window, ZemModifierKey_Any, true);
}

// Not on the queue: each stop waits for the main thread, whose callbacks
// wait for the queue.
void stopTriggers(ButtonContext *context) {
  ZemMouse_stopListening(context->moveListener);
  ZemMouse_stopListening(context->dragListener);
  ZemMouse_stopListening(context->pressListener);
  ZemMouse_stopListening(context->releaseListener);
}

// Stores new rendered layers; a new window rebinds the listeners to it. The
// old record is let go of last, once nothing is bound to its window.
void storeRenderedLayers(ButtonContext *context, ZemRenderedLayers renderedLayers) {
  Dropped dropped;
  bool windowChanged = false;
  // Retained before it is stored, while the old record keeps its reference until the return. Given
  // the same record twice, the count goes up by one and down by one.
  ZemRenderedLayers_retain(renderedLayers);
  zem::dispatch::sync(context->queue, [&] {
    dropped.renderedLayers = context->renderedLayers;
    dropped.hasRenderedLayers = true;
    windowChanged = context->renderedLayers.window != renderedLayers.window;
    context->renderedLayers = renderedLayers;
  });
  // Decided in the block but acted on after it, because stopping and starting must not run on the
  // queue. A new record for the same window leaves the listeners bound.
  if (windowChanged) {
    stopTriggers(context);
    startTriggers(context);
  }
}

// Whether a stored value and a new one differ: by the type's rule, unless
// they are the very same bits. A NaN never equals itself by the rule, and
// would otherwise make every round of the loop through the window render
// again.
template <typename T, typename Equal>
bool differs(const T &stored, const T &given, Equal areEqual) {
  // Both tests must find a difference. With a stored NaN width and the same NaN given, areEqual
  // says no but memcmp returns 0, so the result is false.
  return !areEqual(given, stored) && memcmp(&given, &stored, sizeof(T)) != 0;
}

void updateButton(ButtonContext *context, ZemText label, ZemFont font, ZemColor color, ZemImage icon,
                  ZemIconPosition iconPosition, ZemPoint2d center, ZemReal width, ZemReal height) {
  Dropped dropped;
  // The values are compared and stored in one block, so a mouse callback sees either the old set
  // or the new one, and several changes cost a single render.
  zem::dispatch::sync(context->queue, [&] {
    bool changed = false;
    if (!zem::node::isSameText(label, context->label)) {
      ZemRetain(label);
      dropped.label = context->label;
      context->label = label;
      changed = true;
    }
    if (differs(context->font, font, ZemFont_areEqual)) {
      ZemFont_retain(font);
      dropped.font = context->font;
      dropped.hasFont = true;
      context->font = font;
      changed = true;
    }
    if (differs(context->color, color, ZemColor_areEqual)) {
      context->color = color;
      changed = true;
    }
    // Compared by pointer: another image object counts as a change even if it shows the same
    // picture.
    if (icon != context->icon) {
      ZemRetain(icon);
      dropped.icon = context->icon;
      context->icon = icon;
      changed = true;
    }
    if (!ZemIconPosition_areEqual(iconPosition, context->iconPosition)) {
      context->iconPosition = iconPosition;
      changed = true;
    }
    if (differs(context->center, center, ZemPoint2d_areEqual)) {
      context->center = center;
      changed = true;
    }
    if (differs(context->width, width, ZemReal_areEqual)) {
      context->width = width;
      changed = true;
    }
    if (differs(context->height, height, ZemReal_areEqual)) {
      context->height = height;
      changed = true;
    }
    // This check ends the loop through the window: a render comes back as new rendered layers, and
    // unchanged values must not cause another.
    if (changed) renderButton(context);
  });
}

// Null for an empty slot as well as for a stopped button. Trigger start cannot use it, as it needs
// a context that is not yet running.
ButtonContext *runningButton(void **instance) {
  auto *context = static_cast<ButtonContext *>(*instance);
  return context && context->running ? context : nullptr;
}

}  // namespace

namespace zem::node {

// A press shows only while hovered. From lightness 0.5 and alpha 0.9, hovering gives 0.52 and
// 0.92, pressing 0.45 and 0.95; the limits keep both within 0 to 1.
ZemColor buttonColor(const ButtonContext &context) {
  if (!context.isHovered) return context.color;
  double h, s, l, a;
  ZemColor_getHSLA(context.color, &h, &s, &l, &a);
  if (context.isPressed) return ZemColor_makeWithHSLA(h, s, std::max(l - 0.05, 0.0), std::min(a + 0.05, 1.0));
  return ZemColor_makeWithHSLA(h, s, std::min(l + 0.02, 1.0), std::min(a + 0.02, 1.0));
}

ZemLayer buttonLayer(const ButtonContext &context) {
  ZemList_ZemLayer layers = ZemListCreate_ZemLayer();
  ZemList_ZemLayer_retain(layers);

  // The margin is a quarter of the shorter side. For 160 x 40 it is 10, which leaves cx = 140 and
  // cy = 20 for the icon's layout; the background keeps the full size.
  double smaller = context.height > context.width ? context.width : context.height;
  double margin = smaller / 4.0;
  float cx = static_cast<float>(context.width - 2 * margin);
  float cy = static_cast<float>(context.height - 2 * margin);

  ZemListAppendValue_ZemLayer(layers, ZemLayer_makeRoundedRectangle(context.uniqueID, buttonColor(context),
                                                                    ZemPoint2d_make(0, 0), 0, context.width,
                                                                    context.height, 1.0, 0.5));

  bool hasLabel = ZemText_length(context.label) > 0;
  ZemSceneObject label{};
  if (hasLabel) {
    label = ZemSceneObject_makeText(context.label, context.font);
    label.mesh = ZemMesh_makeQuadWithoutNormals();
  }

  // Positions are relative to the button's center. With the icon on the left and cx = 140, it gets
  // the third from -70 to -23.3, centered at -46.7, and the label moves to 23.3, the middle of the
  // other two thirds. Above and below split cy the same way, with positive y for above.
  if (context.icon) {
    ZemPoint2d size = ZemImage_getRectangle(context.icon).size;
    auto third = [](float v) { return static_cast<float>(static_cast<double>(v) / 3); };
    auto sixth = [](float v) { return static_cast<float>(static_cast<double>(v) / 6); };
    ZemPoint3d labelOffset = ZemPoint3d_make(0, 0, 0);
    ZemPoint2d box = ZemPoint2d_make(cx, cy), iconCenter = ZemPoint2d_make(0, 0);
    switch (context.iconPosition) {
      case ZemIconPosition_Left:
        labelOffset = ZemPoint3d_make(sixth(cx), 0, 0);
        box = ZemPoint2d_make(third(cx), cy);
        iconCenter = ZemPoint2d_make(-third(cx), 0);
        break;
      case ZemIconPosition_Right:
        labelOffset = ZemPoint3d_make(-sixth(cx), 0, 0);
        box = ZemPoint2d_make(third(cx), cy);
        iconCenter = ZemPoint2d_make(third(cx), 0);
        break;
      case ZemIconPosition_Above:
        labelOffset = ZemPoint3d_make(0, -sixth(cy), 0);
        box = ZemPoint2d_make(cx, third(cy));
        iconCenter = ZemPoint2d_make(0, third(cy));
        break;
      case ZemIconPosition_Below:
        labelOffset = ZemPoint3d_make(0, sixth(cy), 0);
        box = ZemPoint2d_make(cx, third(cy));
        iconCenter = ZemPoint2d_make(0, -third(cy));
        break;
      default:  // behind, and any other value
        break;
    }
    if (hasLabel) label.transform.translation = labelOffset;
    // Shrinks to the box in two steps, keeping the proportions and never enlarging. A 100 x 50
    // icon in a 46.7 x 20 box becomes 46.7 x 23.3 by width, then 40 x 20 by height.
    if (size.x > box.x) {
      float scale = box.x / size.x;
      size = ZemPoint2d_make(size.x * scale, size.y * scale);
    }
    if (size.y > box.y) {
      float scale = box.y / size.y;
      size = ZemPoint2d_make(size.x * scale, size.y * scale);
    }
    // Only the width is handed over, so the height limit takes effect through the width it has
    // already reduced.
    ZemListAppendValue_ZemLayer(layers, ZemLayer_make(ZemText_make(""), context.icon, iconCenter, 0, size.x, 1.0));
  }
  if (hasLabel) ZemListAppendValue_ZemLayer(layers, ZemLayer{label});

  // The parts were laid out around (0, 0); the group's transform alone moves them to the center
  // port's position.
  ZemLayer group =
      ZemLayer_makeGroup(layers, ZemTransform2d_make(context.center, 0, ZemPoint2d_make(1.0f, 1.0f)));
  ZemList_ZemLayer_release(layers);
  return group;
}

}  // namespace zem::node

extern "C" {

void *zem_ui_button_action__nodeInstanceInit(void) {
  // Zeroed memory is the stopped state: not running, not hovered, with no triggers, label or icon.
  auto *context = static_cast<ButtonContext *>(calloc(1, sizeof(ButtonContext)));
  ZemRegisterF(context, free, "zem.ui.button.action", 61, "nodeInstanceInit", "context");
  context->queue = zem::dispatch::queueCreate("zem.ui.button.action");
  char address[32];
  // The context's address serves as the id, since no two living contexts share one.
  snprintf(address, sizeof address, "%p", static_cast<void *>(context));
  context->uniqueID = ZemText_make(address);
  ZemRetain(context->uniqueID);
  context->moveListener = makeMouse();
  context->dragListener = makeMouse();
  context->pressListener = makeMouse();
  context->releaseListener = makeMouse();
  return context;
}

void zem_ui_button_action__nodeInstanceTriggerStart(void **instance, ZemRenderedLayers renderedLayers, ZemText label,
                                                    ZemFont font, ZemColor color, ZemImage icon,
                                                    ZemIconPosition iconPosition, ZemPoint2d center, ZemReal width,
                                                    ZemReal height, void (*updatedLayer)(ZemLayer),
                                                    void (*pressed)(void)) {
  auto *context = static_cast<ButtonContext *>(*instance);
  if (!context || context->running) return;
  Dropped dropped;
  ZemRenderedLayers_retain(renderedLayers);
  // The layers, triggers and running flag must be in place before the listeners start: a move
  // reported at once would otherwise be ignored. Updates and events bring no triggers, so these
  // two stay until stop.
  zem::dispatch::sync(context->queue, [&] {
    dropped.renderedLayers = context->renderedLayers;
    dropped.hasRenderedLayers = true;
    context->renderedLayers = renderedLayers;
    context->updatedLayer = updatedLayer;
    context->pressed = pressed;
    context->running = true;
  });
  startTriggers(context);
  updateButton(context, label, font, color, icon, iconPosition, center, width, height);
}

void zem_ui_button_action__nodeInstanceTriggerUpdate(void **instance, ZemRenderedLayers renderedLayers, ZemText label,
                                                     ZemFont font, ZemColor color, ZemImage icon,
                                                     ZemIconPosition iconPosition, ZemPoint2d center, ZemReal width,
                                                     ZemReal height) {
  ButtonContext *context = runningButton(instance);
  if (!context) return;
  storeRenderedLayers(context, renderedLayers);
  updateButton(context, label, font, color, icon, iconPosition, center, width, height);
}

void zem_ui_button_action__nodeInstanceEvent(ZemRenderedLayers renderedLayers, bool renderedLayersEvent, ZemText label,
                                             ZemFont font, ZemColor color, ZemImage icon, ZemIconPosition iconPosition,
                                             ZemPoint2d center, ZemReal width, ZemReal height, void **instance) {
  ButtonContext *context = runningButton(instance);
  if (!context) return;
  // Without an event on this port the stored layers stay, but the other values are still compared
  // and may render.
  if (renderedLayersEvent) storeRenderedLayers(context, renderedLayers);
  updateButton(context, label, font, color, icon, iconPosition, center, width, height);
}

void zem_ui_button_action__nodeInstanceTriggerStop(void **instance) {
  ButtonContext *context = runningButton(instance);
  if (!context) return;
  // Must come first and off the queue. Once it is done, the block below can drop the window's
  // record and the triggers. Label, font and icon stay stored for the next start.
  stopTriggers(context);
  Dropped dropped;
  zem::dispatch::sync(context->queue, [&] {
    context->running = false;
    context->updatedLayer = nullptr;
    context->pressed = nullptr;
    dropped.renderedLayers = context->renderedLayers;
    dropped.hasRenderedLayers = true;
    context->renderedLayers = ZemRenderedLayers{};
  });
}

void zem_ui_button_action__nodeInstanceFini(void **instance) {
  auto *context = static_cast<ButtonContext *>(*instance);
  if (!context) return;
  // Stops the callbacks before anything they use is released, and gives up the rendered layers,
  // which is why they are not released below.
  if (context->running) zem_ui_button_action__nodeInstanceTriggerStop(instance);
  ZemRelease(context->uniqueID);
  ZemRelease(context->label);
  ZemFont_release(context->font);
  ZemRelease(context->icon);
  ZemRelease(context->moveListener);
  ZemRelease(context->dragListener);
  ZemRelease(context->pressListener);
  ZemRelease(context->releaseListener);
  zem::dispatch::release(context->queue);
  // The context itself is not freed here: init registered it with free as its deallocator.
  context->uniqueID = context->label = nullptr;
  context->icon = nullptr;
  context->queue = nullptr;
}

}  // extern "C"

ZEM_MODULE_DETAILS(zem_ui_button_action,
                   R"({"title":"Make Button","keywords":["pushed","command","selected","pressed"],"version":"1.0.0",)"
                   R"("dependencies":["ZemMouse","ZemImageText"],"node":{"isInterface":true}})")

#pragma once
// zem.ui.button.action: a clickable button that the composition draws
// itself. Ports after "refresh":
//
//   renderedLayers, label, font, color, icon, iconPosition, center, width, height;
//   updatedLayer (trigger, ZemLayer), pressed (trigger, event only)
//
// The node renders the button as one group layer and fires it at
// updatedLayer; the window that draws it sends its rendered layers back, and
// the node hit-tests the left mouse button against its own background layer
// (named with its uniqueID) in them. It recolours itself while hovered and
// while held, and fires pressed when the button is released over it.
//
// Threads: entry points run on workers, the mouse callbacks on the main
// thread (and the move listener's first report on the worker that starts
// it). Every piece of the node's state after init — the stored inputs, the
// rendered layers, both flags, the trigger functions — is read and written
// on its queue, and renders happen there, so a callback never sees an input
// half replaced. Values are swapped out under the queue and released after
// it: a last release may free a window, which waits for the main thread, and
// the main thread's callbacks wait for the queue.
//
// Running: from trigger start to trigger stop. Before and after, events and
// trigger updates change nothing (the next start is given the inputs); an
// empty slot does nothing.
//
// The event's slot comes last, after the inputs and the one input-event
// flag (that of renderedLayers).

#include <stdbool.h>


#include "descriptor/node_class.h"
#include "descriptor/type/color.h"
#include "descriptor/type/enumerations.h"
#include "descriptor/type/font.h"
#include "descriptor/type/image.h"
#include "descriptor/type/layer.h"
#include "descriptor/type/point.h"
#include "descriptor/type/real.h"
#include "descriptor/type/rendered_layers.h"
#include "descriptor/type/text.h"
#include "library/input_view.h"
#include "library/mouse.h"
#include "platform/dispatch/dispatch.h"

namespace zem::node {

struct ButtonContext {
  ZemText uniqueID;  // retained; the name of the button's background layer
  ZemMouse moveListener;  // each retained
  ZemMouse dragListener;
  ZemMouse pressListener;
  ZemMouse releaseListener;
  void (*updatedLayer)(ZemLayer);
  void (*pressed)(void);
  ZemRenderedLayers renderedLayers;  // retained while running
  dispatch::Queue *queue;
  bool isHovered;
  bool isPressed;
  bool running;
  ZemText label;  // retained
  ZemFont font;   // retained
  ZemColor color;
  ZemImage icon;  // retained
  ZemIconPosition iconPosition;
  ZemPoint2d center;
  ZemReal width;
  ZemReal height;
};

// The background's colour for the flags: darker and more opaque while held
// over the button, lighter and more opaque while hovered, else the colour.
ZemColor buttonColor(const ButtonContext &context);
// What the move and drag listeners report: the hover flag follows whether the
// point lies on the button as last rendered; a change renders. On the
// calling thread, through the queue.
void buttonMouseMoved(ButtonContext *context, ZemPoint2d point);
// The button as drawn for the context's stored inputs and flags: a group of
// the background, the icon and the label, moved to the centre.
ZemLayer buttonLayer(const ButtonContext &context);

}  // namespace zem::node

extern "C" {
void *zem_ui_button_action__nodeInstanceInit(void);
void zem_ui_button_action__nodeInstanceTriggerStart(void **instance, ZemRenderedLayers renderedLayers, ZemText label,
                                                    ZemFont font, ZemColor color, ZemImage icon,
                                                    ZemIconPosition iconPosition, ZemPoint2d center, ZemReal width,
                                                    ZemReal height, void (*updatedLayer)(ZemLayer),
                                                    void (*pressed)(void));
void zem_ui_button_action__nodeInstanceTriggerUpdate(void **instance, ZemRenderedLayers renderedLayers, ZemText label,
                                                     ZemFont font, ZemColor color, ZemImage icon,
                                                     ZemIconPosition iconPosition, ZemPoint2d center, ZemReal width,
                                                     ZemReal height);
void zem_ui_button_action__nodeInstanceEvent(ZemRenderedLayers renderedLayers, bool renderedLayersEvent, ZemText label,
                                             ZemFont font, ZemColor color, ZemImage icon, ZemIconPosition iconPosition,
                                             ZemPoint2d center, ZemReal width, ZemReal height, void **instance);
void zem_ui_button_action__nodeInstanceTriggerStop(void **instance);
void zem_ui_button_action__nodeInstanceFini(void **instance);
extern const char *const zem_ui_button_action__moduleDetails;
}

namespace zem::node {

namespace detail {
using namespace zem::engine;
inline constexpr PortDescriptor kButtonPorts[] = {
    input("renderedLayers", types::ZemRenderedLayers),
    input("label", types::ZemText),
    input("font", types::ZemFont),
    input("color", types::ZemColor),
    input("icon", types::ZemImage),
    input("iconPosition", types::ZemIconPosition),
    input("center", types::ZemPoint2d),
    input("width", types::ZemReal),
    input("height", types::ZemReal),
    triggerOutput("updatedLayer", types::ZemLayer),
    triggerOutput("pressed"),
};
}  // namespace detail

inline constexpr engine::NodeClassDescriptor kButtonAction = {
    .identifier = "zem.ui.button.action",
    .ports = detail::kButtonPorts,
    .isStateful = true,
    .event = engine::adapter<&zem_ui_button_action__nodeInstanceEvent, engine::in(1), engine::inEvent(1),
                             engine::in(2), engine::in(3), engine::in(4), engine::in(5), engine::in(6), engine::in(7),
                             engine::in(8), engine::in(9), engine::slot>,
    .init = engine::adapter<&zem_ui_button_action__nodeInstanceInit>,
    .fini = engine::adapter<&zem_ui_button_action__nodeInstanceFini, engine::slot>,
    .triggerStart = engine::adapter<&zem_ui_button_action__nodeInstanceTriggerStart, engine::slot, engine::in(1),
                                    engine::in(2), engine::in(3), engine::in(4), engine::in(5), engine::in(6),
                                    engine::in(7), engine::in(8), engine::in(9), engine::trigger(10),
                                    engine::trigger(11)>,
    .triggerUpdate = engine::adapter<&zem_ui_button_action__nodeInstanceTriggerUpdate, engine::slot, engine::in(1),
                                     engine::in(2), engine::in(3), engine::in(4), engine::in(5), engine::in(6),
                                     engine::in(7), engine::in(8), engine::in(9)>,
    .triggerStop = engine::adapter<&zem_ui_button_action__nodeInstanceTriggerStop, engine::slot>,
    .warmUp = &ZemInputView_prepareInputSoon,
};

}  // namespace zem::node

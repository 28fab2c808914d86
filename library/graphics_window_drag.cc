// Files dragged over a graphics window: while listeners are there, drag
// events (a position in composition coordinates and the dragged files as
// file URLs) fire through the window's four trigger sets.

#include <gtk/gtk.h>

#include "framework/heap.h"
#include "library/graphics_window_private.h"
#include "type/text.h"
#include "type/url.h"

namespace {

using Private = zem::window::ToolkitWindow::Private;

const char kUriList[] = "text/uri-list";

enum class Phase { Entered, MovedTo, Completed, Exited };

// The files of a URI list, in order; URIs that name no local file are left out.
std::vector<std::string> filesOf(GtkSelectionData *selection) {
  std::vector<std::string> files;
  gchar **uris = gtk_selection_data_get_uris(selection);
  for (gchar **uri = uris; uri && *uri; ++uri) {
    gchar *path = g_filename_from_uri(*uri, nullptr, nullptr);
    if (path) files.emplace_back(path);
    g_free(path);
  }
  g_strfreev(uris);
  return files;
}

void forgetDrag(Private *p) {
  if (p->dragContext) g_object_unref(p->dragContext);
  p->dragContext = nullptr;
  p->dragFiles.clear();
  p->dragHasEntered = false;
  p->dragDataRequested = false;
  p->dropPending = false;
}

// Builds the event and fires the set of its phase; false when no event is
// made (no listeners, or no files).
bool fire(Private *p, Phase phase) {
  if (p->dragEntered.size() == 0 || p->dragFiles.empty()) return false;
  ZemList_ZemUrl urls = ZemListCreate_ZemUrl();
  for (const std::string &file : p->dragFiles) {
    ZemText text = ZemText_make(file.c_str());
    ZemRetain(text);
    ZemListAppendValue_ZemUrl(urls, ZemUrl_normalize(text, 0));
    ZemRelease(text);
  }
  ZemPoint2d position = zem::window::viewPointToComposition(p->self->state(), p->dragX, p->dragY);
  ZemDragEvent event = ZemDragEvent_make(position, urls);
  // The triggers retain what they keep; the list lives through the firing.
  ZemList_ZemUrl_retain(urls);
  switch (phase) {
    case Phase::Entered: p->dragEntered.fire(event); break;
    case Phase::MovedTo: p->dragMovedTo.fire(event); break;
    case Phase::Completed: p->dragCompleted.fire(event); break;
    case Phase::Exited: p->dragExited.fire(event); break;
  }
  ZemList_ZemUrl_release(urls);
  return true;
}

GdkDragAction acceptedAction(GdkDragContext *context) {
  GdkDragAction offered = gdk_drag_context_get_actions(context);
  if (offered & GDK_ACTION_COPY) return GDK_ACTION_COPY;
  return gdk_drag_context_get_suggested_action(context);
}

// The pointer moved over the view with files known: entered or moved.
void answerMotion(Private *p, GdkDragContext *context, guint time) {
  bool made = fire(p, p->dragHasEntered ? Phase::MovedTo : Phase::Entered);
  p->dragHasEntered = p->dragHasEntered || made;
  gdk_drag_status(context, made ? acceptedAction(context) : static_cast<GdkDragAction>(0), time);
}

void finishDrop(Private *p, GdkDragContext *context, guint time) {
  bool made = fire(p, Phase::Completed);
  gtk_drag_finish(context, made, FALSE, time);
  forgetDrag(p);
}

// The pointer is at (x, y) with a drag: a leave that came before is not an
// exit after all. The URI-list target to ask for, or GDK_NONE when the drag
// is refused: without listeners, or without files (text, say). A drag the
// window has not seen before starts afresh.
GdkAtom noteDrag(Private *p, GtkWidget *widget, GdkDragContext *context, gint x, gint y) {
  if (p->dragExitIdle) {
    g_source_remove(p->dragExitIdle);
    p->dragExitIdle = 0;
  }
  p->dragX = x;
  p->dragY = y;
  GdkAtom target = gtk_drag_dest_find_target(widget, context, nullptr);
  if (p->dragEntered.size() == 0 || target == GDK_NONE) return GDK_NONE;
  if (context != p->dragContext) {
    forgetDrag(p);
    p->dragContext = GDK_DRAG_CONTEXT(g_object_ref(context));
  }
  return target;
}

gboolean onMotion(GtkWidget *widget, GdkDragContext *context, gint x, gint y, guint time, gpointer data) {
  auto *p = static_cast<Private *>(data);
  GdkAtom target = noteDrag(p, widget, context, x, y);
  if (target == GDK_NONE) {
    gdk_drag_status(context, static_cast<GdkDragAction>(0), time);
    return TRUE;
  }
  if (!p->dragDataRequested) {
    // The answer waits for the file list.
    p->dragDataRequested = true;
    gtk_drag_get_data(widget, context, target, time);
    return TRUE;
  }
  if (!p->dragFiles.empty() || p->dragHasEntered) {
    answerMotion(p, context, time);
  } else {
    gdk_drag_status(context, static_cast<GdkDragAction>(0), time);
  }
  return TRUE;
}

void onDataReceived(GtkWidget *, GdkDragContext *context, gint, gint, GtkSelectionData *selection, guint, guint time,
                    gpointer data) {
  auto *p = static_cast<Private *>(data);
  if (context != p->dragContext) return;
  p->dragFiles = filesOf(selection);
  if (p->dropPending) {
    finishDrop(p, context, time);
    return;
  }
  answerMotion(p, context, time);
}

void onLeave(GtkWidget *, GdkDragContext *context, guint, gpointer data) {
  auto *p = static_cast<Private *>(data);
  if (context != p->dragContext) return;
  // The toolkit leaves before it drops; a drop that follows cancels this.
  if (p->dragExitIdle) g_source_remove(p->dragExitIdle);
  p->dragExitIdle = g_idle_add([](gpointer data) -> gboolean {
    auto *q = static_cast<Private *>(data);
    q->dragExitIdle = 0;
    if (q->dragHasEntered) fire(q, Phase::Exited);
    forgetDrag(q);
    return G_SOURCE_REMOVE;
  }, p);
}

gboolean onDrop(GtkWidget *widget, GdkDragContext *context, gint x, gint y, guint time, gpointer data) {
  auto *p = static_cast<Private *>(data);
  GdkAtom target = noteDrag(p, widget, context, x, y);
  if (target == GDK_NONE) {
    forgetDrag(p);
    return FALSE;
  }
  if (!p->dragFiles.empty()) {
    finishDrop(p, context, time);
    return TRUE;
  }
  p->dropPending = true;
  p->dragDataRequested = true;
  gtk_drag_get_data(widget, context, target, time);
  return TRUE;
}

}  // namespace

void zem::window::ToolkitWindow::Private::initDrag() {
  GtkWidget *area = view->widget();
  GtkTargetEntry targets[] = {{const_cast<gchar *>(kUriList), 0, 0}};
  gtk_drag_dest_set(area, static_cast<GtkDestDefaults>(0), targets, 1,
                    static_cast<GdkDragAction>(GDK_ACTION_COPY | GDK_ACTION_MOVE | GDK_ACTION_LINK));
  g_signal_connect(area, "drag-motion", G_CALLBACK(onMotion), this);
  g_signal_connect(area, "drag-data-received", G_CALLBACK(onDataReceived), this);
  g_signal_connect(area, "drag-leave", G_CALLBACK(onLeave), this);
  g_signal_connect(area, "drag-drop", G_CALLBACK(onDrop), this);
}

void zem::window::ToolkitWindow::addDragCallbacks(ZemDragCallback entered, ZemDragCallback movedTo,
                                                 ZemDragCallback completed, ZemDragCallback exited) {
  p_->dragEntered.addTrigger(entered);
  p_->dragMovedTo.addTrigger(movedTo);
  p_->dragCompleted.addTrigger(completed);
  p_->dragExited.addTrigger(exited);
}

void zem::window::ToolkitWindow::removeDragCallbacks(ZemDragCallback entered, ZemDragCallback movedTo,
                                                    ZemDragCallback completed, ZemDragCallback exited) {
  p_->dragEntered.removeTrigger(entered);
  p_->dragMovedTo.removeTrigger(movedTo);
  p_->dragCompleted.removeTrigger(completed);
  p_->dragExited.removeTrigger(exited);
}

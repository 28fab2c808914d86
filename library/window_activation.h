#pragma once
// A window's menus follow its activation: the window the user turns to puts
// up its own, and the one they leave puts back what it replaced. For the
// window sources only: it brings in the toolkit's headers.

#include <gtk/gtk.h>

namespace zem::window {

// Calls `owner->becomeMainWindow()` when `window` becomes the active one
// and `owner->resignMainWindow()` when it stops being it, on the main
// thread; `owner` outlives the window's signals.
template <class Owner>
void followActivation(GtkWidget *window, Owner *owner) {
  g_signal_connect(window, "notify::is-active", G_CALLBACK(+[](GObject *object, GParamSpec *, gpointer data) {
                     auto *self = static_cast<Owner *>(data);
                     if (gtk_window_is_active(GTK_WINDOW(object))) {
                       self->becomeMainWindow();
                     } else {
                       self->resignMainWindow();
                     }
                   }),
                   owner);
}

}  // namespace zem::window

// A window that files (or text) can be dragged from, for the file-drag
// tests: drag_source_helper files|text X Y ITEM...
// It shows a 200 x 200 source at (X, Y), prints "ready" once it is on the
// screen, and offers the items as a URI list of files or as plain text.

#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

namespace {

bool offersFiles = true;
std::vector<std::string> items;

void dataGet(GtkWidget *, GdkDragContext *, GtkSelectionData *selection, guint, guint, gpointer) {
  if (offersFiles) {
    std::vector<gchar *> uris;
    for (const std::string &item : items) uris.push_back(g_filename_to_uri(item.c_str(), nullptr, nullptr));
    uris.push_back(nullptr);
    gtk_selection_data_set_uris(selection, uris.data());
    for (gchar *uri : uris) g_free(uri);
    return;
  }
  std::string text;
  for (const std::string &item : items) text += item + "\n";
  gtk_selection_data_set_text(selection, text.c_str(), -1);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 4) return 2;
  gtk_init(&argc, &argv);
  offersFiles = strcmp(argv[1], "files") == 0;
  for (int i = 4; i < argc; ++i) items.emplace_back(argv[i]);
  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  gtk_window_move(GTK_WINDOW(window), atoi(argv[2]), atoi(argv[3]));
  gtk_window_set_default_size(GTK_WINDOW(window), 200, 200);
  GtkWidget *source = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(window), source);
  GtkTargetEntry files[] = {{const_cast<gchar *>("text/uri-list"), 0, 0}};
  GtkTargetEntry text[] = {{const_cast<gchar *>("text/plain"), 0, 0}, {const_cast<gchar *>("UTF8_STRING"), 0, 0}};
  if (offersFiles) {
    gtk_drag_source_set(source, GDK_BUTTON1_MASK, files, 1, GDK_ACTION_COPY);
  } else {
    gtk_drag_source_set(source, GDK_BUTTON1_MASK, text, 2, GDK_ACTION_COPY);
  }
  g_signal_connect(source, "drag-data-get", G_CALLBACK(dataGet), nullptr);
  g_signal_connect(window, "map-event", G_CALLBACK(+[](GtkWidget *, GdkEvent *, gpointer) -> gboolean {
                     printf("ready\n");
                     fflush(stdout);
                     return FALSE;
                   }),
                   nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}

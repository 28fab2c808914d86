// 10,000 lines appended to a text window through ZemWindowText_appendLine
// (copy, hand-off to the main thread, insert, follow the end), side by side
// with inserting the same lines one by one straight into a bare GTK text
// view, both shown with the keyboard focus under a private X server. The
// toolkit's layout afterwards is not timed in either.

#include <benchmark/benchmark.h>
#include <gtk/gtk.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "framework/app.h"
#include "framework/heap.h"
#include "library/window_text.h"
#include "platform/dispatch/dispatch.h"
#include "bench/private_display.h"

namespace {

constexpr int kLines = 10000;

bool display() { return zem::bench::privateDisplay(1280, 800); }

const std::vector<std::string> &lines() {
  static std::vector<std::string> all = [] {
    std::vector<std::string> made;
    for (int i = 0; i < kLines; ++i) made.push_back("Line " + std::to_string(i) + " of the console's output");
    return made;
  }();
  return all;
}

void settle() {
  while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
}

void clear(GtkTextBuffer *buffer) {
  GtkTextIter start, end;
  gtk_text_buffer_get_bounds(buffer, &start, &end);
  gtk_text_buffer_delete(buffer, &start, &end);
}

void BM_AppendLine(benchmark::State &state) {
  if (!display()) {
    state.SkipWithError("no display");
    return;
  }
  for (auto _ : state) {
    // A fresh window each time: the user can't empty one, nor can we.
    state.PauseTiming();
    ZemWindowText window = ZemWindowText_make();
    ZemRetain(window);
    settle();
    state.ResumeTiming();
    for (const std::string &line : lines()) ZemWindowText_appendLine(window, line.c_str());
    // Until every queued append has run on the main thread.
    while (zem::dispatch::drainMainQueue()) {
    }
    state.PauseTiming();
    settle();
    ZemRelease(window);
    settle();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kLines);
}

void BM_BareTextBufferInsert(benchmark::State &state) {
  if (!display()) {
    state.SkipWithError("no display");
    return;
  }
  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 400, 600);
  GtkWidget *scroller = gtk_scrolled_window_new(nullptr, nullptr);
  GtkWidget *view = gtk_text_view_new();
  gtk_container_add(GTK_CONTAINER(scroller), view);
  gtk_container_add(GTK_CONTAINER(window), scroller);
  // Shown with the keyboard focus, as the text window is.
  gtk_widget_show_all(window);
  gtk_window_present(GTK_WINDOW(window));
  gtk_widget_grab_focus(view);
  GtkTextBuffer *buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(view));
  for (auto _ : state) {
    for (const std::string &line : lines()) {
      GtkTextIter end;
      gtk_text_buffer_get_end_iter(buffer, &end);
      gtk_text_buffer_insert(buffer, &end, line.c_str(), static_cast<int>(line.size()));
      gtk_text_buffer_insert(buffer, &end, "\n", 1);
    }
    state.PauseTiming();
    settle();
    clear(buffer);
    settle();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kLines);
  gtk_widget_destroy(window);
  settle();
}

}  // namespace

BENCHMARK(BM_AppendLine)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_BareTextBufferInsert)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_MAIN();

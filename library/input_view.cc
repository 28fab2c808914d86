#include "library/input_view.h"

#include <atomic>

#include "framework/app.h"
#include "platform/input/input.h"

namespace {

std::atomic<bool (*)(const void *, ZemInputView *)> viewOfWindow{nullptr};
std::atomic<const void *(*)(void *)> windowOfToplevel{nullptr};

}  // namespace

void ZemInputView_setLookup(ZemInputViewLookup lookup) {
  viewOfWindow.store(lookup.viewOfWindow);
  windowOfToplevel.store(lookup.windowOfToplevel);
}

bool ZemInputView_ofWindow(const void *window, ZemInputView *view) {
  auto lookup = viewOfWindow.load();
  *view = {};
  return window && lookup && lookup(window, view);
}

const void *ZemInputView_windowOfToplevel(void *toplevel) {
  auto lookup = windowOfToplevel.load();
  return toplevel && lookup ? lookup(toplevel) : nullptr;
}

void ZemInputView_prepareInput(void) {
  ZemApp_init();
  if (zem::input::isInstalled() || !ZemApp_hasDisplay()) return;
  ZemApp_executeOnMainThread([] { zem::input::install(); });
}

#pragma once
// Finds an application's window on an X server by its title. Include after
// every other header: Xlib's macros (None, Bool, Status) break some.

#include <X11/Xlib.h>

#include <string>

namespace zem::test {

// The first window under `parent`, at any depth, titled `title`; 0 when none.
inline Window findWindowNamed(Display *display, Window parent, const std::string &title) {
  Window root, up, *children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(display, parent, &root, &up, &children, &count)) return 0;
  Window found = 0;
  for (unsigned i = 0; i < count && !found; ++i) {
    char *name = nullptr;
    if (XFetchName(display, children[i], &name) && name) {
      if (title == name) found = children[i];
      XFree(name);
    }
    if (!found) found = findWindowNamed(display, children[i], title);
  }
  if (children) XFree(children);
  return found;
}

}  // namespace zem::test

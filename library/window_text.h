#pragma once
// The text window: a console-like window whose lines are appended at the
// bottom and in which the user may type only at the end of the text. While
// its triggers are enabled, typing fires typedCharacter for every character,
// typedWord for every word ended by white space or a line break, and
// typedLine for every line ended by a line break. An Edit menu with Copy
// and Select All is installed while the window has the focus.
//
// ZemWindowTextInternal is the window (main thread only). The flat
// ZemWindowText_ functions drive it from other threads: appending is queued
// on the main thread and returns at once, everything else runs there while
// the caller waits. The handle is the window object, a heap value whose
// deallocator gives the window up on the main thread.
//
// Lifetime: the object counts references of its own (the platform
// reference): the handle holds the first one until the heap service frees
// it, and work queued for the main thread holds one until it has run. The
// last one destroys the toolkit window on the main thread.

#include <memory>

#include "type/text.h"

typedef struct _GtkWidget GtkWidget;

class ZemWindowTextInternal {
 public:
  typedef void (*TypedTrigger)(ZemText text);

  // A new window of 400 x 600 at the screen's top-left corner, not yet shown
  // (main thread); null without a display.
  static ZemWindowTextInternal *create();

  void retainPlatform();
  void releasePlatform();
  // Any thread: appendLine on the main thread, after the lines handed over
  // before; returns at once with the text copied.
  void appendLineLater(const char *text);

  // ---- Main thread ----
  // Shows the window and gives it the keyboard focus.
  void show();
  // Stores the triggers (null ones are never called) and starts firing them.
  void enableTriggers(TypedTrigger typedLine, TypedTrigger typedWord, TypedTrigger typedCharacter);
  void disableTriggers();
  // Appends the UTF-8 text and a line break; the view keeps following the
  // end when it showed the end before.
  void appendLine(const char *text);
  // The Edit menu's actions.
  void copyText();
  void selectAllText();
  // Hides the window; the object stays until its last reference goes.
  void close();

  GtkWidget *toplevel() const;
  GtkWidget *textView() const;
  GtkWidget *scrolledWindow() const;

  struct Private;

 private:
  ZemWindowTextInternal();
  ~ZemWindowTextInternal();
  std::unique_ptr<Private> p_;
};

typedef ZemWindowTextInternal *ZemWindowText;

#ifdef __cplusplus
extern "C" {
#endif

// A new text window, shown and with the keyboard focus, registered with the
// heap service (nobody holds it yet); null without a display.
ZemWindowText ZemWindowText_make(void);
// The handle's deallocator.
void ZemWindowText_destroy(ZemWindowText window);
void ZemWindowText_enableTriggers(ZemWindowText window, ZemWindowTextInternal::TypedTrigger typedLine,
                                  ZemWindowTextInternal::TypedTrigger typedWord,
                                  ZemWindowTextInternal::TypedTrigger typedCharacter);
void ZemWindowText_disableTriggers(ZemWindowText window);
// Copies the text and returns at once; the line appears once the main
// thread gets to it, in the order of the calls. Null text does nothing.
void ZemWindowText_appendLine(ZemWindowText window, const char *text);
void ZemWindowText_close(ZemWindowText window);

#ifdef __cplusplus
}
#endif

#include "library/window_text.h"

#include <gtk/gtk.h>
#include <stdlib.h>

#include <atomic>
#include <mutex>
#include <string>

#include "framework/app.h"
#include "framework/heap.h"
#include "library/platform_references.h"
#include "library/window_activation.h"
#include "platform/dispatch/dispatch.h"

namespace dispatch = zem::dispatch;

namespace {

constexpr int kDefaultWidth = 400;
constexpr int kDefaultHeight = 600;

// Line breaks as typing ends lines: LF, VT, FF, CR, NEL and the Unicode line
// and paragraph separators.
bool isNewline(gunichar c) {
  return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// White space that ends a word: the line breaks, tab and every Unicode
// separator.
bool isWhitespaceOrNewline(gunichar c) {
  if (isNewline(c) || c == 0x09) return true;
  GUnicodeType type = g_unichar_type(c);
  return type == G_UNICODE_SPACE_SEPARATOR || type == G_UNICODE_LINE_SEPARATOR ||
         type == G_UNICODE_PARAGRAPH_SEPARATOR;
}

// Calls the trigger with a new text. The text is held across the call, so
// that it is freed afterwards unless the trigger kept it.
void fire(ZemWindowTextInternal::TypedTrigger trigger, const std::string &text) {
  if (!trigger) return;
  ZemText value = ZemText_make(text.c_str());
  ZemRetain(value);
  trigger(value);
  ZemRelease(value);
}

// A label without its mnemonic underscores.
std::string plainLabel(const char *label) {
  std::string plain;
  for (const char *c = label; c && *c; ++c) {
    if (*c != '_') plain += *c;
  }
  return plain;
}

}  // namespace

struct ZemWindowTextInternal::Private {
  zem::window::PlatformReferences platformReferences;

  bool triggersEnabled = false;
  TypedTrigger typedLine = nullptr, typedWord = nullptr, typedCharacter = nullptr;

  GtkWidget *window = nullptr;
  GtkWidget *box = nullptr;
  GtkWidget *scrollView = nullptr;
  GtkWidget *textView = nullptr;
  GtkTextBuffer *buffer = nullptr;

  // Our own appends edit the text anywhere the user may not.
  bool appending = false;
  // Appends keep the end in view: set while the view shows the end, cleared
  // when the user scrolls away from it. The toolkit lays text out in the
  // background, so the end moves after an append; while following, the view
  // goes with it.
  bool following = true;
  // The user did something that may scroll (wheel, scroll bar, cursor
  // keys, a click); their position decides `following` from then on.
  bool userScrolled = false;
  bool settingValue = false;
  guint scrollIdle = 0;
  bool closed = false;

  // The Edit menu, installed while the window has the focus.
  GtkWidget *menuBar = nullptr;
  ZemMenuItem *copyItem = nullptr, *selectAllItem = nullptr, *editMenu = nullptr;
  ZemMenu *oldMenu = nullptr;
  ZemWindowTextInternal *self = nullptr;

  void becomeMainWindow();
  void resignMainWindow();
  void validateCopy();

  void allowOnlyTypingAtTheEnd();
  void followTheEnd();
  bool shouldInsert(GtkTextIter *location, const char *text, int length);
  GtkAdjustment *adjustment() const;
  bool showsEnd() const;
  void scrollToEnd();
  void scheduleScrollToEnd();
  static void addLine(std::string &lines, const char *text);
  void appendLines(const std::string &lines);

  // Lines handed over from other threads and not yet shown, each ending in
  // a line break.
  std::mutex pendingLock;
  std::string pendingLines;
};

// Whether the user's insertion of `text` at `location` may happen, firing
// the triggers for it when it may.
bool ZemWindowTextInternal::Private::shouldInsert(GtkTextIter *location, const char *text, int length) {
  // Only typing at the end of the text, replacing nothing, is allowed.
  if (!gtk_text_iter_is_end(location) || gtk_text_buffer_get_has_selection(buffer)) return false;
  if (!triggersEnabled || length == 0) return true;

  // The line that the typing continues: from the last line break on.
  GtkTextIter start = *location, end = *location;
  gtk_text_iter_set_line_offset(&start, 0);
  char *paragraph = gtk_text_buffer_get_text(buffer, &start, &end, TRUE);
  std::string line;
  size_t wordStart = 0;
  for (const char *c = paragraph; *c; c = g_utf8_next_char(c)) {
    gunichar u = g_utf8_get_char(c);
    if (isNewline(u)) {
      line.clear();
      wordStart = 0;
      continue;
    }
    line.append(c, g_utf8_next_char(c) - c);
    if (isWhitespaceOrNewline(u)) wordStart = line.size();
  }
  g_free(paragraph);

  // Each character is seen after the ones typed before it in the same edit.
  const char *stop = text + length;
  for (const char *c = text; c < stop; c = g_utf8_next_char(c)) {
    gunichar u = g_utf8_get_char(c);
    std::string character(c, g_utf8_next_char(c) - c);
    fire(typedCharacter, character);
    if (isWhitespaceOrNewline(u) && wordStart < line.size()) fire(typedWord, line.substr(wordStart));
    if (isNewline(u)) {
      if (!line.empty()) fire(typedLine, line);
      line.clear();
      wordStart = 0;
      continue;
    }
    line += character;
    if (isWhitespaceOrNewline(u)) wordStart = line.size();
  }
  return true;
}

GtkAdjustment *ZemWindowTextInternal::Private::adjustment() const {
  return gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(scrollView));
}

// Whether the bottom of what is shown lies less than a point above the end.
bool ZemWindowTextInternal::Private::showsEnd() const {
  GtkAdjustment *a = adjustment();
  double below = gtk_adjustment_get_upper(a) - (gtk_adjustment_get_value(a) + gtk_adjustment_get_page_size(a));
  return static_cast<long>(below) == 0;
}

void ZemWindowTextInternal::Private::scrollToEnd() {
  GtkAdjustment *a = adjustment();
  settingValue = true;
  gtk_adjustment_set_value(a, gtk_adjustment_get_upper(a) - gtk_adjustment_get_page_size(a));
  settingValue = false;
}

// Scrolling makes the toolkit lay out what comes into view, so a run of
// appends, and each step of the background layout, scroll once, before the
// window is drawn again.
void ZemWindowTextInternal::Private::scheduleScrollToEnd() {
  if (scrollIdle) return;
  scrollIdle = g_idle_add_full(
      G_PRIORITY_HIGH_IDLE,
      [](gpointer data) -> gboolean {
        auto *self = static_cast<Private *>(data);
        self->scrollIdle = 0;
        if (self->following) self->scrollToEnd();
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
}

void ZemWindowTextInternal::Private::validateCopy() {
  if (gtk_text_buffer_get_has_selection(buffer)) {
    ZemMenuItem_setAction(copyItem, [](void *w) { static_cast<ZemWindowTextInternal *>(w)->copyText(); }, self);
  } else {
    ZemMenuItem_setAction(copyItem, nullptr, nullptr);
  }
}

void ZemWindowTextInternal::Private::becomeMainWindow() {
  if (oldMenu || closed) return;
  validateCopy();
  oldMenu = ZemApp_setMenuItems(&editMenu, 1);
}

void ZemWindowTextInternal::Private::resignMainWindow() {
  if (!oldMenu) return;
  ZemApp_setMenu(oldMenu);
  ZemMenu_release(oldMenu);
  oldMenu = nullptr;
}

// Edits the user makes: insertions only at the end, removals never.
void ZemWindowTextInternal::Private::allowOnlyTypingAtTheEnd() {
  g_signal_connect(buffer, "insert-text",
                   G_CALLBACK(+[](GtkTextBuffer *buffer, GtkTextIter *location, char *text, int length, gpointer data) {
                     auto *self = static_cast<Private *>(data);
                     if (self->appending) return;
                     if (!self->shouldInsert(location, text, length)) {
                       g_signal_stop_emission_by_name(buffer, "insert-text");
                     }
                   }),
                   this);
  g_signal_connect(buffer, "delete-range",
                   G_CALLBACK(+[](GtkTextBuffer *buffer, GtkTextIter *start, GtkTextIter *end, gpointer data) {
                     auto *self = static_cast<Private *>(data);
                     if (self->appending || gtk_text_iter_equal(start, end)) return;
                     g_signal_stop_emission_by_name(buffer, "delete-range");
                   }),
                   this);
  // The context menu offers no Cut or Paste.
  g_signal_connect(textView, "populate-popup", G_CALLBACK(+[](GtkTextView *, GtkWidget *popup, gpointer) {
                     if (!GTK_IS_MENU(popup)) return;
                     std::string cut = plainLabel(g_dgettext("gtk30", "Cu_t"));
                     std::string paste = plainLabel(g_dgettext("gtk30", "_Paste"));
                     GList *children = gtk_container_get_children(GTK_CONTAINER(popup));
                     for (GList *child = children; child; child = child->next) {
                       if (!GTK_IS_MENU_ITEM(child->data)) continue;
                       std::string label = plainLabel(gtk_menu_item_get_label(GTK_MENU_ITEM(child->data)));
                       if (label == cut || label == paste) gtk_widget_destroy(GTK_WIDGET(child->data));
                     }
                     g_list_free(children);
                   }),
                   nullptr);
}

// Appends keep the end in view until the user scrolls away from it.
void ZemWindowTextInternal::Private::followTheEnd() {
  // The layout grew, so the end moved.
  g_signal_connect(adjustment(), "changed", G_CALLBACK(+[](GtkAdjustment *, gpointer data) {
                     auto *self = static_cast<Private *>(data);
                     if (self->following) self->scheduleScrollToEnd();
                   }),
                   this);
  g_signal_connect(adjustment(), "value-changed", G_CALLBACK(+[](GtkAdjustment *, gpointer data) {
                     auto *self = static_cast<Private *>(data);
                     if (!self->settingValue && self->userScrolled) self->following = self->showsEnd();
                   }),
                   this);
  // What the user does that may scroll the view.
  auto userMayScroll = +[](GtkWidget *, GdkEvent *, gpointer data) -> gboolean {
    static_cast<Private *>(data)->userScrolled = true;
    return FALSE;
  };
  g_signal_connect(scrollView, "scroll-event", G_CALLBACK(userMayScroll), this);
  g_signal_connect(textView, "button-press-event", G_CALLBACK(userMayScroll), this);
  g_signal_connect(textView, "key-press-event", G_CALLBACK(userMayScroll), this);
  g_signal_connect(gtk_scrolled_window_get_vscrollbar(GTK_SCROLLED_WINDOW(scrollView)), "button-press-event",
                   G_CALLBACK(userMayScroll), this);
}

ZemWindowTextInternal::ZemWindowTextInternal() : p_(std::make_unique<Private>()) {}

ZemWindowTextInternal *ZemWindowTextInternal::create() {
  if (!ZemApp_hasDisplay()) return nullptr;
  auto *self = new ZemWindowTextInternal;
  Private &p = *self->p_;

  p.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  g_object_ref_sink(p.window);
  char *name = ZemApp_getName();
  gtk_window_set_title(GTK_WINDOW(p.window), name);
  free(name);
  // Titled, minimisable and resizable, with no close button: the window
  // goes when its owner closes it, not when a window manager asks.
  gtk_window_set_deletable(GTK_WINDOW(p.window), FALSE);
  g_signal_connect(p.window, "delete-event", G_CALLBACK(gtk_true), nullptr);
  gtk_window_set_default_size(GTK_WINDOW(p.window), kDefaultWidth, kDefaultHeight);
  gtk_window_move(GTK_WINDOW(p.window), 0, 0);

  p.box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_container_add(GTK_CONTAINER(p.window), p.box);
  p.self = self;
  p.menuBar = ZemApp_makeMenuBar(p.window);
  gtk_box_pack_start(GTK_BOX(p.box), p.menuBar, FALSE, FALSE, 0);
  p.copyItem = ZemMenuItem_make("Copy", "c", ZemMenuModifier_Command, nullptr, nullptr);
  p.selectAllItem = ZemMenuItem_make(
      "Select All", "a", ZemMenuModifier_Command, [](void *w) { static_cast<ZemWindowTextInternal *>(w)->selectAllText(); },
      self);
  ZemMenuItem *editItems[] = {p.copyItem, p.selectAllItem};
  p.editMenu = ZemMenuItem_makeSubmenu("Edit", editItems, 2);
  zem::window::followActivation(p.window, &p);

  p.scrollView = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(p.scrollView), GTK_POLICY_NEVER, GTK_POLICY_ALWAYS);
  gtk_scrolled_window_set_overlay_scrolling(GTK_SCROLLED_WINDOW(p.scrollView), FALSE);
  gtk_box_pack_end(GTK_BOX(p.box), p.scrollView, TRUE, TRUE, 0);

  p.textView = gtk_text_view_new();
  gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(p.textView), GTK_WRAP_WORD_CHAR);
  gtk_text_view_set_editable(GTK_TEXT_VIEW(p.textView), TRUE);
  gtk_container_add(GTK_CONTAINER(p.scrollView), p.textView);
  // The console's face: a fixed-pitch one at the default size.
  GtkCssProvider *css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css, "textview { font-family: Monaco, monospace; }", -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(p.textView), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);

  p.buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(p.textView));
  // Copy is offered only while there is something selected.
  g_signal_connect(p.buffer, "notify::has-selection", G_CALLBACK(+[](GObject *, GParamSpec *, gpointer data) {
                     static_cast<Private *>(data)->validateCopy();
                   }),
                   &p);

  p.allowOnlyTypingAtTheEnd();
  p.followTheEnd();
  return self;
}

ZemWindowTextInternal::~ZemWindowTextInternal() {
  Private &p = *p_;
  close();
  if (p.scrollIdle) g_source_remove(p.scrollIdle);
  g_signal_handlers_disconnect_by_data(p.window, &p);
  g_signal_handlers_disconnect_by_data(p.adjustment(), &p);
  g_signal_handlers_disconnect_by_data(p.buffer, &p);
  gtk_widget_destroy(p.window);
  g_object_unref(p.window);
  // Other windows' menu bars may show the items until they are rebuilt.
  ZemMenuItem_setAction(p.copyItem, nullptr, nullptr);
  ZemMenuItem_setAction(p.selectAllItem, nullptr, nullptr);
  for (ZemMenuItem *item : {p.copyItem, p.selectAllItem, p.editMenu}) ZemMenuItem_release(item);
}

void ZemWindowTextInternal::retainPlatform() { p_->platformReferences.retain(); }

void ZemWindowTextInternal::releasePlatform() {
  p_->platformReferences.release([window = this] { delete window; });
}

void ZemWindowTextInternal::show() {
  Private &p = *p_;
  gtk_widget_show_all(p.window);
  gtk_window_present(GTK_WINDOW(p.window));
  gtk_widget_grab_focus(p.textView);
}

void ZemWindowTextInternal::enableTriggers(TypedTrigger typedLine, TypedTrigger typedWord,
                                           TypedTrigger typedCharacter) {
  Private &p = *p_;
  p.typedLine = typedLine;
  p.typedWord = typedWord;
  p.typedCharacter = typedCharacter;
  p.triggersEnabled = true;
}

void ZemWindowTextInternal::disableTriggers() {
  Private &p = *p_;
  p.triggersEnabled = false;
  p.typedLine = p.typedWord = p.typedCharacter = nullptr;
}

void ZemWindowTextInternal::appendLine(const char *text) {
  std::string lines;
  Private::addLine(lines, text);
  p_->appendLines(lines);
}

// Bytes that are not UTF-8 would be refused by the toolkit: they show as
// replacement characters instead.
void ZemWindowTextInternal::Private::addLine(std::string &lines, const char *text) {
  if (g_utf8_validate(text, -1, nullptr)) {
    lines += text;
  } else {
    char *valid = g_utf8_make_valid(text, -1);
    lines += valid;
    g_free(valid);
  }
  lines += '\n';
}

void ZemWindowTextInternal::Private::appendLines(const std::string &lines) {
  // Where the user last put the view decides whether it follows.
  if (userScrolled) {
    following = showsEnd();
    userScrolled = false;
  }
  GtkTextIter end;
  gtk_text_buffer_get_end_iter(buffer, &end);
  appending = true;
  gtk_text_buffer_insert(buffer, &end, lines.data(), static_cast<int>(lines.size()));
  appending = false;
  if (following) scheduleScrollToEnd();
}

void ZemWindowTextInternal::appendLineLater(const char *text) {
  Private &p = *p_;
  bool first;
  {
    std::lock_guard<std::mutex> lock(p.pendingLock);
    first = p.pendingLines.empty();
    Private::addLine(p.pendingLines, text);
  }
  if (!first) return;
  // The queued work holds the window until it has run, and takes every
  // line added by then: one insertion for a run of appends.
  retainPlatform();
  ZemWindowTextInternal *window = this;
  dispatch::async(dispatch::mainQueue(), [window] {
    Private &p = *window->p_;
    std::string lines;
    {
      std::lock_guard<std::mutex> lock(p.pendingLock);
      lines.swap(p.pendingLines);
    }
    p.appendLines(lines);
    window->releasePlatform();
  });
}

void ZemWindowTextInternal::copyText() {
  gtk_text_buffer_copy_clipboard(p_->buffer, gtk_widget_get_clipboard(p_->textView, GDK_SELECTION_CLIPBOARD));
}

void ZemWindowTextInternal::selectAllText() {
  GtkTextIter start, end;
  gtk_text_buffer_get_bounds(p_->buffer, &start, &end);
  gtk_text_buffer_select_range(p_->buffer, &start, &end);
}

void ZemWindowTextInternal::close() {
  Private &p = *p_;
  if (p.closed) return;
  p.closed = true;
  // The menus go back to what they were before the window had the focus.
  p.resignMainWindow();
  gtk_widget_hide(p.window);
}

GtkWidget *ZemWindowTextInternal::toplevel() const { return p_->window; }
GtkWidget *ZemWindowTextInternal::textView() const { return p_->textView; }
GtkWidget *ZemWindowTextInternal::scrolledWindow() const { return p_->scrollView; }

// ---- The flat interface -------------------------------------------------------------------

extern "C" {

ZemWindowText ZemWindowText_make(void) {
  ZemCompositionState *state = zemCopyCompositionStateFromThreadLocalStorage();
  ZemWindowTextInternal *window = nullptr;
  ZemApp_executeOnMainThread([&] {
    if (state) zemAddCompositionStateToThreadLocalStorage(state);
    ZemApp_init();
    window = ZemWindowTextInternal::create();
    if (window) window->show();
    if (state) zemRemoveCompositionStateFromThreadLocalStorage();
  });
  zemFreeCompositionState(state);
  if (!window) return nullptr;
  ZemRegisterF(window, [](void *w) { ZemWindowText_destroy(static_cast<ZemWindowText>(w)); }, "ZemWindow", 56,
               "ZemWindowText_make", "window");
  return window;
}

void ZemWindowText_destroy(ZemWindowText window) {
  if (!window) return;
  ZemApp_executeOnMainThread([window] { window->releasePlatform(); });
}

void ZemWindowText_enableTriggers(ZemWindowText window, ZemWindowTextInternal::TypedTrigger typedLine,
                                  ZemWindowTextInternal::TypedTrigger typedWord,
                                  ZemWindowTextInternal::TypedTrigger typedCharacter) {
  if (!window) return;
  ZemApp_executeOnMainThread([&] { window->enableTriggers(typedLine, typedWord, typedCharacter); });
}

void ZemWindowText_disableTriggers(ZemWindowText window) {
  if (!window) return;
  ZemApp_executeOnMainThread([window] { window->disableTriggers(); });
}

void ZemWindowText_appendLine(ZemWindowText window, const char *text) {
  if (!window || !text) return;
  window->appendLineLater(text);
}

void ZemWindowText_close(ZemWindowText window) {
  if (!window) return;
  ZemApp_executeOnMainThread([window] { window->close(); });
}

}  // extern "C"

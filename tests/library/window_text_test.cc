// The text window under a private X server: typing through XTEST fires the
// typing triggers, edits anywhere but the end are refused, appended lines
// follow the end only while it is shown.

#include <gtest/gtest.h>
// After gtest: X11 defines names (None, Bool) that gtest uses.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <stdlib.h>

#include <string>
#include <thread>
#include <vector>

#include "framework/app.h"
#include "framework/heap.h"
#include "library/window_text.h"
#include "tests/library/window_test_support.h"
#include "tests/library/window_tools_environment.h"

namespace {

using zem::test::pumpFor;
using zem::test::pumpUntil;
using zem::test::xdotool;

// ---- What the triggers saw ----

struct Fired {
  std::string kind, text;
  bool operator==(const Fired &) const = default;
};
std::vector<Fired> fired;

template <int Kind>
void record(ZemText text) {
  const char *kinds[] = {"line", "word", "character"};
  fired.push_back({kinds[Kind], text ? text : "(null)"});
}
constexpr auto typedLine = record<0>;
constexpr auto typedWord = record<1>;
constexpr auto typedCharacter = record<2>;

std::ostream &operator<<(std::ostream &out, const Fired &f) { return out << f.kind << ":\"" << f.text << "\""; }

class TextWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    fired.clear();
    // These tests hold no key, but a server starved past its repeat delay
    // between a press and its release types that key twice.
    XAutoRepeatOff(gdk_x11_get_default_xdisplay());
    window = ZemWindowText_make();
    ASSERT_NE(window, nullptr);
    ZemRetain(window);
    ASSERT_TRUE(pumpUntil([&] { return gtk_widget_get_mapped(window->textView()); }));
    xid = gdk_x11_window_get_xid(gtk_widget_get_window(window->toplevel()));
    ASSERT_EQ(xdotool("windowfocus --sync " + std::to_string(xid)), 0);
    ZemWindowText_enableTriggers(window, typedLine, typedWord, typedCharacter);
  }
  void TearDown() override {
    XAutoRepeatOn(gdk_x11_get_default_xdisplay());
    ZemWindowText_close(window);
    ZemRelease(window);
    pumpFor(0.05);
  }

  // Types through the X server and waits until the toolkit has seen it all.
  void type(const std::string &keys, size_t firings) {
    ASSERT_EQ(xdotool("type --delay 30 '" + keys + "'"), 0);
    pumpUntil([&] { return fired.size() >= firings; }, 3);
  }
  void key(const std::string &keys) { ASSERT_EQ(xdotool("key --delay 30 " + keys), 0); }

  std::string text() {
    GtkTextBuffer *buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(window->textView()));
    GtkTextIter start, end;
    gtk_text_buffer_get_bounds(buffer, &start, &end);
    char *all = gtk_text_buffer_get_text(buffer, &start, &end, TRUE);
    std::string result(all);
    g_free(all);
    return result;
  }

  ZemWindowText window = nullptr;
  unsigned long xid = 0;
};

// ---- Typing ----

TEST_F(TextWindow, TypingFiresCharactersWordsAndLines) {
  type("hi ", 4);
  EXPECT_EQ(fired, (std::vector<Fired>{{"character", "h"}, {"character", "i"}, {"character", " "}, {"word", "hi"}}));

  fired.clear();
  type("one two", 8);
  key("Return");
  pumpUntil([&] { return fired.size() >= 11; });
  EXPECT_EQ(fired, (std::vector<Fired>{{"character", "o"},
                                       {"character", "n"},
                                       {"character", "e"},
                                       {"character", " "},
                                       {"word", "one"},
                                       {"character", "t"},
                                       {"character", "w"},
                                       {"character", "o"},
                                       {"character", "\n"},
                                       {"word", "two"},
                                       {"line", "hi one two"}}));

  // Nothing follows the last space, so the second one ends no word; an empty
  // line ends no line.
  fired.clear();
  type("a  ", 4);
  key("Return");
  pumpUntil([&] { return fired.size() >= 5; });
  EXPECT_EQ(fired, (std::vector<Fired>{{"character", "a"},
                                       {"character", " "},
                                       {"word", "a"},
                                       {"character", " "},
                                       {"character", "\n"},
                                       {"line", "a  "}}));
  EXPECT_EQ(text(), "hi one two\na  \n");
}

// Binds a key to `keysym` for the object's life. xdotool binds a spare key
// itself for a character the keymap lacks, but unbinds it right after the
// press, so a toolkit that reads the press later (a slow or busy machine)
// finds no character there; a key bound beforehand is found and left alone.
class BoundKey {
 public:
  explicit BoundKey(KeySym keysym) : display_(gdk_x11_get_default_xdisplay()) {
    int min = 0, max = 0, perKeycode = 0;
    XDisplayKeycodes(display_, &min, &max);
    KeySym *map = XGetKeyboardMapping(display_, static_cast<KeyCode>(min), max - min + 1, &perKeycode);
    for (int keycode = max; keycode >= min && !keycode_; --keycode) {
      bool empty = true;
      for (int i = 0; i < perKeycode; ++i) empty = empty && map[(keycode - min) * perKeycode + i] == NoSymbol;
      if (empty) keycode_ = keycode;
    }
    XFree(map);
    if (!keycode_) return;
    KeySym both[2] = {keysym, keysym};  // unshifted and shifted
    XChangeKeyboardMapping(display_, keycode_, 2, both, 1);
    XSync(display_, False);
    GdkKeymap *keymap = gdk_keymap_get_for_display(gdk_display_get_default());
    bound_ = pumpUntil([&] {
      GdkKeymapKey *keys = nullptr;
      int count = 0;
      bool found = gdk_keymap_get_entries_for_keyval(keymap, static_cast<guint>(keysym), &keys, &count);
      g_free(keys);
      return found;
    });
  }
  ~BoundKey() {
    if (!keycode_) return;
    KeySym none = NoSymbol;
    XChangeKeyboardMapping(display_, keycode_, 1, &none, 1);
    XSync(display_, False);
    pumpFor(0.05);
  }
  bool bound() const { return bound_; }

 private:
  Display *display_;
  int keycode_ = 0;
  bool bound_ = false;
};

TEST_F(TextWindow, CharacterOutsideTheBasicPlaneFiresOnce) {
  BoundKey smiley(0x1000000 + 0x1F600);  // the keysym of a code point
  ASSERT_TRUE(smiley.bound());
  type("\xF0\x9F\x98\x80 ", 3);
  EXPECT_EQ(fired, (std::vector<Fired>{{"character", "\xF0\x9F\x98\x80"},
                                       {"character", " "},
                                       {"word", "\xF0\x9F\x98\x80"}}));
}

TEST_F(TextWindow, EditsAnywhereButTheEndAreRefused) {
  ZemWindowText_appendLine(window, "abc");
  pumpUntil([&] { return text() == "abc\n"; });
  key("ctrl+Home");
  type("x", 0);
  key("Delete BackSpace");
  // Typing over a selection would replace text before the end.
  key("ctrl+a");
  type("y", 0);
  key("ctrl+End BackSpace");
  pumpFor(0.1);
  EXPECT_EQ(text(), "abc\n");
  EXPECT_TRUE(fired.empty());
  // At the end typing goes on.
  type("z", 1);
  EXPECT_EQ(text(), "abc\nz");
  EXPECT_EQ(fired, (std::vector<Fired>{{"character", "z"}}));
}

TEST_F(TextWindow, InsertOfSeveralCharactersSeesEachOneTypedBeforeIt) {
  // A paste arrives as one insertion of several characters.
  GtkTextBuffer *buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(window->textView()));
  gtk_text_buffer_insert_interactive_at_cursor(buffer, "ab cd\nx", -1, TRUE);
  EXPECT_EQ(fired, (std::vector<Fired>{{"character", "a"},
                                       {"character", "b"},
                                       {"character", " "},
                                       {"word", "ab"},
                                       {"character", "c"},
                                       {"character", "d"},
                                       {"character", "\n"},
                                       {"word", "cd"},
                                       {"line", "ab cd"},
                                       {"character", "x"}}));
}

TEST_F(TextWindow, TriggersOnlyFireWhileEnabledAndNeverWhenNull) {
  ZemWindowText_enableTriggers(window, nullptr, nullptr, typedCharacter);
  type("a ", 2);
  key("Return");
  pumpFor(0.1);
  EXPECT_EQ(fired, (std::vector<Fired>{{"character", "a"}, {"character", " "}, {"character", "\n"}}));

  fired.clear();
  ZemWindowText_disableTriggers(window);
  type("b ", 0);
  pumpFor(0.1);
  EXPECT_TRUE(fired.empty());
  EXPECT_EQ(text(), "a \nb ");
}

TEST_F(TextWindow, TypedTextsAreFreedUnlessATriggerKeepsThem) {
  unsigned long before = ZemHeap_liveCount();
  type("ab ", 4);
  EXPECT_EQ(fired.size(), 4u);
  EXPECT_EQ(ZemHeap_liveCount(), before);
}

TEST_F(TextWindow, ContextMenuOffersNoCutOrPaste) {
  GtkWidget *menu = gtk_menu_new();
  g_object_ref_sink(menu);
  for (const char *label : {"Cu_t", "_Copy", "_Paste", "Select _All"}) {
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_menu_item_new_with_mnemonic(label));
  }
  g_signal_emit_by_name(window->textView(), "populate-popup", menu);
  std::vector<std::string> labels;
  GList *children = gtk_container_get_children(GTK_CONTAINER(menu));
  for (GList *child = children; child; child = child->next) {
    labels.push_back(gtk_menu_item_get_label(GTK_MENU_ITEM(child->data)));
  }
  g_list_free(children);
  EXPECT_EQ(labels, (std::vector<std::string>{"_Copy", "Select _All"}));
  gtk_widget_destroy(menu);
  g_object_unref(menu);
}

// ---- The Edit menu ----

std::string menuDescription() {
  char *text = ZemApp_copyMenuDescription();
  std::string result(text);
  free(text);
  return result;
}

TEST_F(TextWindow, EditMenuCopiesTheSelectionWhileTheWindowHasTheFocus) {
  ASSERT_TRUE(pumpUntil([&] { return menuDescription().find("Edit[Copy, Select All]") != std::string::npos; }));
  ZemWindowText_appendLine(window, "first");
  ZemWindowText_appendLine(window, "second");
  pumpUntil([&] { return text() == "first\nsecond\n"; });

  // Copy waits for a selection; the key equivalents are the menu's.
  EXPECT_FALSE(ZemApp_activateMenuKey(GDK_KEY_c, GDK_CONTROL_MASK));
  key("ctrl+a");
  ASSERT_TRUE(pumpUntil([&] { return ZemApp_activateMenuKey(GDK_KEY_c, GDK_CONTROL_MASK); }));
  GtkClipboard *clipboard = gtk_widget_get_clipboard(window->textView(), GDK_SELECTION_CLIPBOARD);
  gchar *copied = gtk_clipboard_wait_for_text(clipboard);
  ASSERT_NE(copied, nullptr);
  EXPECT_STREQ(copied, "first\nsecond\n");
  g_free(copied);

  // Closing puts back the menus from before.
  ZemWindowText_close(window);
  pumpFor(0.05);
  EXPECT_EQ(menuDescription().find("Edit"), std::string::npos) << menuDescription();
}

// ---- Appending ----

double distanceFromEnd(GtkAdjustment *adjustment) {
  return gtk_adjustment_get_upper(adjustment) -
         (gtk_adjustment_get_value(adjustment) + gtk_adjustment_get_page_size(adjustment));
}

// Pumps until the value has not moved for a while (scrolling may be animated).
double settledValue(GtkAdjustment *adjustment) {
  double last = -1;
  for (int still = 0; still < 10;) {
    pumpFor(0.02);
    double value = gtk_adjustment_get_value(adjustment);
    still = value == last ? still + 1 : 0;
    last = value;
  }
  return last;
}

TEST_F(TextWindow, AppendedLinesFollowTheEndOnlyWhileItIsShown) {
  GtkAdjustment *adjustment = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(window->scrolledWindow()));
  for (int i = 0; i < 200; ++i) ZemWindowText_appendLine(window, ("line " + std::to_string(i)).c_str());
  settledValue(adjustment);
  ASSERT_GT(gtk_adjustment_get_upper(adjustment), 4 * gtk_adjustment_get_page_size(adjustment));
  EXPECT_LT(distanceFromEnd(adjustment), 1);

  // Scrolled up with the wheel: the view stays where the user put it.
  ASSERT_EQ(xdotool("mousemove --window " + std::to_string(xid) + " 200 300 click --repeat 5 --delay 20 4"), 0);
  double scrolledTo = settledValue(adjustment);
  ASSERT_GT(distanceFromEnd(adjustment), 50);
  for (int i = 0; i < 50; ++i) ZemWindowText_appendLine(window, "more");
  EXPECT_NEAR(settledValue(adjustment), scrolledTo, 1);

  // Back at the end: it follows again.
  ASSERT_EQ(xdotool("click --repeat 40 --delay 10 5"), 0);
  settledValue(adjustment);
  ASSERT_LT(distanceFromEnd(adjustment), 1);
  for (int i = 0; i < 50; ++i) ZemWindowText_appendLine(window, "again");
  settledValue(adjustment);
  EXPECT_NE(text().find("again\nagain\n"), std::string::npos);
  EXPECT_LT(distanceFromEnd(adjustment), 1);
}

TEST_F(TextWindow, AppendingCopiesTheTextAndKeepsTheOrderOfTheCalls) {
  ZemWindowText_appendLine(window, nullptr);
  std::thread appender([&] {
    for (int i = 0; i < 100; ++i) {
      std::string line = std::to_string(i);
      ZemWindowText_appendLine(window, line.c_str());
      line.assign("overwritten");
    }
  });
  appender.join();
  // Bytes that are not UTF-8 show as replacement characters.
  ZemWindowText_appendLine(window, "a\xff");
  std::string expected;
  for (int i = 0; i < 100; ++i) expected += std::to_string(i) + "\n";
  expected += "a\xEF\xBF\xBD\n";
  EXPECT_TRUE(pumpUntil([&] { return text() == expected; })) << text();
  // Appending is no typing: nothing fires.
  EXPECT_TRUE(fired.empty());
}

TEST(TextWindowHandle, NullWindowDoesNothingAndHandleOutlivesClose) {
  ZemWindowText_enableTriggers(nullptr, typedLine, typedWord, typedCharacter);
  ZemWindowText_appendLine(nullptr, "x");
  ZemWindowText_disableTriggers(nullptr);
  ZemWindowText_close(nullptr);
  ZemWindowText_destroy(nullptr);

  // Work queued before the last release keeps the window until it has run.
  unsigned long before = ZemHeap_liveCount();
  ZemWindowText window = ZemWindowText_make();
  ASSERT_NE(window, nullptr);
  ZemRetain(window);
  GtkWidget *toplevel = window->toplevel();
  g_object_add_weak_pointer(G_OBJECT(toplevel), reinterpret_cast<gpointer *>(&toplevel));
  ZemWindowText_close(window);
  ZemWindowText_appendLine(window, "after close");
  ZemRelease(window);
  EXPECT_EQ(ZemHeap_liveCount(), before);
  EXPECT_NE(toplevel, nullptr);
  EXPECT_TRUE(pumpUntil([&] { return toplevel == nullptr; }));
}

}  // namespace

// The application's menu and the menu bars that show it.

#include <gtk/gtk.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "framework/app.h"
#include "framework/runtime_hooks.h"

// Keeps a reference-counted tree of menu items and draws it as GTK menu bars, with a built-in
// application menu always placed before the installed items. Callers build items and install them;
// each change of a title, an action or the installed menu schedules one idle callback that refills
// every live bar from the items. A shortcut can arrive through a bar's accelerators or through a
// direct key lookup, and both end in the item's action. Items are shared by reference between
// menus, submenus and widgets, so an item lives until the last of them lets go.
struct ZemMenuItem {
  std::atomic<int> references{1};
  std::string title;
  std::string keyEquivalent;
  unsigned int modifierMask = 0;
  void (*action)(void *) = nullptr;
  // Handed to the action as it is and never freed here, so it must stay valid for as long as the
  // action can run.
  void *context = nullptr;
  std::vector<ZemMenuItem *> submenu;  // one reference each
  // Tells a submenu without children from a plain item, as an empty list alone couldn't.
  bool isSubmenu = false;
};

// What ZemApp_setMenuItems installed: the items after the application menu.
struct ZemMenu {
  std::vector<ZemMenuItem *> items;  // one reference each
};

namespace {

// Main thread only, like everything here.
ZemMenu *installedMenu = nullptr;  // null: the application menu alone
// Holds no references: a bar's destroy handler takes it out, so a later rebuild doesn't touch a
// dead widget.
std::vector<GtkWidget *> menuBars;

// Hangs on its bar as object data and owns one reference to the accelerator group, dropped along
// with that data.
struct BarState {
  GtkAccelGroup *accelerators;
};

// The copy shares the items rather than cloning them, so a title set later shows through both
// menus. Null gives an empty menu.
ZemMenu *copyMenu(const ZemMenu *menu) {
  auto *copy = new ZemMenu;
  if (menu) {
    copy->items = menu->items;
    for (ZemMenuItem *item : copy->items) ZemMenuItem_retain(item);
  }
  return copy;
}

std::string applicationName() {
  char *name = ZemApp_getName();
  std::string result = name ? name : "";
  free(name);
  return result;
}

void quit(void *) {
  // The stop waits for work that may need this thread, so it starts elsewhere.
  const zem::app::RuntimeHooks *runtime = zem::app::runtimeHooks();
  if (!runtime) {
    ZEM_LOG("Warning: There is no composition to quit.");
    return;
  }
  zem::dispatch::async(zem::dispatch::globalQueue(), [runtime] { runtime->stopComposition(nullptr); });
}

// The application menu, made once and kept for the process.
ZemMenuItem *applicationMenu() {
  static ZemMenuItem *menu = [] {
    // The name is read at the first call only; a later change of name doesn't reach these titles.
    std::string name = applicationName();
    ZemMenuItem *quitItem =
        ZemMenuItem_make(("Quit " + name).c_str(), "q", ZemMenuModifier_Command, quit, nullptr);
    ZemMenuItem *result = ZemMenuItem_makeSubmenu(name.c_str(), &quitItem, 1);
    // The submenu took a reference of its own (count 1 to 2), so this drops the maker's and leaves
    // the submenu as the one owner.
    ZemMenuItem_release(quitItem);
    return result;
  }();
  return menu;
}

GdkModifierType acceleratorModifiers(unsigned int mask) {
  unsigned int modifiers = 0;
  // Command and Control both become the Control key, so two items that differ only in these answer
  // to the same shortcut.
  if (mask & (ZemMenuModifier_Command | ZemMenuModifier_Control)) modifiers |= GDK_CONTROL_MASK;
  if (mask & ZemMenuModifier_Option) modifiers |= GDK_MOD1_MASK;
  if (mask & ZemMenuModifier_Shift) modifiers |= GDK_SHIFT_MASK;
  return static_cast<GdkModifierType>(modifiers);
}

void activate(GtkMenuItem *, gpointer data) {
  auto *item = static_cast<ZemMenuItem *>(data);
  if (item->action) item->action(item->context);
}

GtkWidget *widgetFor(ZemMenuItem *item, GtkAccelGroup *accelerators) {
  GtkWidget *widget = gtk_menu_item_new_with_label(item->title.c_str());
  if (item->isSubmenu) {
    // Recurses with the bar's one accelerator group, so shortcuts at any depth are registered in
    // the same place.
    GtkWidget *menu = gtk_menu_new();
    gtk_menu_set_accel_group(GTK_MENU(menu), accelerators);
    for (ZemMenuItem *child : item->submenu) gtk_menu_shell_append(GTK_MENU_SHELL(menu), widgetFor(child, accelerators));
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), menu);
    return widget;
  }
  // The signal holds a reference to the item for as long as the widget lives.
  ZemMenuItem_retain(item);
  g_signal_connect_data(widget, "activate", G_CALLBACK(activate), item,
                        [](gpointer data, GClosure *) { ZemMenuItem_release(static_cast<ZemMenuItem *>(data)); },
                        GConnectFlags(0));
  gtk_widget_set_sensitive(widget, item->action != nullptr);
  if (!item->keyEquivalent.empty()) {
    // Only the first character counts. Invalid or cut-off UTF-8 comes back as -1 or -2 and leaves
    // the item without a shortcut. The character is lowered, so "S" with Command means Ctrl+S;
    // Shift has to be in the mask.
    gunichar character = g_utf8_get_char_validated(item->keyEquivalent.c_str(), -1);
    guint key = character == static_cast<gunichar>(-1) || character == static_cast<gunichar>(-2)
                    ? 0
                    : gdk_unicode_to_keyval(g_unichar_tolower(character));
    if (key) {
      gtk_widget_add_accelerator(widget, "activate", accelerators, key, acceleratorModifiers(item->modifierMask),
                                 GTK_ACCEL_VISIBLE);
    }
  }
  return widget;
}

void rebuild(GtkWidget *bar) {
  auto *state = static_cast<BarState *>(g_object_get_data(G_OBJECT(bar), "zem-menu-bar"));
  GList *children = gtk_container_get_children(GTK_CONTAINER(bar));
  // Destroying the old widgets also drops their item references. Until then those references keep
  // items alive that a newly installed menu no longer has, as the old bar can still activate them.
  for (GList *child = children; child; child = child->next) gtk_widget_destroy(GTK_WIDGET(child->data));
  g_list_free(children);
  gtk_menu_shell_append(GTK_MENU_SHELL(bar), widgetFor(applicationMenu(), state->accelerators));
  if (installedMenu) {
    for (ZemMenuItem *item : installedMenu->items) {
      gtk_menu_shell_append(GTK_MENU_SHELL(bar), widgetFor(item, state->accelerators));
    }
  }
  gtk_widget_show_all(bar);
}

// Bars are rebuilt from an idle callback, never while a menu item of theirs
// is emitting its activation (an action may rename items or install menus).
bool rebuildPending = false;

// Several changes before the loop goes idle cost one rebuild. The flag is cleared before the bars
// are refilled, so a change made from then on schedules another.
void rebuildAll() {
  if (rebuildPending) return;
  rebuildPending = true;
  g_idle_add_full(G_PRIORITY_HIGH_IDLE, [](gpointer) -> gboolean {
    rebuildPending = false;
    for (GtkWidget *bar : menuBars) rebuild(bar);
    return G_SOURCE_REMOVE;
  }, nullptr, nullptr);
}

// Writes a submenu as its title and bracketed children, for example "File[Open, Close]".
void describe(const ZemMenuItem *item, std::string &out) {
  out += item->title;
  if (!item->isSubmenu) return;
  out += '[';
  for (size_t i = 0; i < item->submenu.size(); ++i) {
    if (i) out += ", ";
    describe(item->submenu[i], out);
  }
  out += ']';
}

// Drops lock keys and mouse buttons, which would spoil the exact comparison: Control with Caps
// Lock and Mod2 (4 + 2 + 16 = 22) becomes 4.
unsigned int relevantModifiers(unsigned int state) {
  return state & (GDK_CONTROL_MASK | GDK_MOD1_MASK | GDK_SHIFT_MASK);
}

// Searches depth first and returns the first match. Items without an action are passed over, just
// as their widgets are insensitive.
ZemMenuItem *itemForKey(ZemMenuItem *item, gunichar character, unsigned int modifiers) {
  if (item->isSubmenu) {
    for (ZemMenuItem *child : item->submenu) {
      if (ZemMenuItem *found = itemForKey(child, character, modifiers)) return found;
    }
    return nullptr;
  }
  if (item->keyEquivalent.empty() || !item->action) return nullptr;
  gunichar key = g_unichar_tolower(g_utf8_get_char_validated(item->keyEquivalent.c_str(), -1));
  if (key != character || static_cast<unsigned int>(acceleratorModifiers(item->modifierMask)) != modifiers) return nullptr;
  return item;
}

}  // namespace

bool ZemApp_activateMenuKey(unsigned int keyValue, unsigned int modifierState) {
  gunichar character = g_unichar_tolower(gdk_keyval_to_unicode(gdk_keyval_to_lower(keyValue)));
  // Keys without a character, such as the arrows, can't match an item.
  if (!character) return false;
  unsigned int modifiers = relevantModifiers(modifierState);
  ZemMenuItem *found = itemForKey(applicationMenu(), character, modifiers);
  // The application menu was searched first, so its Ctrl+Q wins over an installed item with the
  // same shortcut.
  for (size_t i = 0; !found && installedMenu && i < installedMenu->items.size(); ++i) {
    found = itemForKey(installedMenu->items[i], character, modifiers);
  }
  if (!found) return false;
  found->action(found->context);
  return true;
}

ZemMenuItem *ZemMenuItem_make(const char *title, const char *keyEquivalent, unsigned int modifierMask,
                              void (*action)(void *), void *context) {
  auto *item = new ZemMenuItem;
  item->title = title ? title : "";
  item->keyEquivalent = keyEquivalent ? keyEquivalent : "";
  item->modifierMask = modifierMask;
  item->action = action;
  item->context = context;
  return item;
}

// Null entries are skipped, so there may be fewer children than `count`. The caller keeps its own
// references.
ZemMenuItem *ZemMenuItem_makeSubmenu(const char *title, ZemMenuItem *const *items, size_t count) {
  auto *item = new ZemMenuItem;
  item->title = title ? title : "";
  item->isSubmenu = true;
  for (size_t i = 0; items && i < count; ++i) {
    if (!items[i]) continue;
    ZemMenuItem_retain(items[i]);
    item->submenu.push_back(items[i]);
  }
  return item;
}

void ZemMenuItem_setTitle(ZemMenuItem *item, const char *title) {
  if (!item) return;
  item->title = title ? title : "";
  rebuildAll();
}

void ZemMenuItem_setAction(ZemMenuItem *item, void (*action)(void *), void *context) {
  if (!item) return;
  item->action = action;
  item->context = context;
  rebuildAll();
}

void ZemMenuItem_retain(ZemMenuItem *item) {
  if (item) item->references.fetch_add(1, std::memory_order_relaxed);
}

// The thread that drops the last reference sees what the others wrote before theirs, then releases
// the children in turn.
void ZemMenuItem_release(ZemMenuItem *item) {
  if (!item || item->references.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  for (ZemMenuItem *child : item->submenu) ZemMenuItem_release(child);
  delete item;
}

// Ownership of the previous menu passes to the caller, who releases it with ZemMenu_release. It is
// never null: with nothing installed before, an empty menu is returned.
ZemMenu *ZemApp_setMenuItems(ZemMenuItem *const *items, size_t count) {
  ZemMenu *previous = installedMenu ? installedMenu : new ZemMenu;
  installedMenu = new ZemMenu;
  for (size_t i = 0; items && i < count; ++i) {
    if (!items[i]) continue;
    ZemMenuItem_retain(items[i]);
    installedMenu->items.push_back(items[i]);
  }
  rebuildAll();
  return previous;
}

void ZemApp_setMenu(ZemMenu *menu) {
  ZemMenu *replaced = installedMenu;
  // Copied before the old menu is released, so items found in both never drop to zero references.
  // The caller still owns `menu`.
  installedMenu = menu ? copyMenu(menu) : nullptr;
  rebuildAll();
  ZemMenu_release(replaced);
}

void ZemMenu_release(ZemMenu *menu) {
  if (!menu) return;
  for (ZemMenuItem *item : menu->items) ZemMenuItem_release(item);
  delete menu;
}

char *ZemApp_copyMenuDescription(void) {
  std::string out;
  describe(applicationMenu(), out);
  if (installedMenu) {
    for (const ZemMenuItem *item : installedMenu->items) {
      out += ' ';
      describe(item, out);
    }
  }
  // Allocated with strdup, so the caller frees it.
  return strdup(out.c_str());
}

GtkWidget *ZemApp_makeMenuBar(GtkWidget *window) {
  GtkWidget *bar = gtk_menu_bar_new();
  auto *state = new BarState{gtk_accel_group_new()};
  if (window && GTK_IS_WINDOW(window)) gtk_window_add_accel_group(GTK_WINDOW(window), state->accelerators);
  // Must be set before the first rebuild below, which reads the accelerator group from it.
  g_object_set_data_full(G_OBJECT(bar), "zem-menu-bar", state, [](gpointer data) {
    auto *barState = static_cast<BarState *>(data);
    g_object_unref(barState->accelerators);
    delete barState;
  });
  g_signal_connect(bar, "destroy", G_CALLBACK(+[](GtkWidget *widget, gpointer) {
                     std::erase(menuBars, widget);
                   }),
                   nullptr);
  menuBars.push_back(bar);
  // Filled at once rather than from the idle callback: a new bar has no item that could be in the
  // middle of its activation.
  rebuild(bar);
  return bar;
}

// The list functions are looked up by name, so the executable must export
// exactly the names of the list operations for every member made, and nothing
// else under the list prefix. Linked whole, as the application is.

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <json-c/json.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

namespace {

// Every element type a list can be made for.
const char *const kElementTypes[] = {
    "ZemAnchor",         "ZemAudioInputDevice", "ZemAudioOutputDevice", "ZemAudioSamples",
    "ZemBlendMode",      "ZemBoolean",          "ZemColor",             "ZemControlCode",
    "ZemCoordinateUnit", "ZemCursor",           "ZemCurve",             "ZemCurveEasing",
    "ZemHorizontalAlignment", "ZemIconPosition", "ZemImage",            "ZemImageColorDepth",
    "ZemImageWrapMode",  "ZemInteger",          "ZemKey",               "ZemLayer",
    "ZemListPosition",   "ZemLoopType",         "ZemModifierKey",       "ZemMouseButton",
    "ZemMultisample",    "ZemNumberComparison", "ZemPoint2d",           "ZemPoint3d",
    "ZemPoint4d",        "ZemReal",             "ZemSceneObject",       "ZemScreen",
    "ZemText",           "ZemTextCase",         "ZemUrl",               "ZemVerticalAlignment",
    "ZemWindowProperty", "ZemWrapMode",         "ZemTransform",         "ZemTransform2d",
};

// The exported names of one member; "%" stands for the element type.
const char *const kOperations[] = {
    "ZemListCreate_%",       "ZemListCreateWithCount_%", "ZemListCopy_%",
    "ZemList_%_retain",      "ZemList_%_release",        "ZemListGetData_%",
    "ZemListGetCount_%",     "ZemListGetValue_%",        "ZemListRemoveAll_%",
    "ZemListSetValue_%",     "ZemListInsertValue_%",     "ZemListPrependValue_%",
    "ZemListAppendValue_%",  "ZemListRemoveFirstValue_%", "ZemListRemoveLastValue_%",
    "ZemListRemoveValue_%",  "ZemList_%__moduleDetails",  "ZemListExchangeValues_%",
    "ZemListShuffle_%",      "ZemListReverse_%",          "ZemListSubset_%",
    "ZemList_%_makeFromJson", "ZemList_%_getJson",        "ZemList_%_makeFromString",
    "ZemList_%_getString",   "ZemList_%_getSummary",
};

// Only the members whose elements have both an equality and an order.
const char *const kSortableElementTypes[] = {
    "ZemColor",   "ZemControlCode", "ZemCoordinateUnit", "ZemHorizontalAlignment", "ZemInteger",
    "ZemMultisample", "ZemReal",    "ZemText",           "ZemUrl",                 "ZemVerticalAlignment",
};
// A type outside kSortableElementTypes must not export these three either: if
// ZemListSort_ZemBoolean appeared, the name test would report it as exported, because nothing puts
// it among the expected names.
const char *const kOrderOperations[] = {"ZemListSort_%", "ZemList_%_areEqual", "ZemList_%_isLessThan"};

// The members whose element types exist in this build.
const char *const kMembersMadeAtLeast[] = {"ZemBoolean", "ZemControlCode", "ZemInteger", "ZemReal", "ZemText", "ZemTextCase"};

// Fills one pattern in: "ZemList_%_retain" with "ZemReal" gives "ZemList_ZemReal_retain". Only the
// first "%" is replaced, and a pattern must contain one, since replace throws std::out_of_range
// when find has returned npos.
std::string nameOf(const char *operation, const std::string &type) {
  std::string name = operation;
  return name.replace(name.find('%'), 1, type);
}

// Defined names in the executable's dynamic symbol table.
std::set<std::string> exportedNames() {
  // Both early returns hand back this empty set, which the caller turns into a test failure, so an
  // unreadable executable can't pass as one without exports.
  std::set<std::string> names;
  int file = open("/proc/self/exe", O_RDONLY);
  if (file < 0) return names;
  struct stat status;
  fstat(file, &status);
  void *mapped = mmap(nullptr, status.st_size, PROT_READ, MAP_PRIVATE, file, 0);
  // The mapping stays valid after its descriptor is closed, so closing here covers the failed
  // mapping too.
  close(file);
  if (mapped == MAP_FAILED) return names;
  const auto *bytes = static_cast<const char *>(mapped);
  const auto *header = reinterpret_cast<const Elf64_Ehdr *>(bytes);
  // The file is read with the 64-bit ELF layouts. Every offset in it counts from the start of the
  // file, hence the additions to bytes.
  const auto *sections = reinterpret_cast<const Elf64_Shdr *>(bytes + header->e_shoff);
  for (int i = 0; i < header->e_shnum; ++i) {
    if (sections[i].sh_type != SHT_DYNSYM) continue;
    // For a dynamic symbol section, sh_link is the index of the section that holds its strings,
    // and each st_name is an offset into those strings.
    const char *strings = bytes + sections[sections[i].sh_link].sh_offset;
    const auto *symbols = reinterpret_cast<const Elf64_Sym *>(bytes + sections[i].sh_offset);
    // The section is a plain array of 24-byte entries, so 240 bytes hold 10 symbols.
    size_t count = sections[i].sh_size / sizeof(Elf64_Sym);
    for (size_t s = 0; s < count; ++s) {
      // Undefined entries are names the executable imports from shared libraries, and the reserved
      // entry 0 is undefined as well. The set stores std::string copies, so the names outlive the
      // munmap below.
      if (symbols[s].st_shndx != SHN_UNDEF) names.insert(strings + symbols[s].st_name);
    }
  }
  munmap(mapped, status.st_size);
  return names;
}

// Works out which types have a list from the exports themselves, builds the full set of names
// those types should have, and compares the two sets in both directions. A list name for a type
// missing from kElementTypes is therefore reported as an unexpected export.
TEST(ListExports, NamesMatchTheOperationsOfEveryMemberMade) {
  std::set<std::string> exported = exportedNames();
  ASSERT_FALSE(exported.empty());

  // The create function alone marks a type as made. If a type exported everything but that, its
  // remaining names would be reported as unexpected exports, not its create function as missing.
  std::set<std::string> made, expected;
  for (const char *type : kElementTypes) {
    if (exported.count(nameOf("ZemListCreate_%", type))) made.insert(type);
  }
  // Without this minimum, a build exporting no list names at all would leave both sets empty and
  // the comparisons below would pass.
  for (const char *type : kMembersMadeAtLeast) EXPECT_TRUE(made.count(type)) << type << " has no list";
  for (const std::string &type : made) {
    for (const char *operation : kOperations) expected.insert(nameOf(operation, type));
  }
  for (const char *type : kSortableElementTypes) {
    // A sortable type without a list in this build expects nothing, in line with the operations
    // above.
    if (!made.count(type)) continue;
    for (const char *operation : kOrderOperations) expected.insert(nameOf(operation, type));
  }

  // Testing for "ZemListPosition_" at the start drops only the enumeration's own functions.
  // ZemListCreate_ZemListPosition, a list operation whose element is that type, stays in the
  // comparison.
  std::set<std::string> listNames;
  for (const std::string &name : exported) {
    // The list-position enumeration's own functions share the prefix.
    if (name.rfind("ZemList", 0) == 0 && name.rfind("ZemListPosition_", 0) != 0) listNames.insert(name);
  }
  // These are EXPECT checks, so one run shows every extra and every missing name.
  for (const std::string &name : listNames) EXPECT_TRUE(expected.count(name)) << name << " is exported";
  for (const std::string &name : expected) EXPECT_TRUE(listNames.count(name)) << name << " is missing";

  // Being in the symbol table is one thing; this looks each name up the way the list functions are
  // found at run time.
  for (const std::string &name : expected) EXPECT_NE(dlsym(RTLD_DEFAULT, name.c_str()), nullptr) << name;
  // The deallocator is reached only through the heap registration.
  EXPECT_EQ(dlsym(RTLD_DEFAULT, "ZemListDestroy_ZemReal"), nullptr);
}

// Reads the details of three lists and of their three element types through dlsym, parses them as
// JSON, and compares the title and version.
TEST(ListExports, EveryListAndNumberModuleDescribesItself) {
  struct Case {
    const char *symbol;
    const char *title;
  } cases[] = {
      {"ZemList_ZemReal__moduleDetails", "List of ZemReal elements"},
      {"ZemList_ZemInteger__moduleDetails", "List of ZemInteger elements"},
      {"ZemList_ZemBoolean__moduleDetails", "List of ZemBoolean elements"},
      {"ZemInteger__moduleDetails", "Integer"},
      {"ZemReal__moduleDetails", "Real"},
      {"ZemBoolean__moduleDetails", "Boolean"},
  };
  for (const Case &c : cases) {
    // The symbol is a variable holding a string pointer, not a function. dlsym returns the
    // variable's address, so one dereference gives the JSON text.
    auto *details = static_cast<const char *const *>(dlsym(RTLD_DEFAULT, c.symbol));
    ASSERT_NE(details, nullptr) << c.symbol;
    json_object *json = json_tokener_parse(*details);
    ASSERT_NE(json, nullptr) << *details;
    json_object *member = nullptr;
    // The member is borrowed from the root object, so it is reused for the second key and only the
    // root is put at the end.
    ASSERT_TRUE(json_object_object_get_ex(json, "title", &member));
    EXPECT_STREQ(json_object_get_string(member), c.title);
    ASSERT_TRUE(json_object_object_get_ex(json, "version", &member));
    EXPECT_STREQ(json_object_get_string(member), "1.0.0");
    json_object_put(json);
  }
}

// The runtime walks an enumeration's allowed values through these two names.
TEST(ListExports, AllowedValuesCanBeWalkedByName) {
  using GetAllowed = const void *(*)();
  using Count = uint64_t (*)(const void *);
  using Value = uint64_t (*)(const void *, uint64_t);
  using Hold = void (*)(const void *);
  // dlsym gives untyped addresses, so the signatures declared above are the only check on these
  // calls. They have to agree with the exported functions.
  auto getAllowed = reinterpret_cast<GetAllowed>(dlsym(RTLD_DEFAULT, "ZemBoolean_getAllowedValues"));
  auto count = reinterpret_cast<Count>(dlsym(RTLD_DEFAULT, "ZemListGetCount_ZemBoolean"));
  auto value = reinterpret_cast<Value>(dlsym(RTLD_DEFAULT, "ZemListGetValue_ZemBoolean"));
  auto retain = reinterpret_cast<Hold>(dlsym(RTLD_DEFAULT, "ZemList_ZemBoolean_retain"));
  auto release = reinterpret_cast<Hold>(dlsym(RTLD_DEFAULT, "ZemList_ZemBoolean_release"));
  ASSERT_TRUE(getAllowed && count && value && retain && release);
  const void *values = getAllowed();
  // The test holds its own reference while it reads the list. Positions count from 1: position 1
  // holds 0 and position 2 holds 1.
  retain(values);
  ASSERT_EQ(count(values), 2u);
  EXPECT_EQ(value(values, 1), 0u);
  EXPECT_EQ(value(values, 2), 1u);
  release(values);
}

}  // namespace

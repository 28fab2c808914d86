// The list template with plain elements (integers, reals) and with two
// reference-holding element types made here: a heap handle and a record
// holding two handles, standing for texts and for device or screen records.

#include <gtest/gtest.h>

#include <string.h>

#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "framework/heap.h"
#include "tests/support/heap_check.h"
#include "tests/support/log_capture.h"
#include "tests/type/list_fixture.h"
#include "type/boolean.h"
#include "type/integer.h"
#include "type/list/list_template.h"
#include "type/real.h"
#include "type/text.h"

// A heap value that records its id when it is freed.
struct ZemProbeObject {
  // contents() below reports a null probe as 0, so tests number their probes from 1.
  int id;
};
// The list macros paste the type's name into function names, so the pointer needs a one-word name.
typedef ZemProbeObject *ZemProbe;

// A record passed by value that holds two heap values.
struct ZemProbePair {
  ZemProbe first;
  double weight;
  ZemProbe second;
};

// Ids in the order the probes were freed; tests check this order as well as how many there are.
static std::vector<int> gFreedProbes;

static void freeProbe(void *probe) {
  gFreedProbes.push_back(static_cast<ZemProbeObject *>(probe)->id);
  delete static_cast<ZemProbeObject *>(probe);
}

// A new probe has no holder yet: the first ZemRetain brings its count to 1. A test can therefore
// pass a fresh probe straight to a list, and the list's release then frees it through freeProbe.
static ZemProbe makeProbe(int id) {
  ZemProbe probe = new ZemProbeObject{id};
  ZemRegisterF(probe, freeProbe, __FILE__, __LINE__, __func__, "probe");
  return probe;
}

static void ZemProbe_retain(ZemProbe probe) { ZemRetain(probe); }
static void ZemProbe_release(ZemProbe probe) { ZemRelease(probe); }
static ZemProbe ZemProbe_makeFromJson(json_object *) { return nullptr; }
static json_object *ZemProbe_getJson(ZemProbe probe) { return probe ? json_object_new_int(probe->id) : nullptr; }
static char *ZemProbe_getSummary(ZemProbe probe) { return strdup(probe ? "probe" : ""); }

// Both handles have to be counted in step with ZemProbePair_release; a handle handled by only one
// of the two would leak or be freed early.
static void ZemProbePair_retain(ZemProbePair pair) {
  ZemRetain(pair.first);
  ZemRetain(pair.second);
}
// first is released before second, which is why a freed pair reports its ids in the order {6, 7}.
static void ZemProbePair_release(ZemProbePair pair) {
  ZemRelease(pair.first);
  ZemRelease(pair.second);
}
// The weight of -1 makes this default differ from zeroed memory, which
// NullAndEmptyListsReadAsEmpty relies on.
static ZemProbePair ZemProbePair_makeFromJson(json_object *) { return ZemProbePair{nullptr, -1, nullptr}; }
static json_object *ZemProbePair_getJson(ZemProbePair pair) { return json_object_new_double(pair.weight); }
static char *ZemProbePair_getSummary(ZemProbePair) { return strdup("pair"); }

// Both types hold heap values and so are REFERENCES; neither defines a less-than, hence UNSORTED.
ZEM_LIST_DECLARE(ZemProbe)
ZEM_LIST_DECLARE(ZemProbePair)
ZEM_LIST_MEMBER(ZemProbe, REFERENCES, UNSORTED)
ZEM_LIST_MEMBER(ZemProbePair, REFERENCES, UNSORTED)

namespace {

// References held on a probe; only for probes that someone holds.
int referencesOf(ZemProbe probe) {
  // ZemRetain returns the count with the new reference included, so one is taken off. On a probe
  // without a holder the paired release would drop the count to 0 and free it.
  int count = ZemRetain(probe);
  ZemRelease(probe);
  return count - 1;
}

std::vector<ZemInteger> contents(ZemList_ZemInteger list) {
  // The data pointer is null for an empty list as well as for a null one, and both come back as an
  // empty vector.
  const ZemInteger *data = ZemListGetData_ZemInteger(list);
  return data ? std::vector<ZemInteger>(data, data + ZemListGetCount_ZemInteger(list)) : std::vector<ZemInteger>{};
}

std::vector<int> contents(ZemList_ZemProbe list) {
  std::vector<int> ids;
  // Positions run from 1 to the count; starting at 0 would report the first element twice, because
  // reads clamp.
  for (uint64_t i = 1; i <= ZemListGetCount_ZemProbe(list); ++i) {
    ZemProbe probe = ZemListGetValue_ZemProbe(list, i);
    ids.push_back(probe ? probe->id : 0);
  }
  return ids;
}

// A list held by the test for its length, as a port would hold it.
struct Integers {
  ZemList_ZemInteger list = ZemListCreate_ZemInteger();
  explicit Integers(std::initializer_list<ZemInteger> values) {
    // The new list has no holder, so the test takes the one reference that the destructor gives
    // back.
    ZemList_ZemInteger_retain(list);
    for (ZemInteger value : values) ZemListAppendValue_ZemInteger(list, value);
  }
  ~Integers() { ZemList_ZemInteger_release(list); }
};

struct Probes {
  ZemList_ZemProbe list = ZemListCreate_ZemProbe();
  explicit Probes(std::initializer_list<ZemProbe> values) {
    ZemList_ZemProbe_retain(list);
    for (ZemProbe value : values) ZemListAppendValue_ZemProbe(list, value);
  }
  ~Probes() { release(); }
  void release() {
    ZemList_ZemProbe_release(list);
    // Cleared so that a test can release early; the destructor then releases null, which does
    // nothing.
    list = nullptr;
  }
};

class ListTest : public zem::test::ListFixture {
 protected:
  void SetUp() override { gFreedProbes.clear(); }
};

// Positions are 1-based: 0 reads the first element and anything above 3 the last, up to
// UINT64_MAX.
TEST_F(ListTest, ReadsClampThePosition) {
  ZemList_ZemReal reals = ZemListCreate_ZemReal();
  ZemList_ZemReal_retain(reals);
  for (ZemReal value : {1.5, 2.5, 3.5}) ZemListAppendValue_ZemReal(reals, value);
  struct Case {
    uint64_t index;
    ZemReal value;
  } cases[] = {{0, 1.5}, {1, 1.5}, {2, 2.5}, {3, 3.5}, {7, 3.5}, {UINT64_MAX, 3.5}};
  for (const Case &c : cases) EXPECT_EQ(ZemListGetValue_ZemReal(reals, c.index), c.value) << c.index;
  EXPECT_EQ(ZemListGetCount_ZemReal(reals), 3u);
  ZemList_ZemReal_release(reals);
}

TEST_F(ListTest, NullAndEmptyListsReadAsEmpty) {
  Integers empty({});
  Probes emptyProbes({});
  for (uint64_t index : {uint64_t{0}, uint64_t{1}, uint64_t{5}, UINT64_MAX}) {
    EXPECT_EQ(ZemListGetValue_ZemInteger(nullptr, index), 0);
    EXPECT_EQ(ZemListGetValue_ZemInteger(empty.list, index), 0);
    EXPECT_EQ(ZemListGetValue_ZemReal(nullptr, index), 0);
    EXPECT_EQ(ZemListGetValue_ZemBoolean(nullptr, index), 0u);
    EXPECT_EQ(ZemListGetValue_ZemProbe(emptyProbes.list, index), nullptr);
    // The element type's default, not an all-zero record.
    EXPECT_EQ(ZemListGetValue_ZemProbePair(nullptr, index).weight, -1);
  }
  EXPECT_EQ(ZemListGetCount_ZemInteger(nullptr), 0u);
  EXPECT_EQ(ZemListGetData_ZemInteger(nullptr), nullptr);
  // An empty list is still an object, but its data pointer is null just like that of a null list.
  EXPECT_EQ(ZemListGetData_ZemInteger(empty.list), nullptr);
  EXPECT_NE(empty.list, nullptr);
}

TEST_F(ListTest, CopiesAreIndependentAndNullStaysNull) {
  EXPECT_EQ(ZemListCopy_ZemInteger(nullptr), nullptr);
  EXPECT_EQ(ZemListCopy_ZemProbe(nullptr), nullptr);

  Integers empty({});
  ZemList_ZemInteger emptyCopy = ZemListCopy_ZemInteger(empty.list);
  ASSERT_NE(emptyCopy, nullptr);
  EXPECT_NE(emptyCopy, empty.list);
  EXPECT_EQ(ZemListGetCount_ZemInteger(emptyCopy), 0u);
  ZemListAppendValue_ZemInteger(emptyCopy, 4);
  EXPECT_EQ(contents(emptyCopy), std::vector<ZemInteger>{4});
  // The copy has had no holder until now, so this pair is what frees it.
  ZemList_ZemInteger_retain(emptyCopy);
  ZemList_ZemInteger_release(emptyCopy);

  Integers source({1, 2, 3});
  ZemList_ZemInteger copy = ZemListCopy_ZemInteger(source.list);
  ZemList_ZemInteger_retain(copy);
  ZemListAppendValue_ZemInteger(copy, 4);
  // An edit in place and an append both have to leave the source alone, so the copy cannot share
  // the element storage.
  ZemListSetValue_ZemInteger(copy, 9, 1, false);
  EXPECT_EQ(contents(source.list), (std::vector<ZemInteger>{1, 2, 3}));
  EXPECT_EQ(contents(copy), (std::vector<ZemInteger>{9, 2, 3, 4}));
  ZemList_ZemInteger_release(copy);
}

TEST_F(ListTest, CopyHoldsItsOwnReferenceToEachElement) {
  Probes source({makeProbe(1), makeProbe(2)});
  ZemList_ZemProbe copy = ZemListCopy_ZemProbe(source.list);
  ZemList_ZemProbe_retain(copy);
  // The source list goes away here with its references; the probes live on through the copy's own,
  // one each.
  source.release();
  EXPECT_TRUE(gFreedProbes.empty());
  EXPECT_EQ(contents(copy), (std::vector<int>{1, 2}));
  EXPECT_EQ(referencesOf(ZemListGetValue_ZemProbe(copy, 1)), 1);
  ZemList_ZemProbe_release(copy);
  EXPECT_EQ(gFreedProbes, (std::vector<int>{2, 1}));
}

TEST_F(ListTest, DestroyingAndEmptyingReleaseEachElementOnceLastFirst) {
  Probes destroyed({makeProbe(1), makeProbe(2), makeProbe(3)});
  destroyed.release();
  EXPECT_EQ(gFreedProbes, (std::vector<int>{3, 2, 1}));

  gFreedProbes.clear();
  Probes emptied({makeProbe(4), makeProbe(5), makeProbe(6)});
  ZemListRemoveAll_ZemProbe(emptied.list);
  EXPECT_EQ(gFreedProbes, (std::vector<int>{6, 5, 4}));
  EXPECT_EQ(ZemListGetCount_ZemProbe(emptied.list), 0u);
  // Removing everything does not end the list, so it must accept elements again.
  ZemListAppendValue_ZemProbe(emptied.list, makeProbe(7));
  EXPECT_EQ(contents(emptied.list), std::vector<int>{7});

  ZemListRemoveAll_ZemProbe(nullptr);
  Integers numbers({1, 2});
  ZemListRemoveAll_ZemInteger(numbers.list);
  EXPECT_EQ(ZemListGetCount_ZemInteger(numbers.list), 0u);
  ZemListAppendValue_ZemInteger(numbers.list, 3);
  EXPECT_EQ(contents(numbers.list), std::vector<ZemInteger>{3});
}

TEST_F(ListTest, ListsOfKnownLengthAreWrittenInPlace) {
  // A count of zero gives an empty list, not null; null is the answer to a count that cannot be
  // allocated, as ImpossibleSizesLeaveTheListAsItWas checks.
  ZemList_ZemReal none = ZemListCreateWithCount_ZemReal(0, 0);
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(ZemListGetCount_ZemReal(none), 0u);
  EXPECT_EQ(ZemListGetData_ZemReal(none), nullptr);
  ZemList_ZemReal_retain(none);
  ZemList_ZemReal_release(none);

  ZemList_ZemReal reals = ZemListCreateWithCount_ZemReal(4, 0);
  ZemList_ZemReal_retain(reals);
  ASSERT_EQ(ZemListGetCount_ZemReal(reals), 4u);
  ZemReal *data = ZemListGetData_ZemReal(reals);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(data[i], 0);
  // Writing through the data pointer changes the list itself: the fourth element becomes 3 * 0.5 =
  // 1.5, which position 4 then reads.
  for (int i = 0; i < 4; ++i) data[i] = i * 0.5;
  EXPECT_EQ(ZemListGetValue_ZemReal(reals, 4), 1.5);
  ZemList_ZemReal_release(reals);

  // Unwritten elements are null and safe to release; written ones are
  // retained by the writer and released by the list.
  ZemList_ZemProbe probes = ZemListCreateWithCount_ZemProbe(3, nullptr);
  ZemList_ZemProbe_retain(probes);
  ZemProbe written = makeProbe(8);
  // Writing through the data pointer bypasses the list's own retain. Without this one, the list's
  // release would drop a reference that was never added.
  ZemRetain(written);
  ZemListGetData_ZemProbe(probes)[1] = written;
  ZemList_ZemProbe_release(probes);
  EXPECT_EQ(gFreedProbes, std::vector<int>{8});
}

TEST_F(ListTest, ANewListIsFreedByOneRetainReleasePair) {
  unsigned long before = ZemHeap_liveCount();
  ZemList_ZemInteger list = ZemListCreate_ZemInteger();
  EXPECT_EQ(ZemHeap_liveCount(), before + 1);
  ZemList_ZemInteger_retain(list);
  ZemList_ZemInteger_retain(list);  // a port holds it too
  // Two retains and one release leave one holder, so the list still takes an append; the second
  // release brings the live count back to where it began.
  ZemList_ZemInteger_release(list);
  ZemListAppendValue_ZemInteger(list, 1);
  EXPECT_EQ(ZemListGetCount_ZemInteger(list), 1u);
  ZemList_ZemInteger_release(list);
  EXPECT_EQ(ZemHeap_liveCount(), before);
  ZemList_ZemInteger_retain(nullptr);
  ZemList_ZemInteger_release(nullptr);
}

// Without expand, the position is clamped, so 4 or 100 replaces the last of three, and an empty
// list stays empty because there is nothing to replace. With expand, the list grows to the
// position and the gap is filled with zeros: position 6 on {1, 2, 3} adds two fillers and then the
// 9. Position 0 acts as 1 wherever there is an element to replace or the list may grow.
TEST_F(ListTest, SetValue) {
  struct Case {
    std::vector<ZemInteger> before;
    uint64_t index;
    bool expand;
    std::vector<ZemInteger> after;
  } cases[] = {
      {{1, 2, 3}, 0, false, {9, 2, 3}},      {{1, 2, 3}, 2, false, {1, 9, 3}},
      {{1, 2, 3}, 4, false, {1, 2, 9}},      {{1, 2, 3}, 100, false, {1, 2, 9}},
      {{1, 2, 3}, UINT64_MAX, false, {1, 2, 9}},
      {{}, 1, false, {}},                    {{}, 0, true, {9}},
      {{}, 1, true, {9}},                    {{}, 3, true, {0, 0, 9}},
      {{1, 2, 3}, 4, true, {1, 2, 3, 9}},    {{1, 2, 3}, 6, true, {1, 2, 3, 0, 0, 9}},
      {{1, 2, 3}, 0, true, {9, 2, 3}},       {{1, 2, 3}, 3, true, {1, 2, 9}},
  };
  for (const Case &c : cases) {
    Integers list({});
    for (ZemInteger value : c.before) ZemListAppendValue_ZemInteger(list.list, value);
    ZemListSetValue_ZemInteger(list.list, 9, c.index, c.expand);
    EXPECT_EQ(contents(list.list), c.after) << "position " << c.index << (c.expand ? " expanding" : "");
  }
}

// Inserting clamps: 0 acts as 1, and a position past the end appends. Removing does not clamp,
// unlike reading: 0 or anything from 4 up leaves {1, 2, 3} whole.
TEST_F(ListTest, InsertAndRemoveAtAPosition) {
  struct Case {
    uint64_t index;
    std::vector<ZemInteger> afterInsert, afterRemove;
  } cases[] = {
      {0, {9, 1, 2, 3}, {1, 2, 3}},   {1, {9, 1, 2, 3}, {2, 3}},   {2, {1, 9, 2, 3}, {1, 3}},
      {3, {1, 2, 9, 3}, {1, 2}},      {4, {1, 2, 3, 9}, {1, 2, 3}}, {100, {1, 2, 3, 9}, {1, 2, 3}},
      {UINT64_MAX, {1, 2, 3, 9}, {1, 2, 3}},
  };
  for (const Case &c : cases) {
    Integers inserted({1, 2, 3});
    ZemListInsertValue_ZemInteger(inserted.list, 9, c.index);
    EXPECT_EQ(contents(inserted.list), c.afterInsert) << "insert at " << c.index;
    Integers removed({1, 2, 3});
    ZemListRemoveValue_ZemInteger(removed.list, c.index);
    EXPECT_EQ(contents(removed.list), c.afterRemove) << "remove at " << c.index;
  }
  Integers empty({});
  // Position 7 of an empty list stores the value first, without the fillers that an expanding set
  // would add.
  ZemListInsertValue_ZemInteger(empty.list, 5, 7);
  EXPECT_EQ(contents(empty.list), std::vector<ZemInteger>{5});
  ZemListRemoveValue_ZemInteger(empty.list, 1);
  EXPECT_EQ(contents(empty.list), std::vector<ZemInteger>{});
  ZemListRemoveValue_ZemInteger(empty.list, 1);
  EXPECT_EQ(contents(empty.list), std::vector<ZemInteger>{});
}

TEST_F(ListTest, EndsAreAddedAndRemoved) {
  Integers list({});
  ZemListRemoveFirstValue_ZemInteger(list.list);
  ZemListRemoveLastValue_ZemInteger(list.list);
  EXPECT_EQ(contents(list.list), std::vector<ZemInteger>{});
  ZemListPrependValue_ZemInteger(list.list, 2);
  ZemListAppendValue_ZemInteger(list.list, 3);
  ZemListPrependValue_ZemInteger(list.list, 1);
  EXPECT_EQ(contents(list.list), (std::vector<ZemInteger>{1, 2, 3}));
  ZemListRemoveFirstValue_ZemInteger(list.list);
  EXPECT_EQ(contents(list.list), (std::vector<ZemInteger>{2, 3}));
  ZemListRemoveLastValue_ZemInteger(list.list);
  EXPECT_EQ(contents(list.list), (std::vector<ZemInteger>{2}));
}

TEST_F(ListTest, GrowingKeepsEveryElement) {
  Integers list({});
  constexpr ZemInteger kCount = 100000;
  for (ZemInteger i = 0; i < kCount; ++i) ZemListAppendValue_ZemInteger(list.list, i);
  ASSERT_EQ(ZemListGetCount_ZemInteger(list.list), static_cast<uint64_t>(kCount));
  // The pointer is taken after the last append, because growing may move the elements to new
  // storage.
  const ZemInteger *data = ZemListGetData_ZemInteger(list.list);
  for (ZemInteger i = 0; i < kCount; ++i) ASSERT_EQ(data[i], i);
  ZemList_ZemInteger copy = ZemListCopy_ZemInteger(list.list);
  ZemList_ZemInteger_retain(copy);
  EXPECT_EQ(ZemListGetValue_ZemInteger(copy, kCount), kCount - 1);
  ZemList_ZemInteger_release(copy);
}

TEST_F(ListTest, EditingANullListDoesNothing) {
  ZemProbe probe = makeProbe(1);
  // The test's own reference makes a stray retain show as a count of 2 and keeps the probe alive
  // for the check.
  ZemRetain(probe);
  ZemListSetValue_ZemProbe(nullptr, probe, 1, true);
  ZemListSetValue_ZemProbe(nullptr, probe, 1, false);
  ZemListInsertValue_ZemProbe(nullptr, probe, 1);
  ZemListPrependValue_ZemProbe(nullptr, probe);
  ZemListAppendValue_ZemProbe(nullptr, probe);
  ZemListRemoveFirstValue_ZemProbe(nullptr);
  ZemListRemoveLastValue_ZemProbe(nullptr);
  ZemListRemoveValue_ZemProbe(nullptr, 1);
  EXPECT_EQ(referencesOf(probe), 1);

  // Nor does setting into an empty list without expanding.
  Probes empty({});
  ZemListSetValue_ZemProbe(empty.list, probe, 0, false);
  EXPECT_EQ(ZemListGetCount_ZemProbe(empty.list), 0u);
  EXPECT_EQ(referencesOf(probe), 1);
  ZemRelease(probe);
  EXPECT_EQ(gFreedProbes, std::vector<int>{1});
}

// Every way in, every way out: the list adds and drops only its own reference.
TEST_F(ListTest, EachEditRetainsWhatItStoresAndReleasesWhatItDrops) {
  using Store = std::function<void(ZemList_ZemProbe, ZemProbe)>;
  using Drop = std::function<void(ZemList_ZemProbe)>;
  // Each action is given an empty list and leaves the probe as its last element; "set expanding"
  // is the only one that leaves a filler ahead of it.
  std::pair<const char *, Store> stores[] = {
      {"append", [](ZemList_ZemProbe l, ZemProbe p) { ZemListAppendValue_ZemProbe(l, p); }},
      {"prepend", [](ZemList_ZemProbe l, ZemProbe p) { ZemListPrependValue_ZemProbe(l, p); }},
      {"insert", [](ZemList_ZemProbe l, ZemProbe p) { ZemListInsertValue_ZemProbe(l, p, 1); }},
      {"set expanding", [](ZemList_ZemProbe l, ZemProbe p) { ZemListSetValue_ZemProbe(l, p, 2, true); }},
      {"set replacing", [](ZemList_ZemProbe l, ZemProbe p) {
         // A null element gives the non-expanding set something to replace; on an empty list it
         // would do nothing.
         ZemListAppendValue_ZemProbe(l, nullptr);
         ZemListSetValue_ZemProbe(l, p, 1, false);
       }},
  };
  // Each action makes a one-element list give up its probe. "replace" puts null in its place, and
  // "destroy" releases the list itself.
  std::pair<const char *, Drop> drops[] = {
      {"remove first", [](ZemList_ZemProbe l) { ZemListRemoveFirstValue_ZemProbe(l); }},
      {"remove last", [](ZemList_ZemProbe l) { ZemListRemoveLastValue_ZemProbe(l); }},
      {"remove at 1", [](ZemList_ZemProbe l) { ZemListRemoveValue_ZemProbe(l, 1); }},
      {"remove all", [](ZemList_ZemProbe l) { ZemListRemoveAll_ZemProbe(l); }},
      {"replace", [](ZemList_ZemProbe l) { ZemListSetValue_ZemProbe(l, nullptr, 1, false); }},
      {"destroy", [](ZemList_ZemProbe l) { ZemList_ZemProbe_release(l); }},
  };
  for (auto &[storeName, store] : stores) {
    for (auto &[dropName, drop] : drops) {
      SCOPED_TRACE(std::string(storeName) + " then " + dropName);
      for (bool callerHolds : {true, false}) {
        gFreedProbes.clear();
        ZemList_ZemProbe list = ZemListCreate_ZemProbe();
        ZemList_ZemProbe_retain(list);
        ZemProbe probe = makeProbe(42);
        if (callerHolds) ZemRetain(probe);
        store(list, probe);
        // With this temporary reference both cases show the same count of 2: the list's and the
        // test's.
        if (!callerHolds) ZemRetain(probe);  // only to look at the count
        EXPECT_EQ(referencesOf(probe), 2);
        if (!callerHolds) ZemRelease(probe);
        // The stored probe is the only one in a one-element list, or the
        // element at position 1 after "set expanding" added a filler first.
        if (std::string(storeName) == "set expanding") ZemListRemoveFirstValue_ZemProbe(list);
        ASSERT_EQ(contents(list), std::vector<int>{42});
        drop(list);
        // "destroy" already gave up the test's one reference to the list; a second release would
        // touch a freed list.
        if (std::string(dropName) != "destroy") ZemList_ZemProbe_release(list);
        if (callerHolds) {
          EXPECT_TRUE(gFreedProbes.empty());
          EXPECT_EQ(referencesOf(probe), 1);
          ZemRelease(probe);
        }
        // Both paths end with exactly one free. A release missed by the list would leave this
        // empty.
        EXPECT_EQ(gFreedProbes, std::vector<int>{42});
      }
    }
  }
}

TEST_F(ListTest, ReplacingAnElementByItselfKeepsIt) {
  ZemProbe probe = makeProbe(5);
  Probes list({probe});
  // The list has the only reference, so releasing the old element before retaining the new one
  // would free the probe while it is being stored.
  ZemListSetValue_ZemProbe(list.list, probe, 1, false);
  EXPECT_TRUE(gFreedProbes.empty());
  EXPECT_EQ(referencesOf(probe), 1);

  // A record read, changed and written back shares its heap values with the
  // element it replaces.
  ZemList_ZemProbePair pairs = ZemListCreate_ZemProbePair();
  ZemList_ZemProbePair_retain(pairs);
  ZemListAppendValue_ZemProbePair(pairs, ZemProbePair{makeProbe(6), 1, makeProbe(7)});
  // The read adds no reference of its own: pair only borrows probes 6 and 7 from the list, and
  // nothing here has to release them.
  ZemProbePair pair = ZemListGetValue_ZemProbePair(pairs, 1);
  pair.weight = 2;
  ZemListSetValue_ZemProbePair(pairs, pair, 1, false);
  EXPECT_TRUE(gFreedProbes.empty());
  EXPECT_EQ(ZemListGetValue_ZemProbePair(pairs, 1).weight, 2);
  ZemList_ZemProbePair_release(pairs);
  EXPECT_EQ(gFreedProbes, (std::vector<int>{6, 7}));
}

TEST_F(ListTest, FillersAreAllZeroAndReleaseHarmlessly) {
  Probes probes({makeProbe(1)});
  // The list grows from one element to four, with nulls at positions 2 and 3.
  ZemListSetValue_ZemProbe(probes.list, makeProbe(2), 4, true);
  EXPECT_EQ(contents(probes.list), (std::vector<int>{1, 0, 0, 2}));
  ZemListRemoveValue_ZemProbe(probes.list, 2);
  EXPECT_TRUE(gFreedProbes.empty());

  ZemList_ZemProbePair pairs = ZemListCreate_ZemProbePair();
  ZemList_ZemProbePair_retain(pairs);
  ZemListSetValue_ZemProbePair(pairs, ZemProbePair{makeProbe(3), 1, nullptr}, 3, true);
  ASSERT_EQ(ZemListGetCount_ZemProbePair(pairs), 3u);
  ZemProbePair filler = ZemListGetValue_ZemProbePair(pairs, 1);
  EXPECT_EQ(filler.first, nullptr);
  // A filler is zeroed memory, so its weight is 0 and not the -1 that a read from a null list
  // gives.
  EXPECT_EQ(filler.weight, 0);
  EXPECT_EQ(filler.second, nullptr);
  ZemListRemoveFirstValue_ZemProbePair(pairs);
  ZemList_ZemProbePair_release(pairs);
  // Probes 1 and 2 are still held by the other list, so only 3 has been freed by now.
  EXPECT_EQ(gFreedProbes, std::vector<int>{3});
}

// The text member: each text lives exactly as long as its last holder.
TEST_F(ListTest, TextListsHoldTheirTexts) {
  EXPECT_EQ(ZemListGetValue_ZemText(nullptr, 1), nullptr);
  unsigned long before = ZemHeap_liveCount();
  ZemList_ZemText texts = ZemListCreate_ZemText();
  ZemList_ZemText_retain(texts);
  ZemListAppendValue_ZemText(texts, ZemText_make("a"));
  ZemListAppendValue_ZemText(texts, ZemText_make("b"));
  // kept holds no reference of its own, so writing it back to its own place must not free it.
  ZemText kept = ZemListGetValue_ZemText(texts, 2);
  ZemListSetValue_ZemText(texts, kept, 2, false);
  ZemList_ZemText copy = ZemListCopy_ZemText(texts);
  ZemList_ZemText_retain(copy);
  ZemList_ZemText_release(texts);
  EXPECT_EQ(ZemHeap_liveCount(), before + 3);  // the copy and its two texts
  EXPECT_STREQ(ZemListGetValue_ZemText(copy, 0), "a");
  EXPECT_STREQ(ZemListGetValue_ZemText(copy, 9), "b");
  // The list grows from two elements to four, with a null filler at 3 and the null itself at 4.
  // Nulls add no live heap value, so once "a" is removed only the list and "b" are left, which is
  // before + 2.
  ZemListSetValue_ZemText(copy, nullptr, 4, true);
  EXPECT_EQ(ZemListGetCount_ZemText(copy), 4u);
  ZemListRemoveValue_ZemText(copy, 1);
  EXPECT_EQ(ZemHeap_liveCount(), before + 2);
  ZemList_ZemText_release(copy);
  EXPECT_EQ(ZemHeap_liveCount(), before);
}

TEST_F(ListTest, ImpossibleSizesLeaveTheListAsItWas) {
  Probes probes({makeProbe(1)});
  ZemProbe probe = makeProbe(2);
  ZemRetain(probe);
  // A list of that length cannot be allocated, so the call has to fail as a whole: no element
  // added, no reference kept on the probe, one error logged.
  ZemListSetValue_ZemProbe(probes.list, probe, UINT64_MAX, true);
  EXPECT_EQ(contents(probes.list), std::vector<int>{1});
  EXPECT_EQ(referencesOf(probe), 1);
  // The byte size of that many reals does not fit in 64 bits, so a size computed without a check
  // would wrap around.
  EXPECT_EQ(ZemListCreateWithCount_ZemReal(UINT64_MAX / 2, 0), nullptr);
  EXPECT_EQ(log_.errors().size(), 2u);
  log_.clear();
  ZemRelease(probe);
}

}  // namespace

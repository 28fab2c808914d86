// Data node classes called directly: hold of every type, share, summarize,
// and every class's descriptor and exported names. (Which events a hold
// passes on is tested through the engine, in node_engine_test.cc.)

#include "node/data.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/node/node_test.h"
#include "tests/support/heap_check.h"

namespace {

using zem::test::Instance;
using zem::test::listOf;

// Calls the hold, share and summarize entry points directly, with no engine between. Every hold
// goes through expectHold, which drives one instance through four events in a fixed order; a type
// supplies only three values and a way to compare them. Share and summarize keep no instance, so
// one call and a look at its output is the whole check. The hold and summarize tests also compare
// the heap at the end, once all they made has been let go.
TEST(DataClasses, DescriptorsFitAndNamesAreExported) {
  namespace node = zem::node;
  // Only the classes in this table are checked, so a new class needs a row here.
  const zem::test::ClassRecord classes[] = {
      {&node::kDataHoldZemBoolean},
      {&node::kDataHoldZemColor},
      {&node::kDataHoldZemInteger},
      {&node::kDataHoldZemReal},
      {&node::kDataHoldZemRenderedLayers},
      {&node::kDataHoldZemWindowReference},
      {&node::kDataHoldListZemInteger},
      {&node::kDataHoldListZemReal},
      {&node::kDataHoldListZemText},
      {&node::kDataShareZemInteger},
      {&node::kDataShareListZemInteger},
      {&node::kDataShareListZemReal},
      {&node::kDataShareListZemText},
      {&node::kDataSummarizeZemInteger},
  };
  for (const zem::test::ClassRecord &record : classes) zem::test::expectClass(record);
}

// One hold class through its states: waiting (initialValue comes out) until
// newValue has an event, holding (newValue comes out) ever after.
template <typename T>
void expectHold(void *(*init)(), void (*event)(void **, T, bool, T, bool, T *), void (*fini)(void **), T a, T b, T c,
                bool (*same)(T, T)) {
  // One instance serves all the steps, because what is tested is the state carried from one event
  // to the next.
  Instance hold(init(), fini);
  struct Step {
    T initialValue;
    bool initialValueEvent;
    T newValue;
    bool newValueEvent;
    T held;
  };
  // The order matters, as the third step is what ends the waiting. With 1, 2, 3 for a, b, c the
  // outputs must be 1, 2, 3, 2. The last step changes newValue without an event, so a hold that
  // stored the 3 would fail it.
  const Step steps[] = {
      {a, false, c, false, a},  // refresh only: the initial value
      {b, true, c, false, b},   // a new initial value while waiting
      {b, false, c, true, c},   // the first newValue event: holding from now on
      {a, true, b, false, b},   // the current newValue, whatever initialValue does
  };
  int step = 0;
  for (const Step &s : steps) {
    // Zeroed for each step, so that an event that writes nothing cannot pass on the output of the
    // step before.
    T held{};
    event(hold.slot(), s.initialValue, s.initialValueEvent, s.newValue, s.newValueEvent, &held);
    EXPECT_TRUE(same(held, s.held)) << "step " << step;
    ++step;
  }
}

template <typename T>
bool identical(T a, T b) {
  // For lists T is a pointer, so this compares handles and not items.
  return a == b;
}

TEST(DataHold, EveryTypeOutputsInitialValueUntilNewValueHasAnEvent) {
  zem::test::HeapCheck heap;
  // As b and c are both 1, only the last step (initialValue 0, newValue 1) tells holding from
  // waiting here.
  expectHold<ZemBoolean>(zem_data_hold_ZemBoolean__nodeInstanceInit, zem_data_hold_ZemBoolean__nodeInstanceEvent,
                         zem_data_hold_ZemBoolean__nodeInstanceFini, 0, 1, 1, identical);
  expectHold<ZemInteger>(zem_data_hold_ZemInteger__nodeInstanceInit, zem_data_hold_ZemInteger__nodeInstanceEvent,
                         zem_data_hold_ZemInteger__nodeInstanceFini, 1, 2, 3, identical);
  // 1e300 is beyond the range of a float, so a narrowing on the way would show.
  expectHold<ZemReal>(zem_data_hold_ZemReal__nodeInstanceInit, zem_data_hold_ZemReal__nodeInstanceEvent,
                      zem_data_hold_ZemReal__nodeInstanceFini, 0.5, -1.5, 1e300, identical);
  expectHold<ZemColor>(zem_data_hold_ZemColor__nodeInstanceInit, zem_data_hold_ZemColor__nodeInstanceEvent,
                       zem_data_hold_ZemColor__nodeInstanceFini, ZemColor{1, 1, 0, 0.74999618530273438f},
                       ZemColor{0, 0, 0, 0}, ZemColor{0.25f, 0.5f, 0.75f, 1}, ZemColor_areEqual);
  // Records are copied whole.
  ZemRenderedLayers small = ZemRenderedLayers_makeEmpty(), large = ZemRenderedLayers_makeEmpty();
  small.pixelsWide = 640;
  large.pixelsWide = 1920;
  large.backingScaleFactor = 2;
  // T has to be spelled out: it cannot be deduced from a lambda, which converts to a function
  // pointer only once the parameter type is known.
  expectHold<ZemRenderedLayers>(zem_data_hold_ZemRenderedLayers__nodeInstanceInit,
                                zem_data_hold_ZemRenderedLayers__nodeInstanceEvent,
                                zem_data_hold_ZemRenderedLayers__nodeInstanceFini, small, ZemRenderedLayers_makeEmpty(),
                                large, [](ZemRenderedLayers a, ZemRenderedLayers b) {
                                  return a.pixelsWide == b.pixelsWide && a.backingScaleFactor == b.backingScaleFactor &&
                                         a.rootSceneObject.name == b.rootSceneObject.name;
                                });
  // Lists come out as the very handles that went in; null stays null.
  ZemList_ZemInteger integers = listOf<ZemInteger>({1, 2});
  ZemList_ZemReal reals = listOf<ZemReal>({0.5});
  ZemList_ZemText texts = listOf<ZemText>({ZemText_make("a")});
  // The casts give the braced list a single element type. These references keep the lists alive
  // through all the holds and are given back below.
  for (auto *list :
       {static_cast<const void *>(integers), static_cast<const void *>(reals), static_cast<const void *>(texts)})
    ZemRetain(list);
  // Expected in turn: null, the list, null, the list. Holding must pass on a null newValue too,
  // not fall back to initialValue.
  expectHold<ZemList_ZemInteger>(
      zem_data_hold_list_ZemInteger__nodeInstanceInit, zem_data_hold_list_ZemInteger__nodeInstanceEvent,
      zem_data_hold_list_ZemInteger__nodeInstanceFini, nullptr, integers, nullptr, identical);
  expectHold<ZemList_ZemReal>(zem_data_hold_list_ZemReal__nodeInstanceInit,
                              zem_data_hold_list_ZemReal__nodeInstanceEvent,
                              zem_data_hold_list_ZemReal__nodeInstanceFini, reals, nullptr, reals, identical);
  expectHold<ZemList_ZemText>(zem_data_hold_list_ZemText__nodeInstanceInit,
                              zem_data_hold_list_ZemText__nodeInstanceEvent,
                              zem_data_hold_list_ZemText__nodeInstanceFini, nullptr, texts, texts, identical);
  ZemList_ZemInteger_release(integers);
  ZemList_ZemReal_release(reals);
  ZemList_ZemText_release(texts);
  // Read only after the releases, since a list still held would count as leaked.
  EXPECT_EQ(heap.leaked(), 0);
}

TEST(DataShare, PassesTheValueOrTheVeryListHandle) {
  ZemInteger same = 0;
  zem_data_share_ZemInteger__nodeEvent(-12, &same);
  EXPECT_EQ(same, -12);
  ZemList_ZemInteger integers = listOf<ZemInteger>({}), sameIntegers = nullptr;
  zem_data_share_list_ZemInteger__nodeEvent(integers, &sameIntegers);
  EXPECT_EQ(sameIntegers, integers);
  ZemList_ZemReal reals = listOf<ZemReal>({}), sameReals = nullptr;
  zem_data_share_list_ZemReal__nodeEvent(reals, &sameReals);
  EXPECT_EQ(sameReals, reals);
  // Starts as the list, not null, so that a share that skips null input would be caught.
  ZemList_ZemText texts = listOf<ZemText>({}), sameTexts = texts;
  zem_data_share_list_ZemText__nodeEvent(nullptr, &sameTexts);
  EXPECT_EQ(sameTexts, nullptr);
  ZemList_ZemInteger_release(integers);
  ZemList_ZemReal_release(reals);
  ZemList_ZemText_release(texts);
}

TEST(DataSummarize, WritesTheDigitsAsANewText) {
  zem::test::HeapCheck heap;
  // INT64_MIN has no positive counterpart in 64 bits, so digits made by negating first would go
  // wrong. 1024 shows that thousands are not grouped.
  const std::pair<ZemInteger, const char *> cases[] = {
      {0, "0"}, {-12, "-12"}, {1024, "1024"}, {INT64_MIN, "-9223372036854775808"}};
  for (const auto &[value, expected] : cases) {
    ZemText summary = nullptr;
    zem_data_summarize_ZemInteger__nodeEvent(value, &summary);
    EXPECT_STREQ(summary, expected);
    ZemText_release(summary);  // the caller's release frees the new text
  }
  EXPECT_EQ(heap.leaked(), 0);
}

}  // namespace

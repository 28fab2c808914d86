/*
 * Computes the results of the arithmetic, comparison, scaling, counting and expression nodes.
 * Functions take their inputs by value and write through the output pointers that come last. Only
 * the range counter carries anything from one call to the next: its init allocates the count, and
 * each event reads it through the instance slot and stores the new one there. That init must
 * therefore come before the first event. The texts at the end describe the nodes as JSON.
 */
#include "node/math.h"

#include <stdlib.h>

#include "framework/heap.h"
#include "node/math_round.h"
#include "type/contract.h"

extern "C" {

// An empty list sums to 0. The addition goes through ZemInteger_add because overflow of a plain
// signed + is undefined in C++.
void zem_math_add_ZemInteger__nodeEvent(ZemList_ZemInteger values, ZemInteger *sum) {
  const ZemInteger *items = ZemListGetData_ZemInteger(values);
  const uint64_t count = ZemListGetCount_ZemInteger(values);
  ZemInteger total = 0;
  for (uint64_t i = 0; i < count; ++i) total = ZemInteger_add(total, items[i]);
  *sum = total;
}

// Items are added from left to right. Floating-point addition rounds at each step, so another
// order could change the last digits of the sum.
void zem_math_add_ZemReal__nodeEvent(ZemList_ZemReal values, ZemReal *sum) {
  const ZemReal *items = ZemListGetData_ZemReal(values);
  const uint64_t count = ZemListGetCount_ZemReal(values);
  ZemReal total = 0;
  for (uint64_t i = 0; i < count; ++i) total = ZemReal_add(total, items[i]);
  *sum = total;
}

void zem_math_subtract_ZemInteger__nodeEvent(ZemInteger a, ZemInteger b, ZemInteger *difference) {
  *difference = ZemInteger_subtract(a, b);
}

// Compares only the two extremes: if the largest and smallest lie within the tolerance, so does
// every pair between them. For -3, 1, 5 the spread is 8, so tolerance 8 gives true and 7 gives
// false. A negative tolerance gives false for two or more items.
void zem_math_areEqual_ZemInteger__nodeEvent(ZemList_ZemInteger values, ZemInteger tolerance, ZemBoolean *equal) {
  const ZemInteger *items = ZemListGetData_ZemInteger(values);
  const uint64_t count = ZemListGetCount_ZemInteger(values);
  // Fewer than two items have nothing to differ from, so they count as equal whatever the
  // tolerance, even a negative one. The return also keeps items[0] below from being read on an
  // empty list.
  if (count < 2) {
    *equal = true;
    return;
  }
  ZemInteger smallest = items[0], largest = items[0];
  for (uint64_t i = 1; i < count; ++i) {
    if (items[i] < smallest) smallest = items[i];
    if (items[i] > largest) largest = items[i];
  }
  // The spread of two 64-bit integers needs 64 unsigned bits: a signed
  // difference would wrap and call [INT64_MIN, INT64_MAX] equal.
  const uint64_t spread = static_cast<uint64_t>(largest) - static_cast<uint64_t>(smallest);
  *equal = tolerance >= 0 && spread <= static_cast<uint64_t>(tolerance);
}

// The comparison sits between its operands, in reading order: a = 3, LessThan, b = 5 gives true.
void zem_math_compareNumbers_ZemInteger__nodeEvent(ZemInteger a, ZemNumberComparison comparison, ZemInteger b,
                                                   ZemBoolean *result) {
  switch (comparison) {
    case ZemNumberComparison_NotEqual:
      *result = a != b;
      break;
    case ZemNumberComparison_LessThan:
      *result = a < b;
      break;
    case ZemNumberComparison_LessThanOrEqual:
      *result = a <= b;
      break;
    case ZemNumberComparison_GreaterThan:
      *result = a > b;
      break;
    case ZemNumberComparison_GreaterThanOrEqual:
      *result = a >= b;
      break;
    // Equality shares the default branch, so the result is written for every value of comparison.
    default:  // equal, and any value outside the table
      *result = a == b;
      break;
  }
}

void zem_math_max_ZemInteger__nodeEvent(ZemList_ZemInteger values, ZemInteger *max, ZemInteger *position) {
  // Starts at 0, so position has a defined value even if the call leaves index alone.
  uint64_t index = 0;
  *max = ZemInteger_max(ZemListGetData_ZemInteger(values), ZemListGetCount_ZemInteger(values), &index);
  *position = static_cast<ZemInteger>(index);
}

// A plain cast would cut off the fraction; this takes 2.7 to 3, not 2.
void zem_math_round__nodeEvent(ZemReal real, ZemInteger *rounded) { *rounded = zem::node::roundToInteger(real); }

// Maps value linearly from start..end to scaledStart..scaledEnd. With 0..10 onto 100..200, the
// value 5 gives 5 * 100 / 10 + 100 = 150.
void zem_math_scale_ZemReal__nodeEvent(ZemReal value, ZemReal start, ZemReal end, ZemReal scaledStart,
                                       ZemReal scaledEnd, ZemBoolean limitToRange, ZemReal *scaledValue) {
  // The limit applies to the input, before the mapping, so the result then stays between the
  // scaled ends without a second clamp.
  const ZemReal v = limitToRange ? ZemReal_clamp(value, start, end) : value;
  // Keeps the division below defined when start equals end. A value equal to start then still
  // gives scaledStart, since its numerator is 0.
  const ZemReal range = ZemReal_makeNonzero(end - start);
  *scaledValue = (v - start) * (scaledEnd - scaledStart) / range + scaledStart;
}

// The instance data is the count, one word.
void *zem_math_countWithinRange_ZemInteger__nodeInstanceInit(ZemInteger setCount) {
  // malloc is enough here because the whole word is written on the next line. The block must come
  // from the C heap, as free is registered for it.
  auto *countState = static_cast<ZemInteger *>(malloc(sizeof(ZemInteger)));
  *countState = setCount;
  ZemRegisterF(countState, free, "zem.math.countWithinRange", 37, "nodeInstanceInit", "countState");
  return countState;
}

// Applies one event in a fixed order: bring the old count into the range, increment, decrement,
// set, then bring the result into the range. The values of increment, decrement and setCount count
// only when their own event flag is set; the range and the mode are read on every call.
void zem_math_countWithinRange_ZemInteger__nodeInstanceEvent(void **instance, ZemInteger increment,
                                                             bool incrementEvent, ZemInteger decrement,
                                                             bool decrementEvent, ZemInteger setCount,
                                                             bool setCountEvent, ZemInteger minimum,
                                                             ZemInteger maximum, ZemWrapMode wrapMode,
                                                             ZemInteger *count) {
  // Points at the stored count itself, so the write at the end is what the next event starts from.
  ZemInteger *countState = static_cast<ZemInteger *>(*instance);
  ZemInteger current = *countState;
  // Minimum wins when the bounds cross.
  if (current > maximum) current = maximum;
  // Testing the minimum last decides crossed bounds: with minimum 5 and maximum 3, a count of 4
  // goes to 3 and then to 5. The clamp comes before the steps because the bounds can change
  // between events: a count of 50 under a new maximum of 10 decrements by 1 to 9, whereas clamping
  // only afterwards would give 10.
  if (current < minimum) current = minimum;
  if (incrementEvent) current = ZemInteger_add(current, increment);
  if (decrementEvent) current = ZemInteger_subtract(current, decrement);
  // Comes after the steps, so a set in the same event discards them: 4 with increment 2 and
  // setCount 10 gives 10.
  if (setCountEvent) current = setCount;
  // Saturate holds the count at the bound it passed: in the range 1 to 10, 9 plus 3 gives 10. Any
  // other mode value wraps.
  if (wrapMode == ZemWrapMode_Saturate) {
    if (current > maximum) current = maximum;
    if (current < minimum) current = minimum;
  } else {
    current = ZemInteger_wrap(current, minimum, maximum);
  }
  *countState = current;
  *count = current;
}

// Empty because the count was registered with free at init; freeing it here as well would risk a
// double free.
void zem_math_countWithinRange_ZemInteger__nodeInstanceFini(void **instance) {}

void zem_math_calculate__nodeEvent(ZemMathExpressionList expression, ZemDictionary_ZemText_ZemReal values,
                                   ZemReal *result) {
  // List positions start at 1, so the lookup below asks for key 1, not 0. Without any key the
  // result is 0 and no lookup is made.
  ZemDictionary_ZemText_ZemReal results = ZemMathExpressionList_calculate(expression, values);
  // Only the first output variable reaches the output.
  *result = ZemListGetCount_ZemText(results.keys) > 0
                ? ZemDictionaryGetValueForKey_ZemText_ZemReal(results, ZemListGetValue_ZemText(results.keys, 1))
                : 0;
  // A retain followed by a release disposes of a dictionary nobody else holds. The pair must stay
  // after the lookup, since the keys and values may be gone once it has run.
  ZemDictionary_ZemText_ZemReal_retain(results);
  ZemDictionary_ZemText_ZemReal_release(results);
}

}  // extern "C"

// Adjacent raw strings join into one JSON text, so the commas at the piece ends are part of it. A
// piece containing a closing parenthesis right before a quote, as in the title of Are Equal, needs
// a custom delimiter such as j, or the literal would end there.
ZEM_MODULE_DETAILS(zem_math_add_ZemInteger,
                   R"({"title":"Add","keywords":["sum","plus","total","+","arithmetic"],"version":"2.1.0",)"
                   R"("genericTypes":{"ZemGenericType1":{"defaultType":"ZemReal",)"
                   R"("compatibleTypes":["ZemReal","ZemInteger"]}}})")
ZEM_MODULE_DETAILS(zem_math_add_ZemReal,
                   R"({"title":"Add","keywords":["sum","plus","total","+","arithmetic"],"version":"2.1.0",)"
                   R"("genericTypes":{"ZemGenericType1":{"defaultType":"ZemReal",)"
                   R"("compatibleTypes":["ZemReal","ZemInteger"]}}})")
ZEM_MODULE_DETAILS(zem_math_subtract_ZemInteger,
                   R"({"title":"Subtract","keywords":["difference","minus","-","arithmetic"],"version":"1.2.0",)"
                   R"("genericTypes":{"ZemGenericType1":{"defaultType":"ZemReal",)"
                   R"("compatibleTypes":["ZemReal","ZemInteger"]}}})")
ZEM_MODULE_DETAILS(zem_math_areEqual_ZemInteger,
                   R"j({"title":"Are Equal (Number)","keywords":["same","equal","==","tolerance","compare"],)j"
                   R"("version":"2.0.1","genericTypes":{"ZemGenericType1":{"defaultType":"ZemReal",)"
                   R"("compatibleTypes":["ZemReal","ZemInteger"]}}})")
ZEM_MODULE_DETAILS(zem_math_compareNumbers_ZemInteger,
                   R"({"title":"Compare Numbers","keywords":["less","greater","equal","<",">","compare"],)"
                   R"("version":"1.0.0","genericTypes":{"ZemGenericType1":{"defaultType":"ZemReal",)"
                   R"("compatibleTypes":["ZemReal","ZemInteger"]}}})")
ZEM_MODULE_DETAILS(zem_math_max_ZemInteger,
                   R"({"title":"Find Maximum","keywords":["largest","greatest","biggest","most","max"],)"
                   R"("version":"2.1.0","genericTypes":{"ZemGenericType1":{"defaultType":"ZemReal",)"
                   R"("compatibleTypes":["ZemReal","ZemInteger"]}}})")
ZEM_MODULE_DETAILS(zem_math_round,
                   R"({"title":"Round","keywords":["integer","nearest","whole","number"],"version":"2.0.0"})")
ZEM_MODULE_DETAILS(zem_math_scale_ZemReal,
                   R"({"title":"Scale","keywords":["map","range","interpolate","convert","proportion"],)"
                   R"("version":"2.0.0","genericTypes":{"ZemGenericType1":{"defaultType":"ZemReal",)"
                   R"("compatibleTypes":["ZemReal","ZemPoint2d","ZemPoint3d"]}}})")
ZEM_MODULE_DETAILS(zem_math_countWithinRange_ZemInteger,
                   R"({"title":"Count within Range","keywords":["counter","increment","decrement","wrap",)"
                   R"("saturate","range"],"version":"1.0.0","genericTypes":{"ZemGenericType1":)"
                   R"({"defaultType":"ZemReal","compatibleTypes":["ZemReal","ZemInteger"]}}})")
ZEM_MODULE_DETAILS(zem_math_calculate,
                   R"({"title":"Calculate","keywords":["expression","formula","equation","math","evaluate"],)"
                   R"("version":"1.0.0"})")

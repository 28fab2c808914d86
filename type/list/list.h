#pragma once
// The list type ZemList_<T>: a reference-counted list of T with 1-based
// positions and clamped reads. A null list reads as an empty one, copying it
// gives null and editing it does nothing.
//
// Each element type's own header declares its list type right after the
// element type, with one line:
//
//   ZEM_LIST_DECLARE(ZemReal)
//
// and its module's file in type/list/members/ makes it (see
// type/list/list_template.h).
//
// Ownership: a new list holds no reference (retain it to keep it). For element
// types that hold heap values the list holds one reference to each element:
// storing retains, dropping releases. Reads lend: ZemListGetValue_<T> does not
// retain. Writes through ZemListGetData_<T> bypass ownership: the writer
// retains what it stores and takes care of what it overwrites.

#include <stdbool.h>
#include <stdint.h>

#define ZEM_LIST_DECLARE(T)                                                                        \
  typedef const struct ZemList_##T##_struct *ZemList_##T;                                          \
  ZEM_LIST_EXTERN_C_BEGIN                                                                          \
  /* A new, empty, registered list that nobody holds yet. */                                       \
  ZemList_##T ZemListCreate_##T(void);                                                             \
  /* A new list of exactly `count` all-zero elements, to be written through                        \
     ZemListGetData_<T> before it is read; nothing is retained. */                                 \
  ZemList_##T ZemListCreateWithCount_##T(uint64_t count, T value);                                 \
  /* Null for null; otherwise a new list holding its own reference to each element. */            \
  ZemList_##T ZemListCopy_##T(ZemList_##T list);                                                   \
  void ZemList_##T##_retain(ZemList_##T list);                                                     \
  void ZemList_##T##_release(ZemList_##T list);                                                    \
  /* The contiguous elements from offset 0; null for a null or empty list. Valid until the        \
     list changes length. */                                                                       \
  T *ZemListGetData_##T(ZemList_##T list);                                                         \
  uint64_t ZemListGetCount_##T(ZemList_##T list);                                                  \
  /* Position 0 reads the first element, a position past the end the last; a null or empty       \
     list gives T's default. Not retained. */                                                      \
  T ZemListGetValue_##T(ZemList_##T list, uint64_t index);                                         \
  void ZemListRemoveAll_##T(ZemList_##T list);                                                     \
  /* Replaces the element at `index` (0 is the first, past the end the last); with                 \
     `expandListIfNeeded` a position past the end grows the list with all-zero fillers. */         \
  void ZemListSetValue_##T(ZemList_##T list, T value, uint64_t index, bool expandListIfNeeded);    \
  /* Inserts so that the value becomes element `index` (0 is the front); past the end appends. */ \
  void ZemListInsertValue_##T(ZemList_##T list, T value, uint64_t index);                          \
  void ZemListPrependValue_##T(ZemList_##T list, T value);                                         \
  void ZemListAppendValue_##T(ZemList_##T list, T value);                                          \
  void ZemListRemoveFirstValue_##T(ZemList_##T list);                                              \
  void ZemListRemoveLastValue_##T(ZemList_##T list);                                               \
  /* Removes element `index`; 0 or a position past the end does nothing. */                        \
  void ZemListRemoveValue_##T(ZemList_##T list, uint64_t index);                                   \
  /* Swaps two elements; position 0 is the first, a position past the end the last. */            \
  void ZemListExchangeValues_##T(ZemList_##T list, uint64_t firstIndex, uint64_t secondIndex);     \
  /* Fisher-Yates over the first ceil(count x chaos) positions; chaos is clamped to 0..1 and a    \
     NaN chaos leaves the list as it is. */                                                        \
  void ZemListShuffle_##T(ZemList_##T list, double chaos);                                         \
  void ZemListReverse_##T(ZemList_##T list);                                                       \
  /* A new list holding its own reference to each element at positions startIndex ..             \
     startIndex + itemCount - 1 that exist; null when there are none or the list is null. */      \
  ZemList_##T ZemListSubset_##T(ZemList_##T list, int64_t startIndex, int64_t itemCount);          \
  /* Type functions: the JSON form is an array of the elements' JSON forms, the text form         \
     that array written compactly. Reading never fails: anything but an array gives a new empty   \
     list. The summary is an HTML list of the first elements. */                                   \
  ZemList_##T ZemList_##T##_makeFromJson(struct json_object *js);                                  \
  struct json_object *ZemList_##T##_getJson(ZemList_##T list);                                     \
  ZemList_##T ZemList_##T##_makeFromString(const char *text);                                      \
  char *ZemList_##T##_getString(ZemList_##T list);                                                 \
  char *ZemList_##T##_getSummary(ZemList_##T list);                                                \
  ZEM_LIST_EXTERN_C_END

// For an element type T with both T_areEqual and T_isLessThan, its header
// adds this line after ZEM_LIST_DECLARE(T).
#define ZEM_LIST_DECLARE_ORDER(T)                                                                  \
  ZEM_LIST_EXTERN_C_BEGIN                                                                          \
  /* Ascending by T_isLessThan; elements that compare neither way keep their order. */            \
  void ZemListSort_##T(ZemList_##T list);                                                          \
  /* Same count and pairwise equal elements; null equals only null. */                            \
  bool ZemList_##T##_areEqual(ZemList_##T a, ZemList_##T b);                                       \
  /* Null before any list, then the shorter list, then the first element that differs. */         \
  bool ZemList_##T##_isLessThan(ZemList_##T a, ZemList_##T b);                                     \
  ZEM_LIST_EXTERN_C_END

#ifdef __cplusplus
#define ZEM_LIST_EXTERN_C_BEGIN extern "C" {
#define ZEM_LIST_EXTERN_C_END }
#else
#define ZEM_LIST_EXTERN_C_BEGIN
#define ZEM_LIST_EXTERN_C_END
#endif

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
// and type/list/members.cc makes it (see type/list/list_template.h).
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
  ZEM_LIST_EXTERN_C_END

#ifdef __cplusplus
#define ZEM_LIST_EXTERN_C_BEGIN extern "C" {
#define ZEM_LIST_EXTERN_C_END }
#else
#define ZEM_LIST_EXTERN_C_BEGIN
#define ZEM_LIST_EXTERN_C_END
#endif

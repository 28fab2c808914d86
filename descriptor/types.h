#pragma once
// Data types as the composition engine sees them.
//
// A port's data cell holds one value of the port's type: the value itself for
// numbers, enumerations and records, a handle for texts, lists and the other
// heap values. The engine never knows the C++ type of a cell; it reaches the
// type's functions through one TypeDescriptor per data type, made from the
// type module's flat functions by ZEM_DATA_TYPE (see data_types.h).
//
// Treatment: a plain type is copied and never retained or released; a
// retained type is retained when a port stores it and released when the port
// replaces or drops it (records whose retain does nothing are retained types
// all the same, as the type modules say).

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <tuple>
#include <type_traits>

namespace zem::engine {

// The identity of a C++ type, so that a table slip between a port's type and
// a node-class parameter is caught by a test. It is a text, not an address:
// compile-time checks compare identities, and GCC cannot compare the
// addresses of two objects in a constant expression when the undefined-
// behaviour sanitizer is on. Types that are the same C++ type (ZemText and
// ZemUrl) share an identity: their cells are interchangeable.
using TypeKey = std::string_view;
template <typename T>
constexpr TypeKey typeKeyOf() {
  return __PRETTY_FUNCTION__;
}
template <typename T>
constexpr TypeKey typeKey() {
  return typeKeyOf<std::remove_cv_t<T>>();
}

enum class Treatment : uint8_t { kPlain, kRetained };

struct TypeDescriptor {
  std::string_view name;  // the type's name in the type functions ("ZemList_ZemText")
  size_t size;
  size_t alignment;
  TypeKey key;
  Treatment treatment;
  // Writes a new value made from JSON text into the cell, without a
  // reference of its own (the caller retains it); empty or bad text gives
  // the type's default.
  void (*makeFromString)(const char *json, void *cell);
  // Null for plain types.
  void (*retain)(const void *cell);
  void (*release)(const void *cell);
  // Retains the value in `now` and releases the one in `before`, as retain
  // and then release would, in one call; a record's type may leave alone the
  // heap values the two share. Null for plain types.
  void (*replace)(const void *now, const void *before);
  // Newly allocated texts, freed by the caller.
  char *(*getSummary)(const void *cell);
  char *(*getString)(const void *cell);
  // Null when the type has no interprocess form (getString serves then).
  char *(*getInterprocessString)(const void *cell);
  // Calls a trigger function of this type (void (*)(T)) with the cell's value.
  void (*fire)(void *triggerFunction, const void *cell);

  bool isRetained() const { return treatment == Treatment::kRetained; }
};

namespace detail {

// The result and parameters of a function pointer type.
template <typename F>
struct FunctionTraits;
template <typename R, typename... P>
struct FunctionTraits<R (*)(P...)> {
  using Result = R;
  using Parameters = std::tuple<P...>;
  static constexpr size_t arity = sizeof...(P);
};

template <typename T, auto MakeFromString>
void makeFromString(const char *json, void *cell) {
  *static_cast<T *>(cell) = MakeFromString(json);
}

template <typename T, auto Function>
void applyToCell(const void *cell) {
  Function(*static_cast<const T *>(cell));
}

template <typename T, auto Function>
void applyInPlace(const void *cell) {
  Function(static_cast<const T *>(cell));
}

template <typename T, auto Retain, auto Release>
void replaceInCell(const void *now, const void *before) {
  Retain(*static_cast<const T *>(now));
  Release(*static_cast<const T *>(before));
}

template <typename T, auto Function>
void replaceInPlace(const void *now, const void *before) {
  Function(static_cast<const T *>(now), static_cast<const T *>(before));
}

template <typename T, auto Function>
char *textOfCell(const void *cell) {
  return Function(*static_cast<const T *>(cell));
}

template <typename T>
void fireWithCell(void *triggerFunction, const void *cell) {
  reinterpret_cast<void (*)(T)>(triggerFunction)(*static_cast<const T *>(cell));
}

}  // namespace detail

// The descriptor of T from its flat functions. GetInterprocessString is
// nullptr for types without an interprocess form.
template <auto MakeFromString, auto GetSummary, auto GetString, auto Retain, auto Release,
          auto GetInterprocessString = nullptr>
constexpr TypeDescriptor dataType(std::string_view name, Treatment treatment) {
  using T = typename detail::FunctionTraits<decltype(MakeFromString)>::Result;
  char *(*interprocess)(const void *) = nullptr;
  if constexpr (!std::is_same_v<decltype(GetInterprocessString), std::nullptr_t>)
    interprocess = &detail::textOfCell<T, GetInterprocessString>;
  bool retained = treatment == Treatment::kRetained;
  return TypeDescriptor{
      name,
      sizeof(T),
      alignof(T),
      typeKey<T>(),
      treatment,
      &detail::makeFromString<T, MakeFromString>,
      retained ? &detail::applyToCell<T, Retain> : nullptr,
      retained ? &detail::applyToCell<T, Release> : nullptr,
      retained ? &detail::replaceInCell<T, Retain, Release> : nullptr,
      &detail::textOfCell<T, GetSummary>,
      &detail::textOfCell<T, GetString>,
      interprocess,
      &detail::fireWithCell<T>,
  };
}

}  // namespace zem::engine

// One descriptor per data type, named as the type, in namespace zem::types:
//   namespace zem::types { ZEM_DATA_TYPE(ZemInteger, kPlain) }
// gives zem::types::ZemInteger from ZemInteger_makeFromString, _getSummary,
// _getString, _retain and _release.
#define ZEM_DATA_TYPE(T, treatment)                                                                          \
  inline constexpr ::zem::engine::TypeDescriptor T =                                                         \
      ::zem::engine::dataType<&::T##_makeFromString, &::T##_getSummary, &::T##_getString, &::T##_retain,     \
                              &::T##_release>(#T, ::zem::engine::Treatment::treatment);

// A retained type's descriptor whose replace is T_retainReplacing, which
// takes both values where they lie.
#define ZEM_DETAIL_RETAINED_REPLACING_DESCRIPTOR(T)                                                          \
  [] {                                                                                                       \
    ::zem::engine::TypeDescriptor descriptor =                                                               \
        ::zem::engine::dataType<&::T##_makeFromString, &::T##_getSummary, &::T##_getString, &::T##_retain,   \
                                &::T##_release>(#T, ::zem::engine::Treatment::kRetained);                    \
    descriptor.replace = &::zem::engine::detail::replaceInPlace<::T, &::T##_retainReplacing>;                \
    return descriptor;                                                                                       \
  }()

// The same for a large record type whose T_retainAt, T_releaseAt and
// T_retainReplacing take the value where it lies: every store of one would
// otherwise copy it twice.
#define ZEM_DATA_TYPE_RETAINED_IN_PLACE(T)                                                                   \
  inline constexpr ::zem::engine::TypeDescriptor T = [] {                                                    \
    ::zem::engine::TypeDescriptor descriptor = ZEM_DETAIL_RETAINED_REPLACING_DESCRIPTOR(T);                  \
    descriptor.retain = &::zem::engine::detail::applyInPlace<::T, &::T##_retainAt>;                          \
    descriptor.release = &::zem::engine::detail::applyInPlace<::T, &::T##_releaseAt>;                        \
    return descriptor;                                                                                       \
  }();

// The same for a small record type whose T_retainReplacing leaves alone the
// heap values the old and the new record share.
#define ZEM_DATA_TYPE_RETAINED_REPLACING(T) \
  inline constexpr ::zem::engine::TypeDescriptor T = ZEM_DETAIL_RETAINED_REPLACING_DESCRIPTOR(T);

// The same for a type with an interprocess text form (T_getInterprocessString).
#define ZEM_DATA_TYPE_WITH_INTERPROCESS_FORM(T, treatment)                                                   \
  inline constexpr ::zem::engine::TypeDescriptor T =                                                         \
      ::zem::engine::dataType<&::T##_makeFromString, &::T##_getSummary, &::T##_getString, &::T##_retain,     \
                              &::T##_release, &::T##_getInterprocessString>(#T,                              \
                                                                            ::zem::engine::Treatment::treatment);

#pragma once
// The values a type hands out by address in its "pointer" JSON form. Such
// JSON may come from outside, so the only addresses it accepts are those of
// values this process made and has not freed.

#include <json-c/json.h>
#include <stdint.h>

#include <mutex>
#include <unordered_set>

#include "type/contract.h"

namespace zem::type {

class LiveValues {
 public:
  void add(const void *value) {
    std::lock_guard<std::mutex> lock(mutex_);
    values_.insert(value);
  }
  void remove(const void *value) {
    std::lock_guard<std::mutex> lock(mutex_);
    values_.erase(value);
  }
  bool contains(const void *value) {
    std::lock_guard<std::mutex> lock(mutex_);
    return values_.count(value) > 0;
  }

 private:
  std::mutex mutex_;
  std::unordered_set<const void *> values_;
};

// {"pointer": address}, or null for no value.
inline json_object *pointerJson(const void *value) {
  if (!value) return nullptr;
  json_object *js = json_object_new_object();
  addMember(js, "pointer", json_object_new_int64(static_cast<int64_t>(reinterpret_cast<uintptr_t>(value))));
  return js;
}

// The address in the "pointer" member, or 0 when there is none.
inline uintptr_t pointerIn(json_object *js) {
  json_object *member = nullptr;
  if (!readMember(js, "pointer", &member)) return 0;
  return static_cast<uintptr_t>(json_object_get_int64(member));
}

}  // namespace zem::type

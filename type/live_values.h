#pragma once
// The values a type hands out in its "pointer" JSON form. Such JSON may come
// from outside (a controlling process sends back what it was shown), so it
// names a value by a handle that this process gave out, never by an address:
// a handle is never given twice, so the JSON of a freed value cannot name a
// newer value that took its address.
//
// Reading a handle lends the value to the calling thread under the registry's
// lock (ZemLendUnlessDying): a value that another thread is releasing at that
// moment is either refused or kept alive until the reader has retained it (a
// value that nobody holds yet, a maker's temporary, is refused too), and
// to the reader it reads as a maker's new value (retain it to keep it, release
// it to drop it).

#include <json-c/json.h>
#include <stdint.h>

#include <atomic>
#include <mutex>
#include <unordered_map>

#include "framework/heap.h"
#include "type/contract.h"

namespace zem::type {

class LiveValues {
 public:
  // Lists a value made by this process (before anyone else can see it).
  void add(const void *value) {
    uint64_t handle = kHandleMark | nextSerial().fetch_add(1, std::memory_order_relaxed);
    std::lock_guard<std::mutex> lock(mutex_);
    auto [entry, added] = handles_.emplace(value, handle);
    if (!added) return;
    values_.emplace(handle, value);
  }
  // Called by the value's deallocator first, before the memory is let go.
  void remove(const void *value) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto entry = handles_.find(value);
    if (entry == handles_.end()) return;
    values_.erase(entry->second);
    handles_.erase(entry);
  }

  // Whether the value is listed: made by this process and not yet freed.
  bool contains(const void *value) {
    std::lock_guard<std::mutex> lock(mutex_);
    return handles_.count(value) != 0;
  }

  // {"pointer": handle}; JSON null for null or for a value that is not listed.
  json_object *jsonFor(const void *value) {
    if (!value) return nullptr;
    uint64_t handle = 0;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      auto entry = handles_.find(value);
      if (entry != handles_.end()) handle = entry->second;
    }
    if (!handle) return nullptr;
    json_object *js = json_object_new_object();
    addMember(js, "pointer", json_object_new_int64(static_cast<int64_t>(handle)));
    return js;
  }

  // The value that the "pointer" member of `js` names, lent to the calling
  // thread; null when there is no such member (*named false) or when it names
  // no live value of this registry (*named true, for the caller to report).
  void *lend(json_object *js, bool *named, int64_t *handle) {
    json_object *member = nullptr;
    *named = readMember(js, "pointer", &member);
    *handle = 0;
    if (!*named) return nullptr;
    *handle = json_object_get_int64(member);
    std::lock_guard<std::mutex> lock(mutex_);
    auto entry = values_.find(static_cast<uint64_t>(*handle));
    // Listed, so its deallocator has not yet finished: the address is still
    // this value's, and the heap says whether it is already dying.
    if (entry == values_.end() || !ZemLendUnlessDying(entry->second)) return nullptr;
    return const_cast<void *>(entry->second);
  }

 private:
  // Set in every handle, so that small numbers and addresses never name a
  // value by chance.
  static constexpr uint64_t kHandleMark = uint64_t{1} << 62;

  // One counter for every registry, so that a handle of one type never names a
  // value of another.
  static std::atomic<uint64_t> &nextSerial() {
    static std::atomic<uint64_t> serial{1};
    return serial;
  }

  std::mutex mutex_;
  std::unordered_map<const void *, uint64_t> handles_;
  std::unordered_map<uint64_t, const void *> values_;
};

}  // namespace zem::type

#pragma once
// What the node-class tests that call entry points directly share: instance
// data held the way the engine holds it (one reference from init to fini),
// lists made from and read into vectors, and the check of a class's
// descriptor and exported names.

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <json-c/json.h>

#include <regex>
#include <string>
#include <vector>

#include "composition/engine/consistency.h"
#include "descriptor/node_class.h"
#include "framework/heap.h"
#include "node/list_functions.h"

namespace zem::test {

// Holds an instance made by a class's init: retains it as the engine does,
// runs the class's fini and releases it at the end.
class Instance {
 public:
  Instance(void *made, void (*fini)(void **)) : slot_(made), fini_(fini) { ZemRetain(slot_); }
  ~Instance() {
    fini_(&slot_);
    ZemRelease(slot_);
  }
  Instance(const Instance &) = delete;
  Instance &operator=(const Instance &) = delete;
  void **slot() { return &slot_; }

 private:
  void *slot_;
  void (*fini_)(void **);
};

// A new list of the items that nobody holds yet.
template <typename T>
typename node::ListOf<T>::List listOf(const std::vector<T> &items) {
  typename node::ListOf<T>::List list = node::ListOf<T>::create();
  for (const T &item : items) node::ListOf<T>::appendValue(list, item);
  return list;
}

template <typename T>
std::vector<T> items(typename node::ListOf<T>::List list) {
  std::vector<T> found;
  for (uint64_t i = 1; i <= node::ListOf<T>::count(list); ++i) found.push_back(node::ListOf<T>::value(list, i));
  return found;
}

inline std::vector<ZemInteger> items(ZemList_ZemInteger list) { return items<ZemInteger>(list); }

// A layer of that name and nothing else (no image, so no GL), which nobody
// holds yet.
inline ZemLayer layerNamed(const char *name) {
  return ZemLayer_make(ZemText_make(name), nullptr, ZemPoint2d_make(0, 0), 0, 1, 1);
}

inline std::vector<std::string> layerNames(ZemList_ZemLayer list) {
  std::vector<std::string> found;
  for (const ZemLayer &layer : items<ZemLayer>(list))
    found.push_back(layer.sceneObject.name ? layer.sceneObject.name : "(null)");
  return found;
}

inline std::vector<std::string> strings(ZemList_ZemText list) {
  std::vector<std::string> found;
  for (ZemText text : items<ZemText>(list)) found.push_back(text ? text : "(null)");
  return found;
}

// What a class's metadata record says; an empty title stands for the empty
// record "{}".
struct ClassRecord {
  const engine::NodeClassDescriptor *nodeClass;
  bool described = true;  // false: the record is "{}"
};

// The class's adapters fit its ports, its entry points and metadata record
// are exported under the names its identifier gives, and a described class's
// record is one a node library can show: a title, a version of three
// numbers and a list of keywords.
inline void expectClass(const ClassRecord &record) {
  const engine::NodeClassDescriptor &nodeClass = *record.nodeClass;
  std::string name(nodeClass.identifier);
  SCOPED_TRACE(name);
  for (const std::string &problem : engine::checkNodeClass(nodeClass)) ADD_FAILURE() << problem;
  for (char &c : name)
    if (c == '.') c = '_';
  std::vector<std::string> entryPoints;
  if (nodeClass.isStateful)
    entryPoints = {"nodeInstanceInit", "nodeInstanceEvent", "nodeInstanceFini"};
  else
    entryPoints = {"nodeEvent"};
  if (nodeClass.triggerStart) entryPoints.push_back("nodeInstanceTriggerStart");
  void *self = dlopen(nullptr, RTLD_NOW);
  for (const std::string &entryPoint : entryPoints)
    EXPECT_NE(dlsym(self, (name + "__" + entryPoint).c_str()), nullptr) << entryPoint;
  auto *details = static_cast<const char *const *>(dlsym(self, (name + "__moduleDetails").c_str()));
  dlclose(self);
  ASSERT_NE(details, nullptr);
  if (!record.described) {
    EXPECT_STREQ(*details, "{}");
    return;
  }
  json_object *json = json_tokener_parse(*details);
  ASSERT_TRUE(json_object_is_type(json, json_type_object)) << *details;
  json_object *member = nullptr;
  EXPECT_TRUE(json_object_object_get_ex(json, "title", &member) && json_object_is_type(member, json_type_string) &&
              json_object_get_string_len(member) > 0)
      << *details;
  EXPECT_TRUE(json_object_object_get_ex(json, "version", &member) && json_object_is_type(member, json_type_string) &&
              std::regex_match(json_object_get_string(member), std::regex("[0-9]+\\.[0-9]+\\.[0-9]+")))
      << *details;
  EXPECT_TRUE(json_object_object_get_ex(json, "keywords", &member) && json_object_is_type(member, json_type_array))
      << *details;
  for (size_t i = 0; member && i < json_object_array_length(member); ++i)
    EXPECT_TRUE(json_object_is_type(json_object_array_get_idx(member, i), json_type_string)) << *details;
  json_object_put(json);
}

}  // namespace zem::test

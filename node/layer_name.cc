#include "node/layer_name.h"

#include "framework/heap.h"
#include "type/contract.h"

extern "C" {

void co_quillet_layer_name__nodeEvent(ZemText layerName, ZemLayer layer, ZemLayer *renamedLayer) {
  ZemSceneObject copy = ZemSceneObject_copy(layer.sceneObject);
  // The copy's own name is new and held by nobody: this release frees it.
  if (copy.name) ZemRelease(copy.name);
  // Not retained here: the caller's retain of the output takes the name's
  // reference, so the output keeps it for as long as it stays the output.
  copy.name = layerName;
  renamedLayer->sceneObject = copy;
}

}  // extern "C"

ZEM_MODULE_DETAILS(co_quillet_layer_name, R"({"title":"Assign Name to Layer","keywords":[],"version":"1.0.0"})")

#pragma once
// The layer-naming node class.
//
//   co.quillet.layer.name   layerName, layer; renamedLayer
//
// The output is a deep copy of the layer (new scene objects all the way
// down, so nothing downstream shares them with the input) named layerName.
// The output holds the name it was given: a later name leaves the earlier
// output's name alive until that output is replaced.

#include "descriptor/node_class.h"
#include "descriptor/type/layer.h"
#include "descriptor/type/text.h"
#include "library/layer.h"
#include "type/text.h"

extern "C" {
void co_quillet_layer_name__nodeEvent(ZemText layerName, ZemLayer layer, ZemLayer *renamedLayer);
extern const char *const co_quillet_layer_name__moduleDetails;
}

namespace zem::node {

namespace detail {
using namespace zem::engine;
inline constexpr PortDescriptor kLayerNamePorts[] = {
    input("layerName", types::ZemText),
    input("layer", types::ZemLayer),
    output("renamedLayer", types::ZemLayer),
};
}  // namespace detail

inline constexpr engine::NodeClassDescriptor kLayerName = {
    .identifier = "co.quillet.layer.name",
    .ports = detail::kLayerNamePorts,
    .event = engine::adapter<&co_quillet_layer_name__nodeEvent, engine::in(1), engine::in(2), engine::out(3)>,
};

}  // namespace zem::node

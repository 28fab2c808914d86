#pragma once
// The descriptors of the data types that node classes and compositions use,
// in namespace zem::types, each named as its type. A module that needs a type
// not here adds one line, with its treatment: plain (never retained) or
// retained (retained and released even when its functions do nothing).

#include "composition/engine/types.h"
#include "type/boolean.h"
#include "type/color.h"
#include "type/enumerations.h"
#include "type/integer.h"
#include "type/layer.h"
#include "type/real.h"
#include "type/rendered_layers.h"
#include "type/text.h"

namespace zem::types {

ZEM_DATA_TYPE(ZemInteger, kPlain)
ZEM_DATA_TYPE(ZemReal, kPlain)
ZEM_DATA_TYPE(ZemBoolean, kPlain)
ZEM_DATA_TYPE(ZemListPosition, kPlain)
ZEM_DATA_TYPE(ZemText, kRetained)
ZEM_DATA_TYPE(ZemColor, kRetained)
ZEM_DATA_TYPE(ZemList_ZemBoolean, kRetained)
ZEM_DATA_TYPE(ZemList_ZemColor, kRetained)
ZEM_DATA_TYPE(ZemList_ZemInteger, kRetained)
ZEM_DATA_TYPE(ZemList_ZemReal, kRetained)
ZEM_DATA_TYPE(ZemList_ZemText, kRetained)
ZEM_DATA_TYPE(ZemLayer, kRetained)
ZEM_DATA_TYPE(ZemList_ZemLayer, kRetained)
ZEM_DATA_TYPE(ZemRenderedLayers, kRetained)

}  // namespace zem::types

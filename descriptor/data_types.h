#pragma once
// The descriptors of every data type that node classes and compositions use,
// in namespace zem::types, each named as its type. Node classes and
// compositions include only the headers of the types they use (descriptor/
// type/, one per type module), so that a change to one type recompiles only
// what uses it; this header, all of them, is for tests and benchmarks.
//
// A module that needs a type not described yet adds one line to the header
// of the type's module, with its treatment: plain (never retained) or
// retained (retained and released even when its functions do nothing).
// Enumerations are plain; records are retained, even where their retain and
// release do nothing (colours, points, transforms).

#include "descriptor/type/anchor.h"
#include "descriptor/type/audio_device.h"
#include "descriptor/type/audio_samples.h"
#include "descriptor/type/boolean.h"
#include "descriptor/type/color.h"
#include "descriptor/type/curve.h"
#include "descriptor/type/data.h"
#include "descriptor/type/dictionary.h"
#include "descriptor/type/enumerations.h"
#include "descriptor/type/font.h"
#include "descriptor/type/image.h"
#include "descriptor/type/integer.h"
#include "descriptor/type/key.h"
#include "descriptor/type/layer.h"
#include "descriptor/type/math_expression_list.h"
#include "descriptor/type/mouse_button.h"
#include "descriptor/type/point.h"
#include "descriptor/type/real.h"
#include "descriptor/type/rendered_layers.h"
#include "descriptor/type/text.h"
#include "descriptor/type/transform2d.h"
#include "descriptor/type/window_property.h"
#include "descriptor/type/window_reference.h"

#pragma once
// The descriptors of the data types that node classes and compositions use,
// in namespace zem::types, each named as its type. A module that needs a type
// not here adds one line, with its treatment: plain (never retained) or
// retained (retained and released even when its functions do nothing).

#include "descriptor/types.h"
#include "library/image_copy.h"
#include "type/anchor.h"
#include "type/audio_device.h"
#include "type/audio_samples.h"
#include "type/boolean.h"
#include "type/color.h"
#include "type/curve.h"
#include "type/data.h"
#include "type/dictionary.h"
#include "type/enumerations.h"
#include "type/font.h"
#include "type/image.h"
#include "type/image_color_depth.h"
#include "type/integer.h"
#include "type/key.h"
#include "type/layer.h"
#include "type/math_expression_list.h"
#include "type/mouse_button.h"
#include "type/point.h"
#include "type/real.h"
#include "type/rendered_layers.h"
#include "type/text.h"
#include "type/transform2d.h"
#include "type/window_property.h"
#include "type/window_reference.h"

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

// Enumerations are plain; records are retained, even where their retain and
// release do nothing (colours, points).
ZEM_DATA_TYPE(ZemNumberComparison, kPlain)
ZEM_DATA_TYPE(ZemWrapMode, kPlain)
ZEM_DATA_TYPE(ZemControlCode, kPlain)
ZEM_DATA_TYPE(ZemCurve, kPlain)
ZEM_DATA_TYPE(ZemCurveEasing, kPlain)
ZEM_DATA_TYPE(ZemHorizontalAlignment, kPlain)
ZEM_DATA_TYPE(ZemPoint2d, kRetained)
ZEM_DATA_TYPE(ZemFont, kRetained)
ZEM_DATA_TYPE(ZemData, kRetained)
ZEM_DATA_TYPE(ZemDictionary_ZemText_ZemReal, kRetained)
ZEM_DATA_TYPE(ZemMathExpressionList, kRetained)
ZEM_DATA_TYPE_WITH_INTERPROCESS_FORM(ZemImage, kRetained)

// The device, window, layer and button classes. Enumerations are plain;
// records are retained, even where their retain and release do nothing
// (points, transforms).
ZEM_DATA_TYPE(ZemKey, kPlain)
ZEM_DATA_TYPE(ZemModifierKey, kPlain)
ZEM_DATA_TYPE(ZemMouseButton, kPlain)
ZEM_DATA_TYPE(ZemLoopType, kPlain)
ZEM_DATA_TYPE(ZemMultisample, kPlain)
ZEM_DATA_TYPE(ZemImageColorDepth, kPlain)
ZEM_DATA_TYPE(ZemIconPosition, kPlain)
ZEM_DATA_TYPE(ZemAnchor, kRetained)
ZEM_DATA_TYPE(ZemTransform2d, kRetained)
ZEM_DATA_TYPE_WITH_INTERPROCESS_FORM(ZemWindowReference, kRetained)
ZEM_DATA_TYPE(ZemWindowProperty, kRetained)
ZEM_DATA_TYPE(ZemList_ZemWindowProperty, kRetained)
ZEM_DATA_TYPE(ZemAudioOutputDevice, kRetained)
ZEM_DATA_TYPE(ZemList_ZemAudioSamples, kRetained)

}  // namespace zem::types

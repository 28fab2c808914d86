// Every list type, one line per element type (see list_template.h).

#include "type/list/list_template.h"

#include "type/anchor.h"
#include "type/audio_samples.h"
#include "type/boolean.h"
#include "type/color.h"
#include "type/curve.h"
#include "type/enumerations.h"
#include "type/image.h"
#include "type/integer.h"
#include "type/layer.h"
#include "type/point.h"
#include "type/real.h"
#include "type/scene_object.h"
#include "type/screen.h"
#include "type/text.h"
#include "type/transform.h"
#include "type/url.h"
#include "type/window_property.h"

// Builds the list support for the element types by expanding one macro line for each, with the
// type's own header included above it. The two tags are independent choices: the first says
// whether elements are PLAIN or REFERENCES, the second whether the list is SORTABLE. All four
// pairings occur, for example ZemInteger is PLAIN and SORTABLE, ZemBoolean PLAIN and UNSORTED,
// ZemText REFERENCES and SORTABLE, ZemImage REFERENCES and UNSORTED. A type's tags must therefore
// be picked one by one, not inferred from each other. The files under type/list/members/ repeat
// many of these lines with the same tags, so a changed tag has to be changed in both places.
ZEM_LIST_MEMBER(ZemBoolean, PLAIN, UNSORTED)
ZEM_LIST_MEMBER(ZemInteger, PLAIN, SORTABLE)
ZEM_LIST_MEMBER(ZemReal, PLAIN, SORTABLE)
ZEM_LIST_MEMBER(ZemPoint2d, PLAIN, UNSORTED)
ZEM_LIST_MEMBER(ZemPoint3d, PLAIN, UNSORTED)
ZEM_LIST_MEMBER(ZemPoint4d, PLAIN, UNSORTED)
ZEM_LIST_MEMBER(ZemColor, PLAIN, SORTABLE)
ZEM_LIST_MEMBER(ZemText, REFERENCES, SORTABLE)
ZEM_LIST_MEMBER(ZemUrl, REFERENCES, SORTABLE)
ZEM_LIST_MEMBER(ZemTextCase, PLAIN, UNSORTED)
ZEM_LIST_MEMBER(ZemControlCode, PLAIN, SORTABLE)
ZEM_LIST_MEMBER(ZemTransform, PLAIN, UNSORTED)
ZEM_LIST_MEMBER(ZemTransform2d, PLAIN, UNSORTED)
ZEM_LIST_MEMBER(ZemBlendMode, PLAIN, UNSORTED)
ZEM_LIST_MEMBER(ZemCoordinateUnit, PLAIN, SORTABLE)
ZEM_LIST_MEMBER(ZemCursor, PLAIN, UNSORTED)
ZEM_LIST_MEMBER(ZemHorizontalAlignment, PLAIN, SORTABLE)
ZEM_LIST_MEMBER(ZemVerticalAlignment, PLAIN, SORTABLE)
ZEM_LIST_MEMBER(ZemImageColorDepth, PLAIN, UNSORTED)
ZEM_LIST_MEMBER(ZemImageWrapMode, PLAIN, UNSORTED)
ZEM_LIST_MEMBER(ZemListPosition, PLAIN, UNSORTED)
ZEM_LIST_MEMBER(ZemIconPosition, PLAIN, UNSORTED)
ZEM_LIST_MEMBER(ZemMultisample, PLAIN, SORTABLE)
ZEM_LIST_MEMBER(ZemNumberComparison, PLAIN, UNSORTED)
ZEM_LIST_MEMBER(ZemLoopType, PLAIN, UNSORTED)
ZEM_LIST_MEMBER(ZemModifierKey, PLAIN, UNSORTED)
ZEM_LIST_MEMBER(ZemWrapMode, PLAIN, UNSORTED)
ZEM_LIST_MEMBER(ZemCurve, PLAIN, UNSORTED)
ZEM_LIST_MEMBER(ZemCurveEasing, PLAIN, UNSORTED)
ZEM_LIST_MEMBER(ZemAudioSamples, REFERENCES, UNSORTED)
ZEM_LIST_MEMBER(ZemAnchor, PLAIN, UNSORTED)
ZEM_LIST_MEMBER(ZemImage, REFERENCES, UNSORTED)
ZEM_LIST_MEMBER(ZemSceneObject, REFERENCES, UNSORTED)
ZEM_LIST_MEMBER(ZemLayer, REFERENCES, UNSORTED)
ZEM_LIST_MEMBER(ZemScreen, REFERENCES, UNSORTED)
ZEM_LIST_MEMBER(ZemWindowProperty, REFERENCES, UNSORTED)

#pragma once
// ZemMouseButton: the mouse button a listener watches. "middle" stands for
// every button other than the left and the right one, and a left button
// pressed with Control held also counts as the right button.

#include <json-c/json.h>

#include "type/enumerations.h"
#include "type/list/list.h"

// JSON "left", "middle", "right", "any"; anything else reads as left. A value
// outside the table writes the empty keyword and the empty summary.
typedef enum ZEM_ENUMERATION {
  ZemMouseButton_Left = 0,
  ZemMouseButton_Middle = 1,
  ZemMouseButton_Right = 2,
  ZemMouseButton_Any = 3,
} ZemMouseButton;
ZEM_ENUMERATION_DECLARE(ZemMouseButton)

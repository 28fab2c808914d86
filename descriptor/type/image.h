#pragma once
// The descriptors of images.

#include "descriptor/types.h"
#include "library/image.h"
#include "library/image_copy.h"

namespace zem::types {

// Its interprocess form is made where images are copied to other processes.
ZEM_DATA_TYPE_WITH_INTERPROCESS_FORM(ZemImage, kRetained)

}  // namespace zem::types

/*
 * Forwards the colour map node's image, colours and opacity to ZemImage_mapColors, stores the
 * result in the output, and gives the module's title, keywords and version.
 */
#include "node/image.h"

#include "library/image_filter.h"
#include "type/contract.h"

extern "C" {

void zem_image_color_map__nodeEvent(ZemImage image, ZemList_ZemColor colors, ZemReal filterOpacity,
                                    ZemImage *mappedImage) {
  *mappedImage = ZemImage_mapColors(image, colors, filterOpacity);
}

}  // extern "C"

ZEM_MODULE_DETAILS(zem_image_color_map,
                   R"({"title":"Map Image Colors","keywords":["gradient","recolor","tint","colorize","filter"],)"
                   R"("version":"1.0.0"})")

#pragma once
// Image node class.
//
//   zem.image.color.map   image, colors (list of ZemColor), filterOpacity; mappedImage
//
// Each pixel's brightness picks a colour from the gradient of the list, mixed
// with the pixel by filterOpacity. A null image or an empty list passes the
// image on as it is.

#include "descriptor/node_class.h"
#include "descriptor/type/color.h"
#include "descriptor/type/image.h"
#include "descriptor/type/real.h"
#include "library/image.h"
#include "type/color.h"
#include "type/real.h"

extern "C" {
void zem_image_color_map__nodeEvent(ZemImage image, ZemList_ZemColor colors, ZemReal filterOpacity,
                                    ZemImage *mappedImage);
extern const char *const zem_image_color_map__moduleDetails;
}

namespace zem::node {

namespace detail {
using namespace zem::engine;
inline constexpr PortDescriptor kColorMapPorts[] = {
    input("image", types::ZemImage),
    input("colors", types::ZemList_ZemColor),
    input("filterOpacity", types::ZemReal),
    output("mappedImage", types::ZemImage),
};
}  // namespace detail

inline constexpr engine::NodeClassDescriptor kImageColorMap = {
    .identifier = "zem.image.color.map",
    .ports = detail::kColorMapPorts,
    .event = engine::adapter<&zem_image_color_map__nodeEvent, engine::in(1), engine::in(2), engine::in(3),
                             engine::out(4)>,
};

}  // namespace zem::node

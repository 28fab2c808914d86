#pragma once
// Fetching node classes: read a whole resource from a URL.
//
//   zem.data.fetch    url; data
//   zem.image.fetch   url; image
//
// The data of a fetched resource counts one NUL after its bytes, so that it
// reads as NUL-terminated text; a resource that cannot be read gives data of
// size 0 (or a null image), after the fetch has logged why.

#include <string>

#include "descriptor/node_class.h"
#include "descriptor/type/data.h"
#include "descriptor/type/image.h"
#include "descriptor/type/text.h"
#include "library/image.h"
#include "type/data.h"
#include "type/text.h"

extern "C" {
void zem_data_fetch__nodeEvent(ZemText url, ZemData *data);
extern const char *const zem_data_fetch__moduleDetails;

void zem_image_fetch__nodeEvent(ZemText url, ZemImage *image);
extern const char *const zem_image_fetch__moduleDetails;
}

namespace zem::node {

namespace detail {
using namespace zem::engine;
inline constexpr PortDescriptor kDataFetchPorts[] = {input("url", types::ZemText), output("data", types::ZemData)};
inline constexpr PortDescriptor kImageFetchPorts[] = {input("url", types::ZemText), output("image", types::ZemImage)};
}  // namespace detail

inline constexpr engine::NodeClassDescriptor kDataFetch = {
    .identifier = "zem.data.fetch",
    .ports = detail::kDataFetchPorts,
    .event = engine::adapter<&zem_data_fetch__nodeEvent, engine::in(1), engine::out(2)>,
};

inline constexpr engine::NodeClassDescriptor kImageFetch = {
    .identifier = "zem.image.fetch",
    .ports = detail::kImageFetchPorts,
    .event = engine::adapter<&zem_image_fetch__nodeEvent, engine::in(1), engine::out(2)>,
};

// The URL that zem.data.fetch read the bytes of a data value from, as
// messages quote it (ZemLog_quote), while that value lives; empty for bytes
// made otherwise.
std::string fetchedFrom(const unsigned char *bytes);

}  // namespace zem::node

#pragma once
// Reading the whole resource a URL names into memory: "data:" URLs are
// decoded here, everything else is normalised (type/url.h) and transferred
// with libcurl, following redirects. Only http, https and file URLs are
// fetched, and redirects lead only to http and https.

#include <stdbool.h>
#include <stdint.h>

#include "type/text.h"

#ifdef __cplusplus
extern "C" {
#endif

// True with the bytes in a plain allocation that the caller frees (or hands
// to ZemData_make) and their number; the bytes of a transfer are followed by
// a NUL that the size does not count. An empty resource gives size 0, and
// the pointer may then be null. False, after logging why, when the resource
// cannot be read, the protocol is not allowed, or the server answers with an
// HTTP status of 400 or above; the out-parameters are then left alone. A
// null or empty URL, and a "data:" URL without a comma, give false silently.
bool ZemUrl_fetch(ZemText url, unsigned char **data, uint64_t *size);

#ifdef __cplusplus
}
#endif

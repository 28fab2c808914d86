#pragma once
// Reading the whole resource a URL names into memory: "data:" URLs are
// decoded here, everything else is normalised (type/url.h) and transferred
// with libcurl, following redirects. Only http, https and file URLs are
// fetched, and redirects lead only to http and https. A transfer fails when
// connecting takes more than 30 s, when less than a byte a second arrives
// for 30 s, and when the resource is larger than 256 MB. A file URL must name
// a regular file: a pipe, a device or a folder is refused.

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

#include <string>

namespace zem::type {

// The limits every transfer runs under; tests shorten them.
struct UrlFetchLimits {
  long connectTimeoutSeconds = 30;
  long stallSeconds = 30;  // less than a byte a second for this long fails
  uint64_t maximumBytes = uint64_t{256} << 20;
};
UrlFetchLimits urlFetchLimits();
void setUrlFetchLimits(const UrlFetchLimits &limits);

// A URL as messages about what it names show it: normalised as a fetch
// reads it, without user information (which may hold a password).
std::string urlForMessages(const char *url);

}  // namespace zem::type
#endif

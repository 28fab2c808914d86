// What a path opened for reading names when it isn't a regular file, for the
// readers that refuse anything else: a pipe, a terminal or a device would
// hold their first read until some writer came, out of reach of any limit.

#pragma once

#include <sys/stat.h>

namespace zem::platform {

// "it is a pipe" and the like, or null for a regular file.
inline const char *whyNotARegularFile(const struct stat &status) {
  return S_ISREG(status.st_mode)    ? nullptr
         : S_ISDIR(status.st_mode)  ? "it is a folder"
         : S_ISFIFO(status.st_mode) ? "it is a pipe"
         : S_ISSOCK(status.st_mode) ? "it is a socket"
                                    : "it is a device, not a regular file";
}

}  // namespace zem::platform

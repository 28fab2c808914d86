#include "node/fetch.h"

#include <stdlib.h>

#include "framework/app.h"
#include "library/image_get.h"
#include "type/contract.h"
#include "type/url_fetch.h"

extern "C" {

void zem_data_fetch__nodeEvent(ZemText url, ZemData *data) {
  unsigned char *bytes = nullptr;
  uint64_t count = 0;
  if (!ZemUrl_fetch(url, &bytes, &count)) {
    *data = ZemData_make(0, nullptr);
    return;
  }
  // Not every fetch ends its bytes with a NUL (decoded Base64 does not, and
  // an empty resource may come without a buffer), so the one the data
  // counts is made here.
  auto *terminated = static_cast<unsigned char *>(realloc(bytes, count + 1));
  if (!terminated) {
    free(bytes);
    ZEM_LOG("Error: Couldn't allocate the %llu bytes fetched from \"%s\".", static_cast<unsigned long long>(count),
            ZemLog_quote(url).c_str());
    *data = ZemData_make(0, nullptr);
    return;
  }
  terminated[count] = 0;
  *data = ZemData_make(static_cast<ZemInteger>(count + 1), terminated);
}

void zem_image_fetch__nodeEvent(ZemText url, ZemImage *image) { *image = ZemImage_get(url); }

}  // extern "C"

ZEM_MODULE_DETAILS(zem_data_fetch,
                   R"({"title":"Fetch Data","keywords":["download","file","url","load","read","open"],)"
                   R"("version":"1.0.0","dependencies":["ZemUrlFetch"],"node":{"isInterface":true}})")
ZEM_MODULE_DETAILS(zem_image_fetch,
                   R"({"title":"Fetch Image","keywords":["download","file","url","load","picture","open"],)"
                   R"("version":"2.0.0","dependencies":["ZemImageGet"],"node":{"isInterface":true}})")

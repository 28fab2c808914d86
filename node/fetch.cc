#include "node/fetch.h"

#include <stdlib.h>

#include <mutex>
#include <string>
#include <unordered_map>

#include "framework/app.h"
#include "framework/heap.h"
#include "library/image_get.h"
#include "type/contract.h"
#include "type/url_fetch.h"

namespace {

// The URL of each fetched data value's bytes while they live, as messages
// quote it (a data URL is cut short), for the messages of whatever reads
// them: an entry goes with its bytes, before the address can be handed out
// again.
std::mutex fetchedMutex;
std::unordered_map<const void *, std::string> fetchedUrls;

void forgetAndFree(void *bytes) {
  {
    std::lock_guard lock(fetchedMutex);
    fetchedUrls.erase(bytes);
  }
  free(bytes);
}

ZemData makeFetchedData(uint64_t size, unsigned char *bytes, ZemText url) {
  {
    std::lock_guard lock(fetchedMutex);
    fetchedUrls[bytes] = ZemLog_quote(zem::type::urlForMessages(url));
  }
  ZemData data = ZemData_make(0, nullptr);
  data.size = static_cast<ZemInteger>(size);
  data.data = bytes;
  ZemRegister(bytes, forgetAndFree);
  return data;
}

}  // namespace

std::string zem::node::fetchedFrom(const unsigned char *bytes) {
  if (!bytes) return {};
  std::lock_guard lock(fetchedMutex);
  auto found = fetchedUrls.find(bytes);
  return found == fetchedUrls.end() ? std::string() : found->second;
}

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
  *data = makeFetchedData(count + 1, terminated, url);
}

void zem_image_fetch__nodeEvent(ZemText url, ZemImage *image) { *image = ZemImage_get(url); }

}  // extern "C"

ZEM_MODULE_DETAILS(zem_data_fetch,
                   R"({"title":"Fetch Data","keywords":["download","file","url","load","read","open"],)"
                   R"("version":"1.0.0","dependencies":["ZemUrlFetch"],"node":{"isInterface":true}})")
ZEM_MODULE_DETAILS(zem_image_fetch,
                   R"({"title":"Fetch Image","keywords":["download","file","url","load","picture","open"],)"
                   R"("version":"2.0.0","dependencies":["ZemImageGet"],"node":{"isInterface":true}})")

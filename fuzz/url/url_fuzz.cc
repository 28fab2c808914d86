// URLs and paths as users and controlling processes give them: the first
// byte picks the normalisation flags and which out-parameters are asked for,
// the rest is the text (up to a NUL; after it, an extension to append).

#include <string>
#include <vector>

#include "framework/heap.h"
#include "fuzz/fuzz_support.h"
#include "type/url.h"

namespace {

using zem::fuzz::drop;

// Asks for each part only when its bit is set, so that callers wanting one
// part are covered too; every part given back is the caller's.
void parts(ZemUrl url, unsigned bits) {
  ZemText scheme = nullptr, user = nullptr, host = nullptr, path = nullptr, query = nullptr, fragment = nullptr;
  ZemInteger port = 0;
  ZemUrl_getParts(url, bits & 1 ? &scheme : nullptr, bits & 2 ? &user : nullptr, bits & 4 ? &host : nullptr,
                  bits & 8 ? &port : nullptr, bits & 16 ? &path : nullptr, bits & 32 ? &query : nullptr,
                  bits & 64 ? &fragment : nullptr);
  for (ZemText part : {scheme, user, host, path, query, fragment}) drop(part);
}

void fileParts(ZemUrl url, unsigned bits) {
  ZemText path = nullptr, folder = nullptr, fileName = nullptr, extension = nullptr;
  // Always with the path: a null path out-parameter is a known fault of the
  // URL module, mended separately (then ask for it by its bit as well).
  ZemUrl_getFileParts(url, &path, bits & 2 ? &folder : nullptr, bits & 4 ? &fileName : nullptr,
                      bits & 8 ? &extension : nullptr);
  for (ZemText part : {path, folder, fileName, extension}) drop(part);
}

}  // namespace

ZEM_FUZZ_QUIET_SETUP()

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  auto [bits, texts] = zem::fuzz::switchesAndTexts(data, size, 2);
  const char *text = texts[0].c_str();
  zem::fuzz::HeapBalance balance;

  ZemUrl raw = ZemText_make(text);
  ZemRetain(raw);
  ZemUrl normalized = ZemUrl_normalize(text, static_cast<int>(bits & 3));
  ZemRetain(normalized);
  for (ZemUrl url : {raw, normalized}) {
    parts(url, bits >> 1);
    fileParts(url, bits >> 4);
    drop(ZemUrl_getPosixPath(url));
    (void)ZemUrl_isRelativePath(url);
  }
  drop(ZemUrl_escapePosixPath(text));
  drop(ZemUrl_escapeUTF8(text));
  drop(ZemUrl_decodeRFC3986(text));
  const char *extensions[] = {texts[1].c_str(), "txt"};
  drop(ZemUrl_appendFileExtension(normalized, extensions, 2));
  ZemRelease(normalized);
  ZemRelease(raw);
  return 0;
}

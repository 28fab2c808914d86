// Base64 text from outside (binary data values arrive this way): decoded,
// then the bytes encoded again must decode to themselves.

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "fuzz/fuzz_support.h"
#include "type/data.h"

ZEM_FUZZ_QUIET_SETUP()

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string text = zem::fuzz::textParts(data, size, 1)[0];
  uint64_t decodedSize = 0;
  unsigned char *decoded = ZemBase64_decode(text.c_str(), &decodedSize);
  if (!decoded) abort();  // never null, by its contract

  char *encoded = ZemBase64_encode(decodedSize, decoded);
  uint64_t againSize = 0;
  unsigned char *again = ZemBase64_decode(encoded, &againSize);
  if (againSize != decodedSize || (decodedSize && memcmp(again, decoded, decodedSize) != 0)) {
    fprintf(stderr, "Base64 round trip changed %llu bytes into %llu\n", static_cast<unsigned long long>(decodedSize),
            static_cast<unsigned long long>(againSize));
    abort();
  }
  free(again);
  free(encoded);
  free(decoded);
  return 0;
}

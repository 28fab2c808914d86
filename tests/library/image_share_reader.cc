// The reading process of the image-sharing test: reads the image that the
// shared JSON form in argv[1] names and checks that each of its pixels is
// the colour in argv[2] ("r,g,b,a" bytes) and its scale factor argv[3].
// Exits 0 when it is.

#include <stdio.h>
#include <stdlib.h>

#include "library/image.h"
#include "tests/library/image_fixture.h"

int main(int argc, char **argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: %s JSON r,g,b,a scale\n", argv[0]);
    return 2;
  }
  zem::test::Pixel expected{};
  if (sscanf(argv[2], "%d,%d,%d,%d", &expected.r, &expected.g, &expected.b, &expected.a) != 4) return 2;
  ZemImage image = ZemImage_makeFromString(argv[1]);
  if (!image) {
    fprintf(stderr, "no image from %s\n", argv[1]);
    return 1;
  }
  ZemImage_retain(image);
  int status = image->scaleFactor == strtof(argv[3], nullptr) ? 0 : 1;
  for (zem::test::Pixel pixel : zem::test::pixelsOf(image)) {
    if (!(pixel == expected)) status = 1;
  }
  ZemImage_release(image);
  return status;
}

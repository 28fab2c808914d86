/*
 * Exercises the image type end to end: pixels or textures go in through a maker, come back through
 * ZemImage_getBuffer as CPU bytes, and are checked for values, log messages and ownership. In the
 * usual path a test makes an image, retains it, reads from it and releases it, and the last
 * release hands the pixels or texture back through the free callback or to the texture pool. Raw
 * GL calls are wrapped in ZemGlContext_perform. The tests share the pixel helpers at the top and
 * one process, so texture pool contents, pending GL errors and once-only messages can carry over
 * from one test to the next.
 */
#include "library/image.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "framework/gl_context.h"
#include "framework/gl_pool.h"
#include "tests/support/heap_check.h"
#include "tests/support/gl_platform.h"
#include "tests/support/log_capture.h"
#include "tests/type/type_contract_harness.h"

namespace {

// Nothing here reads the value. The variable exists for its initializer, which runs during static
// initialization and so ahead of the test bodies that use GL.
[[maybe_unused]] const bool onX11 = zem::test::selectGlPlatform();

using zem::test::takeText;

// Client pixels as makers take them: malloc'd, freed by the image.
template <typename T>
T *pixelsOf(std::vector<T> values) {
  // This has to be malloc because freePixels and the counting callbacks end in free(); memory from
  // new[] would not match them.
  T *pixels = static_cast<T *>(malloc(sizeof(T) * values.size()));
  // Copies raw bytes, so T must be trivially copyable. The vector goes away on return while the
  // block lives on with whoever takes the pointer.
  memcpy(pixels, values.data(), sizeof(T) * values.size());
  return pixels;
}

// Captures nothing, so one block serves all the images that need no bookkeeping. Tests that check
// when pixels are freed pass a counting callback instead.
const ZemImageFreeBlock freePixels = [](void *pixels) { free(pixels); };

// Takes four bytes per pixel in blue, green, red, alpha order, so {0, 0, 255, 255} is opaque red.
// The caller must supply width * height * 4 bytes, as the size is not checked here, and has to
// retain and release the result itself.
ZemImage bgraImage(std::vector<unsigned char> bgra, uint32_t width, uint32_t height) {
  return ZemImage_makeFromBuffer(pixelsOf(std::move(bgra)), GL_BGRA, width, height, ZemImageColorDepth_8, freePixels);
}

TEST(Image, MakersRefuseEmptySizesAndMissingCallbacks) {
  zem::test::LogCapture log;
  // A zero in either dimension alone must be enough for refusal, hence one call for each side.
  EXPECT_EQ(ZemImage_make(1, GL_RGBA, 0, 4), nullptr);
  EXPECT_EQ(ZemImage_make(1, GL_RGBA, 4, 0), nullptr);
  EXPECT_EQ(ZemImage_makeClientOwned(1, GL_RGBA, 4, 4, nullptr, nullptr), nullptr);
  EXPECT_EQ(ZemImage_makeClientOwnedGlTextureRectangle(1, GL_RGBA, 4, 4, nullptr, nullptr), nullptr);
  // One message from each of the two client-owned makers above. The call below has a callback but
  // no width, which shows that the size is checked for client-owned textures too.
  EXPECT_EQ(log.count("Error: freeCallback may not be NULL."), 2u);
  EXPECT_EQ(ZemImage_makeClientOwned(1, GL_RGBA, 0, 4, [](ZemGlTextureFreeRecord *) {}, nullptr), nullptr);
}

// The same block is offered to each refused call and finally to one that succeeds. If a refusal
// freed it, the later calls would be working on freed memory, and the count would no longer be 0.
TEST(Image, ClientPixelsStayTheCallersWhenNoImageIsMade) {
  zem::test::LogCapture log;
  int freed = 0;
  ZemImageFreeBlock counting = [&freed](void *pixels) {
    ++freed;
    free(pixels);
  };
  unsigned char *pixels = pixelsOf<unsigned char>({1, 2, 3, 4});
  EXPECT_EQ(ZemImage_makeFromBuffer(nullptr, GL_BGRA, 1, 1, ZemImageColorDepth_8, counting), nullptr);
  EXPECT_EQ(ZemImage_makeFromBuffer(pixels, GL_BGRA, 0, 1, ZemImageColorDepth_8, counting), nullptr);
  // 70000 is above 65535, the highest texture limit these tests accept, so the refusal does not
  // depend on the driver.
  EXPECT_EQ(ZemImage_makeFromBuffer(pixels, GL_BGRA, 70000, 1, ZemImageColorDepth_8, counting), nullptr);
  // Made twice on purpose: both calls must be refused, but only the first may log. A test that ran
  // earlier in this process and passed a null callback would use the message up and break the
  // count below.
  EXPECT_EQ(ZemImage_makeFromBuffer(pixels, GL_BGRA, 1, 1, ZemImageColorDepth_8, nullptr), nullptr);
  EXPECT_EQ(ZemImage_makeFromBuffer(pixels, GL_BGRA, 1, 1, ZemImageColorDepth_8, nullptr), nullptr);
  EXPECT_EQ(log.count("now take ownership of `pixels`"), 1u) << "said once per process";
  EXPECT_EQ(freed, 0);

  // The block is still the test's own, so it can be handed over now. From here the image frees it,
  // and the test must not.
  ZemImage image = ZemImage_makeFromBuffer(pixels, GL_BGRA, 1, 1, ZemImageColorDepth_8, counting);
  ASSERT_NE(image, nullptr);
  ZemImage_retain(image);
  ZemImage_release(image);
  EXPECT_EQ(freed, 1);
}

TEST(Image, ClientOwnedTexturesGoBackToTheirOwnerOnce) {
  // Static so that the callback below can reach it without a capture. It therefore outlives one
  // run of the test, and has to be cleared for a repeated run to start empty.
  static std::vector<std::pair<GLuint, void *>> returned;
  returned.clear();
  GLuint texture = 0;
  ZemGlContext_perform([&](ZemGlContextRef) {
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_RECTANGLE, texture);
    // Gives the texture 2x2 storage without contents; the test follows only the name and the
    // context pointer, never the pixels.
    glTexImage2D(GL_TEXTURE_RECTANGLE, 0, GL_RGBA8, 2, 2, 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
    glBindTexture(GL_TEXTURE_RECTANGLE, 0);
  });
  // Only the address matters: it is the context pointer that must come back unchanged in the
  // callback.
  int owner = 0;
  ZemImage image = ZemImage_makeClientOwnedGlTextureRectangle(
      texture, GL_RGBA8, 2, 2, [](ZemGlTextureFreeRecord *t) { returned.emplace_back(t->glTextureName, t->freeCallbackContext); },
      &owner);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->glTextureTarget, static_cast<uint64_t>(GL_TEXTURE_RECTANGLE));
  EXPECT_EQ(image->freeCallbackContext, &owner);
  ZemImage_retain(image);
  // Two references, so the first release must leave the texture with the image and only the second
  // may call back.
  ZemImage_retain(image);
  ZemImage_release(image);
  EXPECT_TRUE(returned.empty());
  ZemImage_release(image);
  ASSERT_EQ(returned.size(), 1u);
  EXPECT_EQ(returned[0].first, texture);
  EXPECT_EQ(returned[0].second, &owner);
  // Release only notified the owner, so the texture is still the test's to delete.
  ZemGlContext_perform([&](ZemGlContextRef) { glDeleteTextures(1, &texture); });
}

TEST(Image, FreedTexturesGoBackToThePool) {
  zem::test::HeapCheck heap;
  ZemImage image = bgraImage({0, 0, 255, 255, 0, 255, 0, 255}, 2, 1);
  ZemImage_retain(image);
  // Copied now because the image may not be touched after the release below.
  GLuint texture = image->glTextureName;
  ZemImage_release(image);
  GLuint reused = 0;
  // Asks for the same internal format and size as the freed image, so the pool should answer with
  // the texture that was just returned. Another size or format would prove nothing about reuse.
  ZemGlContext_perform([&](ZemGlContextRef context) { reused = ZemGlTexturePool_use(context, GL_RGBA, 2, 1, GL_BGRA); });
  EXPECT_EQ(reused, texture);
  // The texture came straight from the pool with no image to own it, so this pair takes a
  // reference and drops it again before the leak check.
  ZemGlTexture_retain(reused, nullptr, nullptr);
  ZemGlTexture_release(GL_RGBA, 2, 1, reused, GL_TEXTURE_2D);
  EXPECT_EQ(heap.leaked(), 0);
}

// Uploads one channel layout at one depth and reads it back as 32-bit float BGRA.
TEST(Image, RoundTripsEveryChannelCountAndDepth) {
  // internalFormat is indexed by the loop's depth, which is also cast to ZemImageColorDepth. The
  // columns must therefore stay in the enum's order: 8, 16, then 32 bits.
  struct Case {
    GLenum format;
    int channels;
    GLenum internalFormat[3];
  } cases[] = {
      {GL_LUMINANCE, 1, {GL_LUMINANCE8, GL_LUMINANCE16F_ARB, GL_LUMINANCE32F_ARB}},
      {GL_LUMINANCE_ALPHA, 2, {GL_LUMINANCE8_ALPHA8, GL_LUMINANCE_ALPHA16F_ARB, GL_LUMINANCE_ALPHA32F_ARB}},
      {GL_RGB, 3, {GL_RGB, GL_RGB16F_ARB, GL_RGB32F_ARB}},
      {GL_BGR, 3, {GL_RGB, GL_RGB16F_ARB, GL_RGB32F_ARB}},
      {GL_RGBA, 4, {GL_RGBA, GL_RGBA16F_ARB, GL_RGBA32F_ARB}},
      {GL_BGRA, 4, {GL_RGBA, GL_RGBA16F_ARB, GL_RGBA32F_ARB}},
  };
  const uint32_t width = 3, height = 2;  // odd rows: 3, 6 or 9 bytes at 8 bits
  for (const Case &c : cases) {
    for (int depth = 0; depth < 3; ++depth) {
      SCOPED_TRACE(testing::Message() << "format 0x" << std::hex << c.format << std::dec << ", depth " << depth);
      zem::test::LogCapture log;
      // Channel k of pixel p is (p * channels + k + 1) / 32, distinct and exact in every depth.
      size_t count = width * height * c.channels;
      std::vector<float> values(count);
      // With four channels the last value is 24 / 32 = 0.75, so nothing reaches 1 and clamping
      // cannot hide an error.
      for (size_t i = 0; i < count; ++i) values[i] = float(i + 1) / 32;
      ZemImage image;
      if (depth == 0) {
        std::vector<unsigned char> bytes(count);
        // Adding 0.5 rounds to the nearest byte: 1/32 * 255 is 7.97, which becomes 8.
        for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<unsigned char>(values[i] * 255 + 0.5f);
        image = ZemImage_makeFromBuffer(pixelsOf(bytes), c.format, width, height, ZemImageColorDepth_8, freePixels);
      } else {
        // The 16-bit case is also fed 32-bit floats; only the internal format makes the storage 16
        // bits deep.
        image = ZemImage_makeFromBuffer(pixelsOf(values), c.format, width, height,
                                        static_cast<ZemImageColorDepth>(depth), freePixels);
      }
      ASSERT_NE(image, nullptr);
      ZemImage_retain(image);
      EXPECT_EQ(image->glInternalFormat, c.internalFormat[depth]);
      EXPECT_EQ(ZemImage_getColorDepth(image), static_cast<ZemImageColorDepth>(depth));

      // Despite the RGBA in the requested format's name, the floats arrive in blue, green, red,
      // alpha order, and always four to a pixel whatever the source had.
      auto *floats = reinterpret_cast<const float *>(ZemImage_getBuffer(image, GL_RGBA32F_ARB));
      ASSERT_NE(floats, nullptr);
      // Rounding to a byte loses up to 0.5 / 255, so the 8-bit tolerance is just above that. The
      // float depths hold the values exactly and need only a small margin.
      float tolerance = depth == 0 ? 0.6f / 255 : 1e-3f;
      for (uint32_t p = 0; p < width * height; ++p) {
        const float *bgra = floats + 4 * p;
        const float *source = values.data() + p * c.channels;
        float r, g, b, a = 1;
        // Works out the expected colour from the source layout. Luminance comes back in red alone
        // with green and blue 0, and a layout without alpha reads as opaque.
        switch (c.channels) {
          case 1: r = source[0]; g = b = 0; break;
          case 2: r = source[0]; g = b = 0; a = source[1]; break;
          default:
            // Blue comes first in the reversed layouts: pixel 0 of GL_BGR holds 1/32, 2/32, 3/32,
            // so red is 3/32 and blue 1/32.
            bool reversed = c.format == GL_BGR || c.format == GL_BGRA;
            r = source[reversed ? 2 : 0];
            g = source[1];
            b = source[reversed ? 0 : 2];
            if (c.channels == 4) a = source[3];
        }
        EXPECT_NEAR(bgra[0], b, tolerance) << "pixel " << p;
        EXPECT_NEAR(bgra[1], g, tolerance) << "pixel " << p;
        EXPECT_NEAR(bgra[2], r, tolerance) << "pixel " << p;
        EXPECT_NEAR(bgra[3], a, tolerance) << "pixel " << p;
      }
      EXPECT_TRUE(log.errors().empty());
      ZemImage_release(image);
    }
  }
}

TEST(Image, ReadsBackEveryRequestedFormat) {
  // Three pixels whose twelve bytes all differ, so a swapped channel or a shifted pixel shows up
  // as a wrong number.
  ZemImage image = bgraImage({10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120}, 3, 1);
  ZemImage_retain(image);
  const unsigned char *rgba = ZemImage_getBuffer(image, GL_RGBA);
  ASSERT_NE(rgba, nullptr);
  EXPECT_EQ(std::vector<unsigned char>(rgba, rgba + 4), (std::vector<unsigned char>{30, 20, 10, 40}));
  // 3 bytes a row: read with a pack alignment of 1, or the last pixel would be lost.
  const unsigned char *luminance = ZemImage_getBuffer(image, GL_LUMINANCE);
  ASSERT_NE(luminance, nullptr);
  const unsigned char *luminanceAlpha = ZemImage_getBuffer(image, GL_LUMINANCE_ALPHA);
  ASSERT_NE(luminanceAlpha, nullptr);
  // Two bytes per pixel, so index 5 is the alpha of the third and last pixel.
  EXPECT_EQ(luminanceAlpha[5], 120);
  auto *shorts = reinterpret_cast<const uint16_t *>(ZemImage_getBuffer(image, GL_RGBA16I_EXT));
  ASSERT_NE(shorts, nullptr);
  // Multiplying by 257 stretches 8 bits to the full 16-bit range, since 255 * 257 = 65535; here 10
  // becomes 2570.
  EXPECT_EQ(shorts[0], 10 * 257);  // BGRA order, scaled to 16 bits
  auto *red16 = reinterpret_cast<const uint16_t *>(ZemImage_getBuffer(image, GL_R16));
  ASSERT_NE(red16, nullptr);
  // One value per pixel, so index 2 is the third pixel's red, 110.
  EXPECT_EQ(red16[2], 110 * 257);
  ASSERT_NE(ZemImage_getBuffer(image, GL_RGBA16F_ARB), nullptr);

  zem::test::LogCapture log;
  // GL_RGB is accepted as a source layout but not as a read-back format, so the call returns null
  // and names the format in the log.
  EXPECT_EQ(ZemImage_getBuffer(image, GL_RGB), nullptr);
  EXPECT_EQ(log.count("Error: Unknown format GL_RGB."), 1u);
  EXPECT_EQ(ZemImage_getBuffer(nullptr, GL_BGRA), nullptr);
  ZemImage_release(image);

  // A single byte leaves no room for the sentinel: still read.
  ZemImage one = bgraImage({0, 0, 7, 255}, 1, 1);
  ZemImage_retain(one);
  const unsigned char *single = ZemImage_getBuffer(one, GL_LUMINANCE);
  ASSERT_NE(single, nullptr);
  EXPECT_EQ(single[0], 7);
  ZemImage_release(one);
}

TEST(Image, PixelsThatBeginLikeTheSentinelAreStillPixels) {
  zem::test::LogCapture log;
  // Read as RGBA, the first pixel's bytes are 'Z', 'e', 'm', 0.
  ZemImage image = bgraImage({'m', 'e', 'Z', 0, 1, 2, 3, 4}, 2, 1);
  ZemImage_retain(image);
  const unsigned char *rgba = ZemImage_getBuffer(image, GL_RGBA);
  ASSERT_NE(rgba, nullptr);
  // Four bytes are compared, so the string's terminating 0 stands for the first pixel's alpha.
  EXPECT_EQ(memcmp(rgba, "Zem", 4), 0);
  // The second pixel is 1, 2, 3, 4 in BGRA order, so its red is 3. This shows that the read went
  // past the sentinel's length.
  EXPECT_EQ(rgba[4], 3);
  EXPECT_TRUE(log.messages().empty());
  ZemImage_release(image);

  // An error some earlier GL call left pending is not this read's failure.
  ZemImage again = bgraImage({'m', 'e', 'Z', 0, 1, 2, 3, 4}, 2, 1);
  ZemImage_retain(again);
  // 0xFFFF is no capability GL knows, so this leaves GL_INVALID_ENUM pending for the read that
  // follows.
  ZemGlContext_perform([](ZemGlContextRef) { glEnable(0xFFFF); });
  EXPECT_NE(ZemImage_getBuffer(again, GL_RGBA), nullptr);
  EXPECT_TRUE(log.messages().empty());
  // glGetError hands out one pending error per call, so it is repeated until none is left and
  // later tests start without one.
  ZemGlContext_perform([](ZemGlContextRef) {
    while (glGetError() != GL_NO_ERROR) {
    }
  });
  ZemImage_release(again);
}

TEST(Image, AReadBackThatCopiesNothingIsReported) {
  zem::test::LogCapture log;
  GLuint texture = 0;
  // glGenTextures only reserves a name; with no glTexImage2D call the texture has no storage to
  // read.
  ZemGlContext_perform([&](ZemGlContextRef) { glGenTextures(1, &texture); });
  // A texture without an image: GL has nothing to copy.
  ZemImage image = ZemImage_makeClientOwned(texture, GL_RGBA, 2, 2, [](ZemGlTextureFreeRecord *t) {
    ZemGlContext_perform([&](ZemGlContextRef) { glDeleteTextures(1, &t->glTextureName); });
  }, nullptr);
  ZemImage_retain(image);
  EXPECT_EQ(ZemImage_getBuffer(image, GL_BGRA), nullptr);
  // The sum accepts either a warning or an OpenGL error message, but requires exactly one report
  // in total.
  EXPECT_EQ(log.warnings().size() + log.count("OpenGL Error"), 1u);
  ZemImage_release(image);
}

TEST(Image, CpuCopiesAreCachedPerFormatAndSharedBetweenThreads) {
  unsigned char *pixels = pixelsOf<unsigned char>({1, 2, 3, 255, 4, 5, 6, 255});
  ZemImage image = ZemImage_makeFromBuffer(pixels, GL_BGRA, 2, 1, ZemImageColorDepth_8, freePixels);
  ZemImage_retain(image);
  // Pointer equality: asking for the layout the image was made from returns the client's own
  // block, not a copy.
  EXPECT_EQ(ZemImage_getBuffer(image, GL_BGRA), pixels);
  // Sized before the threads start, so each writes only its own slot and the vector needs no lock.
  std::vector<const unsigned char *> seen(6);
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    // t is captured by value because the loop changes it while the threads run.
    threads.emplace_back([&, t] {
      // Some readers are inside a perform already, some are not.
      if (t % 2) {
        ZemGlContext_perform([&](ZemGlContextRef) { seen[t] = ZemImage_getBuffer(image, GL_RGBA); });
      } else {
        seen[t] = ZemImage_getBuffer(image, GL_RGBA);
      }
    });
  }
  // All threads are joined before the first ASSERT, since returning early with a joinable
  // std::thread would terminate the process.
  for (auto &thread : threads) thread.join();
  ASSERT_NE(seen[0], nullptr);
  for (const unsigned char *buffer : seen) EXPECT_EQ(buffer, seen[0]);
  // Two entries: the original BGRA pixels and a single RGBA copy, although six threads asked for
  // one.
  EXPECT_EQ(json_object_object_length(image->cpuData), 2);
  ZemImage_release(image);
}

TEST(Image, RowsWithPaddingUploadAndOddStridesAreReported) {
  // Two rows of two pixels, each row padded to 12 bytes.
  unsigned char *padded = pixelsOf<unsigned char>({1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0, 0,  //
                                                   9, 10, 11, 12, 13, 14, 15, 16, 0, 0, 0, 0});
  // A stride of 12 bytes is 8 bytes of pixels plus 4 of padding, which is exactly one more BGRA
  // pixel.
  ZemImage image = ZemImage_makeFromBufferWithStride(padded, GL_BGRA, 2, 2, 12, ZemImageColorDepth_8, freePixels);
  ZemImage_retain(image);
  const unsigned char *rgba = ZemImage_getBuffer(image, GL_RGBA);
  ASSERT_NE(rgba, nullptr);
  // The copy read back has no padding, so row 1 starts at byte 2 * 4 = 8 and its first red is 11.
  // Had the padding been uploaded as pixels, this would be 0.
  EXPECT_EQ(rgba[8], 11);
  EXPECT_EQ(rgba[15], 16);
  ZemImage_release(image);

  zem::test::LogCapture log;
  // A 10-byte stride leaves 10 - 2 * 4 = 2 bytes per row, which is not a whole pixel. The image is
  // still made; the stride is only reported.
  ZemImage odd = ZemImage_makeFromBufferWithStride(pixelsOf<unsigned char>(std::vector<unsigned char>(20)), GL_BGRA,
                                                   2, 2, 10, ZemImageColorDepth_8, freePixels);
  ASSERT_NE(odd, nullptr);
  EXPECT_TRUE(log.contains("Not sure how to handle this stride:"));
  EXPECT_TRUE(log.contains("\tleftoverBytes = 2"));
  ZemImage_release(odd);

  // Rows shorter than their pixels: uploading would read past the 8 bytes given.
  zem::test::LogCapture shortLog;
  ZemImage shortRows = ZemImage_makeFromBufferWithStride(pixelsOf<unsigned char>(std::vector<unsigned char>(8, 7)),
                                                         GL_BGRA, 2, 2, 4, ZemImageColorDepth_8, freePixels);
  ASSERT_NE(shortRows, nullptr);
  EXPECT_TRUE(shortLog.contains("Not sure how to handle this stride:"));
  EXPECT_TRUE(shortLog.contains("\tleftoverBytes = -4"));
  ZemImage_release(shortRows);
}

// Decoders hand over rows padded to a multiple of 4 bytes.
TEST(Image, RowsPaddedToFourBytesUploadAtEveryWidth) {
  // One and three bytes per pixel are the sizes where padding to 4 need not be a whole number of
  // pixels: a single BGR pixel leaves one spare byte.
  for (GLenum format : {GL_LUMINANCE, GL_BGR}) {
    int channels = format == GL_BGR ? 3 : 1;
    for (uint32_t width = 1; width <= 5; ++width) {
      SCOPED_TRACE(testing::Message() << channels << " channels, width " << width);
      // Rounds the row up to a multiple of 4: three BGR pixels take 9 bytes and get 12, while four
      // luminance pixels take 4 and get no padding.
      const uint32_t height = 2, pitch = (width * channels + 3) / 4 * 4;
      // The largest pixel byte written below is 1 + 50 + 14 = 65, so a 0xee read back can only be
      // padding that slipped in.
      std::vector<unsigned char> rows(pitch * height, 0xee);
      for (uint32_t y = 0; y < height; ++y) {
        // Row 0 stays at 15 or below and row 1 starts at 51, so mixed-up rows are noticed as well.
        for (uint32_t i = 0; i < width * channels; ++i) rows[y * pitch + i] = static_cast<unsigned char>(1 + 50 * y + i);
      }
      ZemImage image = ZemImage_makeFromBufferWithStride(pixelsOf(rows), format, width, height, pitch,
                                                         ZemImageColorDepth_8, freePixels);
      ASSERT_NE(image, nullptr);
      ZemImage_retain(image);
      const unsigned char *rgba = ZemImage_getBuffer(image, GL_RGBA);
      ASSERT_NE(rgba, nullptr);
      for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
          // The read-back is tightly packed and indexed by width, whereas the source below has to
          // be indexed by pitch.
          const unsigned char *pixel = rgba + (y * width + x) * 4;
          const unsigned char *source = rows.data() + y * pitch + x * channels;
          // Luminance reads back as red.
          EXPECT_EQ(pixel[0], channels == 3 ? source[2] : source[0]) << x << "," << y;
          if (channels == 3) {
            EXPECT_EQ(pixel[1], source[1]) << x << "," << y;
            EXPECT_EQ(pixel[2], source[0]) << x << "," << y;
          }
        }
      }
      ZemImage_release(image);
    }
  }
}

TEST(Image, SidesAboveTheMaximumTextureSizeAreRefused) {
  uint32_t maxSide = zem::image::maxTextureSize();
  ASSERT_GE(maxSide, 1024u);
  // The refusal of a 70000-pixel side elsewhere in these tests relies on this bound.
  ASSERT_LE(maxSide, 65535u);
  zem::test::LogCapture log;
  int freed = 0;
  ZemImageFreeBlock counting = [&freed](void *pixels) {
    ++freed;
    free(pixels);
  };
  // Large enough for each shape tried below, and still owned by the test until the last maker
  // accepts it.
  unsigned char *pixels = pixelsOf(std::vector<unsigned char>((maxSide + 1) * 4));
  EXPECT_EQ(ZemImage_makeFromBuffer(pixels, GL_BGRA, maxSide + 1, 1, ZemImageColorDepth_8, counting), nullptr);
  EXPECT_EQ(ZemImage_makeFromBuffer(pixels, GL_BGRA, 1, maxSide + 1, ZemImageColorDepth_8, counting), nullptr);
  EXPECT_EQ(log.count("pixels on a side."), 2u);
  // The limit itself is allowed; only one pixel more is refused.
  ZemImage widest = ZemImage_makeFromBuffer(pixels, GL_BGRA, maxSide, 1, ZemImageColorDepth_8, counting);
  ASSERT_NE(widest, nullptr);
  ZemImage_retain(widest);
  ZemImage_release(widest);
  EXPECT_EQ(freed, 1);
}

TEST(Image, WrapModesAsATable) {
  ZemImage image = bgraImage({0, 0, 0, 255}, 1, 1);
  ZemImage_retain(image);
  // Paired by index with readBack. The fifth value, 9, matches none of the modes listed, and is
  // expected to read back as None.
  const ZemImageWrapMode modes[] = {ZemImageWrapMode_ClampEdgePixels, ZemImageWrapMode_Repeat,
                                    ZemImageWrapMode_MirroredRepeat, ZemImageWrapMode_None,
                                    static_cast<ZemImageWrapMode>(9)};
  const ZemImageWrapMode readBack[] = {ZemImageWrapMode_ClampEdgePixels, ZemImageWrapMode_Repeat,
                                       ZemImageWrapMode_MirroredRepeat, ZemImageWrapMode_None, ZemImageWrapMode_None};
  for (int i = 0; i < 5; ++i) {
    ZemImage_setWrapMode(image, modes[i]);
    EXPECT_EQ(ZemImage_getWrapMode(image), readBack[i]) << i;
  }
  ZemImage_release(image);
}

TEST(Image, ComparesWithinATolerance) {
  ZemImage a = bgraImage({10, 20, 30, 255, 40, 50, 60, 255}, 2, 1);
  // Differs from a in one byte, the first pixel's red: 33 against 30. Tolerance 2 must therefore
  // fail and 3 must pass, which makes the bound inclusive.
  ZemImage b = bgraImage({10, 20, 33, 255, 40, 50, 60, 255}, 2, 1);
  ZemImage narrow = bgraImage({10, 20, 30, 255}, 1, 1);
  for (ZemImage image : {a, b, narrow}) ZemImage_retain(image);
  EXPECT_FALSE(ZemImage_areEqual(a, b));
  EXPECT_FALSE(ZemImage_areEqualWithinTolerance(a, b, 2));
  EXPECT_TRUE(ZemImage_areEqualWithinTolerance(a, b, 3));
  // 255 would excuse any difference between 8-bit channels, so only the differing widths can make
  // this false.
  EXPECT_FALSE(ZemImage_areEqualWithinTolerance(a, narrow, 255));
  EXPECT_TRUE(ZemImage_areEqual(a, a));
  EXPECT_TRUE(ZemImage_areEqual(nullptr, nullptr));
  EXPECT_FALSE(ZemImage_areEqual(a, nullptr));

  // An opaque grey colour image equals an intensity image of the same levels.
  ZemImage grey = bgraImage({7, 7, 7, 255, 200, 200, 200, 255}, 2, 1);
  // Luminance reads back in red alone, so a plain channel comparison with the grey image would
  // fail on green and blue. Both argument orders are tried because either side may be the
  // intensity image.
  ZemImage intensity = ZemImage_makeFromBuffer(pixelsOf<unsigned char>({7, 200}), GL_LUMINANCE, 2, 1,
                                               ZemImageColorDepth_8, freePixels);
  ZemImage_retain(grey);
  ZemImage_retain(intensity);
  EXPECT_TRUE(ZemImage_areEqual(grey, intensity));
  EXPECT_TRUE(ZemImage_areEqual(intensity, grey));
  for (ZemImage image : {a, b, narrow, grey, intensity}) ZemImage_release(image);
}

TEST(Image, EmptinessRectanglesAndColourDepths) {
  // Emptiness is decided by alpha alone: these pixels have colour but are fully transparent, while
  // one alpha of 1 is enough to make the next image visible.
  ZemImage clear = bgraImage({9, 9, 9, 0, 9, 9, 9, 0}, 2, 1);
  ZemImage visible = bgraImage({0, 0, 0, 0, 0, 0, 0, 1}, 2, 1);
  ZemImage_retain(clear);
  ZemImage_retain(visible);
  EXPECT_TRUE(ZemImage_isEmpty(clear));
  EXPECT_FALSE(ZemImage_isEmpty(visible));
  EXPECT_TRUE(ZemImage_isEmpty(nullptr));
  // Populated only asks whether there is an image, so a fully transparent one still counts.
  EXPECT_TRUE(ZemImage_isPopulated(clear));
  EXPECT_FALSE(ZemImage_isPopulated(nullptr));
  ZemImage_release(clear);
  ZemImage_release(visible);

  // Texture 0 will do because only the stored size and format are used. The width always maps to 2
  // units, so 200x100 gives a height of 2 * 100 / 200 = 1.
  ZemImage wide = ZemImage_make(0, GL_RGBA8, 200, 100);
  ZemRectangle r = ZemImage_getRectangle(wide);
  EXPECT_EQ(r.center.x, 0);
  EXPECT_EQ(r.size.x, 2);
  EXPECT_EQ(r.size.y, 1);
  EXPECT_EQ(ZemImage_getColorDepth(wide), ZemImageColorDepth_8);
  ZemImage_release(wide);

  zem::test::LogCapture log;
  ZemImage odd = ZemImage_make(0, GL_R8, 1, 1);
  EXPECT_EQ(ZemImage_getColorDepth(odd), ZemImageColorDepth_8);
  // The number in the message is hexadecimal: GL_R8 is 0x8229. The unknown format is reported and
  // then treated as 8-bit.
  EXPECT_EQ(log.count("Error: Unknown glInternalFormat 8229 (GL_R8)"), 1u);
  ZemImage_release(odd);
  EXPECT_EQ(ZemImage_getColorDepth(nullptr), ZemImageColorDepth_8);
}

TEST(Image, DepthImagesAreReadOnlyAsSixteenBitDepth) {
  GLuint texture = 0;
  ZemGlContext_perform([&](ZemGlContextRef context) {
    // Nothing is drawn into the texture, so the test checks only whether a buffer comes back, not
    // what it holds.
    texture = ZemGlTexturePool_use(context, GL_DEPTH_COMPONENT, 3, 2, GL_DEPTH_COMPONENT);
  });
  ZemImage depth = ZemImage_make(texture, GL_DEPTH_COMPONENT, 3, 2);
  ZemImage_retain(depth);
  EXPECT_EQ(ZemImage_getColorDepth(depth), ZemImageColorDepth_16);
  zem::test::LogCapture log;
  EXPECT_EQ(ZemImage_getBuffer(depth, GL_BGRA), nullptr);
  EXPECT_EQ(log.count("Error: Image has format GL_DEPTH_COMPONENT, which must be fetched as GL_DEPTH_COMPONENT16."), 1u);
  EXPECT_NE(ZemImage_getBuffer(depth, GL_DEPTH_COMPONENT16), nullptr);
  // Still the one error from the BGRA request, so the 16-bit depth read logged none.
  EXPECT_EQ(log.errors().size(), 1u);
  ZemImage_release(depth);
}

TEST(Image, JsonTextAndSummaries) {
  zem::test::LogCapture log;
  EXPECT_EQ(ZemImage_getJson(nullptr), nullptr);
  EXPECT_EQ(takeText(ZemImage_getString(nullptr)), "null");
  EXPECT_EQ(takeText(ZemImage_getSummary(nullptr)), "(no image)");
  EXPECT_EQ(ZemImage_makeFromJson(nullptr), nullptr);

  ZemImage image = bgraImage({0, 0, 0, 255, 0, 0, 0, 255}, 2, 1);
  ZemImage_retain(image);
  std::string text = takeText(ZemImage_getString(image));
  ZemImage read = ZemImage_makeFromString(text.c_str());
  // Reading the text gives back the very same image, not a copy, as long as that image is alive.
  EXPECT_EQ(read, image);
  ZemImage_release(read);  // read as a new value: dropped by one release
  // An address is no handle, even the address of a live image.
  std::string address = "{\"pointer\":" + std::to_string(reinterpret_cast<uintptr_t>(image)) + "}";
  EXPECT_EQ(ZemImage_makeFromString(address.c_str()), nullptr);
  EXPECT_EQ(log.errors().size(), 1u);
  // Drops the error just counted so that the later totals start from zero.
  log.clear();
  EXPECT_EQ(takeText(ZemImage_getSummary(image)),
            "GL Texture (ID " + std::to_string(image->glTextureName) +
                ")<br>Size: 2x1 pixels<br>Scale Factor: 1x<br>Type: RGBA, each channel stored as 8-bit unsigned "
                "integer (GL_RGBA)");
  image->scaleFactor = 2;
  EXPECT_NE(takeText(ZemImage_getSummary(image)).find("Scale Factor: 2x"), std::string::npos);
  EXPECT_TRUE(log.errors().empty());
  ZemImage_release(image);

  // The text has not changed since it was read back successfully above; only the image's release
  // makes it invalid.
  EXPECT_EQ(ZemImage_makeFromString(text.c_str()), nullptr) << "a freed image is not read back";
  EXPECT_EQ(ZemImage_makeFromString("{\"pointer\":4096}"), nullptr);
  // One error each for the freed image and the bare address 4096. The two calls below come after
  // the count, so only their null results are checked.
  EXPECT_EQ(log.errors().size(), 2u);
  EXPECT_EQ(ZemImage_makeFromString("{\"something\":1}"), nullptr);
  EXPECT_EQ(ZemImage_makeFromString("not json"), nullptr);

  // GL_RGBA earns a description in words in the summary above, while the sized GL_RGBA8 is shown
  // by its bare name.
  ZemImage unusual = ZemImage_make(0, GL_RGBA8, 1, 1);
  EXPECT_EQ(takeText(ZemImage_getSummary(unusual)),
            "GL Texture (ID 0)<br>Size: 1x1 pixels<br>Scale Factor: 1x<br>Type: GL_RGBA8");
  ZemImage_release(unusual);
}

TEST(Image, ListsHoldTheirImages) {
  zem::test::HeapCheck heap;
  // The test never retains the image itself, so the list holds the only reference and releasing
  // the list must free both.
  ZemImage image = bgraImage({0, 0, 0, 255}, 1, 1);
  ZemList_ZemImage list = ZemListCreate_ZemImage();
  ZemList_ZemImage_retain(list);
  ZemListAppendValue_ZemImage(list, image);
  // List positions start at 1, so this is the first item.
  EXPECT_EQ(ZemListGetValue_ZemImage(list, 1), image);
  EXPECT_EQ(ZemListGetValue_ZemImage(nullptr, 1), nullptr);
  ZemList_ZemImage_release(list);
  EXPECT_EQ(heap.leaked(), 0);
}

TEST(ImageColorDepth, GlInternalFormats) {
  // BGR and YCbCr share the RGB formats and BGRA shares the RGBA ones, as only the set of channels
  // counts. A depth outside the enum, 7 here, falls back to the 8-bit format.
  struct Case {
    uint32_t baseFormat;
    ZemImageColorDepth depth;
    uint32_t internalFormat;
  } cases[] = {
      {GL_RGB, ZemImageColorDepth_8, GL_RGB},
      {GL_BGR, ZemImageColorDepth_16, GL_RGB16F_ARB},
      {GL_YCBCR_422_APPLE, ZemImageColorDepth_32, GL_RGB32F_ARB},
      {GL_BGRA, ZemImageColorDepth_16, GL_RGBA16F_ARB},
      {GL_RGBA, ZemImageColorDepth(7), GL_RGBA},
      {GL_LUMINANCE, ZemImageColorDepth_32, GL_LUMINANCE32F_ARB},
      {GL_LUMINANCE_ALPHA, ZemImageColorDepth_8, GL_LUMINANCE8_ALPHA8},
  };
  for (const Case &c : cases)
    EXPECT_EQ(ZemImageColorDepth_getGlInternalFormat(c.baseFormat, c.depth), c.internalFormat) << std::hex << c.baseFormat;

  zem::test::LogCapture log(true);
  // Capturing stderr lets the test check the printed line as well as the message that LogCapture
  // records.
  testing::internal::CaptureStderr();
  // Depth has no colour format to map to, so the call logs an error and falls back to GL_RGB, even
  // though 32 bits were asked for.
  EXPECT_EQ(ZemImageColorDepth_getGlInternalFormat(GL_DEPTH_COMPONENT, ZemImageColorDepth_32), uint32_t(GL_RGB));
  const std::string line = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(log.contains("Error: Unknown baseFormat 1902 (")) << testing::PrintToString(log.messages());
  // The expected text holds the source position of the logging call, so an edit that moves that
  // call within its file has to be matched here.
  EXPECT_NE(line.find("ZemImageColorDepth.c:88 ZemImageColorDepth_getGlInternalFormat"), std::string::npos) << line;
}

}  // namespace

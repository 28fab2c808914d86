#include "library/image_get.h"

#include <FreeImage.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "framework/gl_context.h"
#include "tests/support/heap_check.h"
#include "tests/support/log_capture.h"

namespace {

[[maybe_unused]] const int surfaceless = setenv("EGL_PLATFORM", "surfaceless", 1);
[[maybe_unused]] const int software = setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);

namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;

// A folder of fixture files for the test run, removed at its end.
const fs::path &fixtures() {
  static const struct Folder {
    fs::path path;
    Folder() {
      char pattern[] = "/tmp/zem-image-get-XXXXXX";
      path = mkdtemp(pattern);
    }
    ~Folder() { fs::remove_all(path); }
  } folder;
  return folder.path;
}

std::string write(const std::string &name, const Bytes &bytes) {
  fs::path path = fixtures() / name;
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()), bytes.size());
  return path.string();
}

// Encodes a bitmap (and unloads it).
Bytes encode(FIBITMAP *bitmap, FREE_IMAGE_FORMAT format, int flags = 0) {
  FIMEMORY *memory = FreeImage_OpenMemory();
  EXPECT_TRUE(FreeImage_SaveToMemory(format, bitmap, memory, flags));
  BYTE *data = nullptr;
  DWORD size = 0;
  FreeImage_AcquireMemory(memory, &data, &size);
  Bytes bytes(data, data + size);
  FreeImage_CloseMemory(memory);
  FreeImage_Unload(bitmap);
  return bytes;
}

// A bitmap whose pixel (x, y), y counted from the top row, is set by `pixel`
// as `bytesPerPixel` bytes in FreeImage's order (B, G, R, A).
FIBITMAP *bitmapOf(unsigned width, unsigned height, unsigned bitsPerPixel,
                   const std::function<void(unsigned x, unsigned y, BYTE *pixel)> &pixel) {
  FIBITMAP *bitmap = FreeImage_Allocate(width, height, bitsPerPixel);
  if (bitsPerPixel == 8) {
    RGBQUAD *palette = FreeImage_GetPalette(bitmap);
    for (int i = 0; i < 256; ++i) palette[i] = {BYTE(i), BYTE(i), BYTE(i), 0};
  }
  for (unsigned y = 0; y < height; ++y) {
    BYTE *row = FreeImage_GetScanLine(bitmap, static_cast<int>(height - 1 - y));
    for (unsigned x = 0; x < width; ++x) pixel(x, y, row + x * bitsPerPixel / 8);
  }
  return bitmap;
}

// The image's texture read back (not its client copy), rows top first.
Bytes textureRows(ZemImage image, GLenum format, int channels) {
  size_t width = image->pixelsWide, height = image->pixelsHigh;
  Bytes pixels(width * height * channels);
  ZemGlContext_perform([&](ZemGlContextRef) {
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glBindTexture(GL_TEXTURE_2D, image->glTextureName);
    glGetTexImage(GL_TEXTURE_2D, 0, format, GL_UNSIGNED_BYTE, pixels.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
  });
  Bytes topFirst;
  for (size_t y = height; y-- > 0;) {
    topFirst.insert(topFirst.end(), pixels.begin() + y * width * channels, pixels.begin() + (y + 1) * width * channels);
  }
  return topFirst;
}

void drop(ZemImage image) {
  ZemImage_retain(image);
  ZemImage_release(image);
}

TEST(ImageGet, DecodesEachColourLayoutAsATable) {
  struct Case {
    const char *name;
    std::function<Bytes()> file;
    uint32_t internalFormat;
    // The texture's top-left pixel read back as GL_RGBA (or luminance).
    std::vector<int> rgba;
    int tolerance;
  };
  const Case cases[] = {
      {"alpha PNG: BGRA, premultiplied",
       [] { return encode(bitmapOf(2, 1, 32, [](unsigned, unsigned, BYTE *p) { p[0] = 0, p[1] = 0, p[2] = 255, p[3] = 128; }), FIF_PNG); },
       GL_RGBA, {128, 0, 0, 128}, 1},
      {"opaque PNG: BGR",
       [] { return encode(bitmapOf(2, 1, 24, [](unsigned, unsigned, BYTE *p) { p[0] = 30, p[1] = 20, p[2] = 10; }), FIF_PNG); },
       GL_RGB, {10, 20, 30, 255}, 0},
      {"grey JPEG: luminance",
       [] { return encode(bitmapOf(16, 16, 8, [](unsigned, unsigned, BYTE *p) { *p = 100; }), FIF_JPEG, JPEG_QUALITYSUPERB); },
       GL_LUMINANCE8, {100}, 2},
      {"palette with transparency: BGRA, premultiplied",
       [] {
         FIBITMAP *b = bitmapOf(2, 1, 8, [](unsigned x, unsigned, BYTE *p) { *p = BYTE(x); });
         RGBQUAD *palette = FreeImage_GetPalette(b);
         palette[0] = {0, 0, 200, 0};  // red 200
         palette[1] = {0, 200, 0, 0};  // green 200
         BYTE alpha[2] = {64, 255};
         FreeImage_SetTransparencyTable(b, alpha, 2);
         return encode(b, FIF_PNG);
       },
       GL_RGBA, {50, 0, 0, 64}, 1},
      {"min-is-white BMP: white stays white",
       [] {
         FIBITMAP *b = FreeImage_Allocate(8, 1, 1);
         RGBQUAD *palette = FreeImage_GetPalette(b);
         palette[0] = {255, 255, 255, 0};
         palette[1] = {0, 0, 0, 0};
         FreeImage_GetScanLine(b, 0)[0] = 0x0f;  // left half index 0 (white), right half 1 (black)
         return encode(b, FIF_BMP);
       },
       GL_LUMINANCE8, {255}, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    zem::test::LogCapture log;
    ZemImage image = ZemImage_get(write("layout.img", c.file()).c_str());
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->glInternalFormat, c.internalFormat);
    EXPECT_EQ(image->scaleFactor, 1.0f);
    bool luminance = c.rgba.size() == 1;
    Bytes pixels = textureRows(image, luminance ? GL_LUMINANCE : GL_RGBA, luminance ? 1 : 4);
    for (size_t i = 0; i < c.rgba.size(); ++i) EXPECT_NEAR(pixels[i], c.rgba[i], c.tolerance) << "channel " << i;
    if (c.internalFormat == GL_LUMINANCE8 && image->pixelsWide == 8) {
      EXPECT_EQ(pixels[7], 0) << "black stays black";
    }
    EXPECT_TRUE(log.errors().empty()) << log.errors().front();
    drop(image);
  }
}

// Plain 8-bit PNG files are read without the image library, to the bytes
// it gives: every alpha against every colour value (premultiplied alike),
// opaque RGBA becoming BGR, padded rows of odd widths, interlacing. Files
// with more to them are still the image library's.
TEST(ImageGet, PlainPngsDecodeAsTheImageLibraryDecodesThem) {
  struct Case {
    const char *name;
    std::function<Bytes()> file;
    bool plain;
  };
  auto everyAlpha = [](int flags) {
    return encode(bitmapOf(256, 256, 32, [](unsigned x, unsigned y, BYTE *p) {
                    p[0] = BYTE(x), p[1] = BYTE(255 - x), p[2] = BYTE(x * 7), p[3] = BYTE(y);
                  }),
                  FIF_PNG, flags);
  };
  auto gradient = [](unsigned width, unsigned bits, BYTE alpha) {
    return encode(bitmapOf(width, 3, bits, [=](unsigned x, unsigned y, BYTE *p) {
                    p[0] = BYTE(x * 40 + y), p[1] = BYTE(y * 50), p[2] = BYTE(x + 9);
                    if (bits == 32) p[3] = alpha;
                  }),
                  FIF_PNG);
  };
  const Case cases[] = {
      {"RGBA, every alpha and colour", [&] { return everyAlpha(0); }, true},
      {"RGBA, interlaced", [&] { return everyAlpha(PNG_INTERLACED); }, true},
      {"RGBA all opaque, 5 wide", [&] { return gradient(5, 32, 255); }, true},
      {"RGBA all opaque, 3 wide", [&] { return gradient(3, 32, 255); }, true},
      {"RGBA all clear, 1 wide", [&] { return gradient(1, 32, 0); }, true},
      {"RGB, 5 wide", [&] { return gradient(5, 24, 0); }, true},
      {"RGB, 2 wide", [&] { return gradient(2, 24, 0); }, true},
      {"grey", [] { return encode(bitmapOf(3, 2, 8, [](unsigned x, unsigned, BYTE *p) { *p = BYTE(x * 60); }), FIF_PNG); },
       false},
      {"RGBA with a gamma chunk",
       [&] {
         Bytes png = gradient(4, 32, 200);
         // gAMA of 1/2.2 right after the header; its CRC isn't checked by
         // the readers' defaults for ancillary chunks, but is right anyway.
         const unsigned char chunk[] = {0, 0, 0, 4, 'g', 'A', 'M', 'A', 0, 0, 0xb1, 0x8f};
         Bytes withGamma(png.begin(), png.begin() + 33);
         // One byte at a time: GCC 12 sees an inlined range insert here as
         // writing past the 33 bytes (-Warray-bounds, a false positive).
         for (unsigned char byte : chunk) withGamma.push_back(byte);
         uint32_t crc = 0xffffffffu;
         for (size_t i = 33 + 4; i < withGamma.size(); ++i) {
           crc ^= withGamma[i];
           for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1)));
         }
         crc = ~crc;
         for (int i = 0; i < 4; ++i) withGamma.push_back(BYTE(crc >> (24 - 8 * i)));
         withGamma.insert(withGamma.end(), png.begin() + 33, png.end());
         return withGamma;
       },
       false},
  };
  zem::test::HeapCheck heap;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    zem::test::LogCapture log;
    Bytes bytes = c.file();
    zem::image::DecodedFile plain, library;
    ASSERT_TRUE(zem::image::decodeFile(bytes.data(), bytes.size(), "plain", 4096, plain));
    ASSERT_TRUE(zem::image::decodeFileWithImageLibrary(bytes.data(), bytes.size(), "library", 4096, library));
    EXPECT_EQ(plain.bitmap == nullptr, c.plain) << "read without the image library";
    EXPECT_EQ(plain.format, library.format);
    EXPECT_EQ(plain.depth, library.depth);
    ASSERT_EQ(plain.width, library.width);
    ASSERT_EQ(plain.height, library.height);
    const size_t rowBytes = plain.format == GL_BGRA ? plain.width * 4 : plain.format == GL_BGR ? plain.width * 3 : plain.width;
    int differing = 0;
    for (uint32_t y = 0; y < plain.height; ++y) {
      differing += memcmp(static_cast<BYTE *>(plain.pixels) + y * size_t{plain.bytesPerRow},
                          static_cast<BYTE *>(library.pixels) + y * size_t{library.bytesPerRow}, rowBytes) != 0;
    }
    EXPECT_EQ(differing, 0) << "rows differ";
    EXPECT_TRUE(log.errors().empty()) << log.errors().front();
    zem::image::releaseDecoded(plain);
    zem::image::releaseDecoded(library);
  }
  EXPECT_EQ(heap.leaked(), 0);
}

TEST(ImageGet, SixteenBitPngBecomesPremultipliedHalfFloats) {
  FIBITMAP *b = FreeImage_AllocateT(FIT_RGBA16, 1, 1);
  auto *pixel = reinterpret_cast<FIRGBA16 *>(FreeImage_GetScanLine(b, 0));
  *pixel = {65535, 32768, 0, 32768};
  ZemImage image = ZemImage_get(write("deep.png", encode(b, FIF_PNG)).c_str());
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->glInternalFormat, static_cast<uint32_t>(GL_RGBA16F_ARB));
  float rgba[4] = {};
  ZemGlContext_perform([&](ZemGlContextRef) {
    glBindTexture(GL_TEXTURE_2D, image->glTextureName);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_FLOAT, rgba);
    glBindTexture(GL_TEXTURE_2D, 0);
  });
  EXPECT_NEAR(rgba[0], 0.5, 0.002);
  EXPECT_NEAR(rgba[1], 0.25, 0.002);
  EXPECT_NEAR(rgba[2], 0, 0.002);
  EXPECT_NEAR(rgba[3], 0.5, 0.002);
  drop(image);
}

// Grey and BGR rows are padded to 4 bytes in the decoded bitmap; each width
// must come out without its rows sliding into each other.
TEST(ImageGet, OddWidthsUploadWithoutSkew) {
  for (unsigned bits : {8u, 24u}) {
    for (unsigned width = 1; width <= 5; ++width) {
      SCOPED_TRACE(testing::Message() << bits << " bits, width " << width);
      const unsigned height = 3;
      auto value = [width](unsigned x, unsigned y, unsigned channel) { return BYTE(1 + 40 * y + 7 * x + channel); };
      FIBITMAP *b = bitmapOf(width, height, bits, [&](unsigned x, unsigned y, BYTE *p) {
        for (unsigned channel = 0; channel < bits / 8; ++channel) p[channel] = value(x, y, channel);
      });
      ZemImage image = ZemImage_get(write("odd.png", encode(b, FIF_PNG)).c_str());
      ASSERT_NE(image, nullptr);
      bool grey = bits == 8;
      Bytes pixels = textureRows(image, grey ? GL_LUMINANCE : GL_BGRA, grey ? 1 : 4);
      for (unsigned y = 0; y < height; ++y) {
        for (unsigned x = 0; x < width; ++x) {
          for (unsigned channel = 0; channel < bits / 8; ++channel) {
            EXPECT_EQ(pixels[(y * width + x) * (grey ? 1 : 4) + channel], value(x, y, channel))
                << "pixel " << x << "," << y << " channel " << channel;
          }
        }
      }
      drop(image);
    }
  }
}

// A JPEG whose EXIF orientation 6 says: turn a quarter clockwise to show.
TEST(ImageGet, JpegIsTurnedUprightByItsExifOrientation) {
  // 32 wide, 16 high as stored: red top half, blue bottom half.
  FIBITMAP *b = bitmapOf(32, 16, 24, [](unsigned, unsigned y, BYTE *p) {
    p[0] = y < 8 ? 0 : 255, p[1] = 0, p[2] = y < 8 ? 255 : 0;
  });
  Bytes jpeg = encode(b, FIF_JPEG, JPEG_QUALITYSUPERB);
  // APP1 "Exif": a little-endian TIFF header and one IFD entry, orientation (0x112) = 6.
  const Bytes exif = {0xFF, 0xE1, 0x00, 0x22, 'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 0x2A, 0, 8, 0, 0, 0,
                      1, 0, 0x12, 0x01, 3, 0, 1, 0, 0, 0, 6, 0, 0, 0, 0, 0, 0, 0};
  jpeg.insert(jpeg.begin() + 2, exif.begin(), exif.end());
  ZemImage image = ZemImage_get(write("turned.jpg", jpeg).c_str());
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->pixelsWide, 16u);
  EXPECT_EQ(image->pixelsHigh, 32u);
  Bytes rows = textureRows(image, GL_RGBA, 4);
  auto red = [&](unsigned x, unsigned y) { return rows[(y * 16 + x) * 4]; };
  // The stored top (red) is now the right side.
  EXPECT_GT(red(14, 16), 200);
  EXPECT_LT(red(1, 16), 50);
  drop(image);
}

Bytes pngWithHeaderSize(uint32_t width, uint32_t height) {
  Bytes png = encode(bitmapOf(1, 1, 24, [](unsigned, unsigned, BYTE *p) { p[0] = p[1] = p[2] = 0; }), FIF_PNG);
  // IHDR's data follows the 8-byte signature and the chunk's length and type.
  for (int i = 0; i < 4; ++i) {
    png[16 + i] = BYTE(width >> (24 - 8 * i));
    png[20 + i] = BYTE(height >> (24 - 8 * i));
  }
  uint32_t crc = 0xFFFFFFFF;
  for (size_t i = 12; i < 29; ++i) {
    crc ^= png[i];
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  crc ^= 0xFFFFFFFF;
  for (int i = 0; i < 4; ++i) png[29 + i] = BYTE(crc >> (24 - 8 * i));
  return png;
}

// A little-endian TIFF whose first directory gives `tag` (a short) the value.
Bytes withTiffShort(Bytes tiff, unsigned tag, unsigned value) {
  auto number = [&](size_t at, int bytes) {
    unsigned n = 0;
    for (int i = bytes; i-- > 0;) n = n << 8 | tiff[at + i];
    return n;
  };
  size_t directory = number(4, 4);
  for (unsigned i = 0, count = number(directory, 2); i < count; ++i) {
    size_t entry = directory + 2 + 12 * i;
    if (number(entry, 2) != tag) continue;
    tiff[entry + 8] = BYTE(value), tiff[entry + 9] = BYTE(value >> 8);
    return tiff;
  }
  ADD_FAILURE() << "no tag " << tag;
  return tiff;
}

// A GIF whose first frame claims that size, with no pixel data: its reader
// would allocate the frame before finding the data missing.
Bytes gifWithFrameSize(uint16_t width, uint16_t height) {
  const char header[] = "GIF89a\x05\x00\x03\x00\x00\x00\x00"
                        // A looping extension and a graphic control block
                        // before the frame, as animations have them.
                        "\x21\xFF\x0BNETSCAPE2.0\x03\x01\x00\x00\x00"
                        "\x21\xF9\x04\x08\x0A\x00\x00\x00"
                        "\x2C\x00\x00\x00\x00";
  Bytes gif(header, header + sizeof header - 1);
  for (BYTE b : {BYTE(width), BYTE(width >> 8), BYTE(height), BYTE(height >> 8), BYTE(0)}) gif.push_back(b);
  return gif;
}

// A 3x4 CMYK TIFF of 32-bit float samples, as fuzzing found it.
Bytes cmykTiffWith32BitSamples() {
  static const char bytes[] =
      "\x49\x49\x2a\x00\x20\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
      "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
      "\x11\x00\xfe\x00\x04\x00\x01\x00\x00\x00\x00\x00\x00\x00\x00\x01"
      "\x03\x00\x01\x00\x00\x00\x03\x00\x00\x00\x01\x01\x03\x00\x01\x00"
      "\x00\x00\x04\x00\x00\x00\x02\x01\x03\x00\x01\x00\x00\x00\x20\x00"
      "\x00\x00\x03\x01\x03\x00\x01\x00\x00\x00\x01\x00\x00\x00\x06\x01"
      "\x03\x00\x01\x00\x00\x00\x05\x00\x00\x00\x0a\x01\x03\x00\x01\x00"
      "\x00\x00\x01\x00\x00\x00\x11\x01\x04\x00\x01\x00\x00\x00\x08\x00"
      "\x00\x00\x12\x01\x03\x00\x01\x00\x00\x00\x01\x00\x00\x00\x15\x01"
      "\x03\x00\x01\x00\x00\x00\x04\x00\x00\x00\x16\x01\x03\x00\x01\x00"
      "\x00\x00\xaa\x02\x00\x00\x17\x01\x04\x00\x01\x00\x00\x00\x18\x00"
      "\x00\x00\x1a\x01\x05\x00\x01\x00\x00\x00\xf2\x00\x00\x00\x1b\x01"
      "\x05\x00\x01\x00\x00\x00\xfa\x00\x00\x00\x1c\x01\x03\x00\x01\x00"
      "\x00\x00\x01\x00\x00\x00\x28\x01\x03\x00\x01\x00\x00\x00\x02\x00"
      "\x00\x00\x53\x01\x03\x00\x01\x00\x00\x00\x03\x00\x00\x00\x00\x00"
      "\x00\x00\x48\x00\x00";
  return Bytes(bytes, bytes + sizeof bytes - 1);
}

TEST(ImageGet, RefusesBadFilesWithAMessageAndLeaksNothing) {
  Bytes png = encode(bitmapOf(64, 64, 24, [](unsigned x, unsigned y, BYTE *p) { p[0] = BYTE(x * y), p[1] = BYTE(x), p[2] = BYTE(y); }), FIF_PNG);
  struct Case {
    const char *name;
    Bytes bytes;
    const char *message;
  };
  const Case cases[] = {
      {"unknown.img", {'h', 'e', 'l', 'l', 'o'}, "Couldn't determine image type."},
      {"empty.img", {}, "Couldn't determine image type."},
      {"truncated.png", Bytes(png.begin(), png.begin() + png.size() / 2), "Failed to read image."},
      {"huge-header.png", pngWithHeaderSize(60000, 60000), "The image is 60000x60000 pixels"},
      {"wide.png", encode(FreeImage_Allocate(20000, 1, 24), FIF_PNG), "The image is 20000x1 pixels"},
      // Judged before its frame is allocated: a 60-byte file once made the
      // reader allocate gigabytes.
      {"huge-frame.gif", gifWithFrameSize(65285, 65496), "The image is 65285x65496 pixels"},
      // Within the sides, but gigabytes decoded, for an icon drawn a few
      // dozen pixels wide; judged from the header alone too.
      {"huge-icon.png", pngWithHeaderSize(16000, 16000),
       "The image is 16000x16000 pixels, 733 MB decoded; images are at most 128 MB decoded."},
      {"large-frame.gif", gifWithFrameSize(8000, 6000),
       "The image is 8000x6000 pixels, 184 MB decoded; images are at most 128 MB decoded."},
      {"netpbm.ppm", encode(FreeImage_Allocate(2, 2, 24), FIF_PPM), "images aren't read; PNG, JPEG, GIF, BMP, WebP and TIFF are."},
      // FreeImage would abort the process or fault reading it.
      {"bilevel-16-samples.tif", withTiffShort(encode(FreeImage_Allocate(9, 5, 1), FIF_TIFF), 277, 16),
       "1-bit TIFF images with 16 samples per pixel aren't read."},
      // A 32-bit CMYK image: FreeImage would abort the process.
      {"cmyk-32-bits.tif", cmykTiffWith32BitSamples(), "CMYK TIFF images with 32 bits per sample aren't read."},
      // Valid images, but FreeImage would abort the process on either.
      {"bilevel-separate-planes.tif", withTiffShort(encode(FreeImage_Allocate(9, 5, 1), FIF_TIFF), 284, 2),
       "1-bit TIFF images stored in separate planes aren't read."},
      {"4-bit-separate-planes.tif", withTiffShort(encode(FreeImage_Allocate(9, 5, 4), FIF_TIFF), 284, 2),
       "4-bit TIFF images stored in separate planes aren't read."},
  };
  zem::test::HeapCheck heap;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    zem::test::LogCapture log;
    std::string path = write(c.name, c.bytes);
    EXPECT_EQ(ZemImage_get(path.c_str()), nullptr);
    EXPECT_EQ(log.count(c.message), 1u);
    EXPECT_TRUE(log.contains("'" + path + "'")) << "the message names the file";
  }
  zem::test::LogCapture log;
  EXPECT_EQ(ZemImage_get(nullptr), nullptr);
  EXPECT_EQ(ZemImage_get(""), nullptr);
  EXPECT_EQ(ZemImage_get((fixtures() / "missing.png").c_str()), nullptr);
  EXPECT_EQ(heap.leaked(), 0);
}

TEST(ImageGet, TruncatedJpegStillGivesAnImageAndSaysSo) {
  Bytes jpeg = encode(bitmapOf(64, 64, 24, [](unsigned x, unsigned y, BYTE *p) { p[0] = BYTE(x * 4), p[1] = BYTE(y * 4), p[2] = 9; }), FIF_JPEG);
  jpeg.resize(jpeg.size() * 2 / 3);
  zem::test::LogCapture log;
  ZemImage image = ZemImage_get(write("truncated.jpg", jpeg).c_str());
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->pixelsWide, 64u);
  EXPECT_TRUE(log.contains("(JPEG format)"));
  drop(image);
}

// What the image library's readers say about a file goes to the log, in one
// line naming it, never to standard error: a TIFF the library wrote itself
// makes its TIFF reader complain of each tag it doesn't know.
TEST(ImageGet, ReaderMessagesAreOneLogLinePerFile) {
  Bytes tiff = encode(bitmapOf(8, 8, 32, [](unsigned x, unsigned, BYTE *p) { p[0] = p[1] = p[2] = BYTE(x * 30), p[3] = 255; }), FIF_TIFF);
  Bytes jpeg = encode(bitmapOf(64, 64, 24, [](unsigned x, unsigned y, BYTE *p) { p[0] = BYTE(x * 4), p[1] = BYTE(y * 4), p[2] = 9; }), FIF_JPEG);
  jpeg.resize(jpeg.size() * 2 / 3);
  for (const auto &[name, bytes] : {std::pair{"tagged.tif", tiff}, std::pair{"cut.jpg", jpeg}}) {
    SCOPED_TRACE(name);
    const std::string path = write(name, bytes);
    fflush(stderr);
    const int savedError = dup(2);
    FILE *errorFile = tmpfile();
    ASSERT_NE(errorFile, nullptr);
    dup2(fileno(errorFile), 2);
    zem::test::LogCapture log;
    ZemImage image = ZemImage_get(path.c_str());
    fflush(stderr);
    dup2(savedError, 2);
    close(savedError);
    std::string written(static_cast<size_t>(ftell(errorFile)), '\0');
    rewind(errorFile);
    written.resize(fread(written.data(), 1, written.size(), errorFile));
    fclose(errorFile);
    ASSERT_NE(image, nullptr);
    drop(image);
    EXPECT_EQ(log.warnings().size(), 1u) << ::testing::PrintToString(log.warnings());
    EXPECT_TRUE(log.contains("'" + path + "': The image reader said: ")) << ::testing::PrintToString(log.warnings());
    EXPECT_EQ(written.find(" tag "), std::string::npos) << written;
  }
}

TEST(ImageGet, ScaleFactorComesFromTheAtMarkerBeforeTheExtension) {
  struct Case {
    const char *url;
    float scale;
  };
  const Case cases[] = {
      {"/icons/triangle.png", 1},  {"/icons/triangle@2x.png", 2}, {"/icons/triangle@3x.png", 3},
      {"/icons/triangle@9x.tiff", 9}, {"/icons/triangle@0x.png", 1}, {"/icons/triangle@10x.png", 1},
      {"/icons/triangle@2x", 1},   {"@2x.png", 2},                   {"/a.b/c@2x", 1},
      {"file:///icons/t@2x.png", 1}, {"file:///icons/t%402x.png", 2}, {"", 1},
  };
  for (const Case &c : cases) EXPECT_EQ(ZemImage_getScaleFactor(c.url), c.scale) << c.url;
  EXPECT_EQ(ZemImage_getScaleFactor(nullptr), 1);

  ZemImage image = ZemImage_get(
      write("icon@2x.png", encode(bitmapOf(4, 2, 24, [](unsigned, unsigned, BYTE *p) { p[0] = p[1] = p[2] = 7; }), FIF_PNG)).c_str());
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->scaleFactor, 2.0f);
  drop(image);
}

}  // namespace

#include "library/image_get.h"

#include <FreeImage.h>
#include <cairo.h>
#include <dlfcn.h>
#include <stdarg.h>
#include <stdio.h>
#include <tiffio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <type_traits>

#include "framework/app.h"
#include "type/url.h"
#include "type/url_fetch.h"

// Messages name the module as its users know it.
#define IMAGE_GET_LOG(...) ZemLog("ZemImageGet.cc", __LINE__, __func__, __VA_ARGS__)

namespace {

// FreeImage and the codecs it brings (TIFF, WebP, OpenEXR, raw camera
// formats and more) are loaded when the first image is decoded rather than
// with the program, as libcurl is: a program that shows no image never maps
// or relocates them. The error handler is installed right after loading:
// FreeImage keeps one for the whole process.
#define ZEM_FREEIMAGE_FUNCTIONS(X) \
  X(CloseMemory) \
  X(ConvertTo24Bits) \
  X(ConvertTo32Bits) \
  X(ConvertTo8Bits) \
  X(ConvertToFloat) \
  X(ConvertToGreyscale) \
  X(ConvertToRGBAF) \
  X(ConvertToRGBF) \
  X(FIFSupportsNoPixels) \
  X(FIFSupportsReading) \
  X(GetBPP) \
  X(GetBits) \
  X(GetColorType) \
  X(GetFileTypeFromMemory) \
  X(GetFormatFromFIF) \
  X(GetHeight) \
  X(GetImageType) \
  X(GetPitch) \
  X(GetScanLine) \
  X(GetWidth) \
  X(HasPixels) \
  X(Initialise) \
  X(IsTransparent) \
  X(LoadFromMemory) \
  X(OpenMemory) \
  X(PreMultiplyWithAlpha) \
  X(SeekMemory) \
  X(SetOutputMessage) \
  X(Unload)

struct FreeImageLibrary {
  bool loaded = false;
#define ZEM_FREEIMAGE_POINTER(name) decltype(&::FreeImage_##name) name = nullptr;
  ZEM_FREEIMAGE_FUNCTIONS(ZEM_FREEIMAGE_POINTER)
#undef ZEM_FREEIMAGE_POINTER
};

const FreeImageLibrary &freeImage();

// What the image library and its TIFF reader say while one file is decoded,
// gathered so that a file gives one line however much they say (a TIFF with
// tags the reader doesn't know gives a hundred). Both libraries keep one
// handler for the whole process; each decoding thread gathers its own.
struct ReaderMessages {
  bool gathering = false;
  std::string first;
  unsigned count = 0;
};
thread_local ReaderMessages readerMessages;

void readerSaid(const std::string &message) {
  ReaderMessages &messages = readerMessages;
  if (!messages.gathering) {
    IMAGE_GET_LOG("Warning: The image reader said: %s", message.c_str());
    return;
  }
  if (messages.count++ == 0) messages.first = message;
}

void FreeImageErrorHandler(FREE_IMAGE_FORMAT format, const char *message) {
  std::string text = ZemLog_quote(message);
  const char *formatName = format == FIF_UNKNOWN ? nullptr : freeImage().GetFormatFromFIF(format);
  readerSaid(formatName ? text + " (" + formatName + " format)" : text);
}

void tiffSaid(const char *module, const char *format, va_list arguments) {
  char message[512];
  vsnprintf(message, sizeof message, format ? format : "", arguments);
  readerSaid(ZemLog_quote(module && *module ? std::string(module) + ": " + message : std::string(message)) +
             " (TIFF format)");
}

// Gathers what the readers say about one file while it lives, then logs it
// in one line naming the file.
class OneLinePerFile {
 public:
  explicit OneLinePerFile(const std::string &url) : url_(url) { readerMessages = {true, {}, 0}; }
  ~OneLinePerFile() {
    ReaderMessages messages = std::move(readerMessages);
    readerMessages = {};
    if (messages.count == 1)
      IMAGE_GET_LOG("Warning: '%s': The image reader said: %s", url_.c_str(), messages.first.c_str());
    else if (messages.count > 1)
      IMAGE_GET_LOG("Warning: '%s': The image reader said: %s, and %u more messages.", url_.c_str(),
                    messages.first.c_str(), messages.count - 1);
  }

 private:
  const std::string &url_;
};

const FreeImageLibrary &freeImage() {
  static const FreeImageLibrary library = [] {
    FreeImageLibrary l;
    void *handle = dlopen("libfreeimage.so.3", RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
      const char *error = dlerror();
      IMAGE_GET_LOG("Error: Couldn't load the image library: %s", error ? error : "");
      return l;
    }
    bool complete = true;
    auto find = [&](auto &function, const char *name) {
      function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(dlsym(handle, name));
      if (!function) {
        IMAGE_GET_LOG("Error: Couldn't find %s in the image library.", name);
        complete = false;
      }
    };
#define ZEM_FREEIMAGE_FIND(name) find(l.name, "FreeImage_" #name);
    ZEM_FREEIMAGE_FUNCTIONS(ZEM_FREEIMAGE_FIND)
#undef ZEM_FREEIMAGE_FIND
    // The library stays loaded for the life of the process.
    if (complete) {
      l.Initialise(TRUE);
      l.SetOutputMessage(FreeImageErrorHandler);
      // The TIFF reader the image library was built with writes to standard
      // error unless told otherwise; it came in with the image library, and
      // is found through it.
      using TiffHandlerSetter = decltype(&::TIFFSetErrorHandler);
      for (const char *setter : {"TIFFSetErrorHandler", "TIFFSetWarningHandler"}) {
        if (auto set = reinterpret_cast<TiffHandlerSetter>(dlsym(handle, setter))) set(tiffSaid);
      }
      l.loaded = true;
    }
    return l;
  }();
  return library;
}

// FreeImage's rarer readers have a record of memory-safety faults; these are
// the formats images are expected in.
bool isAccepted(FREE_IMAGE_FORMAT format) {
  switch (format) {
    case FIF_PNG: case FIF_JPEG: case FIF_GIF: case FIF_BMP: case FIF_WEBP: case FIF_TIFF: return true;
    default: return false;
  }
}

// A little- or big-endian whole number of `bytes` bytes at `at`, or false
// when the file ends first.
bool readNumber(const unsigned char *data, uint64_t size, uint64_t at, unsigned bytes, bool bigEndian,
                uint64_t *value) {
  if (at > size || bytes > size - at) return false;
  *value = 0;
  for (unsigned i = 0; i < bytes; ++i) {
    unsigned shift = 8 * (bigEndian ? bytes - 1 - i : i);
    *value |= static_cast<uint64_t>(data[at + i]) << shift;
  }
  return true;
}

// The first value of a tag of the TIFF's first directory, or `absent` when
// the directory lacks it or can't be read.
uint64_t firstTiffValue(const unsigned char *data, uint64_t size, unsigned tag, uint64_t absent) {
  if (size < 8 || !((data[0] == 'I' && data[1] == 'I') || (data[0] == 'M' && data[1] == 'M'))) return absent;
  bool big = data[0] == 'M';
  uint64_t version = 0, directory = 0, entries = 0;
  readNumber(data, size, 2, 2, big, &version);
  bool bigTiff = version == 43;
  if (version != 42 && !bigTiff) return absent;
  const unsigned offsetBytes = bigTiff ? 8 : 4, countBytes = bigTiff ? 8 : 2, entryBytes = bigTiff ? 20 : 12;
  if (!readNumber(data, size, bigTiff ? 8 : 4, offsetBytes, big, &directory) ||
      !readNumber(data, size, directory, countBytes, big, &entries)) {
    return absent;
  }
  for (uint64_t i = 0; i < entries; ++i) {
    uint64_t entry = directory + countBytes + i * entryBytes, entryTag = 0, type = 0, count = 0, value = 0;
    if (!readNumber(data, size, entry, 2, big, &entryTag)) return absent;
    if (entryTag != tag) continue;
    readNumber(data, size, entry + 2, 2, big, &type);
    readNumber(data, size, entry + 4, offsetBytes, big, &count);
    unsigned valueBytes = type == 1 ? 1 : type == 3 ? 2 : type == 4 ? 4 : type == 16 ? 8 : 0;
    if (!valueBytes || count == 0) return absent;
    uint64_t at = entry + 4 + offsetBytes;
    // Values that don't fit in the entry are elsewhere, at the offset it holds.
    if (count > offsetBytes / valueBytes && !readNumber(data, size, at, offsetBytes, big, &at)) return absent;
    return readNumber(data, size, at, valueBytes, big, &value) ? value : absent;
  }
  return absent;
}

// FreeImage's TIFF reader aborts the process, or reads out of bounds, on
// some 1-bit images with several samples per pixel (a real bilevel image has
// one), on separated (CMYK) images of other than 8 or 16 bits a sample, and
// on 1- and 4-bit images whose samples are stored in separate planes (it
// copies those a whole byte per sample; other widths under 8 it refuses).
bool isUnreadableTiff(const unsigned char *data, uint64_t size, const std::string &url) {
  uint64_t bitsPerSample = firstTiffValue(data, size, 258, 1), samplesPerPixel = firstTiffValue(data, size, 277, 1);
  if (bitsPerSample == 1 && samplesPerPixel > 1) {
    IMAGE_GET_LOG("Error: '%s': 1-bit TIFF images with %llu samples per pixel aren't read.", url.c_str(),
                  static_cast<unsigned long long>(samplesPerPixel));
    return true;
  }
  const unsigned kSeparatePlanes = 2;
  if ((bitsPerSample == 1 || bitsPerSample == 4) && firstTiffValue(data, size, 284, 1) == kSeparatePlanes) {
    IMAGE_GET_LOG("Error: '%s': %llu-bit TIFF images stored in separate planes aren't read.", url.c_str(),
                  static_cast<unsigned long long>(bitsPerSample));
    return true;
  }
  const unsigned kSeparated = 5;
  if (firstTiffValue(data, size, 262, 0) == kSeparated && bitsPerSample != 8 && bitsPerSample != 16) {
    IMAGE_GET_LOG("Error: '%s': CMYK TIFF images with %llu bits per sample aren't read.", url.c_str(),
                  static_cast<unsigned long long>(bitsPerSample));
    return true;
  }
  return false;
}

// An image costs its decoded pixels two or three times on its way to the
// screen (the decoded copy, the texture, and what filters draw from it at
// its size), however small it is drawn: a 1 MB file of 16000 x 16000
// pixels would take gigabytes and minutes.
constexpr uint64_t kLargestDecodedMegabytes = 128;

bool fits(unsigned width, unsigned height, unsigned bytesPerPixel, uint32_t maxSide, const std::string &url) {
  if (width > maxSide || height > maxSide) {
    IMAGE_GET_LOG("Error: '%s': The image is %ux%u pixels; images are at most %u pixels on a side.", url.c_str(),
                  width, height, maxSide);
    return false;
  }
  const uint64_t bytes = uint64_t{width} * height * bytesPerPixel;
  if (bytes <= kLargestDecodedMegabytes << 20) return true;
  IMAGE_GET_LOG("Error: '%s': The image is %ux%u pixels, %llu MB decoded; images are at most %llu MB decoded.",
                url.c_str(), width, height, static_cast<unsigned long long>((bytes + (1 << 20) - 1) >> 20),
                static_cast<unsigned long long>(kLargestDecodedMegabytes));
  return false;
}

// The bytes a pixel of the bitmap takes in the layout it is converted to
// (convert below), at most: what the header tells before any pixel is
// decoded.
unsigned layoutBytesPerPixel(FIBITMAP *bitmap) {
  switch (freeImage().GetImageType(bitmap)) {
    case FIT_BITMAP: break;
    case FIT_RGB16: case FIT_RGBF: return 12;
    case FIT_RGBA16: case FIT_RGBAF: return 16;
    default: return 4;
  }
  switch (freeImage().GetColorType(bitmap)) {
    case FIC_MINISWHITE: case FIC_MINISBLACK: return 1;
    case FIC_RGB: return 3;
    default: return 4;
  }
}

bool bitmapFits(FIBITMAP *bitmap, uint32_t maxSide, const std::string &url) {
  return fits(freeImage().GetWidth(bitmap), freeImage().GetHeight(bitmap), layoutBytesPerPixel(bitmap), maxSide, url);
}

// The size of a GIF file's first frame, which is what its reader allocates
// (it has no header-only reading), found by walking the file's blocks; false
// when the walk finds no frame.
bool gifFirstFrameSize(const unsigned char *data, uint64_t size, unsigned &width, unsigned &height) {
  auto u16 = [data](uint64_t at) { return static_cast<unsigned>(data[at] | data[at + 1] << 8); };
  constexpr uint64_t kHeader = 6, kScreen = 7, kDescriptor = 9;
  if (size < kHeader + kScreen) return false;
  uint64_t at = kHeader + kScreen;
  unsigned char screenFlags = data[kHeader + 4];
  if (screenFlags & 0x80) at += 3ull << ((screenFlags & 7) + 1);
  while (at < size) {
    unsigned char block = data[at++];
    if (block == 0x2C) {
      if (size - at < kDescriptor) return false;
      width = u16(at + 4);
      height = u16(at + 6);
      return true;
    }
    if (block != 0x21 || at >= size) return false;
    ++at;  // the extension's label
    // Sub-blocks up to the empty one.
    while (at < size && data[at] != 0) at += 1u + data[at];
    ++at;
  }
  return false;
}

// The bitmap in the bytes, or null after logging why. The bytes stay the
// caller's; the stream over them is closed here on every path.
FIBITMAP *decode(unsigned char *data, uint64_t size, uint32_t maxSide, const std::string &url) {
  OneLinePerFile readerLines(url);
  if (size > UINT32_MAX) {
    IMAGE_GET_LOG("Error: '%s': The file is too large to decode.", url.c_str());
    return nullptr;
  }
  if (!freeImage().loaded) {
    IMAGE_GET_LOG("Error: '%s': The image library isn't available.", url.c_str());
    return nullptr;
  }
  FIMEMORY *memory = freeImage().OpenMemory(data, static_cast<DWORD>(size));
  if (!memory) {
    IMAGE_GET_LOG("Error: '%s': Failed to read image.", url.c_str());
    return nullptr;
  }
  FIBITMAP *bitmap = nullptr;
  FREE_IMAGE_FORMAT format = freeImage().GetFileTypeFromMemory(memory, 0);
  if (format == FIF_UNKNOWN) {
    IMAGE_GET_LOG("Error: '%s': Couldn't determine image type.", url.c_str());
  } else if (!freeImage().FIFSupportsReading(format)) {
    IMAGE_GET_LOG("Error: '%s': This image type doesn't support reading.", url.c_str());
  } else if (!isAccepted(format)) {
    IMAGE_GET_LOG("Error: '%s': %s images aren't read; PNG, JPEG, GIF, BMP, WebP and TIFF are.", url.c_str(),
                  freeImage().GetFormatFromFIF(format));
  } else if (format == FIF_TIFF && isUnreadableTiff(data, size, url)) {
    // Refused before FreeImage reads it.
  } else {
    // The size from the header first, so that a small file claiming a huge
    // image is refused before its pixels are allocated.
    bool sizeFits = true;
    if (freeImage().FIFSupportsNoPixels(format)) {
      FIBITMAP *header = freeImage().LoadFromMemory(format, memory, FIF_LOAD_NOPIXELS);
      if (header) {
        sizeFits = bitmapFits(header, maxSide, url);
        freeImage().Unload(header);
      }
    } else if (unsigned width, height; format == FIF_GIF && gifFirstFrameSize(data, size, width, height)) {
      sizeFits = fits(width, height, 4, maxSide, url);
    }
    if (sizeFits) {
      freeImage().SeekMemory(memory, 0, SEEK_SET);
      bitmap = freeImage().LoadFromMemory(format, memory, JPEG_EXIFROTATE);
      if (!bitmap) {
        IMAGE_GET_LOG("Error: '%s': Failed to read image.", url.c_str());
      } else if (!bitmapFits(bitmap, maxSide, url)) {
        freeImage().Unload(bitmap);
        bitmap = nullptr;
      } else if (ZemIsDebugEnabled()) {
        IMAGE_GET_LOG("ImageFormat=%d  ImageType=%d  BPP=%d  ImageColorType=%d", format,
                      freeImage().GetImageType(bitmap), freeImage().GetBPP(bitmap), freeImage().GetColorType(bitmap));
      }
    }
  }
  freeImage().CloseMemory(memory);
  return bitmap;
}

void premultiplyFloats(FIBITMAP *bitmap) {
  unsigned width = freeImage().GetWidth(bitmap), height = freeImage().GetHeight(bitmap);
  for (unsigned y = 0; y < height; ++y) {
    auto *pixel = reinterpret_cast<FIRGBAF *>(freeImage().GetScanLine(bitmap, static_cast<int>(y)));
    for (unsigned x = 0; x < width; ++x, ++pixel) {
      pixel->red *= pixel->alpha;
      pixel->green *= pixel->alpha;
      pixel->blue *= pixel->alpha;
    }
  }
}

struct Layout {
  FIBITMAP *bitmap = nullptr;  // null when the conversion failed or the colour type is not shown
  GLenum format = 0;
  ZemImageColorDepth depth = ZemImageColorDepth_8;
};

// Converts to a layout GL takes as it is, and unloads the decoded bitmap.
// The bitmap in a layout, or the bitmap itself when it has that layout
// already (FreeImage's conversions would copy it).
FIBITMAP *inLayout(FIBITMAP *bitmap, bool already, FIBITMAP *(DLL_CALLCONV *convert)(FIBITMAP *)) {
  return already ? bitmap : convert(bitmap);
}

// Converts to a layout GL takes as it is; the decoded bitmap is unloaded
// unless it is the result.
Layout convert(FIBITMAP *decoded, const std::string &url) {
  Layout layout;
  FREE_IMAGE_TYPE type = freeImage().GetImageType(decoded);
  unsigned bitsPerPixel = freeImage().GetBPP(decoded);
  enum { none, bytes, floats } premultiply = none;
  switch (type) {
    case FIT_UINT16: case FIT_INT16: case FIT_UINT32: case FIT_INT32: case FIT_FLOAT: case FIT_DOUBLE:
      layout = {inLayout(decoded, type == FIT_FLOAT, freeImage().ConvertToFloat), GL_LUMINANCE, ZemImageColorDepth_16};
      break;
    case FIT_RGB16: case FIT_RGBF:
      layout = {inLayout(decoded, type == FIT_RGBF, freeImage().ConvertToRGBF), GL_RGB, ZemImageColorDepth_16};
      break;
    case FIT_RGBA16: case FIT_RGBAF:
      layout = {inLayout(decoded, type == FIT_RGBAF, freeImage().ConvertToRGBAF), GL_RGBA, ZemImageColorDepth_16};
      premultiply = floats;
      break;
    default: {
      bool bitmap = type == FIT_BITMAP;
      FREE_IMAGE_COLOR_TYPE colorType = freeImage().GetColorType(decoded);
      bool alpha = colorType == FIC_RGBALPHA || (colorType == FIC_PALETTE && freeImage().IsTransparent(decoded));
      if (colorType == FIC_MINISWHITE) {
        // Through the palette: converting the indices to 8 bits would keep
        // white at 0 and show the image as its negative.
        layout = {freeImage().ConvertToGreyscale(decoded), GL_LUMINANCE, ZemImageColorDepth_8};
      } else if (colorType == FIC_MINISBLACK) {
        layout = {inLayout(decoded, bitmap && bitsPerPixel == 8, freeImage().ConvertTo8Bits), GL_LUMINANCE,
                  ZemImageColorDepth_8};
      } else if (alpha) {
        layout = {inLayout(decoded, bitmap && bitsPerPixel == 32 && colorType == FIC_RGBALPHA,
                           freeImage().ConvertTo32Bits),
                  GL_BGRA, ZemImageColorDepth_8};
        premultiply = bytes;
      } else if (colorType == FIC_RGB || colorType == FIC_PALETTE) {
        layout = {inLayout(decoded, bitmap && bitsPerPixel == 24, freeImage().ConvertTo24Bits), GL_BGR,
                  ZemImageColorDepth_8};
      } else {
        IMAGE_GET_LOG("Error: '%s': Images of colour type %d can't be shown.", url.c_str(), colorType);
      }
    }
  }
  if (layout.bitmap != decoded) freeImage().Unload(decoded);
  if (!layout.bitmap) {
    if (layout.format) IMAGE_GET_LOG("Error: '%s': Couldn't get pixels from image.", url.c_str());
    return layout;
  }
  if (!freeImage().HasPixels(layout.bitmap) || !freeImage().GetBits(layout.bitmap)) {
    IMAGE_GET_LOG("Error: '%s': Couldn't get pixels from image.", url.c_str());
    freeImage().Unload(layout.bitmap);
    layout.bitmap = nullptr;
    return layout;
  }
  if (premultiply == floats) premultiplyFloats(layout.bitmap);
  if (premultiply == bytes && !freeImage().PreMultiplyWithAlpha(layout.bitmap)) {
    IMAGE_GET_LOG("Warning: Premultiplication failed.");
  }
  return layout;
}

// ---- Plain PNG files, read without the image library -----------------------------------

// An 8-bit RGB or RGBA PNG with nothing that asks for colour handling (no
// gamma, colour profile, sRGB, chromaticities or transparent colour) decodes
// the same with Cairo's reader, which the program has anyway, as with the
// image library: an icon then doesn't load the library and its codecs.
// Anything else (and a plain file that Cairo can't read) goes to the image
// library as before, which says what is wrong.
bool isPlainPng(const unsigned char *data, uint64_t size, uint32_t maxSide) {
  static const unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  if (size < 33 || memcmp(data, kSignature, 8) != 0 || memcmp(data + 12, "IHDR", 4) != 0) return false;
  uint64_t length = 0, width = 0, height = 0;
  readNumber(data, size, 8, 4, true, &length);
  readNumber(data, size, 16, 4, true, &width);
  readNumber(data, size, 20, 4, true, &height);
  const unsigned bitDepth = data[24], colourType = data[25];
  if (length != 13 || bitDepth != 8 || (colourType != 2 && colourType != 6)) return false;
  // Anything larger goes to the image library, which says why it is refused.
  if (width == 0 || height == 0 || width > maxSide || height > maxSide ||
      width * height * 4 > kLargestDecodedMegabytes << 20)
    return false;
  // The chunks that change how pixels decode all come before the image data.
  for (uint64_t at = 8; at + 8 <= size;) {
    if (!readNumber(data, size, at, 4, true, &length)) return false;
    const char *type = reinterpret_cast<const char *>(data + at + 4);
    if (memcmp(type, "IDAT", 4) == 0) return true;
    for (const char *refused : {"gAMA", "sRGB", "iCCP", "cHRM", "tRNS"})
      if (memcmp(type, refused, 4) == 0) return false;
    if (length > size - at - 8) return false;
    at += 12 + length;
  }
  return false;
}

struct ByteReader {
  const unsigned char *at;
  uint64_t left;
};

cairo_status_t readBytes(void *closure, unsigned char *into, unsigned int length) {
  auto *reader = static_cast<ByteReader *>(closure);
  if (length > reader->left) return CAIRO_STATUS_READ_ERROR;
  memcpy(into, reader->at, length);
  reader->at += length;
  reader->left -= length;
  return CAIRO_STATUS_SUCCESS;
}

// Cairo's premultiplied BGRA (or BGRX) rows, top first, put in the image
// library's layout in Cairo's own buffer: rows bottom first, BGR rows padded
// to 4 bytes when every pixel is opaque, premultiplied BGRA otherwise. A
// copy would double the memory a large image takes at its peak. False when
// Cairo can't read it.
bool decodePlainPng(const unsigned char *data, uint64_t size, zem::image::DecodedFile &decoded) {
  ByteReader reader{data, size};
  cairo_surface_t *surface = cairo_image_surface_create_from_png_stream(readBytes, &reader);
  const cairo_format_t format = cairo_image_surface_get_format(surface);
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS ||
      (format != CAIRO_FORMAT_ARGB32 && format != CAIRO_FORMAT_RGB24)) {
    cairo_surface_destroy(surface);
    return false;
  }
  const auto width = static_cast<uint32_t>(cairo_image_surface_get_width(surface));
  const auto height = static_cast<uint32_t>(cairo_image_surface_get_height(surface));
  const auto stride = static_cast<size_t>(cairo_image_surface_get_stride(surface));
  unsigned char *rows = cairo_image_surface_get_data(surface);
  bool opaque = true;
  if (format == CAIRO_FORMAT_ARGB32) {
    for (uint32_t y = 0; y < height && opaque; ++y)
      for (uint32_t x = 0; x < width && opaque; ++x) opaque = rows[y * stride + x * 4 + 3] == 0xff;
  }
  for (uint32_t y = 0; y < height / 2; ++y)
    std::swap_ranges(rows + y * stride, rows + (y + 1) * stride, rows + (height - 1 - y) * stride);
  size_t bytesPerRow = stride;
  if (opaque) {
    // Copied forwards, every byte lands at or before where it was read,
    // over bytes already read.
    bytesPerRow = (static_cast<size_t>(width) * 3 + 3) & ~size_t{3};
    for (uint32_t y = 0; y < height; ++y) {
      const unsigned char *from = rows + y * stride;
      unsigned char *to = rows + y * bytesPerRow;
      for (uint32_t x = 0; x < width; ++x, from += 4, to += 3) to[0] = from[0], to[1] = from[1], to[2] = from[2];
    }
  }
  decoded = {rows, opaque ? uint32_t{GL_BGR} : uint32_t{GL_BGRA}, width, height, static_cast<uint32_t>(bytesPerRow),
             ZemImageColorDepth_8, nullptr, surface};
  return true;
}

// The still-escaped path of a "file://" URL, up to its query or fragment, as
// a new text; null for other URLs.
ZemText fileUrlPath(const char *url) {
  std::string_view rest(url);
  constexpr std::string_view scheme = "file://";
  if (rest.size() < scheme.size() || strncasecmp(url, scheme.data(), scheme.size()) != 0) return nullptr;
  rest.remove_prefix(scheme.size());
  size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return nullptr;
  rest = rest.substr(slash);
  rest = rest.substr(0, rest.find_first_of("?#"));
  return ZemText_makeWithMaxLength(rest.data(), rest.size());
}

}  // namespace

extern "C" {

ZemImage ZemImage_get(const char *url) {
  if (!url || !*url) return nullptr;
  unsigned char *data = nullptr;
  uint64_t size = 0;
  if (!ZemUrl_fetch(url, &data, &size)) return nullptr;
  zem::image::DecodedFile decoded;
  // The bitmap holds its own copy of the pixels: the file's bytes are done.
  bool read = zem::image::decodeFile(data, size, ZemLog_quote(url), zem::image::maxTextureSize(), decoded);
  free(data);
  if (!read) return nullptr;

  ZemImage image = ZemImage_makeFromBufferWithStride(decoded.pixels, decoded.format, decoded.width, decoded.height,
                                                     decoded.bytesPerRow, decoded.depth,
                                                     [decoded](void *) mutable { zem::image::releaseDecoded(decoded); });
  if (!image) {
    zem::image::releaseDecoded(decoded);
    return nullptr;
  }
  image->scaleFactor = ZemImage_getScaleFactor(url);
  return image;
}

float ZemImage_getScaleFactor(const char *url) {
  if (!url) return 1;
  ZemUrl normalized = ZemUrl_normalize(url, 0);
  if (!normalized) return 1;
  float scale = 1;
  ZemText path = nullptr;
  if (!ZemUrl_getParts(normalized, nullptr, nullptr, nullptr, nullptr, &path, nullptr, nullptr)) path = nullptr;
  // The URL splitter takes no file URL (they have no host), yet local files
  // are where images come from: their path is what follows "file://".
  if (!path) path = fileUrlPath(normalized);
  if (path) {
    ZemText dot = ZemText_make(".");
    uint64_t position = ZemText_findLastOccurrence(path, dot);
    ZemText_release(dot);
    // The at-sign arrives percent-encoded: "…%402x.png".
    if (position >= 6) {
      ZemText marker = ZemText_substring(path, static_cast<int32_t>(position - 5), 5);
      if (strlen(marker) == 5 && strncmp(marker, "%40", 3) == 0 && marker[3] >= '1' && marker[3] <= '9' &&
          marker[4] == 'x') {
        scale = static_cast<float>(marker[3] - '0');
      }
      ZemText_release(marker);
    }
  }
  ZemText_release(path);
  ZemText_release(normalized);
  return scale;
}

}  // extern "C"

bool zem::image::decodeFile(unsigned char *data, uint64_t size, const std::string &name, uint32_t maxSide,
                            DecodedFile &decoded) {
  if (isPlainPng(data, size, maxSide) && decodePlainPng(data, size, decoded)) return true;
  return decodeFileWithImageLibrary(data, size, name, maxSide, decoded);
}

bool zem::image::decodeFileWithImageLibrary(unsigned char *data, uint64_t size, const std::string &name,
                                            uint32_t maxSide, DecodedFile &decoded) {
  FIBITMAP *bitmap = decode(data, size, maxSide, name);
  if (!bitmap) return false;
  Layout layout = convert(bitmap, name);
  if (!layout.bitmap) return false;
  decoded = {freeImage().GetBits(layout.bitmap), layout.format, freeImage().GetWidth(layout.bitmap),
             freeImage().GetHeight(layout.bitmap), freeImage().GetPitch(layout.bitmap), layout.depth, layout.bitmap};
  return true;
}

void zem::image::releaseDecoded(DecodedFile &decoded) {
  if (decoded.bitmap) freeImage().Unload(static_cast<FIBITMAP *>(decoded.bitmap));
  if (decoded.surface) cairo_surface_destroy(static_cast<cairo_surface_t *>(decoded.surface));
  decoded = {};
}

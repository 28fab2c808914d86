/*
 * Wraps a GL texture in an image record whose life ends in ZemImage_free. The texture comes from
 * the caller, from client pixels uploaded here, or from a draw function that runs when the texture
 * name is first asked for; code that needs the texture therefore goes through
 * ZemImage_getGlTextureName. Copies of the pixels in main memory are kept per format in a JSON
 * object that is read and filled on the image's own queue. A thread that needs both takes the GL
 * context first and the queue second. Images are also listed while they live, so that JSON can
 * name them by handle.
 */
#include "library/image.h"

#include <execinfo.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>

#include "framework/app.h"
#include "framework/gl_context.h"
#include "framework/heap.h"
#include "framework/render_counters.h"
#include "platform/dispatch/dispatch.h"
#include "type/contract.h"
#include "type/live_values.h"

// Messages name the module as its users know it.
#define IMAGE_LOG(...) ZemLog("ZemImage.c", __LINE__, __func__, __VA_ARGS__)

ZEM_MODULE_DETAILS(ZemImage, R"({"title":"Image","description":"An image in GPU memory.",)"
                             R"("keywords":["picture","photo","bitmap","texture","icon"],"version":"1.0.0",)"
                             R"("dependencies":["ZemImageColorDepth","ZemImageWrapMode","ZemRectangle","json-c"]})")

namespace {

// Made at the first call and not deleted, so images freed while the process exits still find the
// list.
zem::type::LiveValues &liveImages() {
  static auto *images = new zem::type::LiveValues;
  return *images;
}

// One mutex serves all images. It is held only while a cache is being made; work on the copies
// themselves is ordered by each image's queue.
std::mutex cacheCreationMutex;

// Meaningful only after ensureCache, or after hasCache has returned true: until then the record
// holds no queue.
zem::dispatch::Queue *cpuQueue(ZemImage image) { return static_cast<zem::dispatch::Queue *>(image->cpuQueue); }

// Makes the CPU-copy cache once per image.
void ensureCache(ZemImage image) {
  // The usual path, without the mutex. The acquire load pairs with the release store below, so a
  // thread that reads 1 here also sees the queue and the JSON object.
  if (__atomic_load_n(&image->cpuQueueInitialized, __ATOMIC_ACQUIRE)) return;
  std::lock_guard<std::mutex> lock(cacheCreationMutex);
  // Two threads may both have read 0 above. Without this second look the later one would replace
  // the queue and the object, and with them any copy the first had stored.
  if (image->cpuQueueInitialized) return;
  image->cpuQueue = zem::dispatch::queueCreate("ZemImage CPU copies");
  image->cpuData = json_object_new_object();
  // Has to come last: once the flag reads 1, other threads use the queue and the object without
  // taking the mutex.
  __atomic_store_n(&image->cpuQueueInitialized, 1, __ATOMIC_RELEASE);
}

// Asks without making anything, so that freeing an image whose pixels were never wanted doesn't
// create a queue just to release it.
bool hasCache(ZemImage image) { return __atomic_load_n(&image->cpuQueueInitialized, __ATOMIC_ACQUIRE) != 0; }

// Turns a number written by storeCopy back into a pointer. A missing key leaves `member` null,
// which json-c reads as 0, so the result is then a null pointer.
void *addressIn(json_object *entry, const char *key) {
  json_object *member = nullptr;
  json_object_object_get_ex(entry, key, &member);
  return reinterpret_cast<void *>(static_cast<uintptr_t>(json_object_get_int64(member)));
}

// The cached copy of a format, or null. On the image's queue.
void *cachedCopy(ZemImage image, const char *formatName) {
  json_object *entry = nullptr;
  if (!json_object_object_get_ex(image->cpuData, formatName, &entry)) return nullptr;
  return addressIn(entry, "buffer");
}

// Keeps `buffer` as the image's copy in a format, to be freed by `freeBlock`
// with the image. On the image's queue.
void storeCopy(ZemImage image, const char *formatName, void *buffer, const ZemImageFreeBlock &freeBlock) {
  // JSON can hold only the address as a number, so the block is copied to the heap to outlive this
  // call. ZemImage_free reads the address back, calls the block and deletes it.
  auto *block = new ZemImageFreeBlock(freeBlock);
  json_object *entry = json_object_new_object();
  json_object_object_add(entry, "buffer", json_object_new_int64(static_cast<int64_t>(reinterpret_cast<uintptr_t>(buffer))));
  json_object_object_add(entry, "freeCallback", json_object_new_int64(static_cast<int64_t>(reinterpret_cast<uintptr_t>(block))));
  // The object takes over `entry`, so there is no json_object_put here. Adding a name that is
  // already present would drop the old entry and with it the only record of its buffer, so callers
  // first make sure that the format has no copy yet.
  json_object_object_add(image->cpuData, formatName, entry);
}

// The common end of the makers. It doesn't check the sizes: each maker has refused a zero side
// before it gets here.
ZemImage makeImage(uint32_t glTextureName, uint32_t glInternalFormat, uint64_t pixelsWide, uint64_t pixelsHigh,
                   ZemGlTextureFreeCallback freeCallback, void *freeCallbackContext) {
  // Zeroed memory is relied on: a null pendingContents means nothing is left to draw, and a zero
  // cpuQueueInitialized means there is no cache yet.
  auto *t = static_cast<ZemImageRecord *>(calloc(1, sizeof(ZemImageRecord)));
  t->glTextureName = glTextureName;
  t->glInternalFormat = glInternalFormat;
  t->glTextureTarget = GL_TEXTURE_2D;
  t->pixelsWide = pixelsWide;
  t->pixelsHigh = pixelsHigh;
  t->scaleFactor = 1;
  t->freeCallbackContext = freeCallback ? freeCallbackContext : nullptr;
  // Balanced by the ZemGlTexture_release in ZemImage_free. An image drawn on first use passes 0
  // here and retains its real texture in drawPendingContents.
  ZemGlTexture_retain(glTextureName, freeCallback, freeCallbackContext);
  ZemRegisterF(t, [](void *p) { ZemImage_free(static_cast<ZemImage>(p)); }, "ZemImage.c", 115, "ZemImage_make_internal",
               "t");
  liveImages().add(t);
  return t;
}

// Contents still to be drawn. `drawn` is set, under the GL context's lock,
// once `draw` has run (whatever it returned), so a reader that sees it set
// sees the texture name too.
struct PendingContents {
  // Returns the name of the texture it drew. It runs inside the GL context and at most once for an
  // image.
  uint32_t (*draw)(void *context);
  void (*freeContext)(void *context);
  // Set to null after drawing, once freeContext has run; ZemImage_free takes a null as nothing
  // left to free.
  void *context;
  std::atomic<bool> drawn{false};
};

// What a render may change of the context's state, put back after drawing
// contents on first use: that may happen in the middle of another render
// (its framebuffer bound, its state record in effect), which must carry on
// as it was. The program is left to the shader's record of the current one.
class KeptGlState {
 public:
  // Needs the GL context to be current, as does the destructor. The two texture bindings read here
  // are those of the unit that is active at this moment.
  KeptGlState() {
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &drawFramebuffer_);
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &readFramebuffer_);
    glGetIntegerv(GL_RENDERBUFFER_BINDING, &renderbuffer_);
    glGetIntegerv(GL_VIEWPORT, viewport_);
    glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &vertexArray_);
    glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &arrayBuffer_);
    glGetIntegerv(GL_ACTIVE_TEXTURE, &activeTexture_);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &texture2D_);
    glGetIntegerv(GL_TEXTURE_BINDING_RECTANGLE, &textureRectangle_);
    glGetFloatv(GL_COLOR_CLEAR_VALUE, clearColour_);
    glGetBooleanv(GL_DEPTH_WRITEMASK, &depthMask_);
    glGetIntegerv(GL_CULL_FACE_MODE, &cullFace_);
    // The order of the six values is that of the parameters of glBlendFuncSeparate, followed by
    // those of glBlendEquationSeparate, which the destructor passes straight from the array.
    glGetIntegerv(GL_BLEND_SRC_RGB, &blend_[0]);
    glGetIntegerv(GL_BLEND_DST_RGB, &blend_[1]);
    glGetIntegerv(GL_BLEND_SRC_ALPHA, &blend_[2]);
    glGetIntegerv(GL_BLEND_DST_ALPHA, &blend_[3]);
    glGetIntegerv(GL_BLEND_EQUATION_RGB, &blend_[4]);
    glGetIntegerv(GL_BLEND_EQUATION_ALPHA, &blend_[5]);
    for (size_t i = 0; i < kCapabilities.size(); ++i) enabled_[i] = glIsEnabled(kCapabilities[i]);
  }
  ~KeptGlState() {
    // Draw and read framebuffers are bound one by one, since a render may have set them apart and
    // binding GL_FRAMEBUFFER would make them the same.
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(drawFramebuffer_));
    glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(readFramebuffer_));
    glBindRenderbuffer(GL_RENDERBUFFER, static_cast<GLuint>(renderbuffer_));
    glViewport(viewport_[0], viewport_[1], viewport_[2], viewport_[3]);
    glBindVertexArray(static_cast<GLuint>(vertexArray_));
    // The array buffer binding is not part of a vertex array object, so binding the object above
    // doesn't bring it back.
    glBindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(arrayBuffer_));
    // The unit comes before the two binds below: glBindTexture acts on the active unit, and the
    // names were read from this one.
    glActiveTexture(static_cast<GLenum>(activeTexture_));
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(texture2D_));
    glBindTexture(GL_TEXTURE_RECTANGLE, static_cast<GLuint>(textureRectangle_));
    glClearColor(clearColour_[0], clearColour_[1], clearColour_[2], clearColour_[3]);
    glDepthMask(depthMask_);
    glCullFace(static_cast<GLenum>(cullFace_));
    glBlendFuncSeparate(static_cast<GLenum>(blend_[0]), static_cast<GLenum>(blend_[1]), static_cast<GLenum>(blend_[2]),
                        static_cast<GLenum>(blend_[3]));
    glBlendEquationSeparate(static_cast<GLenum>(blend_[4]), static_cast<GLenum>(blend_[5]));
    for (size_t i = 0; i < kCapabilities.size(); ++i)
      enabled_[i] ? glEnable(kCapabilities[i]) : glDisable(kCapabilities[i]);
  }
  // A copy would put the state back a second time, at whatever later moment it was destroyed.
  KeptGlState(const KeptGlState &) = delete;
  KeptGlState &operator=(const KeptGlState &) = delete;

 private:
  // The place in this list is also the place in `enabled_`, for reading and putting back alike.
  static constexpr std::array<GLenum, 5> kCapabilities = {GL_BLEND, GL_CULL_FACE, GL_DEPTH_TEST,
                                                          GL_SAMPLE_ALPHA_TO_COVERAGE, GL_SAMPLE_ALPHA_TO_ONE};
  GLint drawFramebuffer_ = 0, readFramebuffer_ = 0, renderbuffer_ = 0, viewport_[4] = {}, vertexArray_ = 0,
        arrayBuffer_ = 0, activeTexture_ = GL_TEXTURE0, texture2D_ = 0, textureRectangle_ = 0, cullFace_ = GL_BACK,
        blend_[6] = {};
  GLfloat clearColour_[4] = {};
  GLboolean depthMask_ = GL_TRUE;
  std::array<GLboolean, kCapabilities.size()> enabled_{};
};

// Draws the image's pending contents, once. Under the GL context's lock, which
// any thread that draws already holds or takes first: a lock of the image's
// own taken before it could deadlock against a reader inside the context.
void drawPendingContents(ZemImage image) {
  // The record stays attached after the drawing and is deleted only in ZemImage_free, so a thread
  // that checks `drawn` without the lock doesn't find it gone.
  auto *pending = static_cast<PendingContents *>(image->pendingContents);
  if (!pending || pending->drawn.load(std::memory_order_acquire)) return;
  ZemGlContext_perform([&](ZemGlContextRef) {
    // Another thread may have drawn while this one waited for the context. A relaxed load is
    // enough, since the context's lock already orders the two.
    if (pending->drawn.load(std::memory_order_relaxed)) return;
    uint32_t name = 0;
    {
      // Lives only for the draw call, so the interrupted render's state is back before the texture
      // is recorded.
      KeptGlState kept;
      name = pending->draw(pending->context);
    }
    ZemGlTexture_retain(name, nullptr, nullptr);
    image->glTextureName = name;
    pending->freeContext(pending->context);
    pending->context = nullptr;
    // Stored after the name. A thread that reads true outside the lock skips the context
    // altogether and uses glTextureName at once.
    pending->drawn.store(true, std::memory_order_release);
  });
}

void logBacktrace() {
  void *frames[32];
  int count = backtrace(frames, 32);
  char **symbols = backtrace_symbols(frames, count);
  if (!symbols) return;
  // Starts at 1 to leave out this function's own frame. The stack is cut off at 32 frames.
  for (int i = 1; i < count; ++i) IMAGE_LOG("%s", symbols[i]);
  // backtrace_symbols returns one block that holds the array and its strings, so a single free
  // releases them all.
  free(symbols);
}

// The caller frees the string. It serves both in messages and as the key of a cached copy.
char *formatName(uint32_t format) { return ZemGl_stringForConstant(format); }

// What reading an image back in a requested format takes.
struct ReadBack {
  // Channels times bytes per channel is the size of a pixel in the buffer: GL_RGBA16F_ARB gives 4
  // * 2 = 8 bytes, GL_LUMINANCE 1 * 1 = 1.
  int channels;
  int bytesPerChannel;
  GLenum type;
  GLenum glFormat;
};

// The first switch decides which formats can be read at all and returns false before `out` is
// touched; the defaults of the two after it thus see only accepted formats. GL_RGBA, for one,
// falls through to both defaults: one unsigned byte per channel, read as GL_RGBA. The four-channel
// 16-bit and float formats come back in BGRA order.
bool readBackFor(uint32_t requested, ReadBack *out) {
  switch (requested) {
    case GL_LUMINANCE: case GL_R16: case GL_DEPTH_COMPONENT16: out->channels = 1; break;
    case GL_LUMINANCE_ALPHA: out->channels = 2; break;
    case GL_RGBA: case GL_BGRA: case GL_RGBA16I_EXT: case GL_RGBA16F_ARB: case GL_RGBA32F_ARB: out->channels = 4; break;
    default: return false;
  }
  switch (requested) {
    case GL_RGBA16I_EXT: case GL_R16: case GL_DEPTH_COMPONENT16: out->bytesPerChannel = 2; out->type = GL_UNSIGNED_SHORT; break;
    case GL_RGBA16F_ARB: out->bytesPerChannel = 2; out->type = GL_HALF_FLOAT; break;
    case GL_RGBA32F_ARB: out->bytesPerChannel = 4; out->type = GL_FLOAT; break;
    default: out->bytesPerChannel = 1; out->type = GL_UNSIGNED_BYTE; break;
  }
  switch (requested) {
    case GL_RGBA16I_EXT: case GL_RGBA16F_ARB: case GL_RGBA32F_ARB: out->glFormat = GL_BGRA; break;
    case GL_DEPTH_COMPONENT16: out->glFormat = GL_DEPTH_COMPONENT; break;
    case GL_R16: out->glFormat = GL_RED; break;
    default: out->glFormat = requested; break;
  }
  return true;
}

// Reads the texture into `buffer` and tells whether GL wrote it. A sentinel
// at the start of the buffer that survives the read means nothing was copied
// (or GL failed) — unless the image's own pixels begin with those bytes, so
// a surviving sentinel is checked once more with a different one before GL
// is asked what went wrong (asking sooner could blame the read for an error
// an earlier call left pending).
bool readTexture(ZemImage image, const ReadBack &how, unsigned char *buffer, size_t size) {
  // The sentinel takes 4 bytes. A smaller buffer, such as the single byte of a 1 x 1 GL_LUMINANCE
  // image, can't hold it, and the read is then taken to have worked.
  const bool checkable = size > 3;
  const unsigned char sentinels[2][4] = {{'Z', 'e', 'm', 0}, {0xa5, 0x9a, 0x92, 0xff}};
  bool copied = false;
  ZemGlContext_perform([&](ZemGlContextRef) {
    // Draws the contents first if they are still pending, so there is a texture to bind below.
    const GLuint name = ZemImage_getGlTextureName(image);
    // GL pads rows to 4 bytes by default, while the buffer is sized for packed rows. A
    // GL_LUMINANCE image 3 pixels wide has rows of 3 bytes; with padding GL would step 4 bytes a
    // row and write past the end of the buffer.
    bool unaligned = (image->pixelsWide * how.channels * how.bytesPerChannel) % 4 != 0;
    if (unaligned) glPixelStorei(GL_PACK_ALIGNMENT, 1);
    GLenum target = static_cast<GLenum>(image->glTextureTarget);
    glBindTexture(target, name);
    for (int attempt = 0; attempt < 2 && !copied; ++attempt) {
      if (checkable) memcpy(buffer, sentinels[attempt], 4);
      glGetTexImage(target, 0, how.glFormat, how.type, buffer);
      copied = !checkable || memcmp(buffer, sentinels[attempt], 3) != 0;
    }
    if (!copied) {
      GLenum error = glGetError();
      if (error != GL_NO_ERROR) {
        IMAGE_LOG("OpenGL Error: %d", error);
      } else {
        IMAGE_LOG("Warning: glGetTexImage() says it was successful, but it didn't actually copy any data.  This "
                  "might happen if the input texture has an IOSurface bound to it.");
      }
    }
    glBindTexture(target, 0);
    // Pack alignment belongs to the context, not to this read, so GL's default of 4 is put back
    // for whoever reads next.
    if (unaligned) glPixelStorei(GL_PACK_ALIGNMENT, 4);
  });
  return copied;
}

}  // namespace

// ---- Makers ------------------------------------------------------------------------------

ZemImage ZemImage_make(uint32_t glTextureName, uint32_t glInternalFormat, uint64_t pixelsWide, uint64_t pixelsHigh) {
  // With a zero side refused by the makers, ZemImage_getRectangle can divide by the width.
  if (pixelsWide == 0 || pixelsHigh == 0) return nullptr;
  return makeImage(glTextureName, glInternalFormat, pixelsWide, pixelsHigh, nullptr, nullptr);
}

ZemImage ZemImage_makeClientOwned(uint32_t glTextureName, uint32_t glInternalFormat, uint64_t pixelsWide,
                                  uint64_t pixelsHigh, ZemGlTextureFreeCallback freeCallback,
                                  void *freeCallbackContext) {
  // When null is returned, here or for a zero side, the texture has not been retained and the
  // callback has not been called: the texture is still the caller's to free.
  if (!freeCallback) {
    IMAGE_LOG("Error: freeCallback may not be NULL.");
    return nullptr;
  }
  if (pixelsWide == 0 || pixelsHigh == 0) return nullptr;
  return makeImage(glTextureName, glInternalFormat, pixelsWide, pixelsHigh, freeCallback, freeCallbackContext);
}

ZemImage ZemImage_makeClientOwnedGlTextureRectangle(uint32_t glTextureName, uint32_t glInternalFormat,
                                                    uint64_t pixelsWide, uint64_t pixelsHigh,
                                                    ZemGlTextureFreeCallback freeCallback,
                                                    void *freeCallbackContext) {
  ZemImage image = ZemImage_makeClientOwned(glTextureName, glInternalFormat, pixelsWide, pixelsHigh, freeCallback,
                                            freeCallbackContext);
  // The binds in this module and the release in ZemImage_free take their target from the record,
  // so this one field is what makes the image a rectangle texture.
  if (image) image->glTextureTarget = GL_TEXTURE_RECTANGLE;
  return image;
}

ZemImage ZemImage_makeDrawnOnFirstUse(uint32_t glInternalFormat, uint64_t pixelsWide, uint64_t pixelsHigh,
                                      uint32_t (*draw)(void *context), void (*freeContext)(void *context),
                                      void *context) {
  if (pixelsWide == 0 || pixelsHigh == 0 || !draw || !freeContext) return nullptr;
  // The name stays 0 until ZemImage_getGlTextureName draws the contents, while size and format are
  // known from the start and can be asked for without drawing.
  ZemImage image = makeImage(0, glInternalFormat, pixelsWide, pixelsHigh, nullptr, nullptr);
  image->pendingContents = new PendingContents{draw, freeContext, context};
  return image;
}

ZemImage ZemImage_makeFromBuffer(void *pixels, uint32_t format, uint32_t pixelsWide, uint32_t pixelsHigh,
                                 ZemImageColorDepth imageColorDepth, const ZemImageFreeBlock &freeCallback) {
  // A row length of 0 stands for packed rows.
  return ZemImage_makeFromBufferWithStride(pixels, format, pixelsWide, pixelsHigh, 0, imageColorDepth, freeCallback);
}

ZemImage ZemImage_makeFromBufferWithStride(void *pixels, uint32_t format, uint32_t pixelsWide, uint32_t pixelsHigh,
                                           uint32_t bytesPerRow, ZemImageColorDepth imageColorDepth,
                                           const ZemImageFreeBlock &freeCallback) {
  if (!pixels || pixelsWide == 0 || pixelsHigh == 0) return nullptr;
  if (!freeCallback) {
    // The message and its backtrace appear once per process; later calls without a callback return
    // null silently.
    static std::once_flag once;
    std::call_once(once, [] {
      IMAGE_LOG("ZemImage_makeFromBuffer() and ZemImage_makeFromBufferWithStride() now take ownership of `pixels`, "
              "and therefore `freeCallback` is required.  Since there's no `freeCallback`, I'm giving up and "
              "outputting an empty image.  Please update the plugin listed in the backtrace below.");
      logBacktrace();
    });
    return nullptr;
  }
  // Beyond the maximum GL makes a texture without storage and says nothing.
  uint32_t maxSide = zem::image::maxTextureSize();
  if (pixelsWide > maxSide || pixelsHigh > maxSide) {
    IMAGE_LOG("Error: Can't make a %ux%u image: images are at most %u pixels on a side.", pixelsWide, pixelsHigh,
              maxSide);
    return nullptr;
  }

  GLuint internalFormat = ZemImageColorDepth_getGlInternalFormat(format, imageColorDepth);
  GLuint texture = 0;
  ZemGlContext_perform([&](ZemGlContextRef context) {
    // The narrowing casts lose nothing: maxTextureSize returns at most 65535, and larger sides
    // were refused above.
    texture = ZemGlTexturePool_use(context, internalFormat, static_cast<unsigned short>(pixelsWide),
                                   static_cast<unsigned short>(pixelsHigh), format);
    if (!texture) return;
    // At depths 16 and 32 alike the client's pixels are 32-bit floats, and only the texture's
    // internal format differs. A GL_BGRA pixel then takes 4 * 4 = 16 bytes, against 4 at depth 8.
    bool floats = imageColorDepth == ZemImageColorDepth_16 || imageColorDepth == ZemImageColorDepth_32;
    GLenum type = floats ? GL_FLOAT : ZemGlTexture_getType(format);
    int bytesPerPixel = ZemGlTexture_getChannelCount(format) * (floats ? 4 : 1);
    uint64_t packedRow = static_cast<uint64_t>(bytesPerPixel) * pixelsWide;
    bool rowLengthSet = false;
    // Rows padded to 4 bytes are what GL reads at its default unpack alignment.
    bool paddedToFour = bytesPerRow == (packedRow + 3) / 4 * 4;
    if (bytesPerRow && bytesPerRow != packedRow && !paddedToFour) {
      // Rows shorter than their pixels would make GL read past the end of
      // the caller's buffer.
      if (bytesPerRow % bytesPerPixel || bytesPerRow < packedRow) {
        IMAGE_LOG("Not sure how to handle this stride:");
        IMAGE_LOG("\t%dx%d", pixelsWide, pixelsHigh);
        IMAGE_LOG("\tbytesPerRow   = %d", bytesPerRow);
        IMAGE_LOG("\tbytesPerPixel = %d", bytesPerPixel);
        IMAGE_LOG("\tleftoverBytes = %d", static_cast<int>(bytesPerRow - packedRow));
        return;
      }
      // GL counts this length in pixels, hence the test above that the stride divides evenly. For
      // 100 GL_BGRA pixels of 4 bytes in rows of 448 bytes it is 112, and GL skips the last 12 of
      // each row.
      glPixelStorei(GL_UNPACK_ROW_LENGTH, static_cast<GLint>(bytesPerRow / bytesPerPixel));
      rowLengthSet = true;
    }
    // Packed rows of client pixels are as long as they are, not padded to 4 bytes.
    uint64_t rowBytes = bytesPerRow ? bytesPerRow : packedRow;
    // Depends on the stride in use, not on the pixels alone: a packed row of 9 bytes needs
    // alignment 1, the same row padded to 12 is read at the default 4.
    bool unaligned = rowBytes % 4 != 0;
    if (unaligned) glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(internalFormat), static_cast<GLsizei>(pixelsWide),
                 static_cast<GLsizei>(pixelsHigh), 0, format, type, pixels);
    zem::countRender(&zem::RenderCounters::textureUploads);
    glBindTexture(GL_TEXTURE_2D, 0);
    // Both settings outlast this upload in the context, so they go back to GL's defaults, which
    // the next upload starts from.
    if (unaligned) glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    if (rowLengthSet) glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glFlush();
  });
  if (!texture) return nullptr;

  ZemImage image = ZemImage_make(texture, internalFormat, pixelsWide, pixelsHigh);
  ensureCache(image);
  char *name = formatName(format);
  // The caller's buffer becomes the image's copy under this format, so it has to stay readable
  // until ZemImage_free runs `freeCallback` on it.
  zem::dispatch::sync(cpuQueue(image), [&] { storeCopy(image, name, pixels, freeCallback); });
  free(name);
  return image;
}

uint32_t zem::image::maxTextureSize() {
  // Asked without a once-flag: a caller may already hold the GL context,
  // and a second asker must not wait for the first inside it.
  static std::atomic<uint32_t> asked{0};
  // Relaxed is enough: the number stands alone, and threads that ask at the same time store the
  // same answer.
  uint32_t size = asked.load(std::memory_order_relaxed);
  if (size) return size;
  GLint value = 0;
  ZemGlContext_perform([&](ZemGlContextRef) { glGetIntegerv(GL_MAX_TEXTURE_SIZE, &value); });
  // Without an answer from GL the cap is returned but not stored, so the next call asks again.
  if (value <= 0) return 65535;
  // Capped because the texture pool is handed sides as unsigned short.
  size = static_cast<uint32_t>(std::min(value, 65535));
  asked.store(size, std::memory_order_relaxed);
  return size;
}

// ---- Queries and settings ------------------------------------------------------------------

const unsigned char *ZemImage_getBuffer(ZemImage image, uint32_t requestedFormat) {
  // The buffer returned belongs to the image: it stays valid until the image is freed, and the
  // caller must not free it. A second request for the same format returns the same buffer.
  if (!image) return nullptr;
  if (image->glInternalFormat == GL_DEPTH_COMPONENT && requestedFormat != GL_DEPTH_COMPONENT16) {
    IMAGE_LOG("Error: Image has format GL_DEPTH_COMPONENT, which must be fetched as GL_DEPTH_COMPONENT16.");
    return nullptr;
  }
  ensureCache(image);
  char *name = formatName(requestedFormat);
  void *result = nullptr;
  // A copy already made needs no GL. One to be read back takes the GL
  // context before the image's queue, the order every reader uses, so that a
  // reader inside a perform and one outside cannot wait on each other.
  zem::dispatch::sync(cpuQueue(image), [&] { result = cachedCopy(image, name); });
  if (!result) {
    ZemGlContext_perform([&](ZemGlContextRef) {
      zem::dispatch::sync(cpuQueue(image), [&] {
        // Looks again, because another reader may have stored the copy since the first look.
        // Storing a second one would drop the record of a buffer that has already been handed out.
        result = cachedCopy(image, name);
        if (result) return;
        ReadBack how;
        if (!readBackFor(requestedFormat, &how)) {
          IMAGE_LOG("Error: Unknown format %s.", name);
          return;
        }
        // The size of packed rows, as readTexture expects: 1920 x 1080 in GL_BGRA takes 8,294,400
        // bytes, in GL_RGBA16F_ARB twice that.
        size_t size = image->pixelsWide * image->pixelsHigh * how.channels * how.bytesPerChannel;
        auto *buffer = static_cast<unsigned char *>(malloc(size));
        if (!buffer) {
          IMAGE_LOG("Error: Out of memory reading back a %lux%lu image.", static_cast<unsigned long>(image->pixelsWide),
                  static_cast<unsigned long>(image->pixelsHigh));
          return;
        }
        // A failed read leaves nothing in the cache, so a later call tries again.
        if (!readTexture(image, how, buffer, size)) {
          free(buffer);
          return;
        }
        storeCopy(image, name, buffer, [](void *pixels) { free(pixels); });
        result = buffer;
      });
    });
  }
  free(name);
  return static_cast<const unsigned char *>(result);
}

ZemImageWrapMode ZemImage_getWrapMode(ZemImage image) {
  if (!image) return ZemImageWrapMode_None;
  GLint wrap = 0;
  ZemGlContext_perform([&](ZemGlContextRef) {
    const GLuint name = ZemImage_getGlTextureName(image);
    GLenum target = static_cast<GLenum>(image->glTextureTarget);
    glBindTexture(target, name);
    // Only the horizontal mode is read; ZemImage_setWrapMode gives both directions the same one.
    glGetTexParameteriv(target, GL_TEXTURE_WRAP_S, &wrap);
    glBindTexture(target, 0);
  });
  switch (wrap) {
    case GL_CLAMP_TO_EDGE: return ZemImageWrapMode_ClampEdgePixels;
    case GL_REPEAT: return ZemImageWrapMode_Repeat;
    case GL_MIRRORED_REPEAT: return ZemImageWrapMode_MirroredRepeat;
    // Takes in GL_CLAMP_TO_BORDER, which ZemImage_setWrapMode uses for ZemImageWrapMode_None, so
    // that mode reads back as it was set.
    default: return ZemImageWrapMode_None;
  }
}

void ZemImage_setWrapMode(ZemImage image, ZemImageWrapMode wrapMode) {
  if (!image) return;
  GLint wrap;
  switch (wrapMode) {
    case ZemImageWrapMode_ClampEdgePixels: wrap = GL_CLAMP_TO_EDGE; break;
    case ZemImageWrapMode_Repeat: wrap = GL_REPEAT; break;
    case ZemImageWrapMode_MirroredRepeat: wrap = GL_MIRRORED_REPEAT; break;
    default: wrap = GL_CLAMP_TO_BORDER; break;
  }
  ZemGlContext_perform([&](ZemGlContextRef) {
    const GLuint name = ZemImage_getGlTextureName(image);
    GLenum target = static_cast<GLenum>(image->glTextureTarget);
    glBindTexture(target, name);
    // The mode is kept in the texture object, so it changes for every image that shares this
    // texture.
    glTexParameteri(target, GL_TEXTURE_WRAP_S, wrap);
    glTexParameteri(target, GL_TEXTURE_WRAP_T, wrap);
    glBindTexture(target, 0);
    glFlush();
  });
}

ZemImageColorDepth ZemImage_getColorDepth(ZemImage image) {
  if (!image) return ZemImageColorDepth_8;
  // Judged by the recorded internal format alone, with no call to GL and no drawing.
  // GL_DEPTH_COMPONENT counts as 16 bits; an unknown format is logged and counts as 8.
  switch (image->glInternalFormat) {
    case GL_LUMINANCE8: case GL_LUMINANCE8_ALPHA8: case GL_RGB: case GL_RGBA: case GL_RGBA8: case GL_BGRA:
      return ZemImageColorDepth_8;
    case GL_LUMINANCE16F_ARB: case GL_LUMINANCE_ALPHA16F_ARB: case GL_DEPTH_COMPONENT: case GL_RGB16:
    case GL_RGBA16: case GL_RGB16F_ARB: case GL_RGBA16F_ARB:
      return ZemImageColorDepth_16;
    case GL_LUMINANCE32F_ARB: case GL_LUMINANCE_ALPHA32F_ARB: case GL_RGB32F_ARB: case GL_RGBA32F_ARB:
      return ZemImageColorDepth_32;
    default: {
      char *name = formatName(image->glInternalFormat);
      IMAGE_LOG("Error: Unknown glInternalFormat %x (%s)", image->glInternalFormat, name);
      free(name);
      return ZemImageColorDepth_8;
    }
  }
}

bool ZemImage_areEqualWithinTolerance(ZemImage a, ZemImage b, unsigned char tolerance) {
  if (!a && !b) return true;
  if (!a || !b || a->pixelsWide != b->pixelsWide || a->pixelsHigh != b->pixelsHigh) return false;
  // The same texture needs no reading back. Images drawn on first use are kept out of the name
  // test: two that are not drawn yet both have the name 0 and would pass for equal.
  if (a == b || (!a->pendingContents && !b->pendingContents && a->glTextureName == b->glTextureName)) return true;
  const unsigned char *pa = ZemImage_getBuffer(a, GL_BGRA);
  const unsigned char *pb = ZemImage_getBuffer(b, GL_BGRA);
  // An image that can't be read equals none but itself or one that shares its texture.
  if (!pa || !pb) return false;
  unsigned char channelsA = ZemGlTexture_getChannelCount(a->glInternalFormat);
  unsigned char channelsB = ZemGlTexture_getChannelCount(b->glInternalFormat);
  uint64_t width = a->pixelsWide;
  uint64_t pixels = width * a->pixelsHigh;
  // Works on ints, so the difference can't wrap as unsigned bytes would. With a tolerance of 3,
  // 250 and 253 match, 250 and 254 don't.
  auto differ = [tolerance](int x, int y) { return abs(x - y) > tolerance; };
  // GL reads a one-channel texture back with its value in red and zero in green and blue. A grey
  // of 128 arrives as the bytes 0, 0, 128, 255 in BGRA order, so the three colour bytes of the
  // other image are each compared with byte 2, and only alpha with alpha.
  if ((channelsA == 4 && channelsB == 1) || (channelsA == 1 && channelsB == 4)) {
    const unsigned char *colour = channelsA == 4 ? pa : pb;
    const unsigned char *grey = channelsA == 4 ? pb : pa;
    for (uint64_t p = 0; p < pixels; ++p) {
      const unsigned char *c = colour + 4 * p, *g = grey + 4 * p;
      if (differ(c[0], g[2]) || differ(c[1], g[2]) || differ(c[2], g[2]) || differ(c[3], g[3])) {
        if (ZemIsDebugEnabled()) {
          const unsigned char *x = pa + 4 * p, *y = pb + 4 * p;
          // Pixel 250 of an image 100 wide is (50, 2). The indices 2, 1, 0, 3 turn the BGRA bytes
          // into the RGBA order of the message.
          IMAGE_LOG("Difference found at pixel coordinate (%ld,%ld): RGBA %d,%d,%d,%d vs %d,%d,%d,%d",
                  static_cast<long>(p % width), static_cast<long>(p / width), x[2], x[1], x[0], x[3], y[2], y[1],
                  y[0], y[3]);
        }
        return false;
      }
    }
    return true;
  }
  for (uint64_t i = 0; i < pixels * 4; ++i) {
    if (differ(pa[i], pb[i])) {
      if (ZemIsDebugEnabled()) {
        uint64_t p = i / 4;
        const unsigned char *x = pa + 4 * p, *y = pb + 4 * p;
        IMAGE_LOG("Difference found at pixel coordinate (%ld,%ld): abs(%d - %d) > %d (RGBA %d,%d,%d,%d vs %d,%d,%d,%d)",
                static_cast<long>(p % width), static_cast<long>(p / width), pa[i], pb[i], tolerance, x[2], x[1],
                x[0], x[3], y[2], y[1], y[0], y[3]);
      }
      return false;
    }
  }
  return true;
}

bool ZemImage_areEqual(ZemImage a, ZemImage b) { return ZemImage_areEqualWithinTolerance(a, b, 0); }

bool ZemImage_isEmpty(ZemImage image) {
  if (!image || image->pixelsWide == 0 || image->pixelsHigh == 0) return true;
  // Only alpha decides: a fully transparent image is empty whatever its colours, and an opaque
  // black one is not. An image that can't be read counts as empty too.
  const unsigned char *pixels = ZemImage_getBuffer(image, GL_BGRA);
  if (!pixels) return true;
  uint64_t count = image->pixelsWide * image->pixelsHigh;
  for (uint64_t p = 0; p < count; ++p) {
    if (pixels[4 * p + 3]) return false;
  }
  return true;
}

// Looks at the sizes alone, so unlike ZemImage_isEmpty it neither draws nor reads pixels, and a
// fully transparent image is populated.
bool ZemImage_isPopulated(ZemImage image) { return image && image->pixelsWide && image->pixelsHigh; }

ZemRectangle ZemImage_getRectangle(ZemImage image) {
  // The width is fixed at 2 and the height keeps the proportions: 1920 x 1080 gives 2 * 1080 /
  // 1920 = 1.125. The image must not be null.
  double height = 2.0 * static_cast<double>(image->pixelsHigh) / static_cast<double>(image->pixelsWide);
  return {{0, 0}, {2, static_cast<float>(height)}};
}

bool ZemImage_isStillToBeDrawn(ZemImage image) {
  // Only looks, and doesn't start the drawing. True may be out of date by the time the caller acts
  // on it; false stays false, since `drawn` is not cleared again.
  auto *pending = image ? static_cast<PendingContents *>(image->pendingContents) : nullptr;
  return pending && !pending->drawn.load(std::memory_order_acquire);
}

uint32_t ZemImage_getGlTextureName(ZemImage image) {
  if (!image) return 0;
  // May enter the GL context and run the image's draw function. Reading the field directly would
  // give 0 for an image not drawn yet.
  drawPendingContents(image);
  return image->glTextureName;
}

// ---- Freeing --------------------------------------------------------------------------------

void ZemImage_free(ZemImage image) {
  // Goes first, so that JSON can no longer lead to the image while its parts are being freed.
  liveImages().remove(image);
  if (auto *pending = static_cast<PendingContents *>(image->pendingContents)) {
    // Only an image that was never drawn still has a context here; drawPendingContents frees it
    // otherwise.
    if (pending->context) pending->freeContext(pending->context);
    delete pending;
  }
  ZemGlTexture_release(image->glInternalFormat, static_cast<unsigned short>(image->pixelsWide),
                       static_cast<unsigned short>(image->pixelsHigh), image->glTextureName,
                       static_cast<GLenum>(image->glTextureTarget));
  if (hasCache(image)) {
    // The copies below are freed on the calling thread, not on the queue, so no reader may still
    // be at work on the image.
    zem::dispatch::release(cpuQueue(image));
    json_object_object_foreach(image->cpuData, key, entry) {
      (void)key;
      void *buffer = addressIn(entry, "buffer");
      auto *block = static_cast<ZemImageFreeBlock *>(addressIn(entry, "freeCallback"));
      (*block)(buffer);
      delete block;
    }
    // Comes after the loop, because the entries that hold the addresses go with the object.
    json_object_put(image->cpuData);
  }
  free(image);
}

// ---- Type functions -----------------------------------------------------------------------------

static std::atomic<zem::image::DrawnJsonReader> &drawnJsonReader() {
  // A static inside the function exists by the first call, even one made while other files'
  // globals are being set up. Null until a reader is set.
  static std::atomic<zem::image::DrawnJsonReader> reader{nullptr};
  return reader;
}

void zem::image::setDrawnJsonReader(DrawnJsonReader reader) {
  drawnJsonReader().store(reader, std::memory_order_release);
}

ZemImage ZemImage_makeFromJson(json_object *js) {
  // The colour and shared-surface forms are drawn by the image library.
  if (js && !json_object_object_get_ex(js, "pointer", nullptr)) {
    zem::image::DrawnJsonReader reader = drawnJsonReader().load(std::memory_order_acquire);
    // JSON without a "pointer" gives null as long as no reader has been set.
    return reader ? reader(js) : nullptr;
  }
  bool named = false;
  int64_t handle = 0;
  auto image = static_cast<ZemImage>(liveImages().lend(js, &named, &handle));
  // Logs only when the JSON did name a handle, so JSON that names no image gives null without a
  // message.
  if (!image && named)
    IMAGE_LOG("Error: %lld is not an image of this process; ignoring it.", static_cast<long long>(handle));
  return image;
}

json_object *ZemImage_getJson(ZemImage image) { return liveImages().jsonFor(image); }

ZemImage ZemImage_makeFromString(const char *text) { return zem::type::makeFromString(text, ZemImage_makeFromJson); }

char *ZemImage_getString(ZemImage image) { return zem::type::getString(image, ZemImage_getJson); }

char *ZemImage_getSummary(ZemImage image) {
  if (!image) return zem::type::copySummary("(no image)");
  const char *description = nullptr;
  switch (image->glInternalFormat) {
    case GL_RGB: description = "RGB, each channel stored as 8-bit unsigned integer (GL_RGB)"; break;
    case GL_RGB16F_ARB: description = "RGB, each channel stored as 16-bit signed float (GL_RGB16F_ARB)"; break;
    case GL_RGB32F_ARB: description = "RGB, each channel stored as 32-bit signed float (GL_RGB32F_ARB)"; break;
    case GL_RGBA: description = "RGBA, each channel stored as 8-bit unsigned integer (GL_RGBA)"; break;
    case GL_RGBA16F_ARB: description = "RGBA, each channel stored as 16-bit signed float (GL_RGBA16F_ARB)"; break;
    case GL_RGBA32F_ARB: description = "RGBA, each channel stored as 32-bit signed float (GL_RGBA32F_ARB)"; break;
    case GL_LUMINANCE8: description = "intensity, stored as 8-bit unsigned integer (GL_LUMINANCE8)"; break;
    case GL_LUMINANCE16F_ARB: description = "intensity, stored as 16-bit signed float (GL_LUMINANCE16F_ARB)"; break;
    case GL_LUMINANCE32F_ARB: description = "intensity, stored as 32-bit signed float (GL_LUMINANCE32F_ARB)"; break;
    case GL_LUMINANCE8_ALPHA8:
      description = "intensity+alpha, each channel stored as 8-bit unsigned integer (GL_LUMINANCE8_ALPHA8)";
      break;
    case GL_LUMINANCE_ALPHA16F_ARB:
      description = "intensity+alpha, each channel stored as 16-bit signed float (GL_LUMINANCE_ALPHA16F_ARB)";
      break;
    case GL_LUMINANCE_ALPHA32F_ARB:
      description = "intensity+alpha, each channel stored as 32-bit signed float (GL_LUMINANCE_ALPHA32F_ARB)";
      break;
    case GL_DEPTH_COMPONENT: description = "intensity, stored as 16-bit signed float (GL_DEPTH_COMPONENT)"; break;
  }
  // Formats without a description, such as GL_RGBA8, are shown by the name of their constant. With
  // a description `name` stays null, which free accepts below.
  char *name = description ? nullptr : formatName(image->glInternalFormat);
  // The texture is named only once it is drawn, which an image drawn on
  // first use is by this read.
  const uint32_t texture = ZemImage_getGlTextureName(image);
  char *summary = zem::type::formatSummary("GL Texture (ID %u)<br>Size: %lux%lu pixels<br>Scale Factor: %gx<br>Type: %s",
                                           texture, static_cast<unsigned long>(image->pixelsWide),
                                           static_cast<unsigned long>(image->pixelsHigh), image->scaleFactor,
                                           description ? description : name);
  free(name);
  return summary;
}

void ZemImage_retain(ZemImage image) { ZemRetain(image); }

void ZemImage_release(ZemImage image) { ZemRelease(image); }

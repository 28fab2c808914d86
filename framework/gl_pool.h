#pragma once
// The GL pool service: recycles GL buffers, textures and shared surfaces, and
// compiles and links shaders, for work inside GL context service performs.
//
// Buffers and textures are counted by holders. A buffer or pooled texture
// whose last holder lets go goes back to the pool and is handed out again for
// a request of the same kind and size (buffers) or internal format and size
// (textures); what stays unused for a while is deleted. A client-owned
// texture (one retained with a free callback) is never pooled: its callback
// gets it back once its last holder lets go.

#include <stddef.h>
#include <stdint.h>

#include <chrono>

#include "framework/gl_context.h"

namespace zem::surface {
class Surface;
}

extern "C" {

// ---- Buffers -------------------------------------------------------------------

// 0: GL_ARRAY_BUFFER contents, 1: GL_ELEMENT_ARRAY_BUFFER contents.
typedef enum {
  ZemGlPool_ArrayBuffer = 0,
  ZemGlPool_ElementArrayBuffer = 1,
} ZemGlPoolBufferType;

// A buffer whose storage holds exactly `size` bytes (0 too), for the caller to
// fill with glBufferSubData. It has no holder until retained.
GLuint ZemGlPool_use(ZemGlContextRef context, ZemGlPoolBufferType type, unsigned long size);
// Add and drop a holder; name 0 is ignored. The source place is for the error
// logged when a buffer is released that nobody holds. Neither makes a GL call
// (unused buffers are deleted by a later sweep), so neither needs a perform:
// the context given to a release may be null.
void ZemGlPool_retainF(GLuint name, const char *file, unsigned int line, const char *function);
void ZemGlPool_releaseF(ZemGlContextRef context, ZemGlPoolBufferType type, unsigned long size, GLuint name,
                        const char *file, unsigned int line, const char *function);

// ---- Textures ------------------------------------------------------------------

// What a client-owned texture's free callback receives.
typedef struct ZemGlTextureFreeRecord {
  GLuint glTextureName;
  void *freeCallbackContext;
} ZemGlTextureFreeRecord;
typedef void (*ZemGlTextureFreeCallback)(ZemGlTextureFreeRecord *texture);

// A GL_TEXTURE_2D texture with storage of that internal format and size
// (specified from `format` data), recycled when one is free; 0 for a zero
// size or when GL cannot make one. Filters are linear and the wrap mode GL's
// default (repeat), for recycled textures too.
GLuint ZemGlTexturePool_use(ZemGlContextRef context, GLenum internalFormat, unsigned short width,
                            unsigned short height, GLenum format);
// Adds a holder. With a free callback the texture is client-owned (the
// callback and its context are kept from the first retain that gives them).
void ZemGlTexture_retain(GLuint texture, ZemGlTextureFreeCallback freeCallback, void *freeCallbackContext);
// Drops a holder. A pooled GL_TEXTURE_2D texture nobody holds goes back to the
// pool under its internal format and size, except one of a megabyte or more
// while another of its format and size is still held, which is deleted (so is
// a large one left unused for a second); other unheld pool textures are
// deleted; a client-owned one goes to its callback.
void ZemGlTexture_release(GLenum internalFormat, unsigned short width, unsigned short height, GLuint texture,
                          GLenum target);

// The GL type of 8-bit data in a pixel format (GL_UNSIGNED_BYTE, or
// GL_UNSIGNED_SHORT for depth).
GLenum ZemGlTexture_getType(GLenum format);
// Channels of a pixel format or internal format (GL_BGRA 4, GL_LUMINANCE8 1).
unsigned char ZemGlTexture_getChannelCount(GLenum format);
// Bytes one pixel of the texture takes in GPU memory.
unsigned char ZemGlTexture_getBytesPerPixel(GLenum internalFormat, GLenum format);
// Texture memory of the device in bytes, 0 when the driver does not say.
unsigned long ZemGlTexture_getMaximumTextureBytes(ZemGlContextRef context);

// ---- Shaders and programs -----------------------------------------------------------

// Makes the GLSL fragment that include(<name>) directives in shader sources
// stand for. A later definition of the same name replaces the earlier one.
void ZemGlShader_defineInclude(const char *name, const char *source);
// A compiled shader of that stage (GL_VERTEX_SHADER, GL_GEOMETRY_SHADER or
// GL_FRAGMENT_SHADER) after every include(<name>) is replaced by its
// fragment; equal sources share one shader. 0 (logged) when it does not compile.
GLuint ZemGlShader_use(ZemGlContextRef context, GLenum type, const char *source);

// A linked program: its GL name (0 when it did not link) and the pool's
// handle for its uniform lookups.
typedef struct ZemGlProgram {
  GLuint programName;
  void *handle;
} ZemGlProgram;
// Links the stages (0 for an absent one); the element assembly method and the
// expected output primitive count set up a geometry stage's input and output.
// The same stages, method and count give the same program. `name` is for
// messages only.
ZemGlProgram ZemGlProgram_use(ZemGlContextRef context, const char *name, GLuint vertexShader,
                              GLuint geometryShader, GLuint fragmentShader, int elementAssemblyMethod,
                              unsigned int expectedOutputPrimitiveCount);
// The program of these sources (null for an absent geometry or fragment
// stage), made as ZemGlShader_use and ZemGlProgram_use make it, or loaded
// from the binary an earlier run stored for the same sources and driver;
// compiled programs are stored for later runs. The same sources, method
// and count give the same program. {0, null} when a stage doesn't compile
// or the program doesn't link (logged).
ZemGlProgram ZemGlProgram_useSources(ZemGlContextRef context, const char *name, const char *vertexSource,
                                     const char *geometrySource, const char *fragmentSource,
                                     int elementAssemblyMethod, unsigned int expectedOutputPrimitiveCount);
// The location of a uniform, or -1 when the program has none by that name.
// Inside a perform.
GLint ZemGlProgram_getUniformLocation(GLuint programName, void *handle, const char *uniformName);

// ---- Shared surfaces ----------------------------------------------------------------

// A pooled surface: 8-bit BGRA shared memory with a GL_TEXTURE_RECTANGLE
// texture mirroring it.
typedef struct ZemIoSurfaceRecord *ZemIoSurface;

// A surface of that size, recycled when a free one is not in use by another
// process; its texture name goes to `outTexture`. Null (logged) for a zero
// size or when the shared memory cannot be made.
ZemIoSurface ZemIoSurfacePool_use(ZemGlContextRef context, unsigned short width, unsigned short height,
                                  GLuint *outTexture);
// The id another process opens the surface by. Handing it out stores the
// texture's pixels into the shared memory and marks the surface in use until
// it is signalled; 0 (logged) when the memory for the pixels can't be had.
// The memory is reserved at the first handing out: a surface only drawn and
// shown in this process never has any.
uint32_t ZemIoSurfacePool_getId(ZemIoSurface surface);
unsigned short ZemIoSurfacePool_getWidth(ZemIoSurface surface);
unsigned short ZemIoSurfacePool_getHeight(ZemIoSurface surface);
zem::surface::Surface *ZemIoSurfacePool_getIOSurfaceRef(ZemIoSurface surface);
GLuint ZemIoSurfacePool_getTexture(ZemIoSurface surface);
// Gives the surface back to the pool, which keeps one free surface of a
// size (and those still handed out to readers): a further one is destroyed.
void ZemIoSurfacePool_disuse(ZemIoSurface surface);
// Tells the surface's maker that this reader is done with it.
void ZemIoSurfacePool_signal(zem::surface::Surface *surface);

// ---- Names --------------------------------------------------------------------------

// A new text naming the GL constant ("GL_BGRA"), or its hexadecimal value
// when it has no name here; the caller frees it.
char *ZemGl_stringForConstant(GLenum constant);

}  // extern "C"

namespace zem::glpool {

// What the pool keeps unused, and under how many distinct keys (kind or
// format and size), for tests and diagnostics.
struct IdleCounts {
  size_t buffers, bufferKeys;
  size_t textures, textureKeys;
  size_t surfaces, surfaceKeys;
};
IdleCounts idleCounts();

// The bytes of unused objects the pool keeps at most (each kind apart): eight
// of the largest object it was asked for, within 16 MB and 256 MB.
uint64_t idleByteLimit();
// How long an unused object waits before it is deleted (10 s; 0 restores
// that), for tests that see it expire.
void setIdleLifeForTesting(std::chrono::milliseconds life);

}  // namespace zem::glpool

#define ZemGlPool_retain(name) ZemGlPool_retainF((name), __FILE__, __LINE__, __func__)
#define ZemGlPool_release(context, type, size, name) \
  ZemGlPool_releaseF((context), (type), (size), (name), __FILE__, __LINE__, __func__)

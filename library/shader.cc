/*
 * Keeps a shader's sources, linked programs and uniform values, and puts them into a GL context
 * for drawing. Each shader has three programs, for points, lines and triangles, which are linked
 * when first needed rather than when sources are added. A semaphore in the shader guards its
 * fields: a successful ZemShader_activate returns with it held, and ZemShader_deactivate lets it
 * go after unbinding the textures. Between those two calls the same thread must not call the
 * setters, getters or another activation of that shader, since they would wait for the semaphore
 * forever. Both calls walk the texture units in the same order, so a change to one needs the same
 * change in the other.
 */
#include "library/shader.h"

#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "framework/app.h"
#include "framework/heap.h"
#include "platform/dispatch/dispatch.h"
#include "type/contract.h"
#include "type/live_values.h"

// Messages name the module as its users know it.
#define SHADER_LOG(...) ZemLog("ZemShader.c", __LINE__, __func__, __VA_ARGS__)

ZEM_MODULE_DETAILS(ZemShader, R"({"title":"Shader","description":"How a 3D object's surface is coloured.",)"
                              R"("keywords":["glsl","material","texture","color"],"version":"1.0.0",)"
                              R"("dependencies":["ZemColor","ZemImage","ZemMesh","json-c"]})")

namespace {

// Allocated once and left undestroyed, so shaders freed during process exit can still remove
// themselves from it.
zem::type::LiveValues &liveShaders() {
  static auto *shaders = new zem::type::LiveValues;
  return *shaders;
}

// The lock is a semaphore and not a mutex because it stays held from activation to deactivation,
// across function calls. It isn't recursive: a second wait by the thread that holds it doesn't
// return.
zem::dispatch::Semaphore *semaphoreOf(ZemShader shader) {
  return static_cast<zem::dispatch::Semaphore *>(shader->lock);
}
void lock(ZemShader shader) { zem::dispatch::semaphoreWait(semaphoreOf(shader), zem::dispatch::kTimeForever); }
void unlock(ZemShader shader) { zem::dispatch::semaphoreSignal(semaphoreOf(shader)); }

// Heap values a locked section gave up, released once the lock is let go:
// the last release of an image may enter the GL context, which a thread
// activating this shader holds while it waits for the lock.
class Released {
 public:
  // Declare one before calling lock, and call unlock before the scope ends: the destructor then
  // does the releasing with the lock already free. Copying is disabled because two copies would
  // release the same values twice.
  Released() = default;
  Released(const Released &) = delete;
  Released &operator=(const Released &) = delete;
  ~Released() {
    for (const void *value : values_) ZemRelease(value);
  }
  void add(const void *value) {
    if (value) values_.push_back(value);
  }

 private:
  std::vector<const void *> values_;
};

// A new text the shader holds. The default shader's texts are singletons, as
// the shader itself is, so that they never count as leaked.
ZemText holdText(const char *string, bool singleton) {
  if (singleton) {
    char *text = strdup(string ? string : "");
    ZemRegisterSingleton(text);
    return text;
  }
  ZemText text = ZemText_make(string);
  ZemRetain(text);
  return text;
}

// A source of the library's own shaders: a string literal that every shader
// of its kind repeats, made into a text once for the process and shared by
// them all. Kept as a singleton, so that it never counts as leaked. Texts
// are never changed once made, so sharing one is as good as a copy.
ZemText sharedSource(const char *literal) {
  // The key is the pointer, not the characters. Callers must therefore pass strings that live as
  // long as the process: a buffer reused at the same address would get the text made from its
  // earlier contents. Equal literals at different addresses simply give two texts.
  static std::mutex mutex;
  static auto *texts = new std::unordered_map<const char *, ZemText>;
  std::lock_guard hold(mutex);
  ZemText &text = (*texts)[literal];
  if (!text) {
    char *copy = strdup(literal);
    // The map entry stays null after a failed copy, so the next request for this literal tries
    // again.
    if (!copy) return nullptr;
    ZemRegisterSingleton(copy);
    text = copy;
  }
  return text;
}

ZemText holdSource(const char *string, bool builtIn) {
  return builtIn ? sharedSource(string) : holdText(string, false);
}

// Methods with the same expanded mode share one program, along with its sources, counts and
// failure mark. Modes other than 0 and 3 fall to the point program, so the result is not null for
// a valid shader.
ZemShaderProgram *programFor(ZemShader shader, ZemMesh_ElementAssemblyMethod method) {
  switch (ZemMesh_getExpandedPrimitiveMode(method)) {
    case 0: return &shader->triangleProgram;
    case 3: return &shader->lineProgram;
    default: return &shader->pointProgram;
  }
}

// Pairs with the release store in ensureUploaded: a reader without the lock that sees a nonzero
// name also sees the handle and uniform locations written before it.
GLuint programNameOf(const ZemShaderProgram *program) {
  return __atomic_load_n(&program->program.programName, __ATOMIC_ACQUIRE);
}

// NoProgram means that no source was ever added for this kind of primitive; activation logs it
// each time. Failed was already logged when linking went wrong, so callers stay silent about it.
enum class Upload { Ready, NoProgram, Failed };

// Compiles and links the selected program the first time it is needed. With
// the shader's lock held, inside a perform.
Upload ensureUploaded(ZemShader shader, ZemMesh_ElementAssemblyMethod method, ZemGlContextRef context) {
  ZemShaderProgram *program = programFor(shader, method);
  // These tests run in order of cost and meaning: a linked program returns at once, one without a
  // vertex source has nothing to compile, and a failed one isn't compiled again on each frame.
  if (program->program.programName) return Upload::Ready;
  if (!program->vertexSource) return Upload::NoProgram;
  if (program->failed) return Upload::Failed;
  zem::shader::defineIncludes();
  ZemGlProgram linked =
      ZemGlProgram_useSources(context, shader->name, program->vertexSource, program->geometrySource,
                              program->fragmentSource, static_cast<int>(method), program->expectedOutputPrimitiveCount);
  if (!linked.programName) {
    // Said once: the program is not tried again until its sources change.
    program->failed = true;
    SHADER_LOG("Error: '%s' couldn't be compiled and linked for inputPrimitiveMode '%s'; it draws nothing until "
               "its sources change.",
               ZemLog_quote(shader->name).c_str(), ZemMesh_cStringForElementAssemblyMethod(method));
    return Upload::Failed;
  }
  program->program.handle = linked.handle;
  // The locations are looked up once here, because activation and deactivation need them each
  // time. A location of -1 means that the program doesn't use that sampler, and the binding code
  // then skips it.
  program->perlinTextureLocation = ZemGlProgram_getUniformLocation(linked.programName, linked.handle, "perlinTexture");
  program->gradTextureLocation = ZemGlProgram_getUniformLocation(linked.programName, linked.handle, "gradTexture");
  program->colorBufferLocation = ZemGlProgram_getUniformLocation(linked.programName, linked.handle, "colorBuffer");
  program->depthBufferLocation = ZemGlProgram_getUniformLocation(linked.programName, linked.handle, "depthBuffer");
  // The name is stored last. Other code takes a nonzero name as the sign that the program is
  // complete, so storing it earlier would let a reader without the lock use unset locations.
  __atomic_store_n(&program->program.programName, linked.programName, __ATOMIC_RELEASE);
  return Upload::Ready;
}

// ---- Setting uniforms --------------------------------------------------------------------

using UniformValue = decltype(ZemShaderUniform::value);

bool isType(const ZemShaderUniform &uniform, const char *type) { return strcmp(uniform.type, type) == 0; }

// Adds or replaces one named value. The type is kept as text beside the value, and every reader
// compares it before choosing a union member. For an image, the caller passes the same pointer as
// value and as image: the first is stored, the second is what gets retained.
void setUniform(ZemShader shader, const char *name, const char *type, UniformValue value, ZemImage image) {
  if (!shader || !name) return;
  // Allocate and retain outside the lock; what goes unused is dropped after it.
  ZemText typeText = holdText(type, false);
  ZemText nameText = holdText(name, false);
  // The new image is retained before the old one is given up. Setting the image that is already
  // stored therefore doesn't drop its count to zero in between.
  ZemRetain(image);
  Released released;
  lock(shader);
  ZemShaderUniform *found = nullptr;
  for (unsigned int i = 0; i < shader->uniformsCount && !found; ++i) {
    if (strcmp(shader->uniforms[i].name, name) == 0) found = &shader->uniforms[i];
  }
  if (found) {
    // The old type decides whether the old value holds an image, so this test has to come before
    // both fields are overwritten. The entry keeps its first name text, and the new one is
    // dropped.
    if (isType(*found, "ZemImage")) released.add(found->value.image);
    released.add(found->type);
    released.add(nameText);
    found->type = typeText;
    found->value = value;
  } else {
    // The result goes into a separate pointer, since a failed realloc leaves the old array valid
    // and still owned by the shader. A successful one may move it, so no pointer into the array
    // may be kept once the lock is let go.
    auto *grown = static_cast<ZemShaderUniform *>(
        realloc(shader->uniforms, sizeof(ZemShaderUniform) * (shader->uniformsCount + 1)));
    if (grown) {
      shader->uniforms = grown;
      shader->uniforms[shader->uniformsCount++] = {nameText, typeText, value};
    } else {
      SHADER_LOG("Error: Out of memory adding the uniform %s.", ZemLog_quote(name).c_str());
      released.add(nameText);
      released.add(typeText);
      released.add(image);
    }
  }
  unlock(shader);
}

// A value whose unused bytes are zero.
template <typename Fill>
UniformValue valueOf(const Fill &fill) {
  UniformValue value;
  // The union's members differ in size, and filling a small one would leave the rest of the bytes
  // undefined.
  memset(&value, 0, sizeof value);
  fill(value);
  return value;
}

UniformValue floats(float a, float b, float c, float d) {
  return valueOf([=](UniformValue &value) {
    value.floats[0] = a;
    value.floats[1] = b;
    value.floats[2] = c;
    value.floats[3] = d;
  });
}

// ---- Activation ---------------------------------------------------------------------------

// Guards ZemShaderContextMap. Taken only while holding a shader's lock (or
// nothing), never the other way round.
std::mutex contextMapMutex;

// Perlin's reference permutation of the improved noise.
constexpr unsigned char kPermutation[] = {
    151, 160, 137, 91, 90, 15, 131, 13, 201, 95, 96, 53, 194, 233, 7, 225, 140, 36, 103, 30,
    69, 142, 8, 99, 37, 240, 21, 10, 23, 190, 6, 148, 247, 120, 234, 75, 0, 26, 197, 62,
    94, 252, 219, 203, 117, 35, 11, 32, 57, 177, 33, 88, 237, 149, 56, 87, 174, 20, 125, 136,
    171, 168, 68, 175, 74, 165, 71, 134, 139, 48, 27, 166, 77, 146, 158, 231, 83, 111, 229, 122,
    60, 211, 133, 230, 220, 105, 92, 41, 55, 46, 245, 40, 244, 102, 143, 54, 65, 25, 63, 161,
    1, 216, 80, 73, 209, 76, 132, 187, 208, 89, 18, 169, 200, 196, 135, 130, 116, 188, 159, 86,
    164, 100, 109, 198, 173, 186, 3, 64, 52, 217, 226, 250, 124, 123, 5, 202, 38, 147, 118, 126,
    255, 82, 85, 212, 207, 206, 59, 227, 47, 16, 58, 17, 182, 189, 28, 42, 223, 183, 170, 213,
    119, 248, 152, 2, 44, 154, 163, 70, 221, 153, 101, 155, 167, 43, 172, 9, 129, 22, 39, 253,
    19, 98, 108, 110, 79, 113, 224, 232, 178, 185, 112, 104, 218, 246, 97, 228, 251, 34, 242, 193,
    238, 210, 144, 12, 191, 179, 162, 241, 81, 51, 145, 235, 249, 14, 239, 107, 49, 192, 214, 31,
    181, 199, 106, 157, 184, 84, 204, 176, 115, 121, 50, 45, 127, 4, 150, 254, 138, 236, 205, 93,
    222, 114, 67, 29, 24, 72, 243, 141, 128, 195, 78, 66, 215, 61, 156, 180,
};
// The noise code masks its index with 255, which stays inside the table only at exactly this
// length.
static_assert(sizeof kPermutation == 256, "a permutation of 0 to 255");

// One of the two noise lookup textures: per texel a hashed permutation value
// in alpha and a gradient vector, each component c stored as 64 c + 64.
GLuint makeNoiseTexture(bool fourDimensional) {
  // The 12 vectors to the edge midpoints of a cube, followed by four of them again. The padding to
  // 16 lets h % 16 choose an entry without a range check.
  static const signed char kGradients3[16][3] = {{0, 1, 1}, {0, 1, -1}, {0, -1, 1},  {0, -1, -1},
                                                 {1, 0, 1}, {1, 0, -1}, {-1, 0, 1},  {-1, 0, -1},
                                                 {1, 1, 0}, {1, -1, 0}, {-1, 1, 0},  {-1, -1, 0},
                                                 {1, 0, -1}, {-1, 0, -1}, {0, -1, 1}, {0, 1, 1}};
  auto *pixels = static_cast<unsigned char *>(malloc(256 * 256 * 4));
  for (int y = 0; y < 256; ++y) {
    for (int x = 0; x < 256; ++x) {
      // The row's permuted value shifts the column before the second lookup, and the mask wraps
      // sums above 255. For y with a permuted value of 200 and x = 100, the index is 300 & 255 =
      // 44.
      unsigned char h = kPermutation[(x + kPermutation[y]) & 255];
      unsigned char *texel = pixels + 4 * (y * 256 + x);
      int g[4];
      if (fourDimensional) {
        // 32 vectors with one zero component: entries 0-7 have x = 0, 8-15
        // y = 0, 16-23 z = 0, 24-31 w = 0; the other three take the sign
        // patterns +++ … --- in order.
        int entry = h % 32, zero = entry / 8, signs = entry % 8, k = 0;
        // Take h = 13: entry 13, zero 1, signs 5, or binary 101. The component y is 0, and x, z
        // and w take the bits from the highest down: -1, 1, -1. The counter k moves on just for
        // the components that aren't zero, so three bits serve four components.
        for (int c = 0; c < 4; ++c) g[c] = c == zero ? 0 : ((signs >> (2 - k++)) & 1) ? -1 : 1;
        texel[3] = static_cast<unsigned char>(64 * g[3] + 64);
      } else {
        for (int c = 0; c < 3; ++c) g[c] = kGradients3[h % 16][c];
        texel[3] = h;
      }
      // Stored bytes are 0 for -1, 64 for 0 and 128 for 1. With GL_BGRA and the reversed packed
      // type, a little-endian machine reads the bytes as blue, green, red, alpha, so x ends up in
      // red, y in green and z in blue.
      texel[0] = static_cast<unsigned char>(64 * g[2] + 64);
      texel[1] = static_cast<unsigned char>(64 * g[1] + 64);
      texel[2] = static_cast<unsigned char>(64 * g[0] + 64);
    }
  }
  GLuint texture = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 256, 256, 0, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, pixels);
  // Texels are table entries, so filtering between neighbours would blend unrelated hashes. The
  // minifying filter must also be one without mipmaps, because just level 0 is supplied and the
  // texture would otherwise be incomplete.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  free(pixels);
  return texture;
}

// Made in the activation that first needs them; they live as long as the process.
GLuint noiseTexture(bool fourDimensional) {
  static GLuint perlin = 0, gradient = 0;
  static std::once_flag perlinOnce, gradientOnce;
  // Each texture has its own once flag, so a process that uses one kind of noise doesn't build the
  // other. The caller needs a current GL context, since the first call creates the texture.
  if (fourDimensional) {
    std::call_once(gradientOnce, [] { gradient = makeNoiseTexture(true); });
    return gradient;
  }
  std::call_once(perlinOnce, [] { perlin = makeNoiseTexture(false); });
  return perlin;
}

void bindNoise(GLint location, bool fourDimensional, GLint *unit) {
  if (location == -1) return;
  // The unit is selected before noiseTexture runs. Creating the texture binds it too, and this way
  // that happens on the unit meant for it and not on one that already holds an image of the
  // shader.
  glActiveTexture(GL_TEXTURE0 + *unit);
  glBindTexture(GL_TEXTURE_2D, noiseTexture(fourDimensional));
  glUniform1i(location, *unit);
  ++*unit;
}

void logOnce(std::atomic<bool> &logged, const char *message) {
  // The exchange returns the earlier value, so of several threads arriving together one logs and
  // the others stay quiet.
  if (!logged.exchange(true)) SHADER_LOG("%s", message);
}

// A pooled RGBA texture holding what the viewport shows so far.
ZemImage copyColorBuffer(ZemGlContextRef context, GLsizei width, GLsizei height) {
  GLuint texture = ZemGlTexturePool_use(context, GL_RGBA, static_cast<unsigned short>(width),
                                        static_cast<unsigned short>(height), GL_BGRA);
  glBindTexture(GL_TEXTURE_2D, texture);
  GLint sampleBuffers = 0, framebuffer = 0;
  glGetIntegerv(GL_SAMPLE_BUFFERS, &sampleBuffers);
  glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &framebuffer);
  // Framebuffer 0 takes the plain copy even when it is multisampled; just a framebuffer object
  // with samples needs the resolve.
  if (sampleBuffers && framebuffer) {
    // A multisampled framebuffer can't be copied from; resolve it by a blit.
    GLuint resolve = 0;
    glGenFramebuffers(1, &resolve);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, resolve);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer);
    glReadBuffer(GL_COLOR_ATTACHMENT0);
    glDrawBuffer(GL_COLOR_ATTACHMENT0);
    // Source and destination rectangles are the same size, as GL demands when a blit resolves
    // samples.
    glBlitFramebuffer(0, 0, width, height, 0, 0, width, height, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
    // The drawing target is bound again before the temporary framebuffer is deleted. Deleting a
    // bound framebuffer would switch the binding to 0, and the coming draw would go to the wrong
    // place.
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, framebuffer);
    glDeleteFramebuffers(1, &resolve);
  } else {
    glCopyTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 0, 0, width, height, 0);
  }
  return ZemImage_make(texture, GL_RGBA, width, height);
}

// The internal format of the depth buffer attached to a framebuffer, or 0.
GLenum depthFormatOf(GLuint framebuffer) {
  // The queries below address the framebuffer by name, which needs GL 4.5 or the extension.
  // Without either the answer is 0, which copyDepthBuffer treats as an unknown format.
  if (!(epoxy_gl_version() >= 45 || epoxy_has_gl_extension("GL_ARB_direct_state_access"))) return 0;
  GLint type = GL_NONE, name = 0, format = 0;
  glGetNamedFramebufferAttachmentParameteriv(framebuffer, GL_DEPTH_ATTACHMENT,
                                             GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE, &type);
  glGetNamedFramebufferAttachmentParameteriv(framebuffer, GL_DEPTH_ATTACHMENT,
                                             GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME, &name);
  // Renderbuffers and textures keep their format in different places. With nothing attached,
  // neither branch runs and the format stays 0.
  if (type == GL_RENDERBUFFER) {
    glGetNamedRenderbufferParameteriv(name, GL_RENDERBUFFER_INTERNAL_FORMAT, &format);
  } else if (type == GL_TEXTURE) {
    glGetTextureLevelParameteriv(name, 0, GL_TEXTURE_INTERNAL_FORMAT, &format);
  }
  return static_cast<GLenum>(format);
}

// A texture holding the viewport's depths, or null (logged once) when the
// framebuffer's depth can't be copied.
ZemImage copyDepthBuffer(ZemGlContextRef context, GLsizei width, GLsizei height) {
  // One flag serves both failure messages below, so at most one of them appears in the life of the
  // process.
  static std::atomic<bool> logged{false};
  GLint sampleBuffers = 0, framebuffer = 0;
  glGetIntegerv(GL_SAMPLE_BUFFERS, &sampleBuffers);
  glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &framebuffer);
  auto w = static_cast<unsigned short>(width), h = static_cast<unsigned short>(height);
  if (!(sampleBuffers && framebuffer)) {
    GLuint texture = ZemGlTexturePool_use(context, GL_DEPTH_COMPONENT16, w, h, GL_DEPTH_COMPONENT);
    glBindTexture(GL_TEXTURE_2D, texture);
    glCopyTexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH_COMPONENT16, 0, 0, width, height, 0);
    return ZemImage_make(texture, GL_DEPTH_COMPONENT16, width, height);
  }
  // A multisampled depth buffer can't be copied from (GL_INVALID_OPERATION).
  // Resolve it by a depth blit into a single-sample texture, which a blit
  // allows only between buffers of the same format.
  GLenum format = depthFormatOf(static_cast<GLuint>(framebuffer));
  GLenum pixelFormat = GL_DEPTH_COMPONENT;
  GLenum attachment = GL_DEPTH_ATTACHMENT;
  switch (format) {
    case GL_DEPTH_COMPONENT16: case GL_DEPTH_COMPONENT24: case GL_DEPTH_COMPONENT32: case GL_DEPTH_COMPONENT32F:
      break;
    case GL_DEPTH24_STENCIL8: case GL_DEPTH32F_STENCIL8:
      pixelFormat = GL_DEPTH_STENCIL;
      attachment = GL_DEPTH_STENCIL_ATTACHMENT;
      break;
    default:
      logOnce(logged, "Error: Couldn't copy the depth buffer of a multisampled framebuffer: its depth format is "
                      "unknown. Shaders sampling \"depthBuffer\" get no depths.");
      // Clears the unit, so that the sampler doesn't read a texture left there by earlier drawing.
      glBindTexture(GL_TEXTURE_2D, 0);
      return nullptr;
  }
  GLuint texture = 0;
  if (pixelFormat == GL_DEPTH_COMPONENT) {
    texture = ZemGlTexturePool_use(context, format, w, h, GL_DEPTH_COMPONENT);
  } else {
    // The pool makes depth textures from 16-bit data only; a depth-stencil
    // texture is made here and joins the pool when its image lets it go.
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    // No pixels are passed, but GL still checks the type against the format, and a depth-stencil
    // format accepts just the packed types. The 24-bit format goes with the 32-bit packing, the
    // floating-point one with the 64-bit packing.
    glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(format), width, height, 0, GL_DEPTH_STENCIL,
                 format == GL_DEPTH24_STENCIL8 ? GL_UNSIGNED_INT_24_8 : GL_FLOAT_32_UNSIGNED_INT_24_8_REV, nullptr);
  }
  glBindTexture(GL_TEXTURE_2D, texture);
  GLuint resolve = 0;
  glGenFramebuffers(1, &resolve);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, resolve);
  glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, attachment, GL_TEXTURE_2D, texture, 0);
  // The temporary framebuffer has no colour attachment. Naming one as its draw buffer could make
  // it incomplete on some GL versions.
  glDrawBuffer(GL_NONE);
  bool complete = glCheckFramebufferStatus(GL_DRAW_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
  if (complete) {
    glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(framebuffer));
    // Depth can be blitted with GL_NEAREST and no other filter. Stencil values aren't copied, even
    // where the texture has room for them.
    glBlitFramebuffer(0, 0, width, height, 0, 0, width, height, GL_DEPTH_BUFFER_BIT, GL_NEAREST);
  }
  // Detaching, rebinding and deleting happen whether or not the blit ran, so a failure leaves the
  // caller's drawing target in place too.
  glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, attachment, GL_TEXTURE_2D, 0, 0);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(framebuffer));
  glDeleteFramebuffers(1, &resolve);
  // The image is made even after a failure, because it is what owns the texture. A new image has
  // no holders, so the retain and release below free it at once.
  ZemImage image = ZemImage_make(texture, format, width, height);
  if (!complete) {
    logOnce(logged, "Error: Couldn't copy the depth buffer of a multisampled framebuffer: the resolve target is "
                    "incomplete. Shaders sampling \"depthBuffer\" get no depths.");
    glBindTexture(GL_TEXTURE_2D, 0);
    ZemRetain(image);
    ZemRelease(image);  // the texture goes back to the pool
    return nullptr;
  }
  return image;
}

}  // namespace

// ---- Programs -----------------------------------------------------------------------------------

namespace zem::shader {
ZemShader makeShader(const char *name, bool singleton);
// `builtIn`: the sources are string literals of the library's own shaders,
// held as texts shared by every shader made from them.
void addSource(ZemShader shader, ZemMesh_ElementAssemblyMethod method, const char *vertexSource,
               const char *geometrySource, const char *fragmentSource, bool builtIn);
}  // namespace zem::shader

ZemShader zem::shader::makeShader(const char *name, bool singleton) {
  // Zeroed memory is the valid starting state: no sources, program names of 0, and a null uniform
  // array of length 0, which realloc in setUniform accepts.
  auto *shader = static_cast<ZemShaderRecord *>(calloc(1, sizeof(ZemShaderRecord)));
  shader->name = holdText(name, singleton);
  shader->pointProgram.expectedOutputPrimitiveCount = 1;
  shader->lineProgram.expectedOutputPrimitiveCount = 1;
  shader->triangleProgram.expectedOutputPrimitiveCount = 1;
  shader->objectScale = 1;
  // A count of 1 means unlocked: the first wait passes and the next one blocks until a signal.
  shader->lock = zem::dispatch::semaphoreCreate(1);
  if (singleton) {
    ZemRegisterSingleton(shader);
  } else {
    ZemRegisterF(shader, [](void *p) { ZemShader_free(static_cast<ZemShader>(p)); }, "ZemShader.c", __LINE__,
                 "ZemShader_make", "shader");
  }
  // The shader is listed once it is complete, so a lookup by handle can't return one that is half
  // built. It comes back unretained, and the caller must retain it to keep it.
  liveShaders().add(shader);
  return shader;
}

void zem::shader::addSource(ZemShader shader, ZemMesh_ElementAssemblyMethod method, const char *vertexSource,
                            const char *geometrySource, const char *fragmentSource, bool builtIn) {
  if (!shader) return;
  // A null vertex source means the default one and replaces whatever was there, while a null
  // geometry or fragment source leaves the earlier one in place. The texts are made before
  // locking, which keeps allocation out of the locked section.
  ZemText vertex = holdSource(vertexSource ? vertexSource : kDefaultVertexSource, builtIn);
  ZemText geometry = geometrySource ? holdSource(geometrySource, builtIn) : nullptr;
  ZemText fragment = fragmentSource ? holdSource(fragmentSource, builtIn) : nullptr;
  Released released;
  lock(shader);
  ZemShaderProgram *program = programFor(shader, method);
  released.add(program->vertexSource);
  program->vertexSource = vertex;
  if (geometry) {
    released.add(program->geometrySource);
    program->geometrySource = geometry;
  }
  if (fragment) {
    released.add(program->fragmentSource);
    program->fragmentSource = fragment;
  }
  // New sources deserve a new attempt.
  program->failed = false;
  unlock(shader);
}

ZemShader ZemShader_make(const char *name) { return zem::shader::makeShader(name, false); }

void ZemShader_addSource(ZemShader shader, ZemMesh_ElementAssemblyMethod elementAssemblyMethod,
                         const char *vertexSource, const char *geometrySource, const char *fragmentSource) {
  zem::shader::addSource(shader, elementAssemblyMethod, vertexSource, geometrySource, fragmentSource, false);
}

void ZemShader_setExpectedOutputPrimitiveCount(ZemShader shader, ZemMesh_ElementAssemblyMethod elementAssemblyMethod,
                                               unsigned int expectedOutputPrimitiveCount) {
  if (!shader) return;
  lock(shader);
  // ensureUploaded hands this count to the linker, so it should be set before the program is first
  // needed.
  programFor(shader, elementAssemblyMethod)->expectedOutputPrimitiveCount = expectedOutputPrimitiveCount;
  unlock(shader);
}

void ZemShader_setMayChangeOutputPrimitiveCount(ZemShader shader, ZemMesh_ElementAssemblyMethod elementAssemblyMethod,
                                                bool mayChangeOutputPrimitiveCount) {
  if (!shader) return;
  lock(shader);
  programFor(shader, elementAssemblyMethod)->mayChangeOutputPrimitiveCount = mayChangeOutputPrimitiveCount;
  unlock(shader);
}

unsigned int ZemShader_getExpectedOutputPrimitiveCount(ZemShader shader,
                                                       ZemMesh_ElementAssemblyMethod elementAssemblyMethod) {
  if (!shader) return 0;
  lock(shader);
  unsigned int count = programFor(shader, elementAssemblyMethod)->expectedOutputPrimitiveCount;
  unlock(shader);
  return count;
}

bool ZemShader_getMayChangeOutputPrimitiveCount(ZemShader shader,
                                                ZemMesh_ElementAssemblyMethod elementAssemblyMethod) {
  if (!shader) return false;
  lock(shader);
  bool mayChange = programFor(shader, elementAssemblyMethod)->mayChangeOutputPrimitiveCount;
  unlock(shader);
  return mayChange;
}

bool ZemShader_isTransformFeedback(ZemShader shader) {
  if (!shader) return false;
  lock(shader);
  auto drawsFragments = [](const ZemShaderProgram &program) {
    // A program counts as drawing once it is linked and has a fragment source. The answer
    // therefore describes what has been uploaded so far, and can change when another of the three
    // programs is linked.
    return program.program.programName && program.fragmentSource;
  };
  bool result = !drawsFragments(shader->pointProgram) && !drawsFragments(shader->lineProgram) &&
                !drawsFragments(shader->triangleProgram);
  unlock(shader);
  return result;
}

// May compile and link, so it needs the GL context, and it must not be called while this shader is
// active. On false the outputs are untouched; on true, an attribute that the program doesn't use
// gives -1. Outputs passed as null are skipped.
bool ZemShader_getAttributeLocations(ZemShader shader, ZemMesh_ElementAssemblyMethod elementAssemblyMethod,
                                     ZemGlContextRef glContext, int *positionLocation, int *normalLocation,
                                     int *tangentLocation, int *bitangentLocation, int *textureCoordinateLocation) {
  if (!shader) return false;
  lock(shader);
  bool ready = ensureUploaded(shader, elementAssemblyMethod, glContext) == Upload::Ready;
  if (ready) {
    GLuint name = programFor(shader, elementAssemblyMethod)->program.programName;
    const struct {
      int *out;
      const char *attribute;
    } locations[] = {{positionLocation, "position"},
                     {normalLocation, "normal"},
                     {tangentLocation, "tangent"},
                     {bitangentLocation, "bitangent"},
                     {textureCoordinateLocation, "textureCoordinate"}};
    for (const auto &location : locations) {
      if (location.out) *location.out = glGetAttribLocation(name, location.attribute);
    }
  }
  unlock(shader);
  return ready;
}

// ---- Uniforms ----------------------------------------------------------------------------------

void ZemShader_setUniform_ZemImage(ZemShader shader, const char *name, ZemImage value) {
  setUniform(shader, name, "ZemImage", valueOf([value](UniformValue &stored) { stored.image = value; }), value);
}

void ZemShader_setUniform_ZemBoolean(ZemShader shader, const char *name, ZemBoolean value) {
  setUniform(shader, name, "ZemBoolean", valueOf([value](UniformValue &stored) { stored.boolean = value; }), nullptr);
}

void ZemShader_setUniform_ZemInteger(ZemShader shader, const char *name, ZemInteger value) {
  setUniform(shader, name, "ZemInteger", valueOf([value](UniformValue &stored) { stored.integer = value; }), nullptr);
}

void ZemShader_setUniform_ZemReal(ZemShader shader, const char *name, ZemReal value) {
  setUniform(shader, name, "ZemReal", valueOf([value](UniformValue &stored) { stored.real = value; }), nullptr);
}

void ZemShader_setUniform_ZemPoint2d(ZemShader shader, const char *name, ZemPoint2d value) {
  setUniform(shader, name, "ZemPoint2d", floats(value.x, value.y, 0, 0), nullptr);
}

void ZemShader_setUniform_ZemPoint3d(ZemShader shader, const char *name, ZemPoint3d value) {
  setUniform(shader, name, "ZemPoint3d", floats(value.x, value.y, value.z, 0), nullptr);
}

void ZemShader_setUniform_ZemPoint4d(ZemShader shader, const char *name, ZemPoint4d value) {
  setUniform(shader, name, "ZemPoint4d", floats(value.x, value.y, value.z, value.w), nullptr);
}

void ZemShader_setUniform_ZemColor(ZemShader shader, const char *name, ZemColor value) {
  // The stored components are the premultiplied ones, so the program receives them in that form
  // and needn't multiply by alpha.
  ZemColor p = ZemColor_premultiply(value);
  setUniform(shader, name, "ZemColor", floats(p.r, p.g, p.b, p.a), nullptr);
}

// The image comes back with a reference that the caller must release. A missing name, or one that
// holds a value of another type, gives null.
ZemImage ZemShader_getUniform_ZemImage(ZemShader shader, const char *name) {
  if (!shader || !name) return nullptr;
  ZemImage image = nullptr;
  lock(shader);
  for (unsigned int i = 0; i < shader->uniformsCount; ++i) {
    const ZemShaderUniform &uniform = shader->uniforms[i];
    if (isType(uniform, "ZemImage") && strcmp(uniform.name, name) == 0) {
      image = uniform.value.image;
      break;
    }
  }
  // Retained under the lock: a setter may release the shader's reference
  // the moment the lock is let go.
  ZemRetain(image);
  unlock(shader);
  return image;
}

// On false the output is left alone, so a caller can put its default there beforehand. A number
// stored as another type, such as ZemInteger, isn't converted and counts as not found.
bool ZemShader_getUniform_ZemReal(ZemShader shader, const char *name, ZemReal *value) {
  if (!shader || !name || !value) return false;
  bool found = false;
  lock(shader);
  for (unsigned int i = 0; i < shader->uniformsCount; ++i) {
    const ZemShaderUniform &uniform = shader->uniforms[i];
    if (isType(uniform, "ZemReal") && strcmp(uniform.name, name) == 0) {
      *value = uniform.value.real;
      found = true;
      break;
    }
  }
  unlock(shader);
  return found;
}

// ---- Activation --------------------------------------------------------------------------------

namespace {

// Images whose contents are still to be drawn are drawn before the shader
// binds anything (that drawing uses programs and texture units of its own)
// and without the shader's lock (their trees may draw with this shader).
// None is set between this pass and the activation's lock: values are set
// by a shader's maker before it is handed on, or by the one thread that
// both sets and activates it (the image filters' own shaders).
void drawPendingImages(ZemShader shader) {
  std::vector<ZemImage> pending;
  lock(shader);
  for (unsigned int i = 0; i < shader->uniformsCount; ++i) {
    const ZemShaderUniform &uniform = shader->uniforms[i];
    if (isType(uniform, "ZemImage") && ZemImage_isStillToBeDrawn(uniform.value.image)) {
      pending.push_back(uniform.value.image);
      // The lock is let go before the drawing, and a setter could then replace the image. This
      // reference keeps it alive until it has been drawn.
      ZemRetain(uniform.value.image);
    }
  }
  unlock(shader);
  for (ZemImage image : pending) {
    // Called for its effect: asking for the name makes the image draw itself. The name is fetched
    // again when the image is bound.
    ZemImage_getGlTextureName(image);
    ZemRelease(image);
  }
}

// Makes `name` the program of `glContext`, unless it is already.
void useProgram(ZemGlContextRef glContext, GLuint name) {
  bool current;
  {
    std::lock_guard<std::mutex> guard(contextMapMutex);
    // A context seen for the first time gets the entry 0, which no linked program has as its name,
    // so its first use goes through to GL. The map stands in for asking GL: code that changes the
    // program by other means has to call ZemShader_resetContext, or a later activation may wrongly
    // skip the switch.
    GLuint &entry = ZemShaderContextMap[glContext];
    current = entry == name;
    entry = name;
  }
  if (current) return;
  if (ZemIsDebugEnabled()) {
    glValidateProgram(name);
    GLint length = 0;
    glGetProgramiv(name, GL_INFO_LOG_LENGTH, &length);
    if (length > 0) {
      // The extra zero byte keeps the log terminated whatever length the driver reports.
      std::vector<char> info(static_cast<size_t>(length) + 1, '\0');
      glGetProgramInfoLog(name, length, nullptr, info.data());
      SHADER_LOG("%s", info.data());
    }
  }
  glUseProgram(name);
}

// Sets one uniform value at `location`; an image is bound to the next
// texture unit.
void setUniformValue(const ZemShaderUniform &uniform, GLint location, GLint *unit) {
  const float *f = uniform.value.floats;
  if (isType(uniform, "ZemImage")) {
    glActiveTexture(GL_TEXTURE0 + *unit);
    if (ZemImage image = uniform.value.image) {
      glBindTexture(static_cast<GLenum>(image->glTextureTarget), ZemImage_getGlTextureName(image));
    } else {
      // Without an image there is no telling which kind of sampler the program declares, so both
      // targets are cleared. The unit is used up all the same, which keeps the numbering in step
      // with deactivation.
      glBindTexture(GL_TEXTURE_2D, 0);
      glBindTexture(GL_TEXTURE_RECTANGLE, 0);
    }
    glUniform1i(location, *unit);
    ++*unit;
  } else if (isType(uniform, "ZemBoolean")) {
    glUniform1i(location, uniform.value.boolean ? 1 : 0);
  } else if (isType(uniform, "ZemInteger")) {
    // Going through uint32_t keeps the low 32 bits and with them small negative numbers: -1
    // becomes 4294967295 and then -1 again.
    glUniform1i(location, static_cast<GLint>(static_cast<uint32_t>(uniform.value.integer)));
  } else if (isType(uniform, "ZemReal")) {
    glUniform1f(location, static_cast<float>(uniform.value.real));
  } else if (isType(uniform, "ZemPoint2d")) {
    glUniform2f(location, f[0], f[1]);
  } else if (isType(uniform, "ZemPoint3d")) {
    glUniform3f(location, f[0], f[1], f[2]);
  } else if (isType(uniform, "ZemPoint4d") || isType(uniform, "ZemColor")) {
    glUniform4f(location, f[0], f[1], f[2], f[3]);
  } else {
    SHADER_LOG("Error: Unknown type %s for '%s'", ZemLog_quote(uniform.type).c_str(),
               ZemLog_quote(uniform.name).c_str());
  }
}

// Sets the shader's values in the program; true when one of them is the
// colour buffer's image.
bool setUniformValues(ZemShader shader, GLuint name, void *handle, GLint *unit) {
  bool colorBufferSupplied = false;
  for (unsigned int i = 0; i < shader->uniformsCount; ++i) {
    const ZemShaderUniform &uniform = shader->uniforms[i];
    GLint location = ZemGlProgram_getUniformLocation(name, handle, uniform.name);
    if (location == -1) {
      if (ZemIsDebugEnabled()) {
        SHADER_LOG("Warning: Shader '%s' has a value for '%s', but the linked program has no uniform by that name.",
                   ZemLog_quote(shader->name).c_str(), ZemLog_quote(uniform.name).c_str());
      }
      // A value without a matching uniform takes no texture unit. Deactivation skips the same
      // entries by the same test.
      continue;
    }
    setUniformValue(uniform, location, unit);
    // Counts as supplied even when the image is null, so the maker of a shader can keep the
    // framebuffer from being copied.
    if (isType(uniform, "ZemImage") && strcmp(uniform.name, "colorBuffer") == 0) colorBufferSupplied = true;
  }
  return colorBufferSupplied;
}

// Binds copies of the target's colour and depth buffers where the program
// reads them and the values didn't supply the colour buffer.
void bindBufferCopies(ZemShader shader, const ZemShaderProgram *selected, ZemGlContextRef glContext,
                      bool colorBufferSupplied, GLint *unit) {
  GLint colorLocation = selected->colorBufferLocation;
  GLint depthLocation = selected->depthBufferLocation;
  bool wantsColor = colorLocation != -1 && !colorBufferSupplied;
  bool wantsDepth = depthLocation != -1;
  // Copying the target costs time on each activation, so programs that read neither buffer leave
  // here before any GL query.
  if (!wantsColor && !wantsDepth) return;
  GLint viewport[4] = {0, 0, 0, 0};
  glGetIntegerv(GL_VIEWPORT, viewport);
  GLsizei width = viewport[2], height = viewport[3];
  // Pool textures measure at most 65535 pixels a side.
  bool copyable = width > 0 && height > 0 && width <= 65535 && height <= 65535;
  auto bindCopy = [&](GLint location, ZemImage *image, ZemImage (*copy)(ZemGlContextRef, GLsizei, GLsizei)) {
    // The copy functions bind their result to the active unit and leave it there. Selecting the
    // unit first is what connects the copy to the sampler; there is no separate bind afterwards.
    glActiveTexture(GL_TEXTURE0 + *unit);
    if (copyable) {
      *image = copy(glContext, width, height);
      // The shader holds the copy until deactivation. With an empty or too large viewport the
      // field stays null, and the sampler still gets a unit number of its own.
      ZemRetain(*image);
    }
    glUniform1i(location, *unit);
    ++*unit;
  };
  // Colour goes before depth, and deactivation unbinds in that order. A depth copy that fails
  // leaves a null field, which is harmless to the numbering because no unit follows it.
  if (wantsColor) bindCopy(colorLocation, &shader->colorBufferImage, copyColorBuffer);
  if (wantsDepth) bindCopy(depthLocation, &shader->depthBufferImage, copyDepthBuffer);
}

}  // namespace

// On true the shader stays locked, and the caller must call ZemShader_deactivate with the same
// method and context after drawing. On false the lock is already free.
bool ZemShader_activate(ZemShader shader, ZemMesh_ElementAssemblyMethod elementAssemblyMethod,
                        ZemGlContextRef glContext, ZemGlProgram *program) {
  if (!shader) return false;
  // Has to run before the lock is taken: an image's own drawing may activate this very shader,
  // which would then wait for itself.
  drawPendingImages(shader);
  lock(shader);
  switch (ensureUploaded(shader, elementAssemblyMethod, glContext)) {
    case Upload::Ready:
      break;
    case Upload::NoProgram:
      SHADER_LOG("Error: '%s' doesn't have a program for inputPrimitiveMode '%s'.",
                 ZemLog_quote(shader->name).c_str(), ZemMesh_cStringForElementAssemblyMethod(elementAssemblyMethod));
      unlock(shader);
      return false;
    case Upload::Failed:
      unlock(shader);
      return false;
  }
  const ZemShaderProgram *selected = programFor(shader, elementAssemblyMethod);
  useProgram(glContext, selected->program.programName);
  // Units are handed out in a fixed order: image values, permutation texture, gradient texture,
  // colour copy, depth copy. With two image values and the permutation texture in use, they take
  // units 0, 1 and 2.
  GLint unit = 0;
  const bool colorBufferSupplied =
      setUniformValues(shader, selected->program.programName, selected->program.handle, &unit);
  bindNoise(selected->perlinTextureLocation, false, &unit);
  bindNoise(selected->gradTextureLocation, true, &unit);
  bindBufferCopies(shader, selected, glContext, colorBufferSupplied, &unit);
  // The caller's copy is taken while the lock is held. Passing null is fine when the program isn't
  // wanted.
  if (program) *program = selected->program;
  return true;
}

void ZemShader_deactivate(ZemShader shader, ZemMesh_ElementAssemblyMethod elementAssemblyMethod,
                          ZemGlContextRef glContext) {
  if (!shader) return;
  const ZemShaderProgram *selected = programFor(shader, elementAssemblyMethod);
  // Only a linked program was activated (and holds the lock); a failed
  // activation already let the lock go. Deactivation never compiles.
  GLuint name = programNameOf(selected);
  if (!name) return;
  void *handle = selected->program.handle;
  // The unit numbers aren't stored at activation but counted again here. That works because the
  // lock has been held since, so no value can have been added or replaced.
  GLint unit = 0;
  for (unsigned int i = 0; i < shader->uniformsCount; ++i) {
    const ZemShaderUniform &uniform = shader->uniforms[i];
    if (!isType(uniform, "ZemImage") || ZemGlProgram_getUniformLocation(name, handle, uniform.name) == -1) continue;
    // A null image has nothing to unbind, but its unit was used, so the count still moves on. If
    // the second of two images is null, units 0 and 1 are passed and the noise starts at 2.
    if (ZemImage image = uniform.value.image) {
      glActiveTexture(GL_TEXTURE0 + unit);
      glBindTexture(static_cast<GLenum>(image->glTextureTarget), 0);
    }
    ++unit;
  }
  for (GLint noise : {selected->perlinTextureLocation, selected->gradTextureLocation}) {
    if (noise == -1) continue;
    glActiveTexture(GL_TEXTURE0 + unit);
    glBindTexture(GL_TEXTURE_2D, 0);
    ++unit;
  }
  // Holds the buffer copies until the function ends, after the unlock. Releasing them may return
  // textures to the pool, and that shouldn't happen under the shader's lock.
  Released released;
  for (ZemImage *copy : {&shader->colorBufferImage, &shader->depthBufferImage}) {
    if (!*copy) continue;
    glActiveTexture(GL_TEXTURE0 + unit);
    glBindTexture(GL_TEXTURE_2D, 0);
    released.add(*copy);
    *copy = nullptr;
    ++unit;
  }
  // Leaves unit 0 active, where code that binds a texture without choosing a unit expects to be.
  glActiveTexture(GL_TEXTURE0);
  unlock(shader);
}

void ZemShader_resetContext(ZemGlContextRef glContext) {
  bool known;
  {
    std::lock_guard<std::mutex> guard(contextMapMutex);
    auto entry = ZemShaderContextMap.find(glContext);
    // A context without an entry hasn't had a program set by useProgram, so there is nothing to
    // undo. For a known one the entry becomes 0, and the next activation sets its program again
    // even if it is the same one.
    known = entry != ZemShaderContextMap.end();
    if (known) entry->second = 0;
  }
  // Outside the map's lock: the perform takes the GL lock, which comes first.
  if (known) ZemGlContext_perform([](ZemGlContextRef) { glUseProgram(0); });
}

// ---- Type functions ------------------------------------------------------------------------------

ZemShader ZemShader_makeFromJson(json_object *js) {
  if (!js) return nullptr;
  bool named = false;
  int64_t handle = 0;
  auto shader = static_cast<ZemShader>(liveShaders().lend(js, &named, &handle));
  if (!named) return ZemShader_makeDefaultShader();
  if (!shader) SHADER_LOG("Error: %lld is not a shader of this process; ignoring it.", static_cast<long long>(handle));
  return shader;
}

json_object *ZemShader_getJson(ZemShader shader) { return liveShaders().jsonFor(shader); }

// The same handle as for use within the process, and it means something in this process alone.
json_object *ZemShader_getInterprocessJson(ZemShader shader) { return ZemShader_getJson(shader); }

ZemShader ZemShader_makeFromString(const char *text) {
  return zem::type::makeFromString(text, ZemShader_makeFromJson);
}

char *ZemShader_getString(ZemShader shader) { return zem::type::getString(shader, ZemShader_getJson); }

char *ZemShader_getInterprocessString(ZemShader shader) {
  return zem::type::getString(shader, ZemShader_getInterprocessJson);
}

char *ZemShader_getSummary(ZemShader shader) {
  return zem::type::copySummary(shader ? shader->name : "(no shader)");
}

void ZemShader_retain(ZemShader shader) { ZemRetain(shader); }

void ZemShader_release(ZemShader shader) { ZemRelease(shader); }

// Returns the same shader and not a copy, so a value set through one holder is seen by all of
// them.
ZemShader ZemShader_make_ZemShader(ZemShader shader) { return shader; }

void ZemShader_free(ZemShader shader) {
  if (!shader) return;
  // Taken off the list first, so that no lookup by handle can return the shader while its parts
  // are being released.
  liveShaders().remove(shader);
  ZemRelease(shader->name);
  for (ZemShaderProgram *program : {&shader->pointProgram, &shader->lineProgram, &shader->triangleProgram}) {
    ZemRelease(program->vertexSource);
    ZemRelease(program->geometrySource);
    ZemRelease(program->fragmentSource);
  }
  for (unsigned int i = 0; i < shader->uniformsCount; ++i) {
    ZemShaderUniform &uniform = shader->uniforms[i];
    ZemRelease(uniform.name);
    // The type text tells whether the value is an image, so it must be read before it is released
    // on the next line.
    if (isType(uniform, "ZemImage")) ZemRelease(uniform.value.image);
    ZemRelease(uniform.type);
  }
  free(shader->uniforms);
  // The semaphore goes near the end and must be free by then: a shader may not be freed between
  // its activation and deactivation.
  zem::dispatch::release(semaphoreOf(shader));
  free(shader);
}

// Scene coordinates span 2 across the width and sampler coordinates span 1, hence the half: a size
// of 0.5 becomes 0.25.
double ZemShader_samplerSizeFromZemSize(double size) { return size / 2; }

ZemPoint2d ZemShader_samplerCoordinatesFromZemCoordinates(ZemImage image, ZemPoint2d point) {
  // The aspect is height over width, the inverse of the usual ratio. For an image 200 wide and 100
  // high it is 0.5, and the point (-1, 0.5) becomes x = -0.5 + 0.5 = 0 and y = 0.25 / 0.5 + 0.5 =
  // 1, the top left corner. Without an image a square is assumed.
  double aspect = image ? static_cast<double>(image->pixelsHigh) / static_cast<double>(image->pixelsWide) : 1;
  return ZemPoint2d_make(static_cast<float>(point.x / 2.0 + 0.5), static_cast<float>((point.y / 2.0) / aspect + 0.5));
}

// The scene renderer's render targets (images and pooled shared surfaces,
// multisampled and with depth) and its fisheye lens: the projection the
// shaders' fisheye branch expects and the vignette drawn over the view.

#include <glib.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>

#include "framework/app.h"
#include "framework/heap.h"
#include "framework/render_counters.h"
#include "library/scene_renderer.h"

#define SCENE_RENDERER_LOG(...) ZemLog("ZemSceneRenderer.cc", __LINE__, __func__, __VA_ARGS__)

namespace {

std::atomic<unsigned long> maximumTextureBytesOverride{0};

// The software rasteriser keeps a flushed batch of work (its blocks of binned
// commands and a reference to every texture it drew from) until that slot is
// taken for a later batch, and makes a new slot whenever all of them are
// still being drawn. Renders queued faster than it draws them, as on a busy
// machine, leave extra slots that each hold an old frame and its textures
// for as long as the process lives. A render therefore starts only once the
// one before it has been drawn: the work in flight stays about one render,
// and the slots stay few. Guarded by the GL context's lock.
GLsync previousRender = nullptr;

void waitForPreviousRender() {
  if (!previousRender) return;
  glClientWaitSync(previousRender, 0, zem::gl::kLongestDriverWait);
  glDeleteSync(previousRender);
  previousRender = nullptr;
}

// Flushes the render just drawn, with a fence the next render waits for.
void flushRender() {
  if (previousRender) glDeleteSync(previousRender);
  previousRender = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
  glFlush();
}

// Draws the whole scene into the bound framebuffer once the render before it
// has been drawn; flushRender() ends it.
void drawScene(ZemSceneRenderer renderer, uint32_t width, uint32_t height) {
  waitForPreviousRender();
  ZemSceneRenderer_prepare(renderer);
  glViewport(0, 0, static_cast<GLsizei>(width), static_cast<GLsizei>(height));
  glClearColor(0, 0, 0, 0);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  ZemSceneRenderer_draw(renderer);
}

// GL_MAX_SAMPLES may be above what a renderbuffer of the format offers, and
// the driver rounds a count up to one it has: report what a render will use.
int samplesFor(ZemGlContextRef context, ZemMultisample multisample) {
  const int maximum = ZemGlContext_getMaximumSupportedMultisampling(context);
  return std::max(0, std::min(static_cast<int>(multisample), maximum));
}

// Sides must fit the texture, the renderbuffer and (for surfaces) the
// rectangle texture limits, and the pools' 16-bit sizes: the driver's, so
// the same for the whole process.
uint32_t sideLimit(GLenum target) {
  GLint textureLimit = 0, renderbufferLimit = 0, rectangleLimit = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &textureLimit);
  glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &renderbufferLimit);
  uint32_t limit = 65535;
  if (textureLimit > 0) limit = std::min(limit, static_cast<uint32_t>(textureLimit));
  if (renderbufferLimit > 0) limit = std::min(limit, static_cast<uint32_t>(renderbufferLimit));
  if (target == GL_TEXTURE_RECTANGLE) {
    glGetIntegerv(GL_MAX_RECTANGLE_TEXTURE_SIZE, &rectangleLimit);
    if (rectangleLimit > 0) limit = std::min(limit, static_cast<uint32_t>(rectangleLimit));
  }
  return limit;
}

bool sideFits(uint32_t width, uint32_t height, uint32_t limit) {
  if (width == 0 || height == 0 || width > limit || height > limit) {
    SCENE_RENDERER_LOG("Error: Can't render a %ux%u scene: each side must be 1 to %u pixels.", width, height, limit);
    return false;
  }
  return true;
}

bool sizeFits(uint32_t width, uint32_t height, GLenum target) { return sideFits(width, height, sideLimit(target)); }

// Whether a render's buffers fit in `available` bytes of graphics memory (0:
// unknown, so they do); a testing override stands in for the driver's figure.
bool memoryFits(uint32_t width, uint32_t height, unsigned bytesPerPixel, unsigned depthBytesPerPixel, int samples,
                unsigned long available) {
  if (const unsigned long override = maximumTextureBytesOverride.load()) available = override;
  const uint64_t need =
      zem::scene_renderer::graphicsMemoryNeed(width, height, bytesPerPixel, depthBytesPerPixel, samples);
  if (available == 0 || available >= need) return true;
  SCENE_RENDERER_LOG("Not enough graphics memory for a %dx%d (%d bytes/pixel * %d sample) render%s.  Requires %lu "
                     "MB, have %lu MB.",
                     static_cast<int>(width), static_cast<int>(height), static_cast<int>(bytesPerPixel),
                     samples ? samples : 1, depthBytesPerPixel ? " with depth buffer" : "",
                     static_cast<unsigned long>(need >> 20), available >> 20);
  return false;
}

// A pooled texture the render took and will not hand on goes back to the pool.
void giveBackTexture(GLuint texture, GLenum internalFormat, uint32_t width, uint32_t height) {
  if (!texture) return;
  ZemGlTexture_retain(texture, nullptr, nullptr);
  ZemGlTexture_release(internalFormat, static_cast<unsigned short>(width), static_cast<unsigned short>(height),
                       texture, GL_TEXTURE_2D);
}

// The sized renderbuffer format whose depth matches the depth texture's, so
// that the resolve can copy depth from one to the other.
GLenum depthRenderbufferFormat(GLuint depthTexture) {
  GLint bits = 0;
  glBindTexture(GL_TEXTURE_2D, depthTexture);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_DEPTH_SIZE, &bits);
  glBindTexture(GL_TEXTURE_2D, 0);
  switch (bits) {
    case 24: return GL_DEPTH_COMPONENT24;
    case 32: return GL_DEPTH_COMPONENT32;
    default: return GL_DEPTH_COMPONENT16;
  }
}

// The renderer's multisampled renderbuffers for this size, sample count and
// formats: the ones of the last render when they fit, otherwise new ones.
const ZemSceneRendererMultisampleBuffers &multisampleBuffersFor(ZemSceneRenderer renderer, uint32_t width,
                                                                uint32_t height, int samples, GLenum colorFormat,
                                                                GLenum depthFormat) {
  ZemSceneRendererMultisampleBuffers &buffers = renderer->multisampleBuffers;
  if (buffers.colorRenderbuffer && buffers.width == width && buffers.height == height && buffers.samples == samples &&
      buffers.colorFormat == colorFormat && buffers.depthFormat == depthFormat)
    return buffers;
  GLuint old[2] = {buffers.colorRenderbuffer, buffers.depthRenderbuffer};
  glDeleteRenderbuffers(2, old);
  buffers = {0, 0, width, height, samples, colorFormat, depthFormat};
  const auto w = static_cast<GLsizei>(width), h = static_cast<GLsizei>(height);
  // Storage the driver couldn't allocate leaves a buffer of no size (Mesa
  // raises no error for it): such buffers are not kept, so that a later
  // render of the same size tries again instead of failing for good.
  bool allocated = true;
  auto allocate = [&](GLuint *renderbuffer, GLenum format) {
    glGenRenderbuffers(1, renderbuffer);
    glBindRenderbuffer(GL_RENDERBUFFER, *renderbuffer);
    glRenderbufferStorageMultisample(GL_RENDERBUFFER, samples, format, w, h);
    GLint allocatedWidth = 0;
    glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_WIDTH, &allocatedWidth);
    if (glGetError() != GL_NO_ERROR || allocatedWidth != w) allocated = false;
  };
  allocate(&buffers.colorRenderbuffer, colorFormat);
  if (depthFormat && allocated) allocate(&buffers.depthRenderbuffer, depthFormat);
  glBindRenderbuffer(GL_RENDERBUFFER, 0);
  if (!allocated) {
    GLuint made[2] = {buffers.colorRenderbuffer, buffers.depthRenderbuffer};
    glDeleteRenderbuffers(2, made);
    buffers = {};
    SCENE_RENDERER_LOG("Error: Not enough memory for a %ux%u render%s.", width, height,
                       samples > 1 ? (" at " + std::to_string(samples) + " samples").c_str() : "");
  }
  return buffers;
}

// A GL constant's name (an error or a framebuffer status), for a log line.
std::string glName(GLenum error) {
  char *name = ZemGl_stringForConstant(error);
  std::string text = name;
  free(name);
  return text;
}

// Errors left by earlier GL work are not this render's: they are reported
// (when debugging) and cleared, so that the render's own checks see only its own.
void clearEarlierErrors(ZemGlContextRef context) {
  if (ZemIsDebugEnabled()) _VGL(context, "ZemSceneRenderer.cc", __LINE__, "ZemSceneRenderer_renderInternal");
  for (int i = 0; i < 16 && glGetError() != GL_NO_ERROR; ++i) {
  }
}

bool framebufferComplete(GLenum target, const char *what) {
  const GLenum status = glCheckFramebufferStatus(target);
  if (status == GL_FRAMEBUFFER_COMPLETE) return true;
  SCENE_RENDERER_LOG("Error: The %s framebuffer is incomplete (%s).", what, glName(status).c_str());
  return false;
}

// ---- Vignette --------------------------------------------------------------------------------------

// The view in units of its half width (y scaled by the aspect ratio, so
// circles stay round): x runs from −1 to 1 and y from −1/a to 1/a.
const char kVignetteVertex[] = R"(#version 120
attribute vec4 position;
uniform float aspectRatio;
varying vec2 viewPosition;
void main()
{
  vec2 corner = position.xy * 2.0;
  viewPosition = vec2(corner.x, corner.y / aspectRatio);
  gl_Position = vec4(corner, 0.0, 1.0);
}
)";

// Black (premultiplied) outside the circle that touches the view's sides,
// the fisheye's image circle, and darkening towards it across a ring of
// `vignetteWidth` inside it: a sharpness of 1 gives the ring a hard inner
// edge, 0 fades it across its whole width.
const char kVignetteFragment[] = R"(#version 120
uniform float vignetteWidth;
uniform float vignetteSharpness;
varying vec2 viewPosition;
void main()
{
  float radius = length(viewPosition);
  float inner = 1.0 - vignetteWidth;
  float opaque = inner + vignetteWidth * (1.0 - clamp(vignetteSharpness, 0.0, 1.0));
  float alpha = opaque > inner ? smoothstep(inner, opaque, radius) : step(inner, radius);
  gl_FragColor = vec4(0.0, 0.0, 0.0, alpha);
}
)";

}  // namespace

// ---- Graphics memory and depth attachment -------------------------------------------------------

uint64_t zem::scene_renderer::graphicsMemoryNeed(uint32_t width, uint32_t height, unsigned bytesPerPixel,
                                                 unsigned depthBytesPerPixel, int samples) {
  const uint64_t pixels = uint64_t{width} * height;
  uint64_t need = pixels * bytesPerPixel + pixels * depthBytesPerPixel;
  // The multisampled copy counts 2.5 times per sample, in single precision.
  if (samples != 0) need += static_cast<uint64_t>(static_cast<float>(samples) * static_cast<float>(need) * 2.5f);
  return need;
}

bool zem::scene_renderer::decideForce2DDepth(const int *preference, const char *glRenderer) {
  if (preference) return *preference != 0;
  if (!glRenderer) return true;
  return strcmp(glRenderer, "NVIDIA GeForce GT 650M OpenGL Engine") != 0 &&
         strcmp(glRenderer, "NVIDIA GeForce 9400M OpenGL Engine") != 0;
}

bool zem::scene_renderer::readForce2DDepthPreference(const char *path, int *value) {
  if (!path) return false;
  GKeyFile *file = g_key_file_new();
  bool found = false;
  if (g_key_file_load_from_file(file, path, G_KEY_FILE_NONE, nullptr)) {
    GError *error = nullptr;
    const int read = g_key_file_get_integer(file, "Preferences", "force2DDepth", &error);
    if (error) {
      g_error_free(error);
    } else {
      *value = read;
      found = true;
    }
  }
  g_key_file_free(file);
  return found;
}

char *zem::scene_renderer::preferencesPath() {
  return g_build_filename(g_get_user_config_dir(), "zem-editor", "preferences.ini", nullptr);
}

bool zem::scene_renderer::force2DDepth() {
  // Computed inside the GL context (the renderer string is the context's):
  // only a render asks, inside a perform, so the guard is only ever taken
  // with the GL lock held and its block takes no lock. No thread can wait
  // on it while holding what its holder needs.
  static bool decision = true;
  static std::once_flag once;
  std::call_once(once, [] {
    char *path = preferencesPath();
    int preference = 0;
    const bool hasPreference = readForce2DDepthPreference(path, &preference);
    g_free(path);
    decision = hasPreference ? decideForce2DDepth(&preference, nullptr)
                             : decideForce2DDepth(nullptr, reinterpret_cast<const char *>(glGetString(GL_RENDERER)));
    if (ZemIsDebugEnabled()) SCENE_RENDERER_LOG("force2DDepth = %d", decision ? 1 : 0);
  });
  return decision;
}

void zem::scene_renderer::setMaximumTextureBytesForTesting(unsigned long bytes) {
  maximumTextureBytesOverride.store(bytes);
}

// ---- Renders ---------------------------------------------------------------------------------------

namespace {

// The render; `size` gets the size it rendered at, read under the lock.
bool render(ZemSceneRenderer renderer, ZemGlContextRef context, GLuint *colour, GLenum target, GLenum internalFormat,
            ZemMultisample multisample, GLuint *depth, uint32_t size[2]) {
  if (!renderer || !colour) return false;
  const bool withDepth = depth != nullptr;
  const bool force2DDepth = zem::scene_renderer::force2DDepth();
  // The size is read once, under the lock, and used for everything after.
  std::unique_lock<std::mutex> guard(renderer->lock);
  const uint32_t width = renderer->viewportWidth, height = renderer->viewportHeight;
  size[0] = width;
  size[1] = height;
  if (!sizeFits(width, height, target)) return false;

  const unsigned bytesPerPixel = ZemGlTexture_getBytesPerPixel(internalFormat, GL_BGRA);
  const unsigned depthBytesPerPixel =
      withDepth ? ZemGlTexture_getBytesPerPixel(GL_DEPTH_COMPONENT, GL_DEPTH_COMPONENT) : 0;
  const int samples = samplesFor(context, multisample);
  if (!memoryFits(width, height, bytesPerPixel, depthBytesPerPixel, samples,
                  ZemGlTexture_getMaximumTextureBytes(context)))
    return false;

  clearEarlierErrors(context);
  const auto w16 = static_cast<unsigned short>(width), h16 = static_cast<unsigned short>(height);
  GLuint takenColour = 0;
  if (*colour == 0) *colour = takenColour = ZemGlTexturePool_use(context, internalFormat, w16, h16, GL_BGRA);
  if (withDepth) *depth = ZemGlTexturePool_use(context, GL_DEPTH_COMPONENT, w16, h16, GL_DEPTH_COMPONENT);
  auto giveBack = [&] {
    giveBackTexture(takenColour, internalFormat, width, height);
    if (takenColour) *colour = 0;
    if (withDepth) {
      giveBackTexture(*depth, GL_DEPTH_COMPONENT, width, height);
      *depth = 0;
    }
  };
  if (*colour == 0 || (withDepth && *depth == 0)) {
    SCENE_RENDERER_LOG("Error: Couldn't get the %s texture of a %ux%u render.", *colour ? "depth" : "colour", width,
                       height);
    giveBack();
    return false;
  }

  const GLenum depthTarget = force2DDepth ? GL_TEXTURE_2D : target;
  const bool multisampled = samples > 1;
  GLuint framebuffers[2] = {0, 0};
  glGenFramebuffers(multisampled ? 2 : 1, framebuffers);
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffers[0]);
  if (multisampled) {
    const GLenum depthFormat = withDepth ? depthRenderbufferFormat(*depth) : 0;
    const ZemSceneRendererMultisampleBuffers &buffers =
        multisampleBuffersFor(renderer, width, height, samples, internalFormat, depthFormat);
    if (!buffers.colorRenderbuffer) {
      glBindFramebuffer(GL_FRAMEBUFFER, 0);
      glDeleteFramebuffers(2, framebuffers);
      giveBack();
      return false;
    }
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, buffers.colorRenderbuffer);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, buffers.depthRenderbuffer);
  } else {
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, target, *colour, 0);
    if (withDepth) glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, depthTarget, *depth, 0);
  }
  // The resolve target: the textures themselves.
  if (multisampled) {
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, framebuffers[1]);
    glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, target, *colour, 0);
    if (withDepth) glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, depthTarget, *depth, 0);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, framebuffers[0]);
  }
  auto endFramebuffers = [&] {
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(multisampled ? 2 : 1, framebuffers);
  };
  // A texture that can't be attached (a 2D depth texture on a rectangle
  // target) leaves an error and no attachment: the render would lack depth.
  const GLenum attachError = glGetError();
  bool ready = attachError == GL_NO_ERROR;
  if (!ready)
    SCENE_RENDERER_LOG("Error: Couldn't attach the textures of a %ux%u render (%s).", width, height,
                       glName(attachError).c_str());
  ready = ready && framebufferComplete(GL_FRAMEBUFFER, multisampled ? "multisampled" : "render");
  if (ready && multisampled) {
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, framebuffers[1]);
    ready = framebufferComplete(GL_DRAW_FRAMEBUFFER, "resolve");
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffers[0]);
  }
  if (!ready) {
    endFramebuffers();
    giveBack();
    return false;
  }

  drawScene(renderer, width, height);
  zem::countRender(target == GL_TEXTURE_RECTANGLE ? &zem::RenderCounters::renders : &zem::RenderCounters::imageRenders);

  bool drawn = true;
  if (multisampled) {
    clearEarlierErrors(context);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, framebuffers[1]);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffers[0]);
    glReadBuffer(GL_COLOR_ATTACHMENT0);
    glDrawBuffer(GL_COLOR_ATTACHMENT0);
    const auto w = static_cast<GLint>(width), h = static_cast<GLint>(height);
    glBlitFramebuffer(0, 0, w, h, 0, 0, w, h, GL_COLOR_BUFFER_BIT | (withDepth ? GL_DEPTH_BUFFER_BIT : 0),
                      GL_NEAREST);
    const GLenum blitError = glGetError();
    if (blitError != GL_NO_ERROR) {
      SCENE_RENDERER_LOG("Error: Couldn't resolve the multisampled %ux%u render (%s).", width, height,
                         glName(blitError).c_str());
      drawn = false;
    }
  }
  endFramebuffers();
  flushRender();
  if (!drawn) giveBack();
  return drawn;
}

}  // namespace

bool ZemSceneRenderer_renderInternal(ZemSceneRenderer renderer, ZemGlContextRef context, GLuint *colour,
                                     GLenum target, GLenum internalFormat, ZemMultisample multisample,
                                     GLuint *depth) {
  uint32_t size[2];
  return render(renderer, context, colour, target, internalFormat, multisample, depth, size);
}

void ZemSceneRenderer_renderToImage(ZemSceneRenderer renderer, ZemImage *image, ZemImageColorDepth colorDepth,
                                    ZemMultisample multisample, ZemImage *depthImage) {
  if (image) *image = nullptr;
  if (depthImage) *depthImage = nullptr;
  if (!renderer || !image) return;
  const GLenum internalFormat = ZemImageColorDepth_getGlInternalFormat(GL_BGRA, colorDepth);
  ZemGlContext_perform([&](ZemGlContextRef context) {
    GLuint colour = 0, depth = 0;
    uint32_t size[2];
    if (!render(renderer, context, &colour, GL_TEXTURE_2D, internalFormat, multisample,
                depthImage ? &depth : nullptr, size))
      return;
    *image = ZemImage_make(colour, internalFormat, size[0], size[1]);
    if (depthImage) *depthImage = ZemImage_make(depth, GL_DEPTH_COMPONENT, size[0], size[1]);
  });
}

namespace {

// What an image drawn on first use draws: its own tree at its own size, so
// that the renderer that asked for it is free to take the next at once.
struct PendingImageRender {
  ZemSceneObject root;  // retained
  uint32_t width, height;
  GLenum internalFormat;
  ZemMultisample multisample;
};

// The limits a render is held to, read from the shared context once: they
// are the driver's and don't change while the process runs. A size of 0
// means there is no GL.
struct RenderLimits {
  uint32_t side = 0;
  int samples[ZemMultisample_8 + 1] = {};
  unsigned long textureBytes = 0;
};

// Read under the GL lock alone, which orders the first readers: a lock of
// its own held across the perform would deadlock against a caller already
// inside one, waiting for that lock while the other waits for the context.
const RenderLimits &renderLimits() {
  static RenderLimits limits;
  static std::atomic<bool> read{false};
  if (!read.load(std::memory_order_acquire)) {
    ZemGlContext_perform([](ZemGlContextRef context) {
      if (read.load(std::memory_order_relaxed)) return;
      const uint32_t side = sideLimit(GL_TEXTURE_2D);
      for (int m = 0; m <= ZemMultisample_8; ++m) limits.samples[m] = samplesFor(context, static_cast<ZemMultisample>(m));
      limits.textureBytes = ZemGlTexture_getMaximumTextureBytes(context);
      limits.side = side;
      read.store(true, std::memory_order_release);
    });
  }
  return limits;
}

uint32_t drawPendingImage(void *context) {
  auto *pending = static_cast<PendingImageRender *>(context);
  ZemSceneRenderer renderer = ZemSceneRenderer_make(1.0f);
  ZemRetain(renderer);
  ZemSceneRenderer_setRootSceneObject(renderer, pending->root);
  ZemSceneRenderer_regenerateProjectionMatrix(renderer, pending->width, pending->height);
  GLuint colour = 0;
  bool drawn = false;
  ZemGlContext_perform([&](ZemGlContextRef glContext) {
    uint32_t size[2];
    drawn = render(renderer, glContext, &colour, GL_TEXTURE_2D, pending->internalFormat, pending->multisample, nullptr,
                   size);
  });
  ZemRelease(renderer);
  return drawn ? colour : 0;
}

void freePendingImage(void *context) {
  auto *pending = static_cast<PendingImageRender *>(context);
  ZemSceneObject_release(pending->root);
  delete pending;
}

}  // namespace

ZemImage ZemSceneRenderer_renderToImageOnFirstUse(ZemSceneObject root, uint32_t width, uint32_t height,
                                                  ZemImageColorDepth colorDepth, ZemMultisample multisample) {
  const RenderLimits &limits = renderLimits();
  if (!limits.side) return nullptr;
  if (!sideFits(width, height, limits.side)) return nullptr;
  const GLenum internalFormat = ZemImageColorDepth_getGlInternalFormat(GL_BGRA, colorDepth);
  const unsigned bytesPerPixel = ZemGlTexture_getBytesPerPixel(internalFormat, GL_BGRA);
  const int samples = limits.samples[std::clamp(static_cast<int>(multisample), 0, static_cast<int>(ZemMultisample_8))];
  if (!memoryFits(width, height, bytesPerPixel, 0, samples, limits.textureBytes)) return nullptr;
  ZemSceneObject_retain(root);
  auto *pending = new PendingImageRender{root, width, height, internalFormat, multisample};
  ZemImage image =
      ZemImage_makeDrawnOnFirstUse(internalFormat, width, height, drawPendingImage, freePendingImage, pending);
  if (!image) freePendingImage(pending);
  return image;
}

ZemIoSurface ZemSceneRenderer_renderToIOSurface(ZemSceneRenderer renderer, ZemImageColorDepth colorDepth,
                                                ZemMultisample multisample, bool includeDepth) {
  if (!renderer) return nullptr;
  const GLenum internalFormat = ZemImageColorDepth_getGlInternalFormat(GL_BGRA, colorDepth);
  ZemIoSurface surface = nullptr;
  ZemGlContext_perform([&](ZemGlContextRef context) {
    uint32_t width, height;
    {
      std::lock_guard<std::mutex> guard(renderer->lock);
      width = renderer->viewportWidth;
      height = renderer->viewportHeight;
    }
    // A size the surface pool can't make is refused here, before it could
    // pass as a request for a pooled texture.
    if (!sizeFits(width, height, GL_TEXTURE_RECTANGLE)) return;
    GLuint colour = 0, depth = 0;
    surface = ZemIoSurfacePool_use(context, static_cast<unsigned short>(width), static_cast<unsigned short>(height),
                                   &colour);
    uint32_t size[2];
    // A surface that could not be had fails the render at once: its texture
    // name 0 would ask the render for a pooled texture instead.
    if (!surface || !colour || !render(renderer, context, &colour, GL_TEXTURE_RECTANGLE, internalFormat, multisample,
                                       includeDepth ? &depth : nullptr, size)) {
      ZemIoSurfacePool_disuse(surface);
      surface = nullptr;
      return;
    }
    // The depth buffer only served this render's depth test.
    if (includeDepth) giveBackTexture(depth, GL_DEPTH_COMPONENT, size[0], size[1]);
  });
  return surface;
}

bool ZemSceneRenderer_renderToWindowBuffer(ZemSceneRenderer renderer, ZemImageColorDepth colorDepth,
                                           ZemMultisample multisample, uint32_t *renderbuffer, uint32_t *width,
                                           uint32_t *height) {
  if (!renderer || !renderbuffer || !width || !height) return false;
  const GLenum internalFormat = ZemImageColorDepth_getGlInternalFormat(GL_BGRA, colorDepth);
  bool drawn = false;
  ZemGlContext_perform([&](ZemGlContextRef context) {
    std::unique_lock<std::mutex> guard(renderer->lock);
    const uint32_t w = renderer->viewportWidth, h = renderer->viewportHeight;
    // The same limits as a surface, so that either path takes the same sizes.
    if (!sizeFits(w, h, GL_TEXTURE_RECTANGLE)) return;
    const unsigned bytesPerPixel = ZemGlTexture_getBytesPerPixel(internalFormat, GL_BGRA);
    const int samples = samplesFor(context, multisample);
    const uint64_t need = zem::scene_renderer::graphicsMemoryNeed(w, h, bytesPerPixel, 0, samples);
    unsigned long available = maximumTextureBytesOverride.load();
    if (!available) available = ZemGlTexture_getMaximumTextureBytes(context);
    if (available != 0 && available < need) {
      SCENE_RENDERER_LOG("Not enough graphics memory for a %ux%u render.  Requires %lu MB, have %lu MB.", w, h,
                         static_cast<unsigned long>(need >> 20), available >> 20);
      return;
    }
    clearEarlierErrors(context);
    // The renderer's own buffer, single-sampled when no multisampling is
    // asked for: the window resolves (or copies) it straight into itself.
    const ZemSceneRendererMultisampleBuffers &buffers =
        multisampleBuffersFor(renderer, w, h, samples > 1 ? samples : 0, internalFormat, 0);
    if (!buffers.colorRenderbuffer) return;
    GLuint framebuffer = 0;
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, buffers.colorRenderbuffer);
    const GLenum attachError = glGetError();
    if (attachError != GL_NO_ERROR)
      SCENE_RENDERER_LOG("Error: Couldn't attach the buffer of a %ux%u render (%s).", w, h,
                         glName(attachError).c_str());
    if (attachError == GL_NO_ERROR && framebufferComplete(GL_FRAMEBUFFER, "window")) {
      drawScene(renderer, w, h);
      zem::countRender(&zem::RenderCounters::renders);
      *renderbuffer = buffers.colorRenderbuffer;
      *width = w;
      *height = h;
      drawn = true;
    }
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &framebuffer);
    flushRender();
  });
  return drawn;
}

// ---- Fisheye lens ------------------------------------------------------------------------------------

void ZemSceneRendererTessil_init(ZemSceneRenderer renderer, ZemGlContextRef context) {
  renderer->vignetteShader = ZemShader_make("vignette");
  ZemShader_retain(renderer->vignetteShader);
  ZemShader_addSource(renderer->vignetteShader, ZemMesh_IndividualTriangles, kVignetteVertex, nullptr,
                      kVignetteFragment);
  // The shared quad, whose position every program takes at attribute 0; no
  // compile is needed until a fisheye camera draws.
  const ZemSubmesh &quad = ZemMesh_makeQuadWithoutNormals()->submeshes[0];
  glGenVertexArrays(1, &renderer->vignetteVertexArray);
  glBindVertexArray(renderer->vignetteVertexArray);
  glBindBuffer(GL_ARRAY_BUFFER, quad.gpuUpload.combinedBuffer);
  glEnableVertexAttribArray(0);
  glVertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, static_cast<GLsizei>(ZemSubmesh_getStride(quad)), nullptr);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, quad.gpuUpload.elementBuffer);
  glBindVertexArray(0);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
}

void ZemSceneRendererTessil_generateFisheyeProjectionMatrix(ZemSceneRenderer renderer, ZemSceneObject camera,
                                                             float aspectRatio) {
  // The shaders map the angle from the view direction linearly to the
  // distance from the view's centre: half the field of view reaches the
  // view's sides. The distance from the camera maps to depth −1 at the near
  // distance and 1 at the far one.
  float *m = renderer->projectionMatrix;
  const float halfAngle = camera.cameraFieldOfView * 3.1415927f / 180.f * 0.5f;
  const float n = camera.cameraDistanceMin, f = camera.cameraDistanceMax;
  m[0] = 1 / halfAngle;
  m[5] = aspectRatio / halfAngle;
  m[10] = 2 / (f - n);
  m[14] = -(f + n) / (f - n);
}

void ZemSceneRendererTessil_drawVignette(ZemSceneRenderer renderer, ZemGlContextRef context) {
  const ZemSceneObject &camera = renderer->camera;
  if (!(camera.cameraVignetteWidth > 0) || !renderer->vignetteShader) return;
  const ZemSubmesh &quad = ZemMesh_makeQuadWithoutNormals()->submeshes[0];
  ZemGlProgram program{0, nullptr};
  if (!ZemShader_activate(renderer->vignetteShader, ZemMesh_IndividualTriangles, context, &program)) {
    SCENE_RENDERER_LOG("Shader activation failed.");
    return;
  }
  auto location = [&](const char *name) {
    return ZemGlProgram_getUniformLocation(program.programName, program.handle, name);
  };
  glUniform1f(location("aspectRatio"),
              static_cast<float>(renderer->viewportWidth) / static_cast<float>(renderer->viewportHeight));
  glUniform1f(location("vignetteWidth"), camera.cameraVignetteWidth);
  glUniform1f(location("vignetteSharpness"), camera.cameraVignetteSharpness);
  // The restored state culls back faces; the quad covers the view whichever way it winds.
  glDisable(GL_CULL_FACE);
  glBindVertexArray(renderer->vignetteVertexArray);
  glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(quad.elementCount), GL_UNSIGNED_INT, nullptr);
  glBindVertexArray(0);
  glEnable(GL_CULL_FACE);
  ZemShader_deactivate(renderer->vignetteShader, ZemMesh_IndividualTriangles, context);
}

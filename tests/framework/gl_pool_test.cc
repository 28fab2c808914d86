#include "framework/gl_pool.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/surface/surface.h"
#include "tests/support/gl_platform.h"
#include "tests/support/log_capture.h"
#include "tests/support/wait.h"

namespace {

using zem::test::waitUntil;

[[maybe_unused]] const bool onX11 = zem::test::selectGlPlatform();

GLint bufferSize(GLuint buffer) {
  GLint size = -1;
  glBindBuffer(GL_COPY_READ_BUFFER, buffer);
  glGetBufferParameteriv(GL_COPY_READ_BUFFER, GL_BUFFER_SIZE, &size);
  glBindBuffer(GL_COPY_READ_BUFFER, 0);
  return size;
}

TEST(GlPool, BuffersAreSizedAndReusedByKindAndSizeOnceUnheld) {
  zem::test::LogCapture log;
  ZemGlContext_perform([&](ZemGlContextRef context) {
    GLuint a = ZemGlPool_use(context, ZemGlPool_ArrayBuffer, 320);
    ASSERT_NE(a, 0u);
    EXPECT_EQ(bufferSize(a), 320);
    ZemGlPool_retain(a);
    ZemGlPool_retain(a);  // a copy shares it

    // Held buffers are never handed out.
    GLuint b = ZemGlPool_use(context, ZemGlPool_ArrayBuffer, 320);
    EXPECT_NE(b, a);
    ZemGlPool_retain(b);
    ZemGlPool_release(context, ZemGlPool_ArrayBuffer, 320, b);

    ZemGlPool_release(context, ZemGlPool_ArrayBuffer, 320, a);
    GLuint c = ZemGlPool_use(context, ZemGlPool_ArrayBuffer, 320);
    EXPECT_NE(c, a) << "a still has one holder";
    EXPECT_EQ(c, b);
    ZemGlPool_release(context, ZemGlPool_ArrayBuffer, 320, a);

    // Another size or kind does not take it; the same kind and size does.
    GLuint other = ZemGlPool_use(context, ZemGlPool_ElementArrayBuffer, 320);
    EXPECT_NE(other, a);
    GLuint again = ZemGlPool_use(context, ZemGlPool_ArrayBuffer, 320);
    EXPECT_EQ(again, a);

    GLuint empty = ZemGlPool_use(context, ZemGlPool_ElementArrayBuffer, 0);
    EXPECT_NE(empty, 0u);
    EXPECT_EQ(bufferSize(empty), 0);
  });
  EXPECT_TRUE(log.errors().empty());
}

TEST(GlPool, ReleasingABufferNobodyHoldsIsReportedAndNameZeroIsIgnored) {
  zem::test::LogCapture log;
  ZemGlContext_perform([&](ZemGlContextRef context) {
    ZemGlPool_retain(0);
    ZemGlPool_release(context, ZemGlPool_ArrayBuffer, 0, 0);
    EXPECT_TRUE(log.errors().empty());
    GLuint name = ZemGlPool_use(context, ZemGlPool_ArrayBuffer, 16);
    ZemGlPool_release(context, ZemGlPool_ArrayBuffer, 16, name);
  });
  EXPECT_EQ(log.count("which nobody holds"), 1u);
}

TEST(GlPool, TexturesAreReusedByInternalFormatAndSizeWithFreshSampling) {
  ZemGlContext_perform([&](ZemGlContextRef context) {
    GLuint texture = ZemGlTexturePool_use(context, GL_RGBA16F, 7, 5, GL_BGRA);
    ASSERT_NE(texture, 0u);
    GLint width = 0, height = 0, format = 0;
    glBindTexture(GL_TEXTURE_2D, texture);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &height);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &format);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_MIRRORED_REPEAT);
    glBindTexture(GL_TEXTURE_2D, 0);
    EXPECT_EQ(width, 7);
    EXPECT_EQ(height, 5);
    EXPECT_EQ(format, GL_RGBA16F);

    ZemGlTexture_retain(texture, nullptr, nullptr);
    ZemGlTexture_release(GL_RGBA16F, 7, 5, texture, GL_TEXTURE_2D);
    EXPECT_NE(ZemGlTexturePool_use(context, GL_RGBA8, 7, 5, GL_BGRA), texture);
    EXPECT_NE(ZemGlTexturePool_use(context, GL_RGBA16F, 5, 7, GL_BGRA), texture);
    EXPECT_EQ(ZemGlTexturePool_use(context, GL_RGBA16F, 7, 5, GL_BGRA), texture);
    GLint wrap = 0;
    glBindTexture(GL_TEXTURE_2D, texture);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, &wrap);
    glBindTexture(GL_TEXTURE_2D, 0);
    EXPECT_EQ(wrap, GL_REPEAT);

    EXPECT_EQ(ZemGlTexturePool_use(context, GL_RGBA, 0, 5, GL_BGRA), 0u);
  });
}

// Unused objects go once their life is over even when nothing more is asked
// of the pool, and what waits stays within a limit sized to the largest
// object asked for.
TEST(GlPool, UnusedObjectsExpireOnTheirOwnWithinALimit) {
  const size_t before = zem::glpool::idleCounts().textures;
  // Parked beyond the limit: the sweep keeps the newest that fit.
  const uint64_t limit = zem::glpool::idleByteLimit();
  EXPECT_GE(limit, 16ull << 20);
  EXPECT_LE(limit, 256ull << 20);
  constexpr uint64_t kBytes = 256 * 256 * 4;
  const size_t fitting = static_cast<size_t>(limit / kBytes);
  ZemGlContext_perform([&](ZemGlContextRef context) {
    std::vector<GLuint> textures;
    for (size_t i = 0; i < fitting + 8; ++i) {
      textures.push_back(ZemGlTexturePool_use(context, GL_RGBA8, 256, 256, GL_BGRA));
      ZemGlTexture_retain(textures.back(), nullptr, nullptr);
    }
    for (GLuint texture : textures) ZemGlTexture_release(GL_RGBA8, 256, 256, texture, GL_TEXTURE_2D);
  });
  EXPECT_EQ(zem::glpool::idleByteLimit(), limit) << "no larger object was asked for";
  EXPECT_TRUE(waitUntil([&] { return zem::glpool::idleCounts().textures <= before + fitting; }))
      << zem::glpool::idleCounts().textures << " textures wait, " << fitting << " fit";
  // And once their life is over, none is left.
  zem::glpool::setIdleLifeForTesting(std::chrono::milliseconds(200));
  ZemGlContext_perform([&](ZemGlContextRef context) {
    GLuint texture = ZemGlTexturePool_use(context, GL_RGBA8, 3, 3, GL_BGRA);
    ZemGlTexture_retain(texture, nullptr, nullptr);
    ZemGlTexture_release(GL_RGBA8, 3, 3, texture, GL_TEXTURE_2D);
  });
  EXPECT_TRUE(waitUntil([] { return zem::glpool::idleCounts().textures == 0; }))
      << zem::glpool::idleCounts().textures << " textures still wait";
  zem::glpool::setIdleLifeForTesting(std::chrono::milliseconds(0));
}

// A window-sized picture comes back each time a render replaces the one its
// output held: it waits a second as the one of its size, for the next
// render to take, while any other copy is deleted at once; small textures
// wait as before.
TEST(GlPool, LargeTexturesAreKeptOnlyAsTheOneOfTheirSize) {
  zem::glpool::setIdleLifeForTesting(std::chrono::seconds(60));
  const size_t before = zem::glpool::idleCounts().textures;
  GLuint small = 0, held = 0, replaced = 0;
  auto park = [](GLuint texture, unsigned short width, unsigned short height) {
    ZemGlTexture_retain(texture, nullptr, nullptr);
    ZemGlTexture_release(GL_RGBA8, width, height, texture, GL_TEXTURE_2D);
  };
  ZemGlContext_perform([&](ZemGlContextRef context) {
    small = ZemGlTexturePool_use(context, GL_RGBA8, 64, 64, GL_BGRA);
    replaced = ZemGlTexturePool_use(context, GL_RGBA8, 1024, 768, GL_BGRA);
    held = ZemGlTexturePool_use(context, GL_RGBA8, 1024, 768, GL_BGRA);
    park(replaced, 1024, 768);
    EXPECT_EQ(zem::glpool::idleCounts().textures, before + 1) << "the replaced picture was not kept";
    park(held, 1024, 768);
    EXPECT_EQ(zem::glpool::idleCounts().textures, before + 1) << "a second copy was kept";
    EXPECT_FALSE(glIsTexture(held));
    EXPECT_EQ(ZemGlTexturePool_use(context, GL_RGBA8, 1024, 768, GL_BGRA), replaced);
    park(replaced, 1024, 768);
    park(small, 64, 64);
    // Sweeps wait for the context, which this perform holds.
    EXPECT_EQ(zem::glpool::idleCounts().textures, before + 2);
  });
  EXPECT_TRUE(waitUntil([&] { return zem::glpool::idleCounts().textures == before + 1; }))
      << zem::glpool::idleCounts().textures - before << " textures of 2 still wait";
  ZemGlContext_perform([&](ZemGlContextRef context) {
    EXPECT_EQ(ZemGlTexturePool_use(context, GL_RGBA8, 64, 64, GL_BGRA), small) << "the small one waits on";
  });
  zem::glpool::setIdleLifeForTesting(std::chrono::milliseconds(0));
}

TEST(GlPool, SizesComeAndGoWithTheObjectsPooledUnderThem) {
  // Content-sized objects (text images, meshes) bring a new size each time:
  // a size whose objects were all reused must not stay behind.
  auto idleKeys = [] {
    zem::glpool::IdleCounts counts = zem::glpool::idleCounts();
    return counts.bufferKeys + counts.textureKeys + counts.surfaceKeys;
  };
  size_t keysBefore = idleKeys();
  constexpr unsigned short kSizes = 40;
  ZemGlContext_perform([&](ZemGlContextRef context) {
    std::vector<GLuint> buffers, textures;
    std::vector<ZemIoSurface> surfaces;
    for (unsigned short size = 1; size <= kSizes; ++size) {
      buffers.push_back(ZemGlPool_use(context, ZemGlPool_ArrayBuffer, 1000u + size));
      textures.push_back(ZemGlTexturePool_use(context, GL_RGBA8, size, 3, GL_BGRA));
      surfaces.push_back(ZemIoSurfacePool_use(context, size, 3, nullptr));
    }
    for (unsigned short size = 1; size <= kSizes; ++size) {
      ZemGlPool_retain(buffers[size - 1]);
      ZemGlPool_release(context, ZemGlPool_ArrayBuffer, 1000u + size, buffers[size - 1]);
      ZemGlTexture_retain(textures[size - 1], nullptr, nullptr);
      ZemGlTexture_release(GL_RGBA8, size, 3, textures[size - 1], GL_TEXTURE_2D);
      ZemIoSurfacePool_disuse(surfaces[size - 1]);
    }
    EXPECT_EQ(idleKeys(), keysBefore + 3 * kSizes);
    for (unsigned short size = 1; size <= kSizes; ++size) {
      EXPECT_EQ(ZemGlPool_use(context, ZemGlPool_ArrayBuffer, 1000u + size), buffers[size - 1]);
      EXPECT_EQ(ZemGlTexturePool_use(context, GL_RGBA8, size, 3, GL_BGRA), textures[size - 1]);
      EXPECT_EQ(ZemIoSurfacePool_use(context, size, 3, nullptr), surfaces[size - 1]);
    }
    EXPECT_EQ(idleKeys(), keysBefore);
    for (unsigned short size = 1; size <= kSizes; ++size) ZemIoSurfacePool_disuse(surfaces[size - 1]);
  });
}

std::vector<std::pair<GLuint, void *>> freed;
void recordFree(ZemGlTextureFreeRecord *texture) { freed.emplace_back(texture->glTextureName, texture->freeCallbackContext); }

TEST(GlPool, ClientOwnedTexturesGoToTheirCallbackOnceAndAreNeverPooled) {
  freed.clear();
  int clientContext = 0;
  ZemGlContext_perform([&](ZemGlContextRef context) {
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 4, 4, 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
    glBindTexture(GL_TEXTURE_2D, 0);
    ZemGlTexture_retain(texture, recordFree, &clientContext);
    ZemGlTexture_retain(texture, nullptr, nullptr);
    ZemGlTexture_release(GL_RGBA, 4, 4, texture, GL_TEXTURE_2D);
    EXPECT_TRUE(freed.empty());
    ZemGlTexture_release(GL_RGBA, 4, 4, texture, GL_TEXTURE_2D);
    ASSERT_EQ(freed.size(), 1u);
    EXPECT_EQ(freed[0].first, texture);
    EXPECT_EQ(freed[0].second, &clientContext);
    EXPECT_NE(ZemGlTexturePool_use(context, GL_RGBA, 4, 4, GL_BGRA), texture);
    glDeleteTextures(1, &texture);
  });
}

TEST(GlPool, PixelFormatFacts) {
  struct Case {
    GLenum format;
    unsigned char channels;
  } cases[] = {{GL_LUMINANCE, 1}, {GL_LUMINANCE8, 1}, {GL_LUMINANCE_ALPHA, 2}, {GL_LUMINANCE8_ALPHA8, 2},
               {GL_RGB, 3},       {GL_BGR, 3},        {GL_RGB16F, 3},          {GL_RGBA, 4},
               {GL_BGRA, 4},      {GL_RGBA32F, 4},    {GL_DEPTH_COMPONENT, 1}};
  for (const Case &c : cases) EXPECT_EQ(ZemGlTexture_getChannelCount(c.format), c.channels) << c.format;
  EXPECT_EQ(ZemGlTexture_getType(GL_BGRA), static_cast<GLenum>(GL_UNSIGNED_BYTE));
  EXPECT_EQ(ZemGlTexture_getType(GL_DEPTH_COMPONENT), static_cast<GLenum>(GL_UNSIGNED_SHORT));
  EXPECT_EQ(ZemGlTexture_getBytesPerPixel(GL_RGBA, GL_BGRA), 4);
  EXPECT_EQ(ZemGlTexture_getBytesPerPixel(GL_RGBA16F, GL_BGRA), 8);
  EXPECT_EQ(ZemGlTexture_getBytesPerPixel(GL_LUMINANCE32F_ARB, GL_LUMINANCE), 4);
}

TEST(GlPool, NamesConstantsAsTheirHeadersSpellThem) {
  struct Case {
    GLenum value;
    const char *name;
  } cases[] = {{GL_BGRA, "GL_BGRA"},
               {GL_RGBA16F, "GL_RGBA16F_ARB"},
               {GL_LUMINANCE8_ALPHA8, "GL_LUMINANCE8_ALPHA8"},
               {GL_TEXTURE_RECTANGLE, "GL_TEXTURE_RECTANGLE_ARB"},
               {0x1234, "0x1234"}};
  for (const Case &c : cases) {
    char *name = ZemGl_stringForConstant(c.value);
    EXPECT_STREQ(name, c.name);
    free(name);
  }
}

TEST(GlPool, ShadersExpandIncludesAndAreSharedAndProgramsLink) {
  zem::test::LogCapture log;
  ZemGlShader_defineInclude("poolTestOffset", "vec4 offset(vec4 p) { return p + include(poolTestConstant); }");
  ZemGlShader_defineInclude("poolTestConstant", "vec4(1.0, 0.0, 0.0, 0.0)");
  const char *vertex =
      "#version 120\ninclude(poolTestOffset)\nattribute vec4 position;\nuniform mat4 modelviewMatrix;\n"
      "void main() { gl_Position = offset(modelviewMatrix * position); }\n";
  const char *fragment = "#version 120\nuniform vec4 tint;\nvoid main() { gl_FragColor = tint; }\n";
  ZemGlContext_perform([&](ZemGlContextRef context) {
    GLuint vs = ZemGlShader_use(context, GL_VERTEX_SHADER, vertex);
    GLuint fs = ZemGlShader_use(context, GL_FRAGMENT_SHADER, fragment);
    ASSERT_NE(vs, 0u);
    ASSERT_NE(fs, 0u);
    EXPECT_EQ(ZemGlShader_use(context, GL_VERTEX_SHADER, vertex), vs);

    ZemGlProgram program = ZemGlProgram_use(context, "pool test", vs, 0, fs, 0, 1);
    ASSERT_NE(program.programName, 0u);
    EXPECT_EQ(ZemGlProgram_use(context, "pool test", vs, 0, fs, 0, 1).programName, program.programName);
    EXPECT_EQ(glGetAttribLocation(program.programName, "position"), 0);
    EXPECT_GE(ZemGlProgram_getUniformLocation(program.programName, program.handle, "tint"), 0);
    EXPECT_GE(ZemGlProgram_getUniformLocation(program.programName, program.handle, "modelviewMatrix"), 0);
    EXPECT_EQ(ZemGlProgram_getUniformLocation(program.programName, program.handle, "missing"), -1);
  });
  EXPECT_TRUE(log.errors().empty());
}

TEST(GlPool, ShaderFailuresAreLoggedAndGiveZero) {
  zem::test::LogCapture log;
  ZemGlContext_perform([&](ZemGlContextRef context) {
    EXPECT_EQ(ZemGlShader_use(context, GL_FRAGMENT_SHADER, "#version 120\nvoid main() { nonsense; }\n"), 0u);
    EXPECT_EQ(log.count("Error: Failed to compile the fragment shader"), 1u);
    EXPECT_EQ(ZemGlShader_use(context, GL_VERTEX_SHADER, "#version 120\ninclude(poolTestNowhere)\n"), 0u);
    EXPECT_EQ(log.count("\"poolTestNowhere\", which is not defined"), 1u);
    ZemGlShader_defineInclude("poolTestLoop", "include(poolTestLoop)");
    EXPECT_EQ(ZemGlShader_use(context, GL_VERTEX_SHADER, "include(poolTestLoop)"), 0u);
    EXPECT_EQ(log.count("nest too deeply"), 1u);
  });
}

// Clears the surface's texture to one colour through a framebuffer.
void fillSurfaceTexture(GLuint texture, float r, float g, float b, float a) {
  GLuint framebuffer = 0;
  glGenFramebuffers(1, &framebuffer);
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_RECTANGLE, texture, 0);
  ASSERT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
  glClearColor(r, g, b, a);
  glClear(GL_COLOR_BUFFER_BIT);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glDeleteFramebuffers(1, &framebuffer);
}

TEST(GlPool, SurfacesCarryTheirPixelsToWhoeverOpensTheirId) {
  ZemIoSurface surface = nullptr;
  GLuint texture = 0;
  ZemGlContext_perform([&](ZemGlContextRef context) {
    surface = ZemIoSurfacePool_use(context, 3, 2, &texture);
    ASSERT_NE(surface, nullptr);
    ASSERT_NE(texture, 0u);
    fillSurfaceTexture(texture, 1, 0, 0, 1);
  });
  ASSERT_NE(surface, nullptr);
  EXPECT_EQ(ZemIoSurfacePool_getTexture(surface), texture);
  EXPECT_EQ(ZemIoSurfacePool_getWidth(surface), 3);
  EXPECT_EQ(ZemIoSurfacePool_getHeight(surface), 2);
  uint32_t id = ZemIoSurfacePool_getId(surface);
  EXPECT_NE(id, 0u);
  EXPECT_TRUE(zem::surface::isInUse(ZemIoSurfacePool_getIOSurfaceRef(surface)));

  // The reader's side: a mapping of its own and a texture of its own.
  zem::surface::Surface *reader = zem::surface::open(id);
  ASSERT_NE(reader, nullptr);
  ASSERT_EQ(zem::surface::width(reader), 3);
  ASSERT_EQ(zem::surface::height(reader), 2);
  const uint8_t *pixels = zem::surface::pixels(static_cast<const zem::surface::Surface *>(reader));
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(pixels[4 * i + 0], 0);    // blue
    EXPECT_EQ(pixels[4 * i + 2], 255);  // red
    EXPECT_EQ(pixels[4 * i + 3], 255);  // alpha
  }
  std::vector<uint8_t> loaded(3 * 2 * 4);
  ZemGlContext_perform([&](ZemGlContextRef) {
    ASSERT_TRUE(zem::surface::loadTexture(reader));
    glBindTexture(GL_TEXTURE_RECTANGLE, zem::surface::texture(reader));
    glGetTexImage(GL_TEXTURE_RECTANGLE, 0, GL_BGRA, GL_UNSIGNED_BYTE, loaded.data());
    glBindTexture(GL_TEXTURE_RECTANGLE, 0);
  });
  EXPECT_EQ(loaded[2], 255);

  // Handed out and not yet signalled: the pool keeps it out of reuse.
  ZemIoSurfacePool_disuse(surface);
  ZemIoSurface next = nullptr;
  ZemGlContext_perform([&](ZemGlContextRef context) { next = ZemIoSurfacePool_use(context, 3, 2, nullptr); });
  EXPECT_NE(next, surface);
  ZemIoSurfacePool_disuse(next);

  ZemIoSurfacePool_signal(reader);
  EXPECT_FALSE(zem::surface::isInUse(ZemIoSurfacePool_getIOSurfaceRef(surface)));
  ZemGlContext_perform([&](ZemGlContextRef context) { zem::surface::destroy(reader); });
  ZemIoSurface reused = nullptr, reusedNext = nullptr;
  ZemGlContext_perform([&](ZemGlContextRef context) {
    reused = ZemIoSurfacePool_use(context, 3, 2, nullptr);
    reusedNext = ZemIoSurfacePool_use(context, 3, 2, nullptr);
  });
  EXPECT_TRUE((reused == surface && reusedNext == next) || (reused == next && reusedNext == surface));
  ZemIoSurfacePool_disuse(reused);
  ZemIoSurfacePool_disuse(reusedNext);
}

// Runs `child` in a forked process; true when it exited with status 0.
bool inChildProcess(const std::function<int()> &child) {
  pid_t pid = fork();
  if (pid == 0) _exit(child());
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(GlPool, SurfacesCanBeReadByAnotherProcess) {
  ZemIoSurface surface = nullptr;
  GLuint texture = 0;
  ZemGlContext_perform([&](ZemGlContextRef context) {
    surface = ZemIoSurfacePool_use(context, 2, 2, &texture);
    ASSERT_NE(surface, nullptr);
    fillSurfaceTexture(texture, 0, 1, 0, 1);
  });
  ASSERT_NE(surface, nullptr);
  uint32_t id = ZemIoSurfacePool_getId(surface);
  // The reader opens it by id alone and maps it for itself.
  EXPECT_TRUE(inChildProcess([id] {
    zem::surface::Surface *reader = zem::surface::open(id);
    if (!reader || zem::surface::width(reader) != 2) return 1;
    const uint8_t *pixels = zem::surface::pixels(static_cast<const zem::surface::Surface *>(reader));
    bool green = pixels[1] == 255 && pixels[2] == 0;
    ZemIoSurfacePool_signal(reader);
    zem::surface::destroy(reader);
    return green ? 0 : 2;
  }));
  EXPECT_FALSE(zem::surface::isInUse(ZemIoSurfacePool_getIOSurfaceRef(surface)));
  ZemIoSurfacePool_disuse(surface);
}

TEST(GlPool, SurfaceReadersKeepTheSizesTheyChecked) {
  // Another process rewrites the shared header's sizes after the reader
  // opened the surface: the reader goes on with what it checked.
  zem::surface::Surface *surface = zem::surface::create(4, 4);
  ASSERT_NE(surface, nullptr);
  zem::surface::Surface *reader = zem::surface::open(zem::surface::id(surface));
  ASSERT_NE(reader, nullptr);
  char name[32];
  snprintf(name, sizeof name, "/zem-surface-%08x", zem::surface::id(surface));
  int fd = shm_open(name, O_RDWR, 0);
  ASSERT_GE(fd, 0);
  auto *header = static_cast<uint8_t *>(mmap(nullptr, 16, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
  close(fd);
  ASSERT_NE(header, MAP_FAILED);
  memset(header + 8, 0xff, 8);  // after the magic and id: width, height, bytes per row
  munmap(header, 16);
  for (zem::surface::Surface *each : {surface, reader}) {
    ASSERT_EQ(zem::surface::width(each), 4);
    ASSERT_EQ(zem::surface::height(each), 4);
    ASSERT_EQ(zem::surface::bytesPerRow(each), 16u);
  }
  bool loaded = false;
  ZemGlContext_perform([&](ZemGlContextRef) {
    loaded = zem::surface::loadTexture(reader);
    zem::surface::destroy(reader);
  });
  EXPECT_TRUE(loaded);
  zem::surface::destroy(surface);
}

// Gives this process a shared-memory folder of 1 MiB of its own (a private
// mount), or failing that a file size limit of 1 MiB.
bool withLittleSharedMemory() {
  char uidMap[32], gidMap[32];
  snprintf(uidMap, sizeof uidMap, "0 %u 1", unsigned(getuid()));
  snprintf(gidMap, sizeof gidMap, "0 %u 1", unsigned(getgid()));
  bool ownNamespace = unshare(CLONE_NEWUSER | CLONE_NEWNS) == 0;
  if (ownNamespace) {
    // Files are made as someone: map this user and group into the namespace.
    auto write = [](const char *path, const char *text) {
      int fd = open(path, O_WRONLY);
      bool ok = fd >= 0 && ::write(fd, text, strlen(text)) == ssize_t(strlen(text));
      if (fd >= 0) close(fd);
      return ok;
    };
    ownNamespace = write("/proc/self/setgroups", "deny") && write("/proc/self/uid_map", uidMap) &&
                   write("/proc/self/gid_map", gidMap);
  }
  if (!ownNamespace) ownNamespace = unshare(CLONE_NEWNS) == 0;
  if (ownNamespace && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
      mount("zem-test", "/dev/shm", "tmpfs", 0, "size=1m") == 0)
    return true;
  signal(SIGXFSZ, SIG_IGN);
  rlimit limit{1 << 20, 1 << 20};
  return setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

TEST(GlPool, SurfacesTheSystemCantHoldAreRefusedNotFaultedOnLater) {
  // A 4 MiB surface where there is room for 1 MiB: no surface and a reason,
  // rather than a surface whose first store ends the process.
  EXPECT_TRUE(inChildProcess([] {
    if (!withLittleSharedMemory()) return 3;
    zem::surface::Surface *surface = zem::surface::create(1024, 1024);
    if (!surface) return strstr(zem::surface::lastError(), "posix_fallocate") ? 0 : 1;
    memset(zem::surface::pixels(surface), 0xff, size_t{1024} * 1024 * 4);
    zem::surface::destroy(surface);
    return 2;
  }));
}

// Bytes the system has given a surface's shared memory so far.
long long reservedBytes(uint32_t id) {
  char name[64];
  snprintf(name, sizeof name, "/dev/shm/zem-surface-%08x", id);
  struct stat status {};
  return stat(name, &status) == 0 ? static_cast<long long>(status.st_blocks) * 512 : -1;
}

// A pooled surface is drawn and shown through its texture: its memory is
// reserved (and zero-filled by the system) only when its id is handed out.
// Of surfaces given back, one free one of a size is kept.
TEST(GlPool, SurfaceMemoryComesWithTheIdAndOneFreeSurfaceOfASizeIsKept) {
  ZemIoSurface surfaces[3] = {};
  GLuint texture = 0;
  ZemGlContext_perform([&](ZemGlContextRef context) {
    for (ZemIoSurface &surface : surfaces) surface = ZemIoSurfacePool_use(context, 300, 200, &texture);
  });
  for (ZemIoSurface surface : surfaces) ASSERT_NE(surface, nullptr);
  const long long pixelBytes = 300 * 200 * 4;
  const uint32_t shownId = zem::surface::id(ZemIoSurfacePool_getIOSurfaceRef(surfaces[0]));
  EXPECT_LT(reservedBytes(shownId), pixelBytes) << "nothing read the memory yet";
  ZemGlContext_perform([&](ZemGlContextRef) { fillSurfaceTexture(texture, 0, 1, 0, 1); });
  EXPECT_EQ(ZemIoSurfacePool_getId(surfaces[2]), zem::surface::id(ZemIoSurfacePool_getIOSurfaceRef(surfaces[2])));
  EXPECT_GE(reservedBytes(ZemIoSurfacePool_getId(surfaces[2])), pixelBytes);
  const uint8_t *pixels = zem::surface::pixels(ZemIoSurfacePool_getIOSurfaceRef(surfaces[2]));
  EXPECT_EQ(pixels[1], 255) << "the stored frame is green";

  const size_t before = zem::glpool::idleCounts().surfaces;
  ZemIoSurfacePool_disuse(surfaces[0]);
  ZemIoSurfacePool_disuse(surfaces[1]);
  EXPECT_EQ(zem::glpool::idleCounts().surfaces, before + 1) << "a second free one is let go";
  ZemIoSurfacePool_disuse(surfaces[2]);
  EXPECT_EQ(zem::glpool::idleCounts().surfaces, before + 2) << "one still handed out stays";
  ZemIoSurfacePool_signal(ZemIoSurfacePool_getIOSurfaceRef(surfaces[2]));
}

TEST(GlPool, APooledSurfaceTheSystemCantHoldHasNoIdNotAFaultLater) {
  EXPECT_TRUE(inChildProcess([] {
    if (!withLittleSharedMemory()) return 3;
    zem::test::LogCapture log;
    ZemIoSurface surface = nullptr;
    ZemGlContext_perform([&](ZemGlContextRef context) { surface = ZemIoSurfacePool_use(context, 1024, 1024, nullptr); });
    if (!surface) return 4;
    // Under a file size limit rather than a small folder, even sizing fails,
    // and the pool makes its surface in the process's own memory.
    if (!zem::surface::isShared(ZemIoSurfacePool_getIOSurfaceRef(surface))) {
      ZemIoSurfacePool_disuse(surface);
      return log.errors().empty() && log.warnings().size() == 1 ? 0 : 7;
    }
    if (ZemIoSurfacePool_getId(surface) != 0) return 5;
    ZemIoSurfacePool_disuse(surface);
    return log.errors().size() == 1 && log.errors()[0].find("posix_fallocate") != std::string::npos ? 0 : 6;
  }));
}

// Without room for shared memory the pool's surfaces live in the process's
// own memory: drawing and reading them by id in this process still work, and
// the log says so once, however many surfaces follow. (A file size limit,
// for this process only and for the test's length, stands in for a full
// shared-memory folder: shared memory is sized as files are.)
TEST(GlPool, PoolSurfacesFallBackToPrivateMemoryWithOneWarning) {
  rlimit previous{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &previous), 0);
  void (*previousHandler)(int) = signal(SIGXFSZ, SIG_IGN);
  rlimit little{1 << 20, previous.rlim_max};
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &little), 0);
  zem::test::LogCapture log;
  uint8_t seen[4] = {};
  bool readById = false, shared = true;
  ZemIoSurface first = nullptr, second = nullptr;
  ZemGlContext_perform([&](ZemGlContextRef context) {
    GLuint texture = 0;
    // A size no other test asks the pool for: these stay in it, private.
    first = ZemIoSurfacePool_use(context, 1000, 700, &texture);
    second = ZemIoSurfacePool_use(context, 1000, 700, nullptr);
    if (!first || !second) return;
    fillSurfaceTexture(texture, 0, 1, 0, 1);
  });
  if (first) {
    // Read by id, as another image of this process reads it.
    zem::surface::Surface *reader = zem::surface::open(ZemIoSurfacePool_getId(first));
    readById = reader != nullptr;
    if (reader) {
      shared = zem::surface::isShared(reader);
      memcpy(seen, zem::surface::pixels(static_cast<const zem::surface::Surface *>(reader)) + 4 * (350 * 1000 + 500), 4);
      zem::surface::destroy(reader);
    }
  }
  ZemIoSurfacePool_disuse(first);
  ZemIoSurfacePool_disuse(second);
  setrlimit(RLIMIT_FSIZE, &previous);
  signal(SIGXFSZ, previousHandler);
  ASSERT_NE(first, nullptr) << ::testing::PrintToString(log.errors());
  ASSERT_NE(second, nullptr);
  EXPECT_TRUE(readById);
  EXPECT_FALSE(shared);
  EXPECT_EQ(std::vector<int>(seen, seen + 4), (std::vector<int>{0, 255, 0, 255}));
  EXPECT_TRUE(log.errors().empty()) << ::testing::PrintToString(log.errors());
  ASSERT_EQ(log.warnings().size(), 1u) << ::testing::PrintToString(log.warnings());
  // The system's reason: the memory can't even be sized.
  EXPECT_NE(log.warnings()[0].find("File too large"), std::string::npos) << log.warnings()[0];
}

// A surface whose maker ended without removing it (killed outright) is
// removed by the next sweep; those of live makers stay.
TEST(GlPool, SurfacesOfEndedMakersAreSweptAndLiveOnesStay) {
  // Each child makes a surface, sends its id and ends without removing it,
  // or, when it is to stay, waits until the parent closes the hold pipe.
  int hold[2];
  ASSERT_EQ(pipe(hold), 0);
  auto makeInChild = [&hold](bool stay) -> std::pair<pid_t, uint32_t> {
    int ids[2];
    if (pipe(ids) != 0) return {-1, 0};
    pid_t child = fork();
    if (child == 0) {
      zem::surface::Surface *surface = zem::surface::create(2, 2);
      uint32_t id = surface ? zem::surface::id(surface) : 0;
      (void)!write(ids[1], &id, sizeof id);
      close(hold[1]);
      char byte;
      if (stay) (void)!read(hold[0], &byte, 1);
      _exit(0);
    }
    close(ids[1]);
    uint32_t id = 0;
    (void)!read(ids[0], &id, sizeof id);
    close(ids[0]);
    return {child, id};
  };
  auto [ended, endedId] = makeInChild(false);
  auto [live, liveId] = makeInChild(true);
  close(hold[0]);
  ASSERT_NE(endedId, 0u);
  ASSERT_NE(liveId, 0u);
  waitpid(ended, nullptr, 0);
  zem::surface::Surface *own = zem::surface::create(2, 2);
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(zem::surface::makerProcess(own), getpid());

  // (This process's first create may have swept it already.)
  zem::surface::removeStaleSurfaces();
  zem::surface::Surface *endedSurface = zem::surface::open(endedId);
  zem::surface::Surface *liveSurface = zem::surface::open(liveId);
  zem::surface::Surface *ownSurface = zem::surface::open(zem::surface::id(own));
  EXPECT_EQ(endedSurface, nullptr) << "the ended maker's surface is gone";
  EXPECT_NE(liveSurface, nullptr) << "the live maker's surface stays";
  EXPECT_NE(ownSurface, nullptr) << "this process's own surface stays";
  if (liveSurface) {
    EXPECT_EQ(zem::surface::makerProcess(liveSurface), live);
  }
  for (zem::surface::Surface *surface : {endedSurface, liveSurface, ownSurface}) zem::surface::destroy(surface);
  close(hold[1]);
  waitpid(live, nullptr, 0);
  // The live child ended too, now without removing its name: swept as well.
  zem::surface::removeStaleSurfaces();
  EXPECT_EQ(zem::surface::open(liveId), nullptr);
  zem::surface::destroy(own);
}

TEST(GlPool, SurfacesOnlyOpenWhatIsASurface) {
  zem::test::LogCapture log;
  EXPECT_EQ(zem::surface::open(0), nullptr);
  EXPECT_EQ(zem::surface::open(0xfeedf00d), nullptr);
  EXPECT_EQ(zem::surface::create(0, 4), nullptr);
  ZemGlContext_perform([&](ZemGlContextRef context) {
    EXPECT_EQ(ZemIoSurfacePool_use(context, 0, 4, nullptr), nullptr);
  });
  EXPECT_EQ(log.errors().size(), 1u);
  // Signalling more often than handed out leaves it free, not wrapped to in use.
  zem::surface::Surface *surface = zem::surface::create(1, 1);
  ASSERT_NE(surface, nullptr);
  zem::surface::signal(surface);
  EXPECT_FALSE(zem::surface::isInUse(surface));
  zem::surface::markInUse(surface);
  zem::surface::markInUse(surface);
  zem::surface::signal(surface);
  EXPECT_TRUE(zem::surface::isInUse(surface));
  uint32_t id = zem::surface::id(surface);
  zem::surface::destroy(surface);
  EXPECT_EQ(zem::surface::open(id), nullptr) << "its maker removed its name";
}

}  // namespace

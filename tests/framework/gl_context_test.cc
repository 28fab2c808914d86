/*
 * Exercises the process-wide GL context that ZemGlContext_perform lends to a block, and how it
 * coexists with contexts that a thread binds for itself. Blocks and worker threads write their
 * findings into locals captured by reference, which are compared once the perform or the join has
 * returned. The later tests build a view's context and a small pbuffer from a pixel format, make
 * them current, run performs on the same or another thread, then ask EGL directly what is current.
 * Bindings belong to a thread, so whichever thread bound a view must release it before the view is
 * destroyed.
 */
#include "framework/gl_context.h"

#include <epoxy/egl.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

#include "platform/gl/egl.h"
#include "tests/support/gl_platform.h"
#include "tests/support/log_capture.h"

namespace {

// Initialised at namespace scope so that the platform is chosen before a test here first opens the
// display.
[[maybe_unused]] const bool onX11 = zem::test::selectGlPlatform();

TEST(GlContext, RunsTheBlockWithTheContextCurrentAndReturnsAfterIt) {
  zem::test::LogCapture log;
  ZemGlContextRef seen = nullptr;
  const GLubyte *version = nullptr;
  ZemGlContext_perform([&](ZemGlContextRef context) {
    seen = context;
    // glGetString gives a string only while a context is current, so a non-null version proves
    // more than that the block ran.
    version = glGetString(GL_VERSION);
  });
  ASSERT_NE(seen, nullptr);
  ASSERT_NE(version, nullptr);
  EXPECT_TRUE(log.errors().empty());
}

TEST(GlContext, IsACompatibilityContextInTheAgreedState) {
  ZemGlContext_perform([&](ZemGlContextRef) {
    GLint profile = 0;
    glGetIntegerv(GL_CONTEXT_PROFILE_MASK, &profile);
    // Only the core bit is tested: a context that reports no profile bits at all passes too.
    EXPECT_FALSE(profile & GL_CONTEXT_CORE_PROFILE_BIT);
    // Rectangle textures became core in GL 3.1, and epoxy encodes that version as 31; an older
    // context needs the extension.
    EXPECT_TRUE(epoxy_has_gl_extension("GL_ARB_texture_rectangle") || epoxy_gl_version() >= 31);
    EXPECT_TRUE(glIsEnabled(GL_BLEND));
    GLint value = 0;
    glGetIntegerv(GL_BLEND_SRC_RGB, &value);
    // With ONE and ONE_MINUS_SRC_ALPHA, colours are expected premultiplied: half-transparent white
    // is stored as 0.5, and over black gives 0.5 + 0 * 0.5 = 0.5.
    EXPECT_EQ(value, GL_ONE);
    glGetIntegerv(GL_BLEND_DST_ALPHA, &value);
    EXPECT_EQ(value, GL_ONE_MINUS_SRC_ALPHA);
    glGetIntegerv(GL_BLEND_EQUATION_RGB, &value);
    EXPECT_EQ(value, GL_FUNC_ADD);
    EXPECT_TRUE(glIsEnabled(GL_CULL_FACE));
    glGetIntegerv(GL_CULL_FACE_MODE, &value);
    EXPECT_EQ(value, GL_BACK);
    EXPECT_FALSE(glIsEnabled(GL_DEPTH_TEST));
    // The write mask is separate from the depth test. Were it off, a depth clear would do nothing,
    // and a draw that enables the test would store no depth.
    GLboolean depthWrites = GL_FALSE;
    glGetBooleanv(GL_DEPTH_WRITEMASK, &depthWrites);
    EXPECT_TRUE(depthWrites);
    EXPECT_FALSE(glIsEnabled(GL_SAMPLE_ALPHA_TO_COVERAGE));
    EXPECT_FALSE(glIsEnabled(GL_SAMPLE_ALPHA_TO_ONE));
  });
}

TEST(GlContext, NestedPerformsShareTheContext) {
  ZemGlContextRef outer = nullptr, inner = nullptr;
  GLuint framebuffer = 0;
  // No binding is ever -1, so the comparison fails if the nested block does not run.
  GLint boundInside = -1;
  ZemGlContext_perform([&](ZemGlContextRef context) {
    outer = context;
    glGenFramebuffers(1, &framebuffer);
    // Left bound across the nested perform on purpose: the binding is context state, so the inner
    // block sees this name only if it runs in the same context and nothing resets the binding on
    // entry.
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    ZemGlContext_perform([&](ZemGlContextRef nested) {
      inner = nested;
      glGetIntegerv(GL_FRAMEBUFFER_BINDING, &boundInside);
    });
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &framebuffer);
  });
  EXPECT_EQ(outer, inner);
  EXPECT_EQ(boundInside, static_cast<GLint>(framebuffer));
}

TEST(GlContext, VertexArraysAndFramebuffersOutliveTheirPerformOnOtherThreads) {
  GLuint vertexArray = 0, framebuffer = 0;
  ZemGlContext_perform([&](ZemGlContextRef) {
    // Vertex arrays and framebuffers are not shared even between contexts of one share group, so
    // finding them valid on another thread shows that it got the same context, not just a sharing
    // one.
    glGenVertexArrays(1, &vertexArray);
    // Generating only reserves a name; glIsVertexArray and glIsFramebuffer answer false until the
    // object has been bound once.
    glBindVertexArray(vertexArray);
    glBindVertexArray(0);
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
  });
  bool valid = false;
  std::thread([&] {
    ZemGlContext_perform([&](ZemGlContextRef) {
      valid = glIsVertexArray(vertexArray) && glIsFramebuffer(framebuffer);
      glDeleteVertexArrays(1, &vertexArray);
      glDeleteFramebuffers(1, &framebuffer);
    });
  }).join();
  EXPECT_TRUE(valid);
}

TEST(GlContext, PerformsFromSeveralThreadsAtOnceRunOneAtATime) {
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  std::atomic<int> ran{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 25; ++i) {
        ZemGlContext_perform([&](ZemGlContextRef) {
          // fetch_add returns the count before the addition, so anything but 0 means another
          // thread is still inside its block.
          if (inside.fetch_add(1) != 0) overlapped = true;
          GLuint texture = 0;
          glGenTextures(1, &texture);
          glDeleteTextures(1, &texture);
          inside.fetch_sub(1);
          ran.fetch_add(1);
        });
      }
    });
  }
  for (auto &thread : threads) thread.join();
  EXPECT_FALSE(overlapped);
  // 4 threads of 25 performs each: none was dropped.
  EXPECT_EQ(ran.load(), 100);
}

TEST(GlContext, RunsOnThePlatformTheRunAsksFor) {
  const zem::gl::Display &display = zem::gl::display();
  ASSERT_NE(display.display, EGL_NO_DISPLAY) << zem::gl::lastError();
  EXPECT_EQ(display.surfaceless, !onX11);
}

// A view's own context, as a window makes it from a pixel format.
EGLContext makeViewContext(const ZemGlPixelFormat *format) {
  zem::gl::ContextAttributes attributes{};
  // Copies by count without looking for EGL_NONE, so both arrays must hold at least 16 values.
  for (int i = 0; i < 16; ++i) attributes.values[i] = format->contextAttributes[i];
  return zem::gl::createContext(format->eglConfig, attributes);
}

// Each order in a process of its own: which thread touches EGL first must not
// matter. The exit status says whether GL worked.
void displayOnThisThreadThenPerformOnAnother() {
  ZemGlPixelFormat *format = ZemGlContext_makePlatformPixelFormat(false, false, -1);
  bool ran = false;
  std::thread([&] {
    ZemGlContext_perform([&](ZemGlContextRef) { ran = glGetString(GL_VERSION) != nullptr; });
  }).join();
  bool works = format && ran;
  if (!works) fprintf(stderr, "no GL: %s\n", zem::gl::lastError());
  ZemGlPixelFormat_destroy(format);
  // EXPECT_EXIT needs the process to end by itself, so this exits instead of returning; status 0
  // needs both a format here and a GL version on the other thread.
  exit(works ? 0 : 1);
}

// The opposite order: the worker's perform is the first use of EGL, and that thread has ended
// before this one makes a format and binds a context of its own.
void performOnAnotherThreadThenViewContextOnThisOne() {
  bool ran = false;
  std::thread([&] {
    ZemGlContext_perform([&](ZemGlContextRef) { ran = glGetString(GL_VERSION) != nullptr; });
  }).join();
  ZemGlPixelFormat *format = ZemGlContext_makePlatformPixelFormat(false, false, -1);
  EGLContext view = format ? makeViewContext(format) : EGL_NO_CONTEXT;
  bool viewWorks = view != EGL_NO_CONTEXT && zem::gl::makeCurrent(view) && glGetString(GL_VERSION) != nullptr;
  if (!ran || !viewWorks) fprintf(stderr, "no GL: %s\n", zem::gl::lastError());
  // EGL puts off destroying a context that is still current, so it is released first.
  zem::gl::makeCurrent(EGL_NO_CONTEXT);
  zem::gl::destroyContext(view);
  ZemGlPixelFormat_destroy(format);
  exit(ran && viewWorks ? 0 : 1);
}

TEST(GlContext, WorksWhicheverThreadTouchesEglFirst) {
  // The threadsafe style runs the test binary anew for each statement, where a plain fork would
  // inherit the EGL state that earlier tests set up here.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(displayOnThisThreadThenPerformOnAnother(), testing::ExitedWithCode(0), "");
  EXPECT_EXIT(performOnAnotherThreadThenViewContextOnThisOne(), testing::ExitedWithCode(0), "");
}

TEST(GlContext, APerformLeavesTheThreadsOwnContextAndSurfacesCurrent) {
  ZemGlPixelFormat *format = ZemGlContext_makePlatformPixelFormat(false, false, -1);
  ASSERT_NE(format, nullptr);
  EGLContext view = makeViewContext(format);
  ASSERT_NE(view, EGL_NO_CONTEXT) << zem::gl::lastError();
  const EGLint size[] = {EGL_WIDTH, 4, EGL_HEIGHT, 4, EGL_NONE};
  EGLSurface surface = eglCreatePbufferSurface(format->eglDisplay, format->eglConfig, size);
  ASSERT_NE(surface, EGL_NO_SURFACE);
  ASSERT_TRUE(zem::gl::makeCurrent(view, surface, surface)) << zem::gl::lastError();
  EGLContext inside = EGL_NO_CONTEXT;
  ZemGlContext_perform([&](ZemGlContextRef) {
    // Nested so that the end of the inner perform is covered as well: the view must be back once
    // the outer one ends, with both its draw and read surfaces.
    ZemGlContext_perform([&](ZemGlContextRef) { inside = eglGetCurrentContext(); });
  });
  EXPECT_NE(inside, view);
  EXPECT_EQ(eglGetCurrentContext(), view);
  EXPECT_EQ(eglGetCurrentSurface(EGL_DRAW), surface);
  EXPECT_EQ(eglGetCurrentSurface(EGL_READ), surface);
  zem::gl::makeCurrent(EGL_NO_CONTEXT);
  eglDestroySurface(format->eglDisplay, surface);
  zem::gl::destroyContext(view);
  ZemGlPixelFormat_destroy(format);
}

// A view's own context and a small surface for it, as a window's view binds them.
struct ViewBinding {
  // Members are initialised in declaration order, and the context is made from the format, so the
  // format must stay first.
  ZemGlPixelFormat *format = ZemGlContext_makePlatformPixelFormat(false, false, -1);
  EGLContext context = format ? makeViewContext(format) : EGL_NO_CONTEXT;
  EGLSurface surface = EGL_NO_SURFACE;
  ViewBinding() {
    const EGLint size[] = {EGL_WIDTH, 4, EGL_HEIGHT, 4, EGL_NONE};
    // Any failure along the way leaves the surface at EGL_NO_SURFACE, which is what ready()
    // reports; tests assert it before using the view.
    if (context != EGL_NO_CONTEXT) surface = eglCreatePbufferSurface(format->eglDisplay, format->eglConfig, size);
  }
  ~ViewBinding() {
    // The format goes last because its display is needed to destroy the surface.
    if (surface != EGL_NO_SURFACE) eglDestroySurface(format->eglDisplay, surface);
    zem::gl::destroyContext(context);
    ZemGlPixelFormat_destroy(format);
  }
  bool ready() const { return surface != EGL_NO_SURFACE; }
  // EGL answers for the calling thread, so this must be asked on the thread that bound the view.
  bool isCurrent() const {
    return eglGetCurrentContext() == context && eglGetCurrentSurface(EGL_DRAW) == surface &&
           eglGetCurrentSurface(EGL_READ) == surface;
  }
};

// What a thread had current before its first call here is asked of EGL, not
// assumed to be nothing: performs put it back, and a later release lets it go.
TEST(GlContext, PerformsPutBackWhatAThreadBoundBeforeItsFirstCall) {
  zem::test::LogCapture log;
  ViewBinding view;
  ASSERT_TRUE(view.ready()) << zem::gl::lastError();
  bool boundAlone = false, keptAcrossPerforms = true, ranInShared = true, released = false;
  std::thread([&] {
    // Bound through EGL itself, so zem::gl::makeCurrent never hears of it. The client API is
    // chosen per thread and starts as OpenGL ES, hence eglBindAPI first.
    boundAlone = eglBindAPI(EGL_OPENGL_API) &&
                 eglMakeCurrent(view.format->eglDisplay, view.surface, view.surface, view.context);
    // The first round is the thread's first call; the second shows that the view is still restored
    // after that.
    for (int i = 0; i < 2; ++i) {
      ZemGlContext_perform([&](ZemGlContextRef) { ranInShared = ranInShared && eglGetCurrentContext() != view.context; });
      keptAcrossPerforms = keptAcrossPerforms && view.isCurrent();
    }
    released = zem::gl::makeCurrent(EGL_NO_CONTEXT) && eglGetCurrentContext() == EGL_NO_CONTEXT;
  }).join();
  ASSERT_TRUE(boundAlone);
  EXPECT_TRUE(ranInShared);
  EXPECT_TRUE(keptAcrossPerforms);
  EXPECT_TRUE(released);
  EXPECT_TRUE(log.errors().empty());
}

// Each thread puts back only what it had current itself: another thread's
// perform, while this one holds its view, ends with nothing current there.
TEST(GlContext, APerformOnAnotherThreadLeavesItWithNothingCurrent) {
  zem::test::LogCapture log;
  ViewBinding view;
  ASSERT_TRUE(view.ready()) << zem::gl::lastError();
  ASSERT_TRUE(zem::gl::makeCurrent(view.context, view.surface, view.surface)) << zem::gl::lastError();
  // Starts as the view's context, so the check for EGL_NO_CONTEXT cannot pass unless the thread
  // has stored its answer.
  EGLContext afterwards = view.context;
  std::thread([&] {
    ZemGlContext_perform([](ZemGlContextRef) {});
    afterwards = eglGetCurrentContext();
  }).join();
  // Runs after the other thread's perform, so restoring from that thread's state would leave this
  // one without its view.
  ZemGlContext_perform([](ZemGlContextRef) {});
  EXPECT_EQ(afterwards, EGL_NO_CONTEXT);
  EXPECT_TRUE(view.isCurrent());
  zem::gl::makeCurrent(EGL_NO_CONTEXT);
  EXPECT_EQ(eglGetCurrentContext(), EGL_NO_CONTEXT);
  EXPECT_TRUE(log.errors().empty());
}

TEST(GlContext, ReportsMultisamplingAndMakesPixelFormats) {
  int samples = 0;
  ZemGlContext_perform([&](ZemGlContextRef context) { samples = ZemGlContext_getMaximumSupportedMultisampling(context); });
  EXPECT_GE(samples, 1);

  ZemGlPixelFormat *format = ZemGlContext_makePlatformPixelFormat(false, true, -1);
  ASSERT_NE(format, nullptr);
  EXPECT_NE(format->eglConfig, nullptr);
  // The list alternates names and values, so indexes 1 and 3 are the values of the first two
  // pairs.
  EXPECT_EQ(format->contextAttributes[0], EGL_CONTEXT_MAJOR_VERSION);
  EXPECT_EQ(format->contextAttributes[1], 3);
  EXPECT_EQ(format->contextAttributes[3], 2);
  // A view can make a 3.2 core context from it.
  EGLContext context = eglCreateContext(format->eglDisplay, format->eglConfig, EGL_NO_CONTEXT,
                                        format->contextAttributes);
  EXPECT_NE(context, EGL_NO_CONTEXT);
  if (context != EGL_NO_CONTEXT) eglDestroyContext(format->eglDisplay, context);
  ZemGlPixelFormat_destroy(format);
}

TEST(GlContext, ErrorCheckLogsEachPendingErrorWithThePlaceGiven) {
  zem::test::LogCapture log;
  ZemGlContext_perform([&](ZemGlContextRef context) {
    glEnable(0xFFFF);  // GL_INVALID_ENUM
    // Reading a GL error clears it: this check logs the one left by glEnable, and the next finds
    // nothing, so two checks give one log entry.
    _VGL(context, "caller.cc", 12, "draw");
    _VGL(context, "caller.cc", 13, "draw");
  });
  EXPECT_EQ(log.count("GL_INVALID_ENUM"), 1u);
  EXPECT_EQ(log.errors().size(), 1u);
}

}  // namespace

#include "library/window_recorder.h"

#include <gtk/gtk.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "framework/app.h"
#include "framework/gl_context.h"
#include "framework/heap.h"
#include "library/graphics_view.h"
#include "library/image.h"
#include "library/image_copy.h"
#include "library/image_filter.h"
#include "platform/gl/egl.h"
#include "platform/movie/movie_writer.h"

namespace {

// Copies waiting for the encoder. Enough to ride out an uneven encoder; a
// slower one loses frames instead of holding the render path up.
constexpr size_t kQueuedFrames = 4;

double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Recordings that are finishing their movie: the runtime's forced quit waits
// for them.
std::atomic<int> finishing{0};

struct Frame {
  ZemImage image;  // one reference
  GLsync drawn;    // in the shared context, after the copy was drawn
  int64_t time;    // sixtieths of a second since the first frame
};

}  // namespace

struct ZemWindowRecorder::Private {
  ZemGraphicsWindow *window = nullptr;
  int originalWidth = 0, originalHeight = 0;
  ZemImageResize resize = nullptr;  // one reference
  std::unique_ptr<zem::movie::MovieWriter> writer;  // the encoding thread's
  std::atomic<bool> stopping{false};
  bool finished = false;  // main thread

  // ---- Draw queue ----
  bool first = true;
  double startTime = 0;
  int64_t priorFrameTime = -1;
  bool dropping = false;

  // ---- Handed to the encoding thread ----
  std::mutex lock;
  std::condition_variable changed;
  std::deque<Frame> frames;
  bool closing = false;
  std::thread encoder;

  std::atomic<int64_t> framesTaken{0}, framesEncoded{0}, framesDropped{0};
  std::atomic<int64_t> renderPathNanoseconds{0}, encodingNanoseconds{0};

  // The encoding thread reads frames back in a context of its own that
  // shares the shared context's textures. Like all GL work it holds the GL
  // lock, which the render path needs, while it waits for a frame to be
  // drawn and reads it (zem::gl::ContextLock): that wait is why it is
  // bounded. Without one it reads through the shared context.
  EGLContext readContext = EGL_NO_CONTEXT;
  std::vector<uint8_t> pixels;
  bool toldUndrawn = false;  // the encoding thread's

  void encode();
  void openReadContext();
  bool drawnInTime(GLsync fence);
  const unsigned char *readBack(const Frame &frame, bool *undrawn);
  void stopEncoding();
};

extern "C" void ZemWindowRecorder_doNothingCallback(ZemGlTextureFreeRecord *) {}

ZemWindowRecorder::ZemWindowRecorder() : p_(std::make_unique<Private>()) {}

ZemWindowRecorder *ZemWindowRecorder::create(ZemGraphicsWindow *window, const char *path) {
  if (!window || !window->view() || !path) return nullptr;
  ZemGraphicsWindowState state = window->state();
  int width = static_cast<int>(state.contentRect.width * state.backingScaleFactor);
  int height = static_cast<int>(state.contentRect.height * state.backingScaleFactor);
  std::string error;
  std::unique_ptr<zem::movie::MovieWriter> writer = zem::movie::MovieWriter::open(path, width, height, &error);
  if (!writer) {
    ZEM_LOG("Error: Couldn't start writing the movie: %s", error.c_str());
    return nullptr;
  }
  auto *recorder = new ZemWindowRecorder;
  Private &p = *recorder->p_;
  p.window = window;
  p.originalWidth = width;
  p.originalHeight = height;
  p.writer = std::move(writer);
  p.resize = ZemImageResize_make();
  ZemRetain(p.resize);
  p.encoder = std::thread([&p] { p.encode(); });
  // The first frame comes from the window, which hands the recording over
  // together with the picture it shows (ZemGraphicsWindow::toggleRecording).
  return recorder;
}

ZemWindowRecorder::~ZemWindowRecorder() {
  Private &p = *p_;
  p.stopping = true;
  p.stopEncoding();
  if (p.writer) {
    std::string error;
    if (!p.writer->finish(&error)) ZEM_LOG("Error: %s", error.c_str());
  }
  ZemRelease(p.resize);
}

int ZemWindowRecorder::width() const { return p_->originalWidth; }
int ZemWindowRecorder::height() const { return p_->originalHeight; }

ZemWindowRecorder::Statistics ZemWindowRecorder::statistics() const {
  const Private &p = *p_;
  Statistics s;
  s.framesTaken = p.framesTaken;
  s.framesEncoded = p.framesEncoded;
  s.framesDropped = p.framesDropped;
  s.renderPathSeconds = static_cast<double>(p.renderPathNanoseconds) * 1e-9;
  s.encodingSeconds = static_cast<double>(p.encodingNanoseconds) * 1e-9;
  return s;
}

void ZemWindowRecorder::saveImage(ZemIoSurface surface) {
  Private &p = *p_;
  double t0 = now();
  if (!surface) {
    ZEM_LOG("Error: NULL IOSurface. Skipping frame.");
    return;
  }
  int width = ZemIoSurfacePool_getWidth(surface), height = ZemIoSurfacePool_getHeight(surface);
  if (!width || !height) {
    ZEM_LOG("Error: Invalid viewport size %dx%d. Skipping frame.", width, height);
    return;
  }
  if (p.stopping) return;

  // Only this queue adds frames, so room found now is still there below.
  {
    std::lock_guard<std::mutex> lock(p.lock);
    if (p.frames.size() >= kQueuedFrames) {
      p.framesDropped.fetch_add(1, std::memory_order_relaxed);
      if (!p.dropping) ZEM_LOG("Warning: The video encoder isn't keeping up. Dropping frames.");
      p.dropping = true;
      return;
    }
  }
  p.dropping = false;

  // A copy, since the surface goes back to the pool once the next one
  // replaces it; resized when the window's size changed since the start.
  ZemImage wrapped = ZemImage_makeClientOwnedGlTextureRectangle(ZemIoSurfacePool_getTexture(surface), GL_RGBA8,
                                                                width, height, ZemWindowRecorder_doNothingCallback,
                                                                nullptr);
  ZemRetain(wrapped);
  ZemImage image = nullptr;
  if (width == p.originalWidth && height == p.originalHeight) {
    image = ZemImage_makeCopy(wrapped, false);
    if (!image) ZEM_LOG("Error: Failed to copy image.");
  } else {
    image = ZemImageResize_resize(wrapped, p.resize, ZemSizingMode_Fit, p.originalWidth, p.originalHeight);
    if (!image) ZEM_LOG("Error: Failed to resize image.");
  }
  ZemRetain(image);
  ZemRelease(wrapped);
  if (!image) return;
  GLsync drawn = nullptr;
  ZemGlContext_perform([&](ZemGlContextRef) {
    drawn = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    glFlush();
  });

  // Sixtieths of a second since the first frame, never the same twice.
  int64_t time = 0;
  if (p.first) {
    p.first = false;
    p.startTime = t0;
  } else {
    time = static_cast<int64_t>((t0 - p.startTime) * zem::movie::MovieWriter::kTimeScale);
    if (time <= p.priorFrameTime) time = p.priorFrameTime + 1;
  }
  p.priorFrameTime = time;
  {
    std::lock_guard<std::mutex> lock(p.lock);
    p.frames.push_back(Frame{image, drawn, time});
  }
  p.changed.notify_one();
  p.framesTaken.fetch_add(1, std::memory_order_relaxed);
  p.renderPathNanoseconds.fetch_add(static_cast<int64_t>((now() - t0) * 1e9), std::memory_order_relaxed);
}

void ZemWindowRecorder::Private::openReadContext() {
  ZemGlPixelFormat *format = ZemGlContext_makePlatformPixelFormat(false, false, -1);
  if (format && format->shareContext && zem::gl::bindApi()) {
    zem::gl::ContextLock glLock;
    zem::gl::ContextAttributes attributes{};
    for (int i = 0; i < 16; ++i) attributes.values[i] = format->contextAttributes[i];
    readContext = zem::gl::createContext(static_cast<EGLConfig>(format->eglConfig), attributes,
                                         static_cast<EGLContext>(format->shareContext));
    if (readContext != EGL_NO_CONTEXT && !zem::gl::makeCurrent(readContext)) {
      zem::gl::destroyContext(readContext);
      readContext = EGL_NO_CONTEXT;
    }
  }
  ZemGlPixelFormat_destroy(format);
  if (readContext == EGL_NO_CONTEXT && ZemIsDebugEnabled()) {
    ZEM_LOG("The movie's frames are read back through the shared GL context.");
  }
}

// Whether the copy behind `fence` (deleted here) was drawn within the
// longest wait, in the context current on this thread. A driver that never
// signals (a lost GPU, a hung context) must not hold this thread, and with
// it the GL lock and whatever waits for the movie to finish (a stop, a
// window's close), for good.
bool ZemWindowRecorder::Private::drawnInTime(GLsync fence) {
  if (!fence) return false;
  const GLenum waited = glClientWaitSync(fence, 0, zem::gl::kLongestDriverWait);
  glDeleteSync(fence);
  return waited != GL_TIMEOUT_EXPIRED;
}

// BGRA rows of the frame, bottom row first; null when they can't be read,
// or (`undrawn`) when the driver didn't draw the copy in time. Such a frame
// is left out rather than read: reading would wait for the driver again,
// and what it held would be undefined; the frame before it stays on screen
// until the next one's time, so the movie still plays.
const unsigned char *ZemWindowRecorder::Private::readBack(const Frame &frame, bool *undrawn) {
  *undrawn = false;
  GLsync fence = frame.drawn;
  if (!fence) {
    // None was made with the copy: one made now follows everything the
    // shared context was given, the copy included.
    ZemGlContext_perform([&](ZemGlContextRef) {
      fence = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
      glFlush();
    });
  }
  if (readContext == EGL_NO_CONTEXT) {
    // Reading in the context that drew the copy follows it without a
    // fence, but would wait for it without a bound.
    ZemGlContext_perform([&](ZemGlContextRef) { *undrawn = !drawnInTime(fence); });
    if (*undrawn) return nullptr;
    return ZemImage_getBuffer(frame.image, GL_BGRA);
  }
  // The fence was flushed when it was made: waiting for it waits for the
  // driver only.
  zem::gl::ContextLock glLock;
  if (!drawnInTime(fence)) {
    *undrawn = true;
    return nullptr;
  }
  pixels.resize(static_cast<size_t>(originalWidth) * originalHeight * 4);
  GLenum target = static_cast<GLenum>(frame.image->glTextureTarget);
  glBindTexture(target, frame.image->glTextureName);
  glGetTexImage(target, 0, GL_BGRA, GL_UNSIGNED_BYTE, pixels.data());
  glBindTexture(target, 0);
  return glGetError() == GL_NO_ERROR ? pixels.data() : nullptr;
}

// The encoding thread: reads frames back and encodes them in order until
// told to close and nothing is left.
void ZemWindowRecorder::Private::encode() {
  openReadContext();
  while (true) {
    Frame frame;
    {
      std::unique_lock<std::mutex> guard(lock);
      changed.wait(guard, [this] { return closing || !frames.empty(); });
      if (frames.empty()) break;
      frame = frames.front();
    }
    double t1 = now();
    bool undrawn = false;
    const unsigned char *pixels = readBack(frame, &undrawn);
    if (undrawn) {
      if (!toldUndrawn) {
        ZEM_LOG("Warning: The graphics driver didn't finish drawing a frame of the movie within a second. "
                "Frames it doesn't finish in time are left out.");
      }
      toldUndrawn = true;
    } else if (!pixels) {
      ZEM_LOG("Error: Couldn't download image.");
    } else {
      std::string error;
      if (!writer->append(pixels, originalWidth * 4, true, frame.time, &error)) {
        ZEM_LOG("Error: Couldn't add a frame to the movie: %s", error.c_str());
      }
      framesEncoded.fetch_add(1, std::memory_order_relaxed);
      encodingNanoseconds.fetch_add(static_cast<int64_t>((now() - t1) * 1e9), std::memory_order_relaxed);
    }
    ZemRelease(frame.image);
    // Its slot frees only now: the queue bounds the copies alive, not only
    // those waiting.
    {
      std::lock_guard<std::mutex> guard(lock);
      frames.pop_front();
    }
  }
  if (readContext != EGL_NO_CONTEXT) {
    zem::gl::ContextLock glLock;
    zem::gl::makeCurrent(EGL_NO_CONTEXT);
    zem::gl::destroyContext(readContext);
    readContext = EGL_NO_CONTEXT;
  }
}

void ZemWindowRecorder::Private::stopEncoding() {
  {
    std::lock_guard<std::mutex> guard(lock);
    closing = true;
  }
  changed.notify_one();
  if (encoder.joinable()) encoder.join();
  // Frames left when the thread never ran.
  std::deque<Frame> left;
  left.swap(frames);
  if (left.empty()) return;
  ZemGlContext_perform([&](ZemGlContextRef) {
    for (Frame &frame : left) {
      if (frame.drawn) glDeleteSync(frame.drawn);
    }
  });
  for (Frame &frame : left) ZemRelease(frame.image);
}

void ZemWindowRecorder::finish() {
  Private &p = *p_;
  if (p.finished) return;
  p.finished = true;
  if (finishing.fetch_add(1) == 0) ZemEventLoop_setMayBeTerminated(false);
  p.stopping = true;
  // A frame being taken now goes into the movie; none comes after.
  if (p.window && p.window->view()) p.window->view()->withShownSurface([](ZemIoSurface) {});
  p.stopEncoding();
  std::string error;
  if (!p.writer->finish(&error)) ZEM_LOG("Error: %s", error.c_str());
  p.writer.reset();
  Statistics s = statistics();
  if (s.framesDropped) {
    ZEM_LOG("Warning: %lld frames were dropped because the video encoder couldn't keep up.",
            static_cast<long long>(s.framesDropped));
  }
  if (ZemIsDebugEnabled() && s.framesEncoded) {
    ZEM_LOG("Average render-blocking record time per frame: %g", s.renderPathSeconds / s.framesTaken);
    ZEM_LOG("Average background      record time per frame: %g", s.encodingSeconds / s.framesEncoded);
  }
  if (finishing.fetch_sub(1) == 1) ZemEventLoop_setMayBeTerminated(true);
}

// ---- Keeping the movie ----------------------------------------------------------------------

namespace {

// One "Save Movie" conversation: it holds the window until it ends.
struct SaveFlow {
  ZemGraphicsWindow *window;
  std::string temporaryPath;
  std::string destination;
};

void showChooser(SaveFlow *flow);
void move(SaveFlow *flow, bool overwrite);

void endFlow(SaveFlow *flow) {
  flow->window->releasePlatform();
  delete flow;
}

void keepWhereItIs(SaveFlow *flow) {
  ZEM_LOG("Recording kept at %s", ZemLog_quote(flow->temporaryPath).c_str());
  endFlow(flow);
}

GtkWindow *parentOf(SaveFlow *flow) {
  GtkWidget *toplevel = flow->window->toplevel();
  return toplevel ? GTK_WINDOW(toplevel) : nullptr;
}

// Shows the error and, once the user has seen it, goes on with `then`.
void alert(SaveFlow *flow, const GError *error, void (*then)(SaveFlow *)) {
  ZEM_LOG("Error: Couldn't save the movie to %s: %s", ZemLog_quote(flow->destination).c_str(),
          ZemLog_quote(error->message).c_str());
  GtkWidget *dialog = gtk_message_dialog_new(parentOf(flow), GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK,
                                             "The movie couldn't be saved.");
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", error->message);
  struct Next {
    SaveFlow *flow;
    void (*then)(SaveFlow *);
  };
  g_signal_connect_data(dialog, "response", G_CALLBACK(+[](GtkDialog *dialog, int, gpointer data) {
                          auto *next = static_cast<Next *>(data);
                          SaveFlow *flow = next->flow;
                          void (*then)(SaveFlow *) = next->then;
                          gtk_widget_destroy(GTK_WIDGET(dialog));  // frees `next`
                          then(flow);
                        }),
                        new Next{flow, then}, [](gpointer data, GClosure *) { delete static_cast<Next *>(data); },
                        GConnectFlags(0));
  gtk_window_present(GTK_WINDOW(dialog));
}

void move(SaveFlow *flow, bool overwrite) {
  GFile *source = g_file_new_for_path(flow->temporaryPath.c_str());
  GFile *destination = g_file_new_for_path(flow->destination.c_str());
  struct Move {
    SaveFlow *flow;
    bool overwrite;
  };
  // Off the main thread, so that a move to another disk doesn't hold the
  // window up.
  g_file_move_async(
      source, destination, overwrite ? G_FILE_COPY_OVERWRITE : G_FILE_COPY_NONE, G_PRIORITY_DEFAULT, nullptr,
      nullptr, nullptr,
      [](GObject *object, GAsyncResult *result, gpointer data) {
        auto *done = static_cast<Move *>(data);
        SaveFlow *flow = done->flow;
        bool overwrite = done->overwrite;
        delete done;
        GError *error = nullptr;
        if (g_file_move_finish(G_FILE(object), result, &error)) {
          endFlow(flow);
          return;
        }
        if (!overwrite && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_EXISTS)) {
          // The user agreed to replace it (or it appeared since).
          move(flow, true);
        } else if (overwrite) {
          alert(flow, error, showChooser);
        } else {
          alert(flow, error, keepWhereItIs);
        }
        g_error_free(error);
      },
      new Move{flow, overwrite});
  g_object_unref(source);
  g_object_unref(destination);
}

bool endsWithMov(const std::string &path) {
  return path.size() >= 4 && g_ascii_strcasecmp(path.c_str() + path.size() - 4, ".mov") == 0;
}

// Asks before a file is replaced; the answer comes later, so the main loop
// goes on serving other work meanwhile (the chooser's own question would
// wait in a nested loop).
void confirmReplacing(SaveFlow *flow) {
  char *name = g_path_get_basename(flow->destination.c_str());
  GtkWidget *dialog = gtk_message_dialog_new(parentOf(flow), GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE,
                                             "A file named \u201c%s\u201d already exists. Do you want to replace it?",
                                             name);
  g_free(name);
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "Replacing it will overwrite its contents.");
  gtk_dialog_add_buttons(GTK_DIALOG(dialog), "_Cancel", GTK_RESPONSE_CANCEL, "_Replace", GTK_RESPONSE_ACCEPT, nullptr);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog *dialog, int response, gpointer data) {
                     auto *flow = static_cast<SaveFlow *>(data);
                     gtk_widget_destroy(GTK_WIDGET(dialog));
                     if (response == GTK_RESPONSE_ACCEPT) {
                       move(flow, false);
                     } else {
                       showChooser(flow);
                     }
                   }),
                   flow);
  gtk_window_present(GTK_WINDOW(dialog));
}

void showChooser(SaveFlow *flow) {
  GtkWidget *dialog =
      gtk_file_chooser_dialog_new("Save Movie", parentOf(flow), GTK_FILE_CHOOSER_ACTION_SAVE, "_Cancel",
                                  GTK_RESPONSE_CANCEL, "_Save", GTK_RESPONSE_ACCEPT, nullptr);
  GtkFileChooser *chooser = GTK_FILE_CHOOSER(dialog);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  if (flow->destination.empty()) {
    char *name = ZemApp_getName();
    gtk_file_chooser_set_current_name(chooser, (std::string(name ? name : "") + ".mov").c_str());
    free(name);
  } else {
    // Asked again: where the user was.
    char *folder = g_path_get_dirname(flow->destination.c_str());
    char *name = g_path_get_basename(flow->destination.c_str());
    gtk_file_chooser_set_current_folder(chooser, folder);
    gtk_file_chooser_set_current_name(chooser, name);
    g_free(folder);
    g_free(name);
  }
  GtkFileFilter *movies = gtk_file_filter_new();
  gtk_file_filter_set_name(movies, "QuickTime movies");
  gtk_file_filter_add_pattern(movies, "*.mov");
  gtk_file_chooser_add_filter(chooser, movies);
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog *dialog, int response, gpointer data) {
                     auto *flow = static_cast<SaveFlow *>(data);
                     char *chosen = response == GTK_RESPONSE_ACCEPT
                                        ? gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))
                                        : nullptr;
                     gtk_widget_destroy(GTK_WIDGET(dialog));
                     if (!chosen) {
                       keepWhereItIs(flow);
                       return;
                     }
                     // Movies are saved as QuickTime files.
                     flow->destination = chosen;
                     g_free(chosen);
                     if (!endsWithMov(flow->destination)) flow->destination += ".mov";
                     if (g_file_test(flow->destination.c_str(), G_FILE_TEST_EXISTS)) {
                       confirmReplacing(flow);
                     } else {
                       move(flow, false);
                     }
                   }),
                   flow);
  gtk_window_present(GTK_WINDOW(dialog));
}

}  // namespace

void zem::window_recorder::promptToSaveMovie(ZemGraphicsWindow *window, const char *path) {
  if (!window || !path || !*path) return;
  window->retainPlatform();
  showChooser(new SaveFlow{window, path, {}});
}

// ---- Installation ------------------------------------------------------------------------------

namespace {

const zem::window::RecorderHooks hooks = {
    [](ZemGraphicsWindow *window, const char *path) -> zem::window::Recorder * {
      return ZemWindowRecorder::create(window, path);
    },
    zem::window_recorder::promptToSaveMovie,
};

const bool installed = (zem::window::setRecorderHooks(&hooks), true);

}  // namespace

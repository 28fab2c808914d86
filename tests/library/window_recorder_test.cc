// Recording a graphics window under a private X server: frames of known
// colours go into the movie, which is read back through FFmpeg; the save
// dialog is driven through XTEST.

#include <gtest/gtest.h>
// After gtest: X11 defines names (None, Bool) that gtest uses.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "framework/app.h"
#include "framework/gl_context.h"
#include "platform/gl/egl.h"
#include "framework/heap.h"
#include "library/graphics_view.h"
#include "library/window.h"
#include "library/window_recorder.h"
#include "tests/library/window_test_support.h"
#include "tests/library/window_tools_environment.h"
#include "tests/platform/movie_reader.h"
#include "tests/support/log_capture.h"

namespace {

using zem::test::colourNear;
using zem::test::FrameRenderer;
using zem::test::pumpFor;
using zem::test::pumpUntil;
using zem::test::readMovie;
using zem::test::xdotool;

bool exists(const std::string &path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0;
}

// The shown toplevel with that title, or null.
GtkWidget *toplevelTitled(const char *title) {
  GtkWidget *found = nullptr;
  GList *toplevels = gtk_window_list_toplevels();
  for (GList *item = toplevels; item; item = item->next) {
    GtkWindow *window = GTK_WINDOW(item->data);
    const char *its = gtk_window_get_title(window);
    if (its && std::string(its) == title && gtk_widget_get_mapped(GTK_WIDGET(window))) found = GTK_WIDGET(window);
  }
  g_list_free(toplevels);
  return found;
}

// Hooks that record like the program does but keep the movie where it was
// recorded, without asking.
std::string lastRecording;
const zem::window::RecorderHooks quietHooks = {
    [](ZemGraphicsWindow *window, const char *path) -> zem::window::Recorder * {
      return ZemWindowRecorder::create(window, path);
    },
    [](ZemGraphicsWindow *, const char *path) { lastRecording = path; },
};

// What the recorder module installs when it is linked in.
const zem::window::RecorderHooks programHooksStorage = {
    [](ZemGraphicsWindow *window, const char *path) -> zem::window::Recorder * {
      return ZemWindowRecorder::create(window, path);
    },
    zem::window_recorder::promptToSaveMovie,
};
const zem::window::RecorderHooks *const programHooks = &programHooksStorage;

class RecordedWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    // The save dialog opens in the working folder and lists it, and lists
    // every folder of a path typed into it. The toolkit's listing leaks a
    // little memory when what it lists changes while it is shown, as other
    // tests' folders come and go in the working folder they share. So each
    // test works in a folder of its own, which the dialog opens in, and names
    // files there without a path. It is made in the test's working folder,
    // not the system's temporary one, whose thousands of entries made each
    // keystroke take seconds on a loaded machine.
    char *here = getcwd(nullptr, 0);
    startFolder = here;
    free(here);
    std::string pattern = startFolder + "/zem-recorder-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    folder = pattern;
    foldersToRemove.push_back(folder);
    ASSERT_EQ(chdir(folder.c_str()), 0);
    window = renderer.open();
    ASSERT_NE(window, nullptr);
    ZemRetain(window);
    zem::test::setWindowProperties(window, R"([{"width":320,"height":241}])");
    ASSERT_TRUE(pumpUntil([&] {
      ZemGraphicsWindowState state = window->state();
      return state.contentRect.width == 320 && state.contentRect.height == 241 && !window->changingFrame();
    }));
    pumpFor(0.1);
    draw(0xff0000, 0x0000ff);
  }
  void TearDown() override {
    ZemWindowOpenGl_close(window);
    ZemRelease(window);
    pumpFor(0.05);
    if (chdir(startFolder.c_str()) != 0) ADD_FAILURE() << "couldn't go back to " << startFolder;
    for (const std::string &path : removeLater) unlink(path.c_str());
    for (auto made = foldersToRemove.rbegin(); made != foldersToRemove.rend(); ++made) rmdir(made->c_str());
  }

  // One frame whose top half is one colour and bottom half another.
  void draw(uint32_t top, uint32_t bottom) {
    renderer.top = top;
    renderer.bottom = bottom;
    window->view()->drawFrameNow();
  }

  // Answers the "Save Movie" dialog through the keyboard: a name in the
  // test's folder, or none for Escape. The name field completes what is
  // typed from the folder it lists, and on a loaded machine a completion can
  // land among later keys and change the name; Return on a name that leads
  // nowhere shows an error in a loop of its own, which the test never leaves.
  // So the name is typed again until the field holds exactly it.
  void answerSaveDialog(const std::string &name) {
    GtkWidget *dialog = nullptr;
    ASSERT_TRUE(pumpUntil([&] { return (dialog = toplevelTitled("Save Movie")) != nullptr; }));
    pumpFor(0.2);
    ASSERT_TRUE(zem::test::focusXWindow(gdk_x11_window_get_xid(gtk_widget_get_window(dialog))));
    if (name.empty()) {
      ASSERT_EQ(xdotool("key Escape"), 0);
      return;
    }
    GtkWidget *field = gtk_window_get_focus(GTK_WINDOW(dialog));
    ASSERT_TRUE(field && GTK_IS_ENTRY(field)) << "the name field doesn't have the focus";
    std::string held;
    for (int attempt = 0; attempt < 5 && held != name; ++attempt) {
      ASSERT_EQ(xdotool("key ctrl+a"), 0);
      ASSERT_EQ(xdotool("type --delay 5 '" + name + "'"), 0);
      pumpUntil([&] { return (held = gtk_entry_get_text(GTK_ENTRY(field))) == name; }, 10);
    }
    ASSERT_EQ(held, name) << "what was typed kept changing in the name field";
    ASSERT_EQ(xdotool("key Return"), 0);
  }

  // Answers the dialog through its own interface, where a typed name could
  // be completed to an existing one.
  void chooseInSaveDialog(const std::string &name) {
    GtkWidget *dialog = nullptr;
    ASSERT_TRUE(pumpUntil([&] { return (dialog = toplevelTitled("Save Movie")) != nullptr; }));
    gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(dialog), name.c_str());
    // A name without a folder makes a file only once the dialog knows the
    // folder it shows, which it looks up after it is shown.
    std::string chosen;
    pumpUntil([&] {
      char *file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
      chosen = file ? file : "";
      g_free(file);
      return !chosen.empty();
    });
    ASSERT_EQ(chosen, folder + "/" + name);
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  }

  FrameRenderer renderer;
  ZemWindowOpenGl window = nullptr;
  std::string startFolder;
  std::string folder;  // the test's own, where it works
  std::vector<std::string> removeLater;
  std::vector<std::string> foldersToRemove;

 public:
  void drawWhileStarting() { draw(0x00ff00, 0xffffff); }
};

// Inside the top and bottom halves of a 320 x 241 picture (movie 320 x 242).
const std::vector<std::pair<int, int>> halves = {{160, 40}, {160, 200}};

TEST_F(RecordedWindow, RecordsFramesAndSavesThemWhereTheUserSays) {
  // Saved as a QuickTime file even when named without the extension.
  std::string destination = folder + "/clip.mov";
  removeLater = {destination};

  window->toggleRecording();
  ASSERT_NE(window->recorder(), nullptr);
  usleep(30000);
  draw(0x00ff00, 0xffffff);
  usleep(30000);
  draw(0x000000, 0xffff00);
  window->toggleRecording();
  EXPECT_EQ(window->recorder(), nullptr);
  answerSaveDialog("clip");
  ASSERT_TRUE(pumpUntil([&] { return exists(destination); }, 30));
  pumpFor(0.1);

  auto movie = readMovie(destination, halves);
  ASSERT_TRUE(movie.opened) << movie.error;
  EXPECT_EQ(movie.codecName, "h264");
  EXPECT_EQ(movie.width, 320);
  EXPECT_EQ(movie.height, 242);
  ASSERT_EQ(movie.times.size(), 3u);
  EXPECT_EQ(movie.times[0], 0);
  EXPECT_GE(movie.times[1], 1);  // 30 ms apart: at least a sixtieth of a second
  EXPECT_GT(movie.times[2], movie.times[1]);
  const uint32_t expected[3][2] = {{0xff0000, 0x0000ff}, {0x00ff00, 0xffffff}, {0x000000, 0xffff00}};
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(colourNear(movie.colours[i][0], expected[i][0])) << i << std::hex << " " << movie.colours[i][0];
    EXPECT_TRUE(colourNear(movie.colours[i][1], expected[i][1])) << i << std::hex << " " << movie.colours[i][1];
  }
}

// The toplevels there are, with their titles, whether shown, and a file
// chooser's file: what a failed wait for a dialog saw.
std::string toplevelsSeen() {
  std::string seen;
  GList *toplevels = gtk_window_list_toplevels();
  for (GList *item = toplevels; item; item = item->next) {
    const char *title = gtk_window_get_title(GTK_WINDOW(item->data));
    seen += std::string(G_OBJECT_TYPE_NAME(item->data)) + " \"" + (title ? title : "") + "\"" +
            (gtk_widget_get_mapped(GTK_WIDGET(item->data)) ? " shown" : " hidden");
    if (GTK_IS_FILE_CHOOSER(item->data)) {
      char *file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(item->data));
      seen += std::string(" at ") + (file ? file : "(no file)");
      g_free(file);
    }
    seen += "; ";
  }
  g_list_free(toplevels);
  return seen;
}

// Whether the dialog is still there to be answered: it may be gone already,
// and then its address can be taken by the next dialog.
class DialogWatch {
 public:
  explicit DialogWatch(GtkWidget *dialog) { g_weak_ref_init(&ref_, dialog); }
  ~DialogWatch() { g_weak_ref_clear(&ref_); }
  DialogWatch(const DialogWatch &) = delete;
  DialogWatch &operator=(const DialogWatch &) = delete;
  // The dialog's X window while it is shown, else 0.
  unsigned long shownXWindow() {
    auto *dialog = static_cast<GtkWidget *>(g_weak_ref_get(&ref_));
    if (!dialog) return 0;
    GdkWindow *window = gtk_widget_get_mapped(dialog) ? gtk_widget_get_window(dialog) : nullptr;
    unsigned long id = window ? gdk_x11_window_get_xid(window) : 0;
    g_object_unref(dialog);
    return id;
  }

 private:
  GWeakRef ref_;
};

// Waits for a message dialog (a question or an alert), answers it with
// Return and waits until it has taken the answer. xdotool is done once the
// server has the key, not once the dialog has read it: without the wait, the
// next dialog looked for could be this one, still shown, and the key meant
// for the next one would go to a dialog that is gone.
void answerMessageDialog() {
  GtkWidget *message = nullptr;
  ASSERT_TRUE(pumpUntil([&] {
    GList *toplevels = gtk_window_list_toplevels();
    for (GList *item = toplevels; item; item = item->next) {
      if (GTK_IS_MESSAGE_DIALOG(item->data) && gtk_widget_get_mapped(GTK_WIDGET(item->data))) message = GTK_WIDGET(item->data);
    }
    g_list_free(toplevels);
    return message != nullptr;
  })) << "toplevels: " << toplevelsSeen();
  DialogWatch watch(message);
  pumpFor(0.2);
  unsigned long id = watch.shownXWindow();
  ASSERT_NE(id, 0u) << "the dialog went before it was answered; toplevels: " << toplevelsSeen();
  ASSERT_TRUE(zem::test::focusXWindow(id));
  ASSERT_EQ(xdotool("key Return"), 0);
  ASSERT_TRUE(pumpUntil([&] { return watch.shownXWindow() == 0; }))
      << "the dialog didn't take the answer; toplevels: " << toplevelsSeen();
}

TEST_F(RecordedWindow, SavingOverAFileReplacesIt) {
  std::string destination = folder + "/old.mov";
  removeLater = {destination};
  FILE *old = fopen(destination.c_str(), "w");
  fputs("not a movie", old);
  fclose(old);

  window->toggleRecording();
  window->toggleRecording();
  // Chosen through the dialog's interface: typed, the existing file's name
  // meets the chooser's completion (typing is tested above).
  ASSERT_NO_FATAL_FAILURE(chooseInSaveDialog("old.mov"));
  // Asked first; the default answer replaces.
  ASSERT_NO_FATAL_FAILURE(answerMessageDialog());
  ASSERT_TRUE(pumpUntil([&] { return readMovie(destination).times.size() == 1; }, 30));
}

TEST_F(RecordedWindow, AFailedReplacementIsShownAndAskedAgain) {
  zem::test::LogCapture log;
  // What is there can't be replaced by a file: a folder with something in it.
  std::string taken = folder + "/taken.mov";
  mkdir(taken.c_str(), 0700);
  foldersToRemove.push_back(taken);
  fclose(fopen((taken + "/inside").c_str(), "w"));

  window->toggleRecording();
  window->toggleRecording();
  ASSERT_NO_FATAL_FAILURE(chooseInSaveDialog("taken"));
  ASSERT_NO_FATAL_FAILURE(answerMessageDialog());  // replace it?
  ASSERT_NO_FATAL_FAILURE(answerMessageDialog());  // it couldn't be
  ASSERT_TRUE(pumpUntil([&] { return log.count("Error: Couldn't save the movie to ") == 1; }));
  ASSERT_NO_FATAL_FAILURE(answerSaveDialog(""));  // asked again; given up
  ASSERT_TRUE(pumpUntil([&] { return log.contains("Recording kept at "); }));
  std::string kept = log.messages().back().substr(strlen("Recording kept at "));
  removeLater = {kept, taken + "/inside"};
  EXPECT_EQ(readMovie(kept).times.size(), 1u);
}

TEST_F(RecordedWindow, CancellingKeepsTheMovieAndSaysWhere) {
  zem::test::LogCapture log;
  window->toggleRecording();
  draw(0x00ff00, 0x00ff00);
  window->toggleRecording();
  answerSaveDialog("");
  ASSERT_TRUE(pumpUntil([&] { return log.contains("Recording kept at "); }));
  std::string message;
  for (const std::string &line : log.messages()) {
    if (line.rfind("Recording kept at ", 0) == 0) message = line;
  }
  std::string path = message.substr(strlen("Recording kept at "));
  removeLater = {path};
  EXPECT_EQ(readMovie(path).times.size(), 2u) << path;
  EXPECT_TRUE(log.errors().empty());
}

TEST_F(RecordedWindow, ClosingTheWindowFinishesTheMovie) {
  zem::test::LogCapture log;
  window->toggleRecording();
  draw(0x00ff00, 0x00ff00);
  ZemWindowOpenGl_close(window);
  std::string marker = "the movie was kept at ";
  std::string path;
  for (const std::string &line : log.messages()) {
    size_t at = line.find(marker);
    if (at != std::string::npos) path = line.substr(at + marker.size(), line.size() - at - marker.size() - 1);
  }
  ASSERT_FALSE(path.empty());
  removeLater = {path};
  auto movie = readMovie(path, halves);
  ASSERT_EQ(movie.times.size(), 2u) << path;
  EXPECT_TRUE(colourNear(movie.colours[1][0], 0x00ff00));
}

TEST_F(RecordedWindow, FramesOfAResizedWindowKeepTheMoviesSize) {
  zem::window::setRecorderHooks(&quietHooks);
  window->toggleRecording();
  zem::test::setWindowProperties(window, R"([{"width":200,"height":100}])");
  ASSERT_TRUE(pumpUntil([&] { return window->state().contentRect.width == 200 && !window->changingFrame(); }));
  draw(0x00ff00, 0xff00ff);
  window->toggleRecording();
  removeLater = {lastRecording};

  // 200 x 100 fitted into 320 x 241: 320 x 160, centred, with empty bands.
  auto movie = readMovie(lastRecording, {{160, 10}, {160, 80}, {160, 180}});
  EXPECT_EQ(movie.width, 320);
  EXPECT_EQ(movie.height, 242);
  ASSERT_GE(movie.times.size(), 2u);
  const std::vector<uint32_t> &last = movie.colours.back();
  EXPECT_TRUE(colourNear(last[0], 0x000000)) << std::hex << last[0];
  EXPECT_TRUE(colourNear(last[1], 0x00ff00)) << std::hex << last[1];
  EXPECT_TRUE(colourNear(last[2], 0xff00ff)) << std::hex << last[2];
  zem::window::setRecorderHooks(programHooks);
}

// Frames keep coming while the recording stops: every frame taken is in the
// movie, the others are counted as dropped, and nothing touches a finished
// recorder.
TEST_F(RecordedWindow, FramesRacingTheStop) {
  zem::window::setRecorderHooks(&quietHooks);
  for (int round = 0; round < 10; ++round) {
    std::atomic<bool> drawing{true};
    std::atomic<int> drawn{0};
    std::thread drawer([&] {
      while (drawing) {
        window->view()->drawFrameNow();
        drawn.fetch_add(1);
      }
    });
    window->toggleRecording();
    auto recorder = std::dynamic_pointer_cast<ZemWindowRecorder>(window->recorder());
    ASSERT_NE(recorder, nullptr);
    while (drawn < 3 + round) usleep(1000);
    window->toggleRecording();
    ZemWindowRecorder::Statistics statistics = recorder->statistics();
    recorder.reset();
    while (drawn < 6 + round) usleep(1000);
    drawing = false;
    drawer.join();
    removeLater.push_back(lastRecording);
    EXPECT_EQ(statistics.framesEncoded, statistics.framesTaken);
    EXPECT_EQ(static_cast<int64_t>(readMovie(lastRecording).times.size()), statistics.framesTaken) << round;
  }
  zem::window::setRecorderHooks(programHooks);
}

// A frame drawn while a recording starts, after its first picture was taken
// but before the window hands its frames to it, is what the window shows
// from then on: the movie must end with it, not with the picture before.
RecordedWindow *startingWindow = nullptr;
const zem::window::RecorderHooks hooksDrawingWhileStarting = {
    [](ZemGraphicsWindow *window, const char *path) -> zem::window::Recorder * {
      zem::window::Recorder *recorder = ZemWindowRecorder::create(window, path);
      // The next change lands here, between the recorder's making and its use.
      startingWindow->drawWhileStarting();
      return recorder;
    },
    [](ZemGraphicsWindow *, const char *path) { lastRecording = path; },
};

TEST_F(RecordedWindow, AFrameDrawnWhileTheRecordingStartsIsInTheMovie) {
  startingWindow = this;
  zem::window::setRecorderHooks(&hooksDrawingWhileStarting);
  window->toggleRecording();
  ASSERT_NE(window->recorder(), nullptr);
  window->toggleRecording();
  removeLater = {lastRecording};
  auto movie = readMovie(lastRecording, halves);
  ASSERT_TRUE(movie.opened) << movie.error;
  ASSERT_FALSE(movie.colours.empty());
  // The window shows green over white now, and nothing changed after.
  const std::vector<uint32_t> &last = movie.colours.back();
  EXPECT_TRUE(colourNear(last[0], 0x00ff00)) << std::hex << last[0];
  EXPECT_TRUE(colourNear(last[1], 0xffffff)) << std::hex << last[1];
  zem::window::setRecorderHooks(programHooks);
  startingWindow = nullptr;
}

TEST_F(RecordedWindow, FramesThatAreNoFramesAreSkipped) {
  zem::test::LogCapture log;
  zem::window::setRecorderHooks(&quietHooks);
  window->toggleRecording();
  window->recorder()->saveImage(nullptr);
  window->toggleRecording();
  removeLater = {lastRecording};
  EXPECT_EQ(log.errors(), (std::vector<std::string>{"Error: NULL IOSurface. Skipping frame."}));
  EXPECT_EQ(readMovie(lastRecording).times.size(), 1u);
  zem::window::setRecorderHooks(programHooks);
}

// A driver that stops drawing, through the GL entry points every caller
// goes through. Fences made while `frozen` never signal: a wait with a bound
// gives up at once, as it would once its bound had passed; a wait without
// one (or a glFinish while frozen) is counted and held for a while, as it
// would be held for good. While `fenceless`, no fence can be made; while
// `contextless`, no context can be made (the recorder then reads its frames
// through the shared context).
struct StoppedDriver {
  static inline std::mutex lock;
  static inline std::set<GLsync> neverSignalled;
  static inline std::atomic<bool> frozen{false}, fenceless{false}, contextless{false};
  static inline std::atomic<int> unboundedWaits{0};
  static inline PFNGLFENCESYNCPROC realFenceSync;
  static inline PFNGLCLIENTWAITSYNCPROC realClientWaitSync;
  static inline PFNGLDELETESYNCPROC realDeleteSync;
  static inline PFNGLFINISHPROC realFinish;
  static inline PFNEGLCREATECONTEXTPROC realCreateContext;

  static void holdForever() {
    unboundedWaits.fetch_add(1);
    std::this_thread::sleep_for(std::chrono::seconds(10));
  }
  static GLsync fenceSync(GLenum condition, GLbitfield flags) {
    if (fenceless) return nullptr;
    GLsync fence = realFenceSync(condition, flags);
    std::lock_guard<std::mutex> guard(lock);
    if (frozen) neverSignalled.insert(fence);
    return fence;
  }
  static GLenum clientWaitSync(GLsync fence, GLbitfield flags, GLuint64 timeout) {
    {
      std::lock_guard<std::mutex> guard(lock);
      if (!neverSignalled.count(fence)) return realClientWaitSync(fence, flags, timeout);
    }
    if (timeout != GL_TIMEOUT_IGNORED) return GL_TIMEOUT_EXPIRED;
    holdForever();
    return GL_TIMEOUT_EXPIRED;
  }
  static void deleteSync(GLsync fence) {
    {
      std::lock_guard<std::mutex> guard(lock);
      neverSignalled.erase(fence);
    }
    realDeleteSync(fence);
  }
  static void finish() {
    if (frozen) holdForever();
    realFinish();
  }
  static EGLContext createContext(EGLDisplay display, EGLConfig config, EGLContext share, const EGLint *attributes) {
    if (contextless) return EGL_NO_CONTEXT;
    return realCreateContext(display, config, share, attributes);
  }

  StoppedDriver() {
    // Resolved first: the entry points then hold the driver's own functions.
    ZemGlContext_perform([](ZemGlContextRef) {
      GLsync fence = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
      glClientWaitSync(fence, GL_SYNC_FLUSH_COMMANDS_BIT, GL_TIMEOUT_IGNORED);
      glDeleteSync(fence);
      glFinish();
    });
    realFenceSync = epoxy_glFenceSync;
    realClientWaitSync = epoxy_glClientWaitSync;
    realDeleteSync = epoxy_glDeleteSync;
    realFinish = epoxy_glFinish;
    // Resolved already: the shared context and the window's were made.
    realCreateContext = epoxy_eglCreateContext;
    epoxy_glFenceSync = fenceSync;
    epoxy_glClientWaitSync = clientWaitSync;
    epoxy_glDeleteSync = deleteSync;
    epoxy_glFinish = finish;
    epoxy_eglCreateContext = createContext;
  }
  ~StoppedDriver() {
    frozen = fenceless = contextless = false;
    // The fences still out (the view keeps its last one until its next
    // frame) go through the driver's own delete, which forgets nothing
    // here: a fence it makes later at the same address would pass for one
    // that never signals.
    {
      std::lock_guard<std::mutex> guard(lock);
      neverSignalled.clear();
    }
    epoxy_glFenceSync = realFenceSync;
    epoxy_glClientWaitSync = realClientWaitSync;
    epoxy_glDeleteSync = realDeleteSync;
    epoxy_glFinish = realFinish;
    epoxy_eglCreateContext = realCreateContext;
  }
};

// Frames the driver never finishes are left out, said once, and neither
// the stop nor the movie waits on them: the movie holds what was drawn.
TEST_F(RecordedWindow, FramesADriverNeverFinishesAreLeftOutWithoutHoldingTheStop) {
  zem::window::setRecorderHooks(&quietHooks);
  // A frame read through the shared context without a fence to wait for
  // would be read at once, and the read itself would wait for the driver
  // without a bound.
  struct Case {
    const char *name;
    std::atomic<bool> &stopsDrawing;
    bool sharedContextReads;
  } cases[] = {
      {"fences that never signal", StoppedDriver::frozen, false},
      {"no fences at all", StoppedDriver::fenceless, false},
      {"fences that never signal, read through the shared context", StoppedDriver::frozen, true},
      {"no fences at all, read through the shared context", StoppedDriver::fenceless, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    draw(0xff0000, 0x0000ff);
    zem::test::LogCapture log;
    StoppedDriver driver;
    StoppedDriver::contextless = c.sharedContextReads;
    window->toggleRecording();
    auto recorder = std::dynamic_pointer_cast<ZemWindowRecorder>(window->recorder());
    ASSERT_NE(recorder, nullptr);
    // The driver stops once the recording has its first picture.
    StoppedDriver::unboundedWaits = 0;
    StoppedDriver::frozen = true;
    c.stopsDrawing = true;
    draw(0x00ff00, 0x00ff00);
    draw(0xffffff, 0xffffff);
    StoppedDriver::fenceless = false;
    window->toggleRecording();
    ZemWindowRecorder::Statistics statistics = recorder->statistics();
    recorder.reset();
    StoppedDriver::frozen = false;
    removeLater.push_back(lastRecording);

    EXPECT_EQ(StoppedDriver::unboundedWaits.load(), 0);
    EXPECT_EQ(statistics.framesTaken, 3);
    EXPECT_EQ(statistics.framesEncoded, 1);
    EXPECT_EQ(log.count("Warning: The graphics driver didn't finish drawing a frame of the movie"), 1u);
    EXPECT_EQ(log.errors(), std::vector<std::string>{});
    auto movie = readMovie(lastRecording, halves);
    ASSERT_TRUE(movie.opened) << movie.error;
    EXPECT_EQ(movie.times.size(), 1u);
    if (movie.colours.empty()) continue;
    EXPECT_TRUE(colourNear(movie.colours[0][0], 0xff0000)) << std::hex << movie.colours[0][0];
    EXPECT_TRUE(colourNear(movie.colours[0][1], 0x0000ff)) << std::hex << movie.colours[0][1];
  }
  zem::window::setRecorderHooks(programHooks);
}

// A movie whose first frame was left out starts with the first one drawn,
// and the frames after it keep their order.
TEST_F(RecordedWindow, AMovieWhoseFirstFrameIsLeftOutStartsWithTheNextOne) {
  zem::window::setRecorderHooks(&quietHooks);
  zem::test::LogCapture log;
  StoppedDriver driver;
  StoppedDriver::frozen = true;
  window->toggleRecording();
  StoppedDriver::frozen = false;
  usleep(30000);
  draw(0x00ff00, 0x00ff00);
  usleep(30000);
  draw(0xffffff, 0x000000);
  window->toggleRecording();
  removeLater.push_back(lastRecording);
  zem::window::setRecorderHooks(programHooks);

  EXPECT_EQ(log.count("Warning: The graphics driver didn't finish drawing a frame of the movie"), 1u);
  auto movie = readMovie(lastRecording, halves);
  ASSERT_TRUE(movie.opened) << movie.error;
  ASSERT_EQ(movie.times.size(), 2u);
  EXPECT_EQ(movie.times[0], 0);
  EXPECT_GT(movie.times[1], movie.times[0]);
  EXPECT_TRUE(colourNear(movie.colours[0][0], 0x00ff00)) << std::hex << movie.colours[0][0];
  EXPECT_TRUE(colourNear(movie.colours[1][0], 0xffffff)) << std::hex << movie.colours[1][0];
  EXPECT_TRUE(colourNear(movie.colours[1][1], 0x000000)) << std::hex << movie.colours[1][1];
}

}  // namespace

// The poem viewer watched from outside, beside a tiny program that does the
// same visible and audible work with GTK, EGL, Pango and the audio library
// alone. Both run on the same poem, icon and recordings (tone recordings
// written here, so that a sound's start can be found to the sample), under a
// private X server and sound server; the window is read back with XGetImage,
// input comes through XTEST and sound is heard at the null sink's monitor.
//
// Every figure is printed as a counter pair, "viewer" beside "raw", with the
// goal it is held to in the label (met or missed), and the machine's load
// average beside them all. Besides the times, counts that a busy machine
// hardly moves: processor time and context switches of every thread (from
// /proc), and frames, renders and texture uploads (from the programs' shared
// render counters, where the viewer keeps them). Timing never fails the run:
// only a program that shows or plays nothing within a generous deadline
// does. Everything is measured once, on the first benchmark, in about a
// minute: four programs (both, with and without a sound server) are started
// first, each on an X server of its own, and left alone for the idle
// figures at the end; meanwhile each program in turn is started twice on
// the main X server and put through the pointer, key and sound work, the
// last of it with every core kept busy. ZEM_BENCH_STARTS=N measures
// start-up alone, from N starts of each program in turn (see startsOnly),
// and ZEM_BENCH_KEY_ROUNDS=N the arrow keys alone, from N starts of each
// program in turn (see keyRoundsOnly); both take ZEM_BENCH_COMPARE's viewer
// build in turn with the others.
//
// The same executable is the baseline program when started with
// "--raw-baseline" in a poem folder.

#include <EGL/egl.h>
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>
#include <benchmark/benchmark.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <pango/pangocairo.h>
#include <pulse/simple.h>
#include <rtaudio/RtAudio.h>
#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <sndfile.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "framework/render_counters.h"
#include "tests/support/pulse_server.h"
#include "tests/support/tone_file.h"
#include "tests/support/xvfb.h"

// Last: Xlib's macros (None, Bool, Status) would break the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>

#include "tests/support/x_window.h"

extern char **environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kRate = 48000;

double msSince(Clock::time_point start, Clock::time_point end = Clock::now()) {
  return std::chrono::duration<double, std::milli>(end - start).count();
}

// ---- The poem, as both programs split it ------------------------------------------

// Lines at line feeds (empty ones skipped, the text ending at a zero byte),
// phrases at spaces, "_" joining words inside a phrase and "-" deleted.
std::vector<std::vector<std::string>> splitPoem(const std::string &poem) {
  std::vector<std::vector<std::string>> lines;
  std::stringstream in(poem.substr(0, poem.find('\0')));
  for (std::string line; std::getline(in, line, '\n');) {
    if (line.empty()) continue;
    std::vector<std::string> phrases;
    std::stringstream words(line);
    for (std::string phrase; std::getline(words, phrase, ' ');) {
      if (phrase.empty()) continue;
      std::replace(phrase.begin(), phrase.end(), '_', ' ');
      phrase.erase(std::remove(phrase.begin(), phrase.end(), '-'), phrase.end());
      phrases.push_back(phrase);
    }
    lines.push_back(phrases);
  }
  return lines;
}

std::string readFile(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string recordingName(int line, int phrase, int version) {
  return "soundfiles/L" + std::to_string(line) + "P" + std::to_string(phrase) + "V" + std::to_string(version) +
         ".wav";
}

// ---- The baseline program ---------------------------------------------------------------
//
// A 1024 by 768 window drawn with GL into a 4-sample framebuffer: the line's
// phrases in yellow, four version rows above (the chosen version red, the
// hovered one white), plum lines between the rows and the yellow play
// triangle. Up and Down step through the lines; a click on a version chooses
// and plays it; the triangle plays the line's chosen versions in the order
// shown; a phrase of the main row can be dragged, its copy following the
// pointer. Sound goes through one output stream opened at start, as the
// viewer's does.

namespace raw {

constexpr int kWidth = 1024, kHeight = 768;
constexpr int kPhraseGap = 28;  // pixels between phrases

double pixelX(double x) { return (x + 1) / 2 * kWidth; }
double pixelY(double y) { return kHeight / 2.0 - y * kWidth / 2.0; }
double layerY(double py) { return (kHeight / 2.0 - py) * 2 / kWidth; }

struct Texture {
  GLuint name = 0;
  int width = 0, height = 0;
};

struct Phrase {
  int number = 0;  // in the line's own order, from 1
  Texture text;
  double center = 0;  // pixels
};

std::vector<std::vector<std::string>> lines;
int line = 0;                 // from 0
std::vector<Phrase> shown;    // in display order
std::vector<int> chosen;      // per display position, 1 to 4
bool lineChanged = true;      // textures to make before the next frame
int hoverPhrase = -1, hoverRow = 0;
int dragged = -1;
double dragX = 0;
Texture icon;

EGLDisplay eglDisplay = EGL_NO_DISPLAY;
EGLSurface eglSurface = EGL_NO_SURFACE;
EGLContext eglContext = EGL_NO_CONTEXT;
GLuint framebuffer = 0, colourBuffer = 0;

// The viewer's frame and upload counts, kept by this program too (in the
// same shared file, when ZEM_RENDER_COUNTERS names one), so that the bench
// reads both alike.
zem::RenderCounters *counters = nullptr;
void openCounters() {
  const char *path = getenv("ZEM_RENDER_COUNTERS");
  if (!path || !*path) return;
  int file = open(path, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (file < 0) return;
  void *memory = MAP_FAILED;
  if (ftruncate(file, sizeof(zem::RenderCounters)) == 0)
    memory = mmap(nullptr, sizeof(zem::RenderCounters), PROT_READ | PROT_WRITE, MAP_SHARED, file, 0);
  close(file);
  if (memory == MAP_FAILED) return;
  counters = new (memory) zem::RenderCounters{};
  counters->magic = zem::kRenderCountersMagic;
}
void count(std::atomic<uint64_t> zem::RenderCounters::*counter) {
  if (counters) (counters->*counter).fetch_add(1, std::memory_order_relaxed);
}
void countFrame() {
  count(&zem::RenderCounters::renders);
  count(&zem::RenderCounters::swaps);
  count(&zem::RenderCounters::directSwaps);
}
void countUpload() { count(&zem::RenderCounters::textureUploads); }

Texture upload(cairo_surface_t *image) {
  countUpload();
  Texture texture;
  texture.width = cairo_image_surface_get_width(image);
  texture.height = cairo_image_surface_get_height(image);
  glGenTextures(1, &texture.name);
  glBindTexture(GL_TEXTURE_2D, texture.name);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, cairo_image_surface_get_stride(image) / 4);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, texture.width, texture.height, 0, GL_BGRA, GL_UNSIGNED_BYTE,
               cairo_image_surface_get_data(image));
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  return texture;
}

// White text on transparent, premultiplied: drawn tinted by the colour.
Texture textTexture(const std::string &text) {
  cairo_surface_t *probe = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
  cairo_t *measure = cairo_create(probe);
  PangoLayout *layout = pango_cairo_create_layout(measure);
  PangoFontDescription *font = pango_font_description_from_string("Roboto Light 26px");
  pango_layout_set_font_description(layout, font);
  pango_layout_set_text(layout, text.c_str(), -1);
  int width = 0, height = 0;
  pango_layout_get_pixel_size(layout, &width, &height);
  cairo_surface_t *image = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, std::max(width, 1), std::max(height, 1));
  cairo_t *cairo = cairo_create(image);
  cairo_set_source_rgb(cairo, 1, 1, 1);
  pango_cairo_update_layout(cairo, layout);
  pango_cairo_show_layout(cairo, layout);
  cairo_surface_flush(image);
  Texture texture = upload(image);
  cairo_destroy(cairo);
  cairo_surface_destroy(image);
  pango_font_description_free(font);
  g_object_unref(layout);
  cairo_destroy(measure);
  cairo_surface_destroy(probe);
  return texture;
}

// Phrase centres for the display order: the line centred, a fixed gap
// between phrases.
void layOut() {
  double total = 0;
  for (const Phrase &phrase : shown) total += phrase.text.width;
  total += kPhraseGap * (shown.empty() ? 0 : shown.size() - 1.0);
  double x = (kWidth - total) / 2;
  for (Phrase &phrase : shown) {
    phrase.center = x + phrase.text.width / 2.0;
    x += phrase.text.width + kPhraseGap;
  }
}

void makeLine() {
  for (Phrase &phrase : shown) glDeleteTextures(1, &phrase.text.name);
  shown.clear();
  if (line < static_cast<int>(lines.size()))
    for (size_t i = 0; i < lines[line].size(); ++i)
      shown.push_back({static_cast<int>(i) + 1, textTexture(lines[line][i])});
  chosen.assign(shown.size(), 1);
  layOut();
}

void quad(const Texture &texture, double centerX, double centerY, float r, float g, float b, float a) {
  const double left = centerX - texture.width / 2.0, top = centerY - texture.height / 2.0;
  glBindTexture(GL_TEXTURE_2D, texture.name);
  glColor4f(r * a, g * a, b * a, a);
  glBegin(GL_QUADS);
  glTexCoord2f(0, 0), glVertex2d(left, top);
  glTexCoord2f(1, 0), glVertex2d(left + texture.width, top);
  glTexCoord2f(1, 1), glVertex2d(left + texture.width, top + texture.height);
  glTexCoord2f(0, 1), glVertex2d(left, top + texture.height);
  glEnd();
}

bool startGl(GtkWidget *window) {
  eglDisplay = eglGetDisplay(
      reinterpret_cast<EGLNativeDisplayType>(gdk_x11_display_get_xdisplay(gtk_widget_get_display(window))));
  if (!eglInitialize(eglDisplay, nullptr, nullptr) || !eglBindAPI(EGL_OPENGL_API)) return false;
  const EGLint attributes[] = {EGL_SURFACE_TYPE, EGL_WINDOW_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_RED_SIZE, 8,
                               EGL_GREEN_SIZE, 8, EGL_BLUE_SIZE, 8, EGL_NONE};
  EGLConfig config;
  EGLint count = 0;
  if (!eglChooseConfig(eglDisplay, attributes, &config, 1, &count) || count < 1) return false;
  eglSurface = eglCreateWindowSurface(
      eglDisplay, config, static_cast<EGLNativeWindowType>(gdk_x11_window_get_xid(gtk_widget_get_window(window))),
      nullptr);
  eglContext = eglCreateContext(eglDisplay, config, EGL_NO_CONTEXT, nullptr);
  if (eglSurface == EGL_NO_SURFACE || eglContext == EGL_NO_CONTEXT) return false;
  eglMakeCurrent(eglDisplay, eglSurface, eglSurface, eglContext);
  glGenFramebuffers(1, &framebuffer);
  glGenRenderbuffers(1, &colourBuffer);
  glBindRenderbuffer(GL_RENDERBUFFER, colourBuffer);
  glRenderbufferStorageMultisample(GL_RENDERBUFFER, 4, GL_RGBA8, kWidth, kHeight);
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colourBuffer);
  if (cairo_surface_t *png = cairo_image_surface_create_from_png("triangle.png")) {
    if (cairo_surface_status(png) == CAIRO_STATUS_SUCCESS) icon = upload(png);
    cairo_surface_destroy(png);
  }
  return true;
}

void draw(GtkWidget *window) {
  if (eglSurface == EGL_NO_SURFACE && !startGl(window)) {
    fprintf(stderr, "Error: no EGL window surface with OpenGL\n");
    exit(1);
  }
  if (lineChanged) makeLine(), lineChanged = false;
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  glViewport(0, 0, kWidth, kHeight);
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glOrtho(0, kWidth, kHeight, 0, -1, 1);
  glEnable(GL_BLEND);
  glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);

  glDisable(GL_TEXTURE_2D);
  glColor4f(0x52 / 255.f, 0x0F / 255.f, 0x49 / 255.f, 1);
  for (int k = 1; k <= 4; ++k) {
    double y = pixelY(0.1 * k - 0.05);
    glRectd(0, y - 1, kWidth, y + 1);
  }
  glEnable(GL_TEXTURE_2D);
  glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
  if (icon.name) quad(icon, pixelX(-0.95), pixelY(0), 1, 1, 0, 1);
  for (size_t i = 0; i < shown.size(); ++i) {
    quad(shown[i].text, shown[i].center, pixelY(0), 0.8952f, 0.8906f, 0, 1);
    for (int k = 1; k <= 4; ++k) {
      if (chosen[i] == k)
        quad(shown[i].text, shown[i].center, pixelY(0.1 * k), 1, 0, 0, 1);
      else if (static_cast<int>(i) == hoverPhrase && k == hoverRow)
        quad(shown[i].text, shown[i].center, pixelY(0.1 * k), 1, 1, 1, 1);
    }
  }
  if (dragged >= 0) quad(shown[dragged].text, dragX, pixelY(0), 1, 1, 0, 0.5f);

  glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
  glBlitFramebuffer(0, 0, kWidth, kHeight, 0, 0, kWidth, kHeight, GL_COLOR_BUFFER_BIT, GL_NEAREST);
  eglSwapBuffers(eglDisplay, eglSurface);
  countFrame();
}

// ---- Sound: one stream; what is queued plays back to back --------------------------------

struct Player {
  std::mutex lock;
  std::deque<std::vector<float>> queue;
  std::vector<float> current;
  size_t at = 0;
  unsigned channels = 2;
};
Player player;
RtAudio *audio = nullptr;

int fillOutput(void *output, void *, unsigned frames, double, RtAudioStreamStatus, void *) {
  auto *out = static_cast<float *>(output);
  std::lock_guard<std::mutex> hold(player.lock);
  for (unsigned f = 0; f < frames; ++f) {
    while (player.at >= player.current.size() && !player.queue.empty()) {
      player.current.swap(player.queue.front());
      player.queue.pop_front();
      player.at = 0;
    }
    float value = player.at < player.current.size() ? player.current[player.at++] : 0.f;
    for (unsigned c = 0; c < player.channels; ++c) out[f * player.channels + c] = value;
  }
  return 0;
}

void openAudio() {
  try {
    audio = new RtAudio(RtAudio::LINUX_PULSE);
    audio->showWarnings(false);
    if (audio->getDeviceCount() == 0) throw RtAudioError("no device", RtAudioError::NO_DEVICES_FOUND);
    unsigned device = audio->getDefaultOutputDevice();
    player.channels = std::clamp(audio->getDeviceInfo(device).outputChannels, 1u, 2u);
    RtAudio::StreamParameters output{device, player.channels, 0};
    RtAudio::StreamOptions options;
    options.numberOfBuffers = 0;
    unsigned frames = 512;
    audio->openStream(&output, nullptr, RTAUDIO_FLOAT32, kRate, &frames, fillOutput, nullptr, &options);
    audio->startStream();
  } catch (const RtAudioError &) {
    delete audio;
    audio = nullptr;
  }
}

std::vector<float> readRecording(const std::string &path) {
  SF_INFO info = {};
  std::vector<float> samples;
  if (SNDFILE *file = sf_open(path.c_str(), SFM_READ, &info)) {
    samples.resize(static_cast<size_t>(info.frames) * info.channels);
    sf_readf_float(file, samples.data(), info.frames);
    sf_close(file);
    if (info.channels > 1)
      for (sf_count_t f = 0; f < info.frames; ++f) samples[f] = samples[f * info.channels];
    samples.resize(info.frames);
  }
  return samples;
}

void play(std::vector<std::string> paths) {
  std::deque<std::vector<float>> queue;
  for (const std::string &path : paths) queue.push_back(readRecording(path));
  std::lock_guard<std::mutex> hold(player.lock);
  player.queue.swap(queue);
  player.current.clear();
  player.at = 0;
}

// ---- Input ----------------------------------------------------------------------------

// The phrase under a pixel column, or -1.
int phraseAt(double x) {
  for (size_t i = 0; i < shown.size(); ++i)
    if (std::abs(x - shown[i].center) <= shown[i].text.width / 2.0 + kPhraseGap / 2.0) return static_cast<int>(i);
  return -1;
}
// The row under a pixel row (0 the main row, 1 to 4 the versions), or -1.
int rowAt(double y) {
  double layer = layerY(y);
  int row = static_cast<int>(std::lround(layer / 0.1));
  return row >= 0 && row <= 4 && std::abs(layer - 0.1 * row) < 0.05 ? row : -1;
}

gboolean moved(GtkWidget *window, GdkEventMotion *event, gpointer) {
  if (dragged >= 0) {
    dragX = event->x;
    gtk_widget_queue_draw(window);
    return TRUE;
  }
  int row = rowAt(event->y), phrase = row >= 1 ? phraseAt(event->x) : -1;
  if (phrase < 0) row = 0;
  if (phrase != hoverPhrase || row != hoverRow) {
    hoverPhrase = phrase, hoverRow = row;
    gtk_widget_queue_draw(window);
  }
  return TRUE;
}

gboolean pressed(GtkWidget *window, GdkEventButton *event, gpointer) {
  if (event->type != GDK_BUTTON_PRESS || event->button != 1) return TRUE;
  int row = rowAt(event->y), phrase = phraseAt(event->x);
  if (row == 0 && event->x < pixelX(-0.9)) {
    std::vector<std::string> paths;
    for (size_t i = 0; i < shown.size(); ++i) paths.push_back(recordingName(line + 1, shown[i].number, chosen[i]));
    play(paths);
  } else if (row == 0 && phrase >= 0) {
    dragged = phrase;
    dragX = event->x;
  } else if (row >= 1 && phrase >= 0) {
    chosen[phrase] = row;
    play({recordingName(line + 1, shown[phrase].number, row)});
  }
  gtk_widget_queue_draw(window);
  return TRUE;
}

gboolean released(GtkWidget *window, GdkEventButton *event, gpointer) {
  if (event->button != 1 || dragged < 0) return TRUE;
  // Dropped: the phrase goes before the first phrase whose centre is right
  // of the drop; the display positions keep their choices.
  Phrase phrase = shown[dragged];
  shown.erase(shown.begin() + dragged);
  size_t to = 0;
  while (to < shown.size() && shown[to].center < event->x) ++to;
  shown.insert(shown.begin() + to, phrase);
  dragged = -1;
  layOut();
  gtk_widget_queue_draw(window);
  return TRUE;
}

gboolean keyPressed(GtkWidget *window, GdkEventKey *event, gpointer) {
  // Control-Q quits, as the viewer's menu does.
  if ((event->state & GDK_CONTROL_MASK) && (event->keyval == GDK_KEY_q || event->keyval == GDK_KEY_Q)) {
    gtk_main_quit();
    return TRUE;
  }
  int step = event->keyval == GDK_KEY_Down ? 1 : event->keyval == GDK_KEY_Up ? -1 : 0;
  if (step == 0) return TRUE;
  line = std::clamp(line + step, 0, std::max(static_cast<int>(lines.size()) - 1, 0));
  lineChanged = true;
  dragged = -1;
  gtk_widget_queue_draw(window);
  return TRUE;
}

int run() {
  setenv("GDK_GL", "disable", 1);
  openCounters();
  lines = splitPoem(readFile("poem.txt"));
  openAudio();
  gtk_init(nullptr, nullptr);
  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "raw-baseline");
  gtk_window_set_default_size(GTK_WINDOW(window), kWidth, kHeight);
  gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
  gtk_widget_set_app_paintable(window, TRUE);
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  // GL draws straight into the window's own X window, as the viewer's view
  // does (library/graphics_view.cc); an off-screen buffer painted over it
  // would hide the frame. The toolkit has no other call for this.
  gtk_widget_set_double_buffered(window, FALSE);
  G_GNUC_END_IGNORE_DEPRECATIONS
  gtk_widget_add_events(window, GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK);
  g_signal_connect(window, "draw", G_CALLBACK(+[](GtkWidget *widget, cairo_t *, gpointer) -> gboolean {
                     draw(widget);
                     return TRUE;
                   }),
                   nullptr);
  g_signal_connect(window, "key-press-event", G_CALLBACK(keyPressed), nullptr);
  g_signal_connect(window, "motion-notify-event", G_CALLBACK(moved), nullptr);
  g_signal_connect(window, "button-press-event", G_CALLBACK(pressed), nullptr);
  g_signal_connect(window, "button-release-event", G_CALLBACK(released), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  // SIGTERM ends the main loop, as a user closing the window would.
  g_unix_signal_add(SIGTERM, +[](gpointer) -> gboolean {
    gtk_main_quit();
    return G_SOURCE_REMOVE;
  }, nullptr);
  gtk_widget_show_all(window);
  gtk_main();
  if (audio) {
    try {
      if (audio->isStreamOpen()) audio->closeStream();
    } catch (const RtAudioError &) {
    }
    delete audio;
  }
  return 0;
}

}  // namespace raw

// ---- A poem folder ------------------------------------------------------------------

// The shipped poem and icon with a tone recording for every version of every
// phrase: a tone starts and ends within a millisecond and holds no silence,
// so where a sound begins and ends is plain at the monitor.
class PoemFolder {
 public:
  PoemFolder() {
    char pattern[] = "/tmp/zem-viewer-bench-XXXXXX";
    if (!mkdtemp(pattern)) return;
    path_ = pattern;
    const fs::path resources = fs::path(ZEM_SOURCE_DIR) / "resources";
    fs::create_directories(path_ / "soundfiles");
    fs::copy_file(resources / "poem.txt", path_ / "poem.txt");
    fs::copy_file(resources / "triangle.png", path_ / "triangle.png");
    lines_ = splitPoem(readFile(path_ / "poem.txt"));
    for (size_t line = 0; line < lines_.size(); ++line)
      for (size_t phrase = 1; phrase <= lines_[line].size(); ++phrase)
        for (int version = 1; version <= 4; ++version)
          writeTone(path_ / recordingName(static_cast<int>(line) + 1, static_cast<int>(phrase), version),
                    300.0 + 100.0 * phrase + 25.0 * version);
  }
  ~PoemFolder() {
    if (!path_.empty()) fs::remove_all(path_);
  }
  const fs::path &path() const { return path_; }
  size_t phrases(size_t line) const { return line < lines_.size() ? lines_[line].size() : 0; }

  static constexpr double kToneSeconds = 0.25;

 private:
  static void writeTone(const fs::path &path, double frequency) {
    zem::test::writeToneFile(path.string(), frequency, kRate, static_cast<int>(kRate * kToneSeconds), 48);
  }

  fs::path path_;
  std::vector<std::vector<std::string>> lines_;
};

// ---- What the null sink plays ------------------------------------------------------------

// Records the monitor's left channel in 5 ms blocks, noting when each block
// arrived, so that a sample's time can be told on this process's clock.
class MonitorRecorder {
 public:
  MonitorRecorder() {
    pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, kRate, 2};
    pa_buffer_attr attributes{static_cast<uint32_t>(-1), static_cast<uint32_t>(-1), static_cast<uint32_t>(-1),
                              static_cast<uint32_t>(-1), kBlock * 2 * sizeof(float)};
    int error = 0;
    stream_ = pa_simple_new(nullptr, "viewer bench", PA_STREAM_RECORD, "zemtest.monitor", "monitor", &spec, nullptr,
                            &attributes, &error);
    if (stream_) reader_ = std::thread([this] { readLoop(); });
  }
  ~MonitorRecorder() {
    stop_ = true;
    if (reader_.joinable()) reader_.join();
    if (stream_) pa_simple_free(stream_);
  }
  bool open() const { return stream_ != nullptr; }

  bool waitFor(const std::function<bool()> &done, double seconds) {
    for (auto end = Clock::now() + std::chrono::duration<double>(seconds); Clock::now() < end;) {
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return done();
  }
  size_t frames() const {
    std::lock_guard<std::mutex> hold(lock_);
    return samples_.size();
  }
  std::vector<float> samples(size_t from) const {
    std::lock_guard<std::mutex> hold(lock_);
    return from < samples_.size() ? std::vector<float>(samples_.begin() + from, samples_.end()) : std::vector<float>();
  }
  // Frames and times on this process's clock. The monitor records at a
  // steady rate, so frame n was recorded n / rate after the first; a block
  // never arrives before it was recorded but often after, so the earliest
  // arrival for its count places the first frame best.
  double frameAt(Clock::time_point time) const {
    std::lock_guard<std::mutex> hold(lock_);
    return std::chrono::duration<double>(time - origin_).count() * kRate;
  }
  Clock::time_point timeOf(double frame) const {
    std::lock_guard<std::mutex> hold(lock_);
    return origin_ + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(frame / kRate));
  }
  // True when the last `ms` milliseconds held no sound.
  bool quietFor(double ms) const {
    std::lock_guard<std::mutex> hold(lock_);
    size_t span = static_cast<size_t>(ms * kRate / 1000);
    if (samples_.size() < span) return false;
    return std::none_of(samples_.end() - span, samples_.end(), [](float s) { return std::abs(s) > kLoud; });
  }

  static constexpr float kLoud = 0.01f;

 private:
  static constexpr int kBlock = 240;

  void readLoop() {
    std::vector<float> block(kBlock * 2);
    bool first = true;
    while (!stop_) {
      int error = 0;
      if (pa_simple_read(stream_, block.data(), block.size() * sizeof(float), &error) < 0) return;
      Clock::time_point now = Clock::now();
      std::lock_guard<std::mutex> hold(lock_);
      for (int f = 0; f < kBlock; ++f) samples_.push_back(block[2 * f]);
      Clock::time_point origin = now - std::chrono::duration_cast<Clock::duration>(
                                           std::chrono::duration<double>(static_cast<double>(samples_.size()) / kRate));
      if (first || origin < origin_) origin_ = origin;
      first = false;
    }
  }

  pa_simple *stream_ = nullptr;
  std::thread reader_;
  std::atomic<bool> stop_{false};
  mutable std::mutex lock_;
  std::vector<float> samples_;
  Clock::time_point origin_;
};

// The stretches of sound (start and end frame) in samples, split where at
// least a millisecond is quiet.
std::vector<std::pair<size_t, size_t>> soundSpans(const std::vector<float> &samples) {
  constexpr size_t kMs = kRate / 1000;
  std::vector<std::pair<size_t, size_t>> spans;
  for (size_t block = 0; (block + 1) * kMs <= samples.size(); ++block) {
    bool loud = std::any_of(samples.begin() + block * kMs, samples.begin() + (block + 1) * kMs,
                            [](float s) { return std::abs(s) > MonitorRecorder::kLoud; });
    if (!loud) continue;
    if (!spans.empty() && spans.back().second == block * kMs)
      spans.back().second += kMs;
    else
      spans.push_back({block * kMs, (block + 1) * kMs});
  }
  return spans;
}

// ---- Watching a program from outside --------------------------------------------------------

std::string executable() {
  char path[4096];
  ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  return std::string(path, length > 0 ? length : 0);
}

// An X server of our own with a connection to it.
struct Screen {
  zem::test::XvfbServer x{1280, 1024};
  Display *display = nullptr;
  Screen() {
    if (x.running()) display = XOpenDisplay(x.display().c_str());
  }
  ~Screen() {
    if (display) XCloseDisplay(display);
  }
};

// A rectangle of a window's content, in the content's pixel coordinates.
struct Snapshot {
  int left = 0, top = 0, width = 0, height = 0;
  std::vector<uint32_t> pixels;
  uint32_t at(int x, int y) const { return pixels[static_cast<size_t>(y - top) * width + (x - left)]; }
  // How many pixels of [x0, x1) x [y0, y1) that it holds pass `test`.
  int count(const std::function<bool(uint32_t)> &test, int y0, int y1, int x0 = 0,
            int x1 = std::numeric_limits<int>::max()) const {
    int found = 0;
    for (int y = std::max(y0, top); y < std::min(y1, top + height); ++y)
      for (int x = std::max(x0, left); x < std::min(x1, left + width); ++x) found += test(at(x, y));
    return found;
  }
  uint64_t hash(int y0, int y1) const {
    uint64_t h = 1469598103934665603ull;
    for (int y = std::max(y0, top); y < std::min(y1, top + height); ++y)
      for (int x = left; x < left + width; ++x) h = (h ^ at(x, y)) * 1099511628211ull;
    return h;
  }
};

int red(uint32_t p) { return (p >> 16) & 0xff; }
int green(uint32_t p) { return (p >> 8) & 0xff; }
int blue(uint32_t p) { return p & 0xff; }
bool isYellow(uint32_t p) { return red(p) > 0xb0 && green(p) > 0xb0 && blue(p) < 0x40; }
bool isRed(uint32_t p) { return red(p) > 0xb0 && green(p) < 0x40 && blue(p) < 0x40; }
bool isWhite(uint32_t p) { return red(p) > 0xe0 && green(p) > 0xe0 && blue(p) > 0xe0; }

class Program {
 public:
  // `viewerPath`, when given, names the viewer build to start instead.
  Program(bool raw, Screen &screen, const fs::path &folder, bool sound, const char *viewerPath = nullptr)
      : screen_(screen), title_(raw ? "raw-baseline" : "poem-viewer") {
    // Made before the fork: the child only makes system calls until it execs.
    std::vector<std::string> environment;
    for (char **variable = environ; *variable; ++variable) {
      std::string entry(*variable);
      for (const char *replaced :
           {"DISPLAY=", "PULSE_SERVER=", "PULSE_RUNTIME_PATH=", "WAYLAND_DISPLAY=", "ZEM_RENDER_COUNTERS="})
        if (entry.rfind(replaced, 0) == 0) entry.clear();
      if (!entry.empty()) environment.push_back(entry);
    }
    static int started = 0;
    const std::string name = title_ + "-" + std::to_string(++started);
    fs::create_directories(folder / "logs");
    log_ = (folder / "logs" / (name + ".log")).string();
    counters_ = (folder / "logs" / (name + ".counters")).string();
    environment.push_back("ZEM_RENDER_COUNTERS=" + counters_);
    environment.push_back("DISPLAY=" + screen.x.display());
    environment.push_back("LIBGL_ALWAYS_SOFTWARE=1");
    environment.push_back("GSETTINGS_BACKEND=memory");
    environment.push_back("NO_AT_BRIDGE=1");
    if (const char *server = getenv("PULSE_SERVER"); server && sound)
      environment.push_back(std::string("PULSE_SERVER=") + server);
    if (!sound) {
      environment.push_back("PULSE_SERVER=unix:/nonexistent/pulse");
      environment.push_back("PULSE_RUNTIME_PATH=/nonexistent");
    }
    std::vector<char *> envp;
    for (std::string &entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    // ZEM_BENCH_VIEWER names another build of the viewer, to measure two
    // builds under the same conditions.
    const char *viewer = viewerPath ? viewerPath : getenv("ZEM_BENCH_VIEWER");
    std::string self = raw ? executable() : std::string(viewer && *viewer ? viewer : ZEM_POEM_VIEWER);
    std::string baselineFlag = "--raw-baseline";
    std::vector<char *> argv = {self.data()};
    if (raw) argv.push_back(baselineFlag.data());
    argv.push_back(nullptr);
    const std::string log = log_;
    started_ = Clock::now();
    pid_ = fork();
    if (pid_ == 0) {
      int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (out >= 0) dup2(out, STDOUT_FILENO), dup2(out, STDERR_FILENO);
      if (chdir(folder.c_str()) != 0) _exit(127);
      execve(argv[0], argv.data(), envp.data());
      _exit(127);
    }
  }
  ~Program() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    for (int i = 0; i < 500 && waitpid(pid_, nullptr, WNOHANG) == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  Clock::time_point started() const { return started_; }

  // The window's drawing area, once it is shown.
  bool findWindow(double seconds = 30) {
    Display *display = screen_.display;
    for (auto end = Clock::now() + std::chrono::duration<double>(seconds); Clock::now() < end;) {
      window_ = zem::test::findWindowNamed(display, DefaultRootWindow(display), title_);
      if (window_) {
        XWindowAttributes attributes;
        XGetWindowAttributes(display, window_, &attributes);
        width_ = attributes.width;
        height_ = std::min(attributes.height, width_ * 3 / 4);
        top_ = attributes.height - height_;
        Window child;
        XTranslateCoordinates(display, window_, DefaultRootWindow(display), 0, top_, &rootX_, &rootY_, &child);
        if (attributes.map_state == IsViewable) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }

  // Layer space (x from -1 to 1, y up, 0 in the middle) to content pixels.
  int pixelX(double x) const { return static_cast<int>(std::lround((x + 1) / 2 * width_)); }
  int pixelY(double y) const { return static_cast<int>(std::lround(height_ / 2.0 - y * width_ / 2.0)); }
  // The rows of content pixels holding row k (0 the main row, 1 to 4 the
  // versions).
  std::pair<int, int> band(int k) const { return {pixelY(0.1 * k) - 18, pixelY(0.1 * k) + 18}; }

  // [left, right) x [y0, y1) of the content, by default the five rows and
  // the lines between them; empty while unreadable.
  Snapshot grab(int left = 0, int right = -1, int y0 = -1, int y1 = -1) const {
    Snapshot shot;
    left = std::clamp(left, 0, width_);
    right = right < 0 ? width_ : std::clamp(right, left, width_);
    if (right == left) return shot;
    if (y0 < 0) y0 = band(4).first, y1 = band(0).second;
    XImage *image = XGetImage(screen_.display, window_, left, top_ + y0, right - left, y1 - y0, AllPlanes, ZPixmap);
    if (!image) return shot;
    shot.left = left;
    shot.width = right - left;
    shot.top = y0;
    shot.height = y1 - y0;
    shot.pixels.resize(static_cast<size_t>(shot.width) * shot.height);
    for (int y = 0; y < shot.height; ++y)
      for (int x = 0; x < shot.width; ++x)
        shot.pixels[static_cast<size_t>(y) * shot.width + x] =
            image->bits_per_pixel == 32
                ? reinterpret_cast<const uint32_t *>(image->data + static_cast<size_t>(y) * image->bytes_per_line)[x]
                : static_cast<uint32_t>(XGetPixel(image, x, y));
    XDestroyImage(image);
    return shot;
  }
  std::vector<uint64_t> rowHashes(const Snapshot &shot) const {
    std::vector<uint64_t> hashes;
    for (int k = 0; k <= 4; ++k) hashes.push_back(shot.hash(band(k).first, band(k).second));
    return hashes;
  }
  bool showsLine(const Snapshot &shot) const {
    return shot.count(isYellow, band(0).first, band(0).second, pixelX(-0.85)) > 50 &&
           shot.count(isRed, band(1).first, band(1).second) > 50;
  }
  // The main row's phrases, left and right columns, told apart by the gaps
  // between them (wider than a space).
  std::vector<std::pair<int, int>> phraseColumns() const {
    Snapshot shot = grab(0, -1, band(0).first, band(0).second);
    std::vector<std::pair<int, int>> columns;
    for (int x = pixelX(-0.85); x < shot.width; ++x) {
      if (shot.count(isYellow, band(0).first, band(0).second, x, x + 1) == 0) continue;
      if (!columns.empty() && x - columns.back().second <= 14)
        columns.back().second = x;
      else
        columns.push_back({x, x});
    }
    return columns;
  }

  // Waits until the five rows stay unchanged for `stillMs`; the time of the
  // last change, or none at the deadline.
  std::optional<Clock::time_point> waitStill(double stillMs, double seconds = 20,
                                             const std::function<bool(const Snapshot &)> &ready = nullptr) {
    std::vector<uint64_t> last;
    Clock::time_point changed = Clock::now();
    for (auto end = Clock::now() + std::chrono::duration<double>(seconds); Clock::now() < end;) {
      Snapshot shot = grab();
      Clock::time_point now = Clock::now();
      if (!shot.pixels.empty() && (!ready || ready(shot))) {
        std::vector<uint64_t> hashes = rowHashes(shot);
        if (hashes != last) last = hashes, changed = now;
        if (msSince(changed, now) >= stillMs) return changed;
      } else {
        last.clear();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
    return std::nullopt;
  }

  void moveTo(double x, double y) {
    XTestFakeMotionEvent(screen_.display, -1, rootX_ + pixelX(x), rootY_ + pixelY(y), 0);
    XSync(screen_.display, False);
  }
  void moveToPixel(int x, int y) {
    XTestFakeMotionEvent(screen_.display, -1, rootX_ + x, rootY_ + y, 0);
    XSync(screen_.display, False);
  }
  void button(bool press) {
    XTestFakeButtonEvent(screen_.display, 1, press, 0);
    XSync(screen_.display, False);
  }
  void tap(KeySym key) {
    Display *display = screen_.display;
    XSetInputFocus(display, window_, RevertToParent, CurrentTime);
    XTestFakeKeyEvent(display, XKeysymToKeycode(display, key), True, 0);
    XTestFakeKeyEvent(display, XKeysymToKeycode(display, key), False, 0);
    XSync(display, False);
  }

  // CPU time used so far (user and system, every thread), in seconds.
  double cpuSeconds() const {
    const std::vector<double> fields = statFields();
    return fields.size() > 12 ? (fields[11] + fields[12]) / sysconf(_SC_CLK_TCK) : 0;
  }
  // Minor page faults so far, every thread (ended ones too): pages the
  // kernel had to map on first touch, a count that load hardly moves and
  // that follows how often the heap maps and unmaps.
  double minorFaults() const {
    const std::vector<double> fields = statFields();
    return fields.size() > 7 ? fields[7] : 0;
  }
  // The numeric fields of /proc/<pid>/stat from the state on (the state,
  // the third field, reads as 0); none once the process is gone.
  std::vector<double> statFields() const {
    std::ifstream in("/proc/" + std::to_string(pid_) + "/stat");
    std::string all((std::istreambuf_iterator<char>(in)), {});
    std::vector<double> numbers;
    if (all.rfind(')') == std::string::npos) return numbers;
    std::istringstream fields(all.substr(all.rfind(')') + 2));
    for (std::string field; numbers.size() < 13 && fields >> field;)
      numbers.push_back(numbers.empty() ? 0 : std::stod(field));
    return numbers;
  }
  // Context switches so far, voluntary and not, summed over the threads
  // alive now: a thread that ends between two readings takes its own with
  // it, so a difference is a floor.
  double contextSwitches() const {
    double total = 0;
    for (const auto &[name, switches] : contextSwitchesByThread()) total += switches;
    return total;
  }
  // The voluntary ones alone: each is a sleep that a wake-up ended.
  double wakeUps() const {
    double total = 0;
    for (const auto &[name, switches] : contextSwitchesByThread(true)) total += switches;
    return total;
  }
  // The same, summed per thread name: where the switches are.
  std::map<std::string, double> contextSwitchesByThread(bool voluntaryOnly = false) const {
    const std::string tasks = "/proc/" + std::to_string(pid_) + "/task";
    std::map<std::string, double> byName;
    DIR *directory = opendir(tasks.c_str());
    if (!directory) return byName;
    while (dirent *entry = readdir(directory)) {
      if (entry->d_name[0] == '.') continue;
      std::ifstream in(tasks + "/" + entry->d_name + "/status");
      std::string name;
      double switches = 0;
      for (std::string line; std::getline(in, line);) {
        if (line.rfind("Name:", 0) == 0) name = line.substr(line.find_first_not_of(" \t", 5));
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0 ||
            (!voluntaryOnly && line.rfind("nonvoluntary_ctxt_switches:", 0) == 0))
          switches += std::stod(line.substr(line.find(':') + 1));
      }
      byName[name] += switches;
    }
    closedir(directory);
    return byName;
  }
  // Processor time per thread name in milliseconds, from the scheduler's
  // nanosecond counts, summed over the threads alive now; "(ended)" holds
  // what threads that have ended used (from the whole process's figure, so
  // to its 10 ms step).
  std::map<std::string, double> cpuMsByThread() const {
    const std::string tasks = "/proc/" + std::to_string(pid_) + "/task";
    std::map<std::string, double> byName;
    DIR *directory = opendir(tasks.c_str());
    if (!directory) return byName;
    double alive = 0;
    while (dirent *entry = readdir(directory)) {
      if (entry->d_name[0] == '.') continue;
      std::ifstream comm(tasks + "/" + entry->d_name + "/comm"), schedstat(tasks + "/" + entry->d_name + "/schedstat");
      std::string name;
      double nanoseconds = 0;
      if (!std::getline(comm, name) || !(schedstat >> nanoseconds)) continue;
      // The software renderer's threads are numbered; one entry holds them all.
      if (name.rfind("llvmpipe-", 0) == 0) name = "llvmpipe-*";
      byName[name] += nanoseconds / 1e6;
      alive += nanoseconds / 1e6;
    }
    closedir(directory);
    const double ended = 1000 * cpuSeconds() - alive;
    if (ended >= 10) byName["(ended)"] = ended;
    return byName;
  }
  // A line of /proc/PID/status in megabytes ("VmRSS", "RssAnon", ...).
  double statusMegabytes(const std::string &field) const {
    std::ifstream in("/proc/" + std::to_string(pid_) + "/status");
    for (std::string line; std::getline(in, line);)
      if (line.rfind(field + ":", 0) == 0) return std::stod(line.substr(field.size() + 1)) / 1024;
    return 0;
  }
  double residentMegabytes() const { return statusMegabytes("VmRSS"); }
  double anonymousMegabytes() const { return statusMegabytes("RssAnon"); }
  // With ZEM_BENCH_SMAPS=folder, the mappings behind a memory figure are
  // kept there (raw-baseline-keys.smaps, poem-viewer-idle.smaps, ...), so
  // that a difference can be traced to the library or buffer it is in.
  void keepMappings(const std::string &when) const {
    const char *folder = getenv("ZEM_BENCH_SMAPS");
    if (!folder || !*folder) return;
    std::ifstream in("/proc/" + std::to_string(pid_) + "/smaps", std::ios::binary);
    std::ofstream(std::string(folder) + "/" + title_ + "-" + when + ".smaps", std::ios::binary) << in.rdbuf();
  }

  // Frames shown, scene renders and texture uploads so far, from the
  // program's shared counters; none while the program keeps none.
  struct Counts {
    double frames = std::numeric_limits<double>::quiet_NaN();
    double renders = std::numeric_limits<double>::quiet_NaN();
    double uploads = std::numeric_limits<double>::quiet_NaN();
  };
  Counts counts() const {
    Counts counts;
    std::ifstream in(counters_, std::ios::binary);
    // Another build's file may end sooner (counters added since); the ones
    // read here are in every build's.
    char bytes[sizeof(zem::RenderCounters)] = {};
    in.read(bytes, sizeof bytes);
    if (static_cast<size_t>(in.gcount()) < offsetof(zem::RenderCounters, textureUploads) + sizeof(uint64_t))
      return counts;
    auto field = [&](size_t offset) {
      uint64_t value;
      memcpy(&value, bytes + offset, sizeof value);
      return value;
    };
    if (field(0) != zem::kRenderCountersMagic) return counts;
    counts.frames = static_cast<double>(field(offsetof(zem::RenderCounters, swaps)));
    counts.renders = static_cast<double>(field(offsetof(zem::RenderCounters, renders)));
    counts.uploads = static_cast<double>(field(offsetof(zem::RenderCounters, textureUploads)));
    return counts;
  }
  bool alive() const { return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0; }

  // Asks the program to quit as a user does, with Control-Q, or as the
  // system does, with SIGTERM.
  void quit(bool byKey) {
    if (!byKey) {
      kill(pid_, SIGTERM);
      return;
    }
    Display *display = screen_.display;
    XSetInputFocus(display, window_, RevertToParent, CurrentTime);
    const KeyCode control = XKeysymToKeycode(display, XK_Control_L), q = XKeysymToKeycode(display, XK_q);
    XTestFakeKeyEvent(display, control, True, 0);
    XTestFakeKeyEvent(display, q, True, 0);
    XTestFakeKeyEvent(display, q, False, 0);
    XTestFakeKeyEvent(display, control, False, 0);
    XSync(display, False);
  }
  // True while the window is on screen (unmapped or destroyed: gone).
  bool windowShown() const {
    XWindowAttributes attributes;
    return XGetWindowAttributes(screen_.display, window_, &attributes) && attributes.map_state == IsViewable;
  }
  // True once the program has ended, which it then no longer is to be
  // stopped for.
  bool ended() {
    if (pid_ <= 0) return true;
    if (waitpid(pid_, nullptr, WNOHANG) != pid_) return false;
    pid_ = -1;
    return true;
  }

  // What went wrong, named by program and with the end of what it logged.
  std::string fault(const std::string &what) const {
    std::string logged = readFile(log_);
    while (!logged.empty() && logged.back() == '\n') logged.pop_back();
    size_t from = logged.size();
    for (int lines = 0; lines < 3 && from != std::string::npos && from > 0; ++lines)
      from = logged.rfind('\n', from - 1);
    // Nothing logged leaves `from` at the end: there is nothing to cut.
    if (from != std::string::npos && from < logged.size()) logged = logged.substr(from + 1);
    return title_ + ": " + what + (logged.empty() ? "" : " (it logged: " + logged + ")");
  }

 private:
  Screen &screen_;
  std::string title_;
  std::string log_, counters_;
  pid_t pid_ = -1;
  Clock::time_point started_;
  Window window_ = 0;
  int width_ = 0, height_ = 0, top_ = 0, rootX_ = 0, rootY_ = 0;
};

// ---- The measurements -----------------------------------------------------------------

constexpr double kNone = std::numeric_limits<double>::quiet_NaN();

double median(std::vector<double> values) {
  values.erase(std::remove_if(values.begin(), values.end(), [](double v) { return std::isnan(v); }), values.end());
  if (values.empty()) return kNone;
  std::sort(values.begin(), values.end());
  size_t middle = values.size() / 2;
  return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

double mean(const std::vector<double> &values) {
  double total = 0;
  size_t count = 0;
  for (double v : values)
    if (!std::isnan(v)) total += v, ++count;
  return count ? total / static_cast<double>(count) : kNone;
}

struct Figures {
  std::vector<double> firstPicture, settledPicture, keyFirst, keyAll, hover, clickSound;
  // Per start: processor time (every thread) to the settled picture, and
  // frames shown and scene renders by then.
  std::vector<double> settledCpuMs, startFrames, startRenders, startUploads;
  // Processor time to the settled picture per thread name, summed over the
  // starts.
  std::map<std::string, double> settledCpuMsByThread;
  // Per start, the same summed over the threads: finer than settledCpuMs,
  // which the process's own count gives in 10 ms steps.
  std::vector<double> settledThreadCpuMs;
  // Per start, minor page faults to the settled picture, and the GL
  // driver's rasteriser threads' share of the processor time.
  std::vector<double> settledMinorFaults, settledDriverCpuMs;
  // Per arrow key, from the key to the end of the 300 ms in which the rows
  // stay unchanged: processor time, context switches, frames shown and
  // texture uploads.
  std::vector<double> keyCpuMs, keySwitches, keyFrames, keyUploads;
  // Context switches per thread name, summed over the keys (threads that
  // ended meanwhile are missing).
  std::map<std::string, double> keySwitchesByThread;
  // Processor time per thread name, summed over the keys (threads that ended
  // meanwhile show as "(ended)").
  std::map<std::string, double> keyCpuMsByThread;
  double gapMax = kNone, gapMean = kNone;
  double frameCpuMs = kNone, framesPerSecond = kNone;
  // Idle, wake-ups a second of all threads, with and without a sound server.
  double idleWakeUpsSound = kNone, idleWakeUpsSilent = kNone;
  double idleSound = kNone, idleSilent = kNone, rss = kNone, anonymous = kNone, idleRss = kNone, idleAnonymous = kNone;
  // The longest silence inside one recording heard at the sink while every
  // core is busy, and how many recordings were heard.
  double loadedSilenceMax = kNone, loadedRecordings = 0;
  // Per quit, from the request to the window gone and to the process
  // reaped: quits of the idle program, and quits while it plays a line.
  std::vector<double> quitIdleWindow, quitIdleExit, quitPlayingWindow, quitPlayingExit;
};

struct Results {
  Figures viewer, raw;
  // Starts of ZEM_BENCH_COMPARE's viewer build, in a starts-only run.
  Figures compared;
  // The machine's one-minute load average as the measuring began and ended.
  double loadBefore = kNone, loadAfter = kNone;
  std::string error;  // something broken: no picture, no sound, no change
};

double loadAverage() {
  std::ifstream in("/proc/loadavg");
  double load = kNone;
  in >> load;
  return load;
}

// Start to first picture (the main row on screen) and to the settled
// picture (both rows drawn, the five rows unchanged for 300 ms).
bool measureStart(Program &program, Figures &figures, std::string &error) {
  if (!program.findWindow()) {
    error = program.fault("no window");
    return false;
  }
  Clock::time_point first{};
  std::optional<Clock::time_point> settled = program.waitStill(300, 30, [&](const Snapshot &shot) {
    if (first == Clock::time_point{} &&
        shot.count(isYellow, program.band(0).first, program.band(0).second, program.pixelX(-0.85)) > 50)
      first = Clock::now();
    return program.showsLine(shot);
  });
  if (!settled) {
    error = program.fault("no settled first picture");
    return false;
  }
  figures.firstPicture.push_back(msSince(program.started(), first));
  figures.settledPicture.push_back(msSince(program.started(), *settled));
  // Read 300 ms after the last change: what a settled program does in that
  // time (next to nothing) is counted too.
  figures.settledCpuMs.push_back(1000 * program.cpuSeconds());
  double threadsMs = 0, driverMs = 0;
  for (const auto &[name, ms] : program.cpuMsByThread()) {
    figures.settledCpuMsByThread[name] += ms, threadsMs += ms;
    if (name == "llvmpipe-*") driverMs += ms;
  }
  figures.settledThreadCpuMs.push_back(threadsMs);
  figures.settledDriverCpuMs.push_back(driverMs);
  figures.settledMinorFaults.push_back(program.minorFaults());
  Program::Counts counts = program.counts();
  figures.startFrames.push_back(counts.frames);
  figures.startRenders.push_back(counts.renders);
  figures.startUploads.push_back(counts.uploads);
  return true;
}

// Hovers and clicks measured in each start.
constexpr size_t kHoversPerStart = 5, kClicksPerStart = 3;

// Pointer onto version 3 of the first phrase until it shows white, then away
// until the white is gone.
bool measureHover(Program &program, Figures &figures, std::string &error) {
  std::vector<std::pair<int, int>> phrases = program.phraseColumns();
  if (phrases.empty()) return error = "no phrases in the main row", false;
  auto [left, right] = phrases[0];
  auto whiteCount = [&] {
    return program.grab(left - 10, right + 10, program.band(3).first, program.band(3).second)
        .count(isWhite, program.band(3).first, program.band(3).second, left - 10, right + 10);
  };
  for (size_t i = 0; i < kHoversPerStart; ++i) {
    program.moveTo(0.5, -0.6);
    auto gone = Clock::now() + std::chrono::seconds(10);
    while (whiteCount() > 0 && Clock::now() < gone) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    program.waitStill(150, 10);
    Clock::time_point moved = Clock::now();
    program.moveToPixel((left + right) / 2, program.pixelY(0.3));
    bool white = false;
    for (auto end = Clock::now() + std::chrono::seconds(10); !white && Clock::now() < end;)
      if (!(white = whiteCount() > 20)) std::this_thread::sleep_for(std::chrono::microseconds(300));
    if (!white) return error = program.fault("hover showed no white"), false;
    figures.hover.push_back(msSince(moved));
  }
  program.moveTo(0.5, -0.6);
  return true;
}

// Clicks on versions 2 and 3 of the first phrase: from the button's release
// to the recording's first sample at the sink.
bool measureClickSound(Program &program, MonitorRecorder &recorder, Figures &figures, std::string &error) {
  std::vector<std::pair<int, int>> phrases = program.phraseColumns();
  if (phrases.empty()) return error = "no phrases in the main row", false;
  const int x = (phrases[0].first + phrases[0].second) / 2;
  for (size_t i = 0; i < kClicksPerStart; ++i) {
    if (!recorder.waitFor([&] { return recorder.quietFor(200); }, 10))
      return error = "the sink never went quiet", false;
    program.moveToPixel(x, program.pixelY(i % 2 ? 0.3 : 0.2));
    program.waitStill(100, 10);
    program.button(true);
    program.button(false);
    Clock::time_point clicked = Clock::now();
    const size_t from = static_cast<size_t>(std::max(0.0, recorder.frameAt(clicked)));
    std::optional<size_t> onset;
    recorder.waitFor(
        [&] {
          std::vector<float> heard = recorder.samples(from);
          auto loud = std::find_if(heard.begin(), heard.end(),
                                   [](float s) { return std::abs(s) > MonitorRecorder::kLoud; });
          if (loud != heard.end()) onset = from + (loud - heard.begin());
          return onset.has_value();
        },
        10);
    if (!onset) return error = program.fault("a click played nothing"), false;
    figures.clickSound.push_back(msSince(clicked, recorder.timeOf(static_cast<double>(*onset))));
  }
  program.moveTo(0.5, -0.6);
  return true;
}

// Arrow keys per start: 4, or ZEM_BENCH_KEYS rounded up to an even count (Down
// and Up alternate, so the line ends where it began); more keys steady the
// medians on a busy machine.
int keysPerStart() {
  static const int keys = [] {
    const char *asked = getenv("ZEM_BENCH_KEYS");
    const int count = asked && *asked ? atoi(asked) : 4;
    return count < 1 ? 4 : count + count % 2;
  }();
  return keys;
}

// Versions 2, 3 and 4 chosen for the first three phrases, so that every row
// shows something that a line change replaces; then Down or Up, watching the
// five rows until they stay unchanged: the first change, and when the last
// row reached what it finally shows.
bool measureKeys(Program &program, Figures &figures, std::string &error) {
  for (int i = 0; i < keysPerStart(); ++i) {
    std::vector<std::pair<int, int>> phrases = program.phraseColumns();
    if (phrases.empty()) return error = "no phrases in the main row", false;
    for (int k = 2; k <= 4 && k - 2 < static_cast<int>(phrases.size()); ++k) {
      auto [left, right] = phrases[k - 2];
      program.moveToPixel((left + right) / 2, program.pixelY(0.1 * k));
      program.button(true);
      program.button(false);
      // A click that comes before the last one is drawn may be taken for it.
      program.waitStill(0, 5, [&](const Snapshot &shot) {
        return shot.count(isRed, program.band(k).first, program.band(k).second, left, right + 1) > 20;
      });
    }
    program.moveTo(0.5, -0.6);
    program.waitStill(200, 10, [&](const Snapshot &shot) {
      return shot.count(isWhite, program.band(4).first, program.band(1).second) == 0;
    });
    Snapshot before = program.grab();
    std::vector<uint64_t> initial = program.rowHashes(before);
    std::vector<std::pair<Clock::time_point, std::vector<uint64_t>>> seen;
    const double cpu = program.cpuSeconds();
    const std::map<std::string, double> threadCpu = program.cpuMsByThread();
    const std::map<std::string, double> threadSwitches = program.contextSwitchesByThread();
    double switches = 0;
    for (const auto &[name, count] : threadSwitches) switches += count;
    const Program::Counts counts = program.counts();
    Clock::time_point pressed = Clock::now();
    program.tap(i % 2 ? XK_Up : XK_Down);
    Clock::time_point changed = pressed;
    for (auto end = Clock::now() + std::chrono::seconds(10); Clock::now() < end;) {
      Snapshot shot = program.grab();
      Clock::time_point now = Clock::now();
      if (shot.pixels.empty()) continue;
      std::vector<uint64_t> hashes = program.rowHashes(shot);
      if (hashes != (seen.empty() ? initial : seen.back().second)) changed = now;
      seen.push_back({now, hashes});
      if (changed != pressed && msSince(changed, now) >= 300) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (changed == pressed) return error = program.fault("a key changed nothing"), false;
    const Program::Counts after = program.counts();
    figures.keyCpuMs.push_back(1000 * (program.cpuSeconds() - cpu));
    for (const auto &[name, ms] : program.cpuMsByThread()) {
      auto was = threadCpu.find(name);
      figures.keyCpuMsByThread[name] += ms - (was == threadCpu.end() ? 0 : was->second);
    }
    const std::map<std::string, double> threadSwitchesAfter = program.contextSwitchesByThread();
    double switchesAfter = 0;
    for (const auto &[name, count] : threadSwitchesAfter) {
      switchesAfter += count;
      auto was = threadSwitches.find(name);
      figures.keySwitchesByThread[name] += count - (was == threadSwitches.end() ? 0 : was->second);
    }
    figures.keySwitches.push_back(switchesAfter - switches);
    figures.keyFrames.push_back(after.frames - counts.frames);
    figures.keyUploads.push_back(after.uploads - counts.uploads);
    const std::vector<uint64_t> &final = seen.back().second;
    double first = kNone, all = 0;
    for (const auto &[time, hashes] : seen)
      if (hashes != initial) {
        first = msSince(pressed, time);
        break;
      }
    for (int k = 0; k <= 4; ++k) {
      // The row's time: the first look from which it stays as it ends.
      size_t from = seen.size();
      while (from > 0 && seen[from - 1].second[k] == final[k]) --from;
      if (from < seen.size()) all = std::max(all, msSince(pressed, seen[from].first));
    }
    figures.keyFirst.push_back(first);
    figures.keyAll.push_back(all);
  }
  return true;
}

// The play triangle: the silences between the line's phrases at the sink
// (the recordings hold none of their own).
bool measureLinePlayback(Program &program, MonitorRecorder &recorder, size_t phraseCount, Figures &figures,
                         std::string &error) {
  if (!recorder.waitFor([&] { return recorder.quietFor(300); }, 10)) return error = "the sink never went quiet", false;
  const size_t from = recorder.frames();
  program.moveTo(-0.95, 0);
  program.button(true);
  program.button(false);
  std::vector<std::pair<size_t, size_t>> spans;
  bool done = recorder.waitFor(
      [&] {
        std::vector<float> heard = recorder.samples(from);
        spans = soundSpans(heard);
        double played = 0;
        for (auto [start, end] : spans) played += static_cast<double>(end - start) / kRate;
        return played >= 0.9 * phraseCount * PoemFolder::kToneSeconds && recorder.quietFor(400);
      },
      20);
  if (!done) return error = program.fault("the line didn't play"), false;
  double total = 0, widest = 0;
  for (size_t i = 1; i < spans.size(); ++i) {
    double gap = 1000.0 * static_cast<double>(spans[i].first - spans[i - 1].second) / kRate;
    total += gap;
    widest = std::max(widest, gap);
  }
  figures.gapMax = widest;
  figures.gapMean = phraseCount > 1 ? total / static_cast<double>(phraseCount - 1) : 0;
  program.moveTo(0.5, -0.6);
  return true;
}

// The first phrase dragged to and fro along the main row for 1.5 s, the
// pointer moving every 8 ms as a mouse reports, and dropped where it was
// taken: frames shown per second, and processor time (every thread, the
// pointer's events and the software rasteriser's included) per frame shown.
// Each frame moves the dragged copy, so the main row, read back every
// millisecond or so, changes once a frame.
bool measureFrames(Program &program, Figures &figures, std::string &error) {
  std::vector<std::pair<int, int>> phrases = program.phraseColumns();
  if (phrases.empty()) return error = "no phrases in the main row", false;
  const int x0 = (phrases[0].first + phrases[0].second) / 2, y = program.pixelY(0);
  const auto [top, bottom] = program.band(0);
  program.moveToPixel(x0, y);
  program.button(true);
  int step = 0, frames = 0;
  uint64_t shown = program.grab(0, -1, top, bottom).hash(top, bottom);
  const Clock::time_point start = Clock::now();
  const double cpu = program.cpuSeconds();
  // A loaded machine may take long for the first frames; only none at all
  // within 15 s is a fault.
  for (Clock::time_point moved = start; msSince(start) < 1500 || (frames < 3 && msSince(start) < 15000);) {
    if (msSince(moved) >= 8) {
      ++step;
      program.moveToPixel(x0 + 8 * (step % 50 < 25 ? step % 25 : 25 - step % 25), y);
      moved = Clock::now();
    }
    Snapshot shot = program.grab(0, -1, top, bottom);
    if (!shot.pixels.empty() && shot.hash(top, bottom) != shown) shown = shot.hash(top, bottom), ++frames;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const double seconds = msSince(start) / 1000, used = program.cpuSeconds() - cpu;
  program.moveToPixel(x0, y);
  program.button(false);
  program.moveTo(0.5, -0.6);
  if (frames == 0) return error = program.fault("no frame during a drag"), false;
  figures.framesPerSecond = frames / seconds;
  figures.frameCpuMs = 1000 * used / frames;
  return program.waitStill(300, 10).has_value();
}

// Processes that keep every core busy while they live.
class BusyCores {
 public:
  BusyCores() {
    const long cores = std::max(1L, sysconf(_SC_NPROCESSORS_ONLN));
    for (long i = 0; i < cores; ++i) {
      pid_t pid = fork();
      if (pid == 0) {
        volatile unsigned long spin = 0;
        for (;;) spin = spin + 1;
      }
      if (pid > 0) pids_.push_back(pid);
    }
  }
  ~BusyCores() {
    for (pid_t pid : pids_) kill(pid, SIGKILL);
    for (pid_t pid : pids_) waitpid(pid, nullptr, 0);
  }
  BusyCores(const BusyCores &) = delete;
  BusyCores &operator=(const BusyCores &) = delete;

 private:
  std::vector<pid_t> pids_;
};

// Six versions clicked, one at a time, while every core is busy: the
// longest silence inside a recording as the sink played it (a tone holds
// none of its own; its sound is every span from its first sample to its
// last, which is at least as long as the tone).
bool measureLoadedSound(Program &program, MonitorRecorder &recorder, Figures &figures, std::string &error) {
  std::vector<std::pair<int, int>> phrases = program.phraseColumns();
  if (phrases.empty()) return error = "no phrases in the main row", false;
  BusyCores busy;
  double widest = 0;
  int heard = 0;
  for (int i = 0; i < 6; ++i) {
    if (!recorder.waitFor([&] { return recorder.quietFor(200); }, 20))
      return error = "the sink never went quiet under load", false;
    auto [left, right] = phrases[static_cast<size_t>(i) % phrases.size()];
    program.moveToPixel((left + right) / 2, program.pixelY(i % 2 ? 0.3 : 0.2));
    const size_t from = recorder.frames();
    program.button(true);
    program.button(false);
    std::vector<std::pair<size_t, size_t>> spans;
    bool done = recorder.waitFor(
        [&] {
          spans = soundSpans(recorder.samples(from));
          return !spans.empty() && recorder.quietFor(200);
        },
        30);
    if (!done) return error = program.fault("a click under load played nothing"), false;
    ++heard;
    for (size_t k = 1; k < spans.size(); ++k)
      widest = std::max(widest, 1000.0 * static_cast<double>(spans[k].first - spans[k - 1].second) / kRate);
  }
  program.moveTo(0.5, -0.6);
  figures.loadedSilenceMax = widest;
  figures.loadedRecordings = heard;
  return true;
}

// A program left alone on an X server of its own, for its processor time
// while idle.
struct IdleRun {
  bool raw, sound;
  std::unique_ptr<Screen> screen;
  std::unique_ptr<Program> program;
  std::optional<Clock::time_point> settled;
  double cpu = 0, wakeUps = 0;
};

// The rounds a variable asks for; 0 when it is unset or not positive.
int roundsAsked(const char *variable) {
  const char *asked = getenv(variable);
  return asked && *asked ? std::max(0, atoi(asked)) : 0;
}

// With ZEM_BENCH_STARTS=N, only N rounds of starts, each round one start of
// the viewer, of the raw program and, when ZEM_BENCH_COMPARE names another
// viewer build, of that one, in turn: start-up figures from many starts
// taken under the same conditions, without the rest.
int startsOnly() { return roundsAsked("ZEM_BENCH_STARTS"); }

// With ZEM_BENCH_KEY_ROUNDS=N, only N rounds of arrow keys (ZEM_BENCH_KEYS
// a start), each round one start of the viewer, of the raw program and of
// ZEM_BENCH_COMPARE's viewer build when named, in turn: key figures of two
// builds taken side by side, each beside the raw program.
int keyRoundsOnly() { return roundsAsked("ZEM_BENCH_KEY_ROUNDS"); }

// Rounds of starts (and of arrow keys after each start, with `keys`), each
// round one start of the viewer, of the raw program and of the compared
// build when there is one, in turn.
bool measureRounds(Results &r, const fs::path &folder, int rounds, bool keys) {
  Screen screen;
  if (!screen.display) return r.error = "no private X server", false;
  const char *compare = getenv("ZEM_BENCH_COMPARE");
  for (int round = 0; round < rounds; ++round)
    for (int kind = 0; kind < 3; ++kind) {
      if (kind == 2 && !(compare && *compare)) continue;
      Program program(kind == 1, screen, folder, true, kind == 2 ? compare : nullptr);
      Figures &figures = kind == 0 ? r.viewer : kind == 1 ? r.raw : r.compared;
      if (!measureStart(program, figures, r.error)) return false;
      if (keys && !measureKeys(program, figures, r.error)) return false;
    }
  return true;
}

// With ZEM_BENCH_QUIT_ROUNDS=N, only N rounds of quits: each round starts
// the viewer, the raw program and ZEM_BENCH_COMPARE's viewer build when
// named, in turn, twice each, and quits each once idle and once while it
// plays the line (from the sink's first sound on). A quit is the quit key,
// or SIGTERM with ZEM_BENCH_QUIT_BY=signal; with ZEM_BENCH_QUIT_BUSY=1 every
// core is kept busy from just before the playing starts to the end.
int quitRoundsOnly() { return roundsAsked("ZEM_BENCH_QUIT_ROUNDS"); }

// From the quit to the window gone and to the process reaped; false when the
// program is still there after 20 s.
bool measureQuit(Program &program, MonitorRecorder &recorder, bool playing, Figures &figures, std::string &error) {
  if (!measureStart(program, figures, error)) return false;
  std::optional<BusyCores> busy;
  const char *busyAsked = getenv("ZEM_BENCH_QUIT_BUSY");
  if (busyAsked && atoi(busyAsked) > 0) busy.emplace();
  if (playing) {
    if (!recorder.waitFor([&] { return recorder.quietFor(200); }, 10)) return error = "the sink never went quiet", false;
    const size_t from = recorder.frames();
    program.moveTo(-0.95, 0);
    program.button(true);
    program.button(false);
    bool heard = recorder.waitFor(
        [&] {
          std::vector<float> samples = recorder.samples(from);
          return std::any_of(samples.begin(), samples.end(),
                             [](float s) { return std::abs(s) > MonitorRecorder::kLoud; });
        },
        10);
    if (!heard) return error = program.fault("the line didn't play"), false;
  }
  const char *by = getenv("ZEM_BENCH_QUIT_BY");
  const Clock::time_point asked = Clock::now();
  program.quit(!(by && strcmp(by, "signal") == 0));
  double windowMs = kNone;
  while (!program.ended()) {
    if (std::isnan(windowMs) && !program.windowShown()) windowMs = msSince(asked);
    if (msSince(asked) > 20000) return error = program.fault("still running 20 s after its quit"), false;
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  const double exitMs = msSince(asked);
  if (std::isnan(windowMs)) windowMs = exitMs;  // the window went with the process
  (playing ? figures.quitPlayingWindow : figures.quitIdleWindow).push_back(windowMs);
  (playing ? figures.quitPlayingExit : figures.quitIdleExit).push_back(exitMs);
  return true;
}

bool measureQuitRounds(Results &r, const fs::path &folder, int rounds) {
  Screen screen;
  if (!screen.display) return r.error = "no private X server", false;
  MonitorRecorder recorder;
  if (!recorder.open() || !recorder.waitFor([&] { return recorder.frames() > 0; }, 15))
    return r.error = "the sink's monitor can't be recorded", false;
  const char *compare = getenv("ZEM_BENCH_COMPARE");
  for (int round = 0; round < rounds; ++round)
    for (int kind = 0; kind < 3; ++kind) {
      if (kind == 2 && !(compare && *compare)) continue;
      Figures &figures = kind == 0 ? r.viewer : kind == 1 ? r.raw : r.compared;
      for (bool playing : {false, true}) {
        Program program(kind == 1, screen, folder, true, kind == 2 ? compare : nullptr);
        if (!measureQuit(program, recorder, playing, figures, r.error)) return false;
      }
    }
  return true;
}

// Everything once, for both programs: the idle ones are started first, so
// that they have been settled for 10 s by the time the others are done.
Results *measureAll() {
  auto *r = new Results;
  r->loadBefore = loadAverage();
  XSetErrorHandler(+[](Display *, XErrorEvent *) { return 0; });  // a window gone mid-read is no reason to stop
  zem::test::PulseServer sound;
  if (!sound.running()) return r->error = "no private sound server", r;
  PoemFolder folder;
  if (folder.path().empty() || folder.phrases(0) == 0) return r->error = "no poem folder", r;
  if (const int quitRounds = quitRoundsOnly()) {
    measureQuitRounds(*r, folder.path(), quitRounds);
    r->loadAfter = loadAverage();
    return r;
  }
  const int startRounds = startsOnly(), keyRounds = keyRoundsOnly();
  if (startRounds || keyRounds) {
    measureRounds(*r, folder.path(), startRounds ? startRounds : keyRounds, startRounds == 0);
    r->loadAfter = loadAverage();
    return r;
  }

  std::vector<IdleRun> idle;
  for (bool raw : {false, true})
    for (bool withSound : {true, false}) {
      IdleRun run{raw, withSound, std::make_unique<Screen>(), nullptr, std::nullopt};
      if (!run.screen->display) return r->error = "no private X server", r;
      run.program = std::make_unique<Program>(raw, *run.screen, folder.path(), withSound);
      idle.push_back(std::move(run));
    }
  for (IdleRun &run : idle) {
    if (run.program->findWindow(60))
      run.settled = run.program->waitStill(300, 60, [&](const Snapshot &shot) { return run.program->showsLine(shot); });
    if (!run.settled)
      return r->error = run.program->fault(run.sound ? "never settled" : "never settled without a sound server"), r;
  }

  Screen main;
  if (!main.display) return r->error = "no private X server", r;
  for (bool raw : {false, true}) {
    Figures &figures = raw ? r->raw : r->viewer;
    {
      Program once(raw, main, folder.path(), true);
      if (!measureStart(once, figures, r->error)) return r;
    }
    Program program(raw, main, folder.path(), true);
    if (!measureStart(program, figures, r->error)) return r;
    MonitorRecorder recorder;
    if (!recorder.open() || !recorder.waitFor([&] { return recorder.frames() > 0; }, 15))
      return r->error = "the sink's monitor can't be recorded", r;
    if (!measureHover(program, figures, r->error) || !measureClickSound(program, recorder, figures, r->error) ||
        !measureKeys(program, figures, r->error) ||
        !measureLinePlayback(program, recorder, folder.phrases(0), figures, r->error) ||
        !measureFrames(program, figures, r->error))
      return r;
    figures.rss = program.residentMegabytes();
    figures.anonymous = program.anonymousMegabytes();
    program.keepMappings("keys");
    if (!measureLoadedSound(program, recorder, figures, r->error)) return r;
  }

  // Waiting out the 10 s is the measurement's condition, not a guess at
  // when something is done.
  Clock::time_point latest = Clock::time_point::min();
  for (const IdleRun &run : idle) latest = std::max(latest, *run.settled);
  std::this_thread::sleep_until(latest + std::chrono::seconds(10));
  for (IdleRun &run : idle) {
    run.cpu = run.program->cpuSeconds();
    run.wakeUps = run.program->wakeUps();
  }
  const double seconds = 3;
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  for (IdleRun &run : idle) {
    if (!run.program->alive()) return r->error = run.program->fault("ended while idle"), r;
    Figures &figures = run.raw ? r->raw : r->viewer;
    (run.sound ? figures.idleSound : figures.idleSilent) = 100 * (run.program->cpuSeconds() - run.cpu) / seconds;
    (run.sound ? figures.idleWakeUpsSound : figures.idleWakeUpsSilent) =
        (run.program->wakeUps() - run.wakeUps) / seconds;
    if (run.sound) {
      figures.idleRss = run.program->residentMegabytes();
      figures.idleAnonymous = run.program->anonymousMegabytes();
      run.program->keepMappings("idle");
    }
  }
  r->loadAfter = loadAverage();
  return r;
}

const Results &results() {
  static const Results *shared = measureAll();
  return *shared;
}

// A figure of both programs under one name, as tools read it.
void besides(benchmark::State &state, const std::string &name, double viewer, double raw) {
  state.counters["viewer_" + name] = viewer;
  state.counters["raw_" + name] = raw;
}

// One figure of both programs, with the goal the viewer's is held to:
// counters for tools, and the same in the label for people.
void report(benchmark::State &state, const std::string &unit, double viewer, double raw, double goal,
            const std::string &goalText) {
  for (auto _ : state) {
  }
  if (!results().error.empty()) {
    state.SkipWithError(results().error.c_str());
    return;
  }
  besides(state, unit, viewer, raw);
  state.counters["goal_" + unit] = goal;
  char label[256];
  snprintf(label, sizeof label, "viewer %.1f, raw %.1f, goal %s = %.1f %s: %s", viewer, raw, goalText.c_str(), goal,
           unit.c_str(), std::isnan(viewer) ? "not measured" : viewer <= goal ? "met" : "missed");
  state.SetLabel(label);
}

// The better of two starts: a start is one long sample, which a busy
// moment on the machine delays as a whole.
double best(const std::vector<double> &values) {
  return values.empty() ? kNone : *std::min_element(values.begin(), values.end());
}

// The spread of a per-start figure, once there are enough starts for one.
void printQuartiles(const std::string &what, std::vector<double> sorted, int digits) {
  if (sorted.size() < 3) return;
  std::sort(sorted.begin(), sorted.end());
  std::printf("  %sover %zu starts: least %.*f, lower quartile %.*f, median %.*f, upper quartile %.*f\n", what.c_str(),
              sorted.size(), digits, sorted.front(), digits, sorted[sorted.size() / 4], digits,
              sorted[sorted.size() / 2], digits, sorted[sorted.size() * 3 / 4]);
}

// Each program's figures, the compared viewer build's too when there is one.
template <typename Print>
void forEachProgram(const Results &r, const Print &print) {
  print("viewer", r.viewer);
  print("raw", r.raw);
  if (!r.compared.settledCpuMs.empty()) print("compared viewer", r.compared);
}

// Start to the main row on screen. Goal: at most the raw program's + 150 ms.
void BM_FirstPicture(benchmark::State &state) {
  const Results &r = results();
  double raw = best(r.raw.firstPicture);
  report(state, "ms", best(r.viewer.firstPicture), raw, raw + 150, "<= raw + 150");
  forEachProgram(r, [](const char *who, const Figures &figures) {
    printQuartiles(std::string("first picture ms, ") + who + ", ", figures.firstPicture, 1);
  });
}
BENCHMARK(BM_FirstPicture)->Iterations(1);

// Start to every row drawn and unchanged. Goal: at most the raw program's
// + 300 ms, and under 1 s.
void BM_SettledPicture(benchmark::State &state) {
  const Results &r = results();
  double raw = best(r.raw.settledPicture);
  report(state, "ms", best(r.viewer.settledPicture), raw, std::min(raw + 300, 1000.0), "<= raw + 300, < 1000");
}
BENCHMARK(BM_SettledPicture)->Iterations(1);

// Where the processor time to the settled picture went, per thread name and
// start, most first.
void printCpuByThread(const char *who, const Figures &figures) {
  const double starts = static_cast<double>(std::max<size_t>(1, figures.settledCpuMs.size()));
  std::vector<std::pair<double, std::string>> threads;
  double total = 0;
  for (const auto &[name, ms] : figures.settledCpuMsByThread) threads.push_back({ms / starts, name}), total += ms;
  std::sort(threads.rbegin(), threads.rend());
  std::printf("CPU ms to the settled picture per start, %s: %.1f =", who, total / starts);
  for (const auto &[ms, name] : threads)
    if (ms >= 0.5) std::printf(" %s %.1f;", name.c_str(), ms);
  std::printf("\n");
  printQuartiles("", figures.settledThreadCpuMs, 1);
  printQuartiles("of it the GL driver's rasteriser threads ", figures.settledDriverCpuMs, 1);
  printQuartiles("minor page faults to the settled picture ", figures.settledMinorFaults, 0);
}

// Processor time, every thread, from the start to the settled picture (read
// 300 ms after its last change), the better of two starts: a count that a
// busy machine hardly moves. Goal: at most 1.3 times the raw program's.
void BM_SettledPictureCpu(benchmark::State &state) {
  const Results &r = results();
  double raw = best(r.raw.settledCpuMs);
  report(state, "cpu_ms", best(r.viewer.settledCpuMs), raw, 1.3 * raw, "<= 1.3 x raw");
  forEachProgram(r, printCpuByThread);
}
BENCHMARK(BM_SettledPictureCpu)->Iterations(1);

// Scene renders made by the settled picture, the fewer of two starts (the
// raw program renders once per frame it shows); frames shown and texture
// uploads beside it. Goal: 2.
void BM_StartRenders(benchmark::State &state) {
  const Results &r = results();
  report(state, "renders", best(r.viewer.startRenders), best(r.raw.startRenders), 2, "<= 2");
  besides(state, "frames", best(r.viewer.startFrames), best(r.raw.startFrames));
  besides(state, "uploads", best(r.viewer.startUploads), best(r.raw.startUploads));
  // How often a start takes more: the fewest hides the starts that miss.
  forEachProgram(r, [](const char *who, const Figures &figures) {
    std::map<double, int> starts;
    for (double renders : figures.startRenders) ++starts[renders];
    std::printf("renders at start, %s:", who);
    for (const auto &[renders, count] : starts)
      std::printf(" %g in %d of %zu starts;", renders, count, figures.startRenders.size());
    std::printf("\n");
  });
}
BENCHMARK(BM_StartRenders)->Iterations(1);

// Down or Up to the first change of the window. Goal: 50 ms.
void BM_KeyToFirstChange(benchmark::State &state) {
  const Results &r = results();
  report(state, "ms", median(r.viewer.keyFirst), median(r.raw.keyFirst), 50, "<= 50");
}
BENCHMARK(BM_KeyToFirstChange)->Iterations(1);

// True when the machine was loaded (a load average of at least its cores)
// as the measuring began or ended.
bool loaded(const Results &r) {
  const double cores = static_cast<double>(std::max(1L, sysconf(_SC_NPROCESSORS_ONLN)));
  return r.loadBefore >= cores || r.loadAfter >= cores;
}

// Down or Up until all five rows show the new line. Goal: 1.5 times the raw
// program's on a quiet machine, 2.5 times on a loaded one.
void BM_KeyToAllRows(benchmark::State &state) {
  const Results &r = results();
  const double raw = median(r.raw.keyAll), factor = loaded(r) ? 2.5 : 1.5;
  report(state, "ms", median(r.viewer.keyAll), raw, factor * raw,
         loaded(r) ? "<= 2.5 x raw (loaded)" : "<= 1.5 x raw (quiet)");
  // Every key, and the counts beside them, when builds are compared.
  if (r.compared.keyAll.empty()) return;
  forEachProgram(r, [](const char *who, const Figures &figures) {
    std::printf("key -> all rows ms, %s: median %.1f, CPU ms %.1f, switches %.0f a key; each:", who,
                median(figures.keyAll), mean(figures.keyCpuMs), mean(figures.keySwitches));
    for (double ms : figures.keyAll) std::printf(" %.1f", ms);
    std::printf("\n");
  });
}
BENCHMARK(BM_KeyToAllRows)->Iterations(1);

// A count per thread name summed over the keys, printed per key for each
// program, most first, leaving out threads below `least`.
void printPerKeyByThread(const char *what, const Results &r, std::map<std::string, double> Figures::*byThread,
                         size_t viewerKeys, size_t rawKeys, double least, int decimals) {
  for (const auto *figures : {&r.viewer, &r.raw}) {
    const double keys = static_cast<double>(std::max<size_t>(1, figures == &r.viewer ? viewerKeys : rawKeys));
    std::vector<std::pair<double, std::string>> threads;
    for (const auto &[name, count] : figures->*byThread) threads.push_back({count / keys, name});
    std::sort(threads.rbegin(), threads.rend());
    std::printf("%s per key, %s:", what, figures == &r.viewer ? "viewer" : "raw");
    for (const auto &[count, name] : threads)
      if (count >= least) std::printf(" %s %.*f;", name.c_str(), decimals, count);
    std::printf("\n");
  }
}

// The first of each start's values beside the later ones: whatever a
// process does once, on the first hover, click or line change after its
// window shows, is paid by a user's first one. With `cpu`, each value's
// processor time too.
void printFirsts(const char *what, const char *who, const std::vector<double> &values, size_t perStart,
                 const std::vector<double> *cpu = nullptr) {
  std::vector<double> first, later, firstCpu, laterCpu;
  for (size_t i = 0; i < values.size(); ++i) {
    (i % perStart == 0 ? first : later).push_back(values[i]);
    if (cpu && i < cpu->size()) (i % perStart == 0 ? firstCpu : laterCpu).push_back((*cpu)[i]);
  }
  if (first.empty() || later.empty()) return;
  std::printf("first %s of %zu starts, %s: median %.1f ms", what, first.size(), who, median(first));
  if (cpu) std::printf(", CPU ms mean %.1f", mean(firstCpu));
  std::printf("; later: median %.1f ms", median(later));
  if (cpu) std::printf(", CPU ms mean %.1f", mean(laterCpu));
  std::printf("\n");
}

// Processor time of every thread per arrow key, mean of four keys. Goal: at
// most 2.5 times the raw program's.
void BM_KeyCpu(benchmark::State &state) {
  const Results &r = results();
  const double raw = mean(r.raw.keyCpuMs);
  report(state, "cpu_ms", mean(r.viewer.keyCpuMs), raw, 2.5 * raw, "<= 2.5 x raw");
  printPerKeyByThread("CPU ms", r, &Figures::keyCpuMsByThread, r.viewer.keyCpuMs.size(), r.raw.keyCpuMs.size(),
                      0.05, 1);
  forEachProgram(r, [](const char *who, const Figures &figures) {
    printFirsts("key to all rows", who, figures.keyAll, static_cast<size_t>(keysPerStart()), &figures.keyCpuMs);
  });
}
BENCHMARK(BM_KeyCpu)->Iterations(1);

// Context switches of every thread per arrow key, mean of four keys. Goal:
// at most 3 times the raw program's.
void BM_KeyContextSwitches(benchmark::State &state) {
  const Results &r = results();
  const double raw = mean(r.raw.keySwitches);
  report(state, "switches", mean(r.viewer.keySwitches), raw, 3 * raw, "<= 3 x raw");
  printPerKeyByThread("context switches", r, &Figures::keySwitchesByThread, r.viewer.keySwitches.size(),
                      r.raw.keySwitches.size(), 0.5, 0);
}
BENCHMARK(BM_KeyContextSwitches)->Iterations(1);

// Frames shown per arrow key, mean of four keys. Goal: 1.2.
void BM_KeyFrames(benchmark::State &state) {
  const Results &r = results();
  report(state, "frames", mean(r.viewer.keyFrames), mean(r.raw.keyFrames), 1.2, "<= 1.2");
}
BENCHMARK(BM_KeyFrames)->Iterations(1);

// Texture uploads (text images and images from pixels) per arrow key, mean
// of four keys. Goal: at most the raw program's + 1.
void BM_KeyTextureUploads(benchmark::State &state) {
  const Results &r = results();
  const double raw = mean(r.raw.keyUploads);
  report(state, "uploads", mean(r.viewer.keyUploads), raw, raw + 1, "<= raw + 1");
}
BENCHMARK(BM_KeyTextureUploads)->Iterations(1);

// The pointer onto a version until it is white. Goal: 50 ms.
void BM_HoverToWhite(benchmark::State &state) {
  const Results &r = results();
  report(state, "ms", median(r.viewer.hover), median(r.raw.hover), 50, "<= 50");
  forEachProgram(r, [](const char *who, const Figures &figures) {
    printFirsts("hover", who, figures.hover, kHoversPerStart);
  });
}
BENCHMARK(BM_HoverToWhite)->Iterations(1);

// A click on a version until its recording is heard at the sink. The raw
// program writes the recording into a stream opened as the viewer opens its
// own, so its figure is the device's latency (and the recorder's); the
// viewer's mixer holds 8 buffers of 512 frames back. Goal: the raw figure
// + that pre-roll + 20 ms.
void BM_ClickToSound(benchmark::State &state) {
  const Results &r = results();
  double raw = median(r.raw.clickSound);
  report(state, "ms", median(r.viewer.clickSound), raw, raw + 8 * 512 * 1000.0 / kRate + 20,
         "<= raw + pre-roll + 20");
  forEachProgram(r, [](const char *who, const Figures &figures) {
    printFirsts("click to sound", who, figures.clickSound, kClicksPerStart);
  });
}
BENCHMARK(BM_ClickToSound)->Iterations(1);

// The longest silence between two phrases of the line played by the
// triangle (the recordings hold none). Goal: 30 ms.
void BM_LinePlaybackGap(benchmark::State &state) {
  const Results &r = results();
  report(state, "ms", r.viewer.gapMax, r.raw.gapMax, 30, "<= 30");
  besides(state, "mean_ms", r.viewer.gapMean, r.raw.gapMean);
}
BENCHMARK(BM_LinePlaybackGap)->Iterations(1);

// Processor time per frame shown during a drag, both drawing at 4 samples a
// pixel with the same software GL: under a virtual X server both are paced
// at 60 Hz, so the work a frame takes, not the pace, is what tells them
// apart. Goal: under 16 ms and at most 1.5 times the raw program's.
void BM_FrameTime(benchmark::State &state) {
  const Results &r = results();
  report(state, "ms", r.viewer.frameCpuMs, r.raw.frameCpuMs, std::min(16.0, 1.5 * r.raw.frameCpuMs),
         "< 16, <= 1.5 x raw");
  besides(state, "fps", r.viewer.framesPerSecond, r.raw.framesPerSecond);
}
BENCHMARK(BM_FrameTime)->Iterations(1);

// Processor time, all threads, over 3 s from 10 s after the first picture
// settled, without a sound server. Goal: 3 % of a core. Beside it, the
// wake-ups a second of all threads (their voluntary context switches).
void BM_IdleCpuWithoutSoundServer(benchmark::State &state) {
  const Results &r = results();
  report(state, "pct", r.viewer.idleSilent, r.raw.idleSilent, 3, "<= 3");
  besides(state, "wakeups_per_s", r.viewer.idleWakeUpsSilent, r.raw.idleWakeUpsSilent);
}
BENCHMARK(BM_IdleCpuWithoutSoundServer)->Iterations(1);

// As above with a sound server, whose stream stays open. Goal: 5 %.
void BM_IdleCpuWithSoundServer(benchmark::State &state) {
  const Results &r = results();
  report(state, "pct", r.viewer.idleSound, r.raw.idleSound, 5, "<= 5");
  besides(state, "wakeups_per_s", r.viewer.idleWakeUpsSound, r.raw.idleWakeUpsSound);
}
BENCHMARK(BM_IdleCpuWithSoundServer)->Iterations(1);

// Resident memory after all of the above; beside it, the anonymous part,
// and what a program that was only started and left idle holds. The
// software rasteriser alone holds most of the raw program's. Goal: at most
// the raw program's + 15 MB.
void BM_ResidentMemory(benchmark::State &state) {
  const Results &r = results();
  report(state, "MB", r.viewer.rss, r.raw.rss, r.raw.rss + 15, "<= raw + 15");
  besides(state, "anon_MB", r.viewer.anonymous, r.raw.anonymous);
  besides(state, "idle_MB", r.viewer.idleRss, r.raw.idleRss);
  besides(state, "idle_anon_MB", r.viewer.idleAnonymous, r.raw.idleAnonymous);
}
BENCHMARK(BM_ResidentMemory)->Iterations(1);

// The longest silence inside one recording as the sink played it, six
// clicks on versions while as many busy processes as cores run. Goal: 10 ms.
void BM_SoundUnderLoad(benchmark::State &state) {
  const Results &r = results();
  report(state, "ms", r.viewer.loadedSilenceMax, r.raw.loadedSilenceMax, 10, "<= 10");
  besides(state, "recordings", r.viewer.loadedRecordings, r.raw.loadedRecordings);
}
BENCHMARK(BM_SoundUnderLoad)->Iterations(1);

// From a quit (ZEM_BENCH_QUIT_ROUNDS) to the window gone and to the process
// ended, medians over the quits, idle and while the line plays; every quit
// printed below. The raw program only leaves its loop and closes its
// stream: what the viewer takes beyond it is its stop.
void BM_Quit(benchmark::State &state) {
  for (auto _ : state) {
  }
  const Results &r = results();
  if (!r.error.empty()) return state.SkipWithError(r.error.c_str());
  // Not an error when not asked for: the suite runs every benchmark once.
  if (r.viewer.quitIdleExit.empty()) return state.SetLabel("measured with ZEM_BENCH_QUIT_ROUNDS=N only");
  besides(state, "idle_window_ms", median(r.viewer.quitIdleWindow), median(r.raw.quitIdleWindow));
  besides(state, "idle_exit_ms", median(r.viewer.quitIdleExit), median(r.raw.quitIdleExit));
  besides(state, "playing_window_ms", median(r.viewer.quitPlayingWindow), median(r.raw.quitPlayingWindow));
  besides(state, "playing_exit_ms", median(r.viewer.quitPlayingExit), median(r.raw.quitPlayingExit));
  auto each = [](const char *what, const std::vector<double> &values) {
    std::printf(" %s median %.0f (", what, median(values));
    for (size_t i = 0; i < values.size(); ++i) std::printf(i ? " %.0f" : "%.0f", values[i]);
    std::printf(");");
  };
  forEachProgram(r, [&](const char *who, const Figures &figures) {
    if (figures.quitIdleExit.empty()) return;
    std::printf("quit ms, %s:", who);
    each("idle window", figures.quitIdleWindow);
    each("exit", figures.quitIdleExit);
    each("playing window", figures.quitPlayingWindow);
    each("exit", figures.quitPlayingExit);
    std::printf("\n");
  });
}
BENCHMARK(BM_Quit)->Iterations(1);

// The machine's one-minute load average as the measuring began and ended:
// the figures above are read beside it.
void BM_MachineLoad(benchmark::State &state) {
  for (auto _ : state) {
  }
  const Results &r = results();
  state.counters["load_before"] = r.loadBefore;
  state.counters["load_after"] = r.loadAfter;
  state.counters["cores"] = static_cast<double>(sysconf(_SC_NPROCESSORS_ONLN));
  char label[128];
  snprintf(label, sizeof label, "load average %.1f before, %.1f after, %ld cores", r.loadBefore, r.loadAfter,
           sysconf(_SC_NPROCESSORS_ONLN));
  state.SetLabel(label);
}
BENCHMARK(BM_MachineLoad)->Iterations(1);

}  // namespace

int main(int argc, char **argv) {
  if (argc > 1 && std::strcmp(argv[1], "--raw-baseline") == 0) return raw::run();
  // Every look at the window allocates two buffers of about a megabyte (the
  // X reply and the snapshot). With the allocator's sliding thresholds,
  // whether freeing them hands the pages back to the kernel depends on what
  // else lies at the top of the heap, so for seconds at a time each look
  // faulted in fresh pages and took 20-100 ms instead of 1-2: the watcher
  // then saw a frame that long after it was shown, whichever program was
  // being measured (the viewer, measured first, in its first keys). Fixed
  // thresholds keep the freed buffers for the next look. Set here, not
  // before, so that the baseline program runs on the allocator's defaults.
  mallopt(M_MMAP_THRESHOLD, 64 << 20);
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

// The baseline the poem viewer is measured beside (bench_viewer): a tiny
// program that does the viewer's visible and audible work with GTK, EGL,
// Pango and the audio library alone, without the engine. Started in a poem
// folder (see tests/support/poem_folder.h), as the viewer is.
//
// A 1024 by 768 window drawn with GL into a 4-sample framebuffer: the line's
// phrases in yellow, four version rows above (the chosen version red, the
// hovered one white), plum lines between the rows and the yellow play
// triangle. Up and Down step through the lines; a click on a version chooses
// and plays it; the triangle plays the line's chosen versions in the order
// shown; a phrase of the main row can be dragged, its copy following the
// pointer. Sound goes through one output stream opened at start, as the
// viewer's does. Control-Q and SIGTERM end it.

#include <EGL/egl.h>
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>
#include <fcntl.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <pango/pangocairo.h>
#include <rtaudio/RtAudio.h>
#include <signal.h>
#include <sndfile.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <deque>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "framework/render_counters.h"
#include "tests/support/poem_folder.h"

// Last: Xlib's macros (None, Bool, Status) would break the headers above.
#include <gdk/gdkx.h>

namespace {

constexpr int kRate = 48000;

std::string recordingName(int line, int phrase, int version) {
  return "soundfiles/L" + std::to_string(line) + "P" + std::to_string(phrase) + "V" + std::to_string(version) +
         ".wav";
}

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
  lines = zem::test::splitPoem(zem::test::readFile("poem.txt"));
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

}  // namespace

int main() { return run(); }

// Recording a window at 60 frames a second, at 1024 × 768 and 1920 × 1080:
// how long the render path is held per frame (saveImage: a GPU copy and a
// hand-off) and how long the encoding thread spends per frame (read-back,
// conversion, H.264), side by side with bare FFmpeg encoding the same frames
// on the render path (read-back, sws_scale, libx264 with the same settings:
// preset veryfast, CRF 20, no B-frames, half the processors).
// Software GL under a private X server.
//
// Reported: "render_ms" (time the render path is blocked per frame, the
// benchmark's own time) and "encode_ms" (background time per frame; for the
// bare loop everything is on the render path).

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "framework/app.h"
#include "framework/gl_context.h"
#include "framework/gl_pool.h"
#include "framework/heap.h"
#include "library/window.h"
#include "library/window_recorder.h"
#include "bench/private_display.h"
#include "type/window_property.h"

namespace {

// At 60 frames a second, 120 frames make each iteration last about two seconds; the count also
// divides the blocked time into the per-frame time reported.
constexpr int kFramesPerRun = 120;

// The screen is larger than the biggest benchmarked window, 1920 × 1080.
bool display() { return zem::bench::privateDisplay(2560, 1600); }

double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// A frame with moving bands over a shade, so that every frame differs.
void render(GLuint texture, int width, int height, int64_t frame) {
  GLuint framebuffer = 0;
  glGenFramebuffers(1, &framebuffer);
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_RECTANGLE, texture, 0);
  glViewport(0, 0, width, height);
  // The shade climbs from 0 to 59/60 and starts over each second: frame 90 gives 30/60 = 0.5.
  float shade = static_cast<float>(frame % 60) / 60.f;
  glClearColor(shade, 0.4f, 1 - shade, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  glEnable(GL_SCISSOR_TEST);
  for (int band = 0; band < 16; ++band) {
    // Bands move 7 pixels a frame and start 97 apart: band 2 of frame 10 is at 70 + 194 = 264. One
    // that reaches the right edge is cut off there, not wrapped.
    int x = static_cast<int>((frame * 7 + band * 97) % width);
    glScissor(x, band * height / 16, width / 8, height / 32);
    glClearColor(band / 16.f, 1 - band / 16.f, 0.5f, 1);
    glClear(GL_COLOR_BUFFER_BIT);
  }
  // Left on, the scissor would confine the next frame's background clear to the last band.
  glDisable(GL_SCISSOR_TEST);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glDeleteFramebuffers(1, &framebuffer);
  // Waits until the drawing is done, so that its cost falls here and not in the read-back that the
  // bare loop times next.
  glFinish();
}

// Null when the pool gives no surface. Otherwise the surface stays in use until the caller hands
// it back with ZemIoSurfacePool_disuse.
ZemIoSurface renderedSurface(int width, int height, int64_t frame) {
  ZemIoSurface surface = nullptr;
  ZemGlContext_perform([&](ZemGlContextRef context) {
    GLuint texture = 0;
    surface = ZemIoSurfacePool_use(context, static_cast<unsigned short>(width), static_cast<unsigned short>(height),
                                   &texture);
    if (surface) render(texture, width, height, frame);
  });
  return surface;
}

// Waits for the next sixtieth of a second after `start`.
void nextFrameTime(double start, int64_t frame) {
  // Due times count from the start of the run, not from the previous frame, so one late frame
  // doesn't shift those after it: frame 59 is due at start + 1 s. A frame already late isn't
  // waited for.
  double due = start + static_cast<double>(frame + 1) / 60.0;
  double wait = due - now();
  if (wait > 0) std::this_thread::sleep_for(std::chrono::duration<double>(wait));
}

void BM_Recorder(benchmark::State &state) {
  int width = static_cast<int>(state.range(0)), height = static_cast<int>(state.range(1));
  if (!display()) {
    state.SkipWithError("no display");
    return;
  }
  ZemWindowOpenGl window = ZemWindowOpenGl_make(nullptr, nullptr, nullptr, nullptr, nullptr);
  ZemRetain(window);
  std::string size = "[{\"unit\":\"pixels\",\"width\":" + std::to_string(width) + ",\"height\":" + std::to_string(height) + "}]";
  ZemList_ZemWindowProperty properties = ZemList_ZemWindowProperty_makeFromString(size.c_str());
  ZemList_ZemWindowProperty_retain(properties);
  ZemWindowOpenGl_setProperties(window, properties);
  ZemList_ZemWindowProperty_release(properties);
  // Handles events until the window has taken the requested width and its frame has settled. It
  // gives up after 400 rounds, at least 400 × 5 ms = 2 s.
  for (int i = 0; i < 400 && (window->state().contentRect.width != width || window->changingFrame()); ++i) {
    ZemEventLoop_processEvent(1);
    usleep(5000);
  }
  // mkstemp writes the unique name over the X's, so this must be a writable array. Only the name
  // is needed; the descriptor is closed at once.
  char path[] = "/tmp/zem-recorder-bench-XXXXXX";
  close(mkstemp(path));

  double renderSeconds = 0, encodeSeconds = 0;
  int64_t frames = 0, encoded = 0, dropped = 0;
  for (auto _ : state) {
    ZemWindowRecorder *recorder = ZemWindowRecorder::create(window, path);
    if (!recorder) {
      state.SkipWithError("no recorder");
      break;
    }
    ZemIoSurface shown = nullptr;
    double start = now();
    for (int64_t frame = 0; frame < kFramesPerRun; ++frame) {
      ZemIoSurface surface = renderedSurface(width, height, frame);
      recorder->saveImage(surface);
      // As the view does: the previous frame goes back to the pool.
      if (shown) ZemIoSurfacePool_disuse(shown);
      shown = surface;
      nextFrameTime(start, frame);
    }
    recorder->finish();
    // Read after finish(), so that the frames still being encoded then are counted, and before the
    // recorder is deleted.
    ZemWindowRecorder::Statistics statistics = recorder->statistics();
    delete recorder;
    if (shown) ZemIoSurfacePool_disuse(shown);
    renderSeconds += statistics.renderPathSeconds;
    encodeSeconds += statistics.encodingSeconds;
    // Dropped frames count here because they too pass through saveImage on the render path;
    // encode_ms is divided by the encoded frames alone.
    frames += statistics.framesTaken + statistics.framesDropped;
    encoded += statistics.framesEncoded;
    dropped += statistics.framesDropped;
    // Seconds per frame, without the pacing sleeps: 0.24 s blocked over 120 frames is reported as
    // 2 ms.
    state.SetIterationTime(statistics.renderPathSeconds / static_cast<double>(kFramesPerRun));
  }
  state.counters["render_ms"] = frames ? renderSeconds * 1e3 / static_cast<double>(frames) : 0;
  state.counters["encode_ms"] = encoded ? encodeSeconds * 1e3 / static_cast<double>(encoded) : 0;
  state.counters["dropped"] = static_cast<double>(dropped);
  unlink(path);
  ZemWindowOpenGl_close(window);
  ZemRelease(window);
}

// The same frames, read back, converted and encoded by bare FFmpeg calls on
// the render path itself.
void BM_BareFfmpegEncode(benchmark::State &state) {
  int width = static_cast<int>(state.range(0)), height = static_cast<int>(state.range(1));
  if (!display()) {
    state.SkipWithError("no display");
    return;
  }
  const AVCodec *encoder = avcodec_find_encoder_by_name("libx264");
  if (!encoder) {
    state.SkipWithError("no libx264");
    return;
  }
  std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 4);
  double renderSeconds = 0;
  int64_t frames = 0;
  for (auto _ : state) {
    AVCodecContext *codec = avcodec_alloc_context3(encoder);
    codec->width = width;
    codec->height = height;
    codec->pix_fmt = AV_PIX_FMT_YUV420P;
    // With a time base of 1/60 s, a picture's timestamp is simply its frame number.
    codec->time_base = AVRational{1, 60};
    codec->framerate = AVRational{60, 1};
    codec->max_b_frames = 0;
    // hardware_concurrency may return 0, which the lower bound turns into one thread; 8 processors
    // give 4.
    codec->thread_count = std::max(1, static_cast<int>(std::thread::hardware_concurrency()) / 2);
    // The private options have to be set before avcodec_open2, which configures the encoder from
    // them.
    av_opt_set(codec->priv_data, "preset", "veryfast", 0);
    av_opt_set(codec->priv_data, "crf", "20", 0);
    avcodec_open2(codec, encoder, nullptr);
    AVFrame *picture = av_frame_alloc();
    picture->format = AV_PIX_FMT_YUV420P;
    picture->width = width;
    picture->height = height;
    // Allocates planes from the format and size set above, so those come first.
    av_frame_get_buffer(picture, 0);
    SwsContext *converter = sws_getContext(width, height, AV_PIX_FMT_BGRA, width, height, AV_PIX_FMT_YUV420P,
                                           SWS_BILINEAR, nullptr, nullptr, nullptr);
    AVPacket *packet = av_packet_alloc();
    double start = now(), blocked = 0;
    for (int64_t frame = 0; frame < kFramesPerRun; ++frame) {
      ZemIoSurface surface = renderedSurface(width, height, frame);
      double t0 = now();
      ZemGlContext_perform([&](ZemGlContextRef) {
        glBindTexture(GL_TEXTURE_RECTANGLE, ZemIoSurfacePool_getTexture(surface));
        glGetTexImage(GL_TEXTURE_RECTANGLE, 0, GL_BGRA, GL_UNSIGNED_BYTE, pixels.data());
        glBindTexture(GL_TEXTURE_RECTANGLE, 0);
      });
      // GL returns the bottom row first, so conversion starts at the last row in memory and steps
      // backwards, which turns the picture upright. At 1024 × 768 the offset is 767 × 4096 bytes
      // and the stride −4096.
      const uint8_t *source = pixels.data() + static_cast<ptrdiff_t>(height - 1) * width * 4;
      int stride = -width * 4;
      // The encoder may still hold a reference to the previous picture's buffers; this gives the
      // frame its own before sws_scale overwrites them.
      av_frame_make_writable(picture);
      sws_scale(converter, &source, &stride, 0, height, picture->data, picture->linesize);
      picture->pts = frame;
      avcodec_send_frame(codec, picture);
      while (avcodec_receive_packet(codec, packet) == 0) av_packet_unref(packet);
      blocked += now() - t0;
      ZemIoSurfacePool_disuse(surface);
      nextFrameTime(start, frame);
    }
    double t0 = now();
    // A null frame makes the encoder release the pictures it has held back. That time counts as
    // blocked too, spread over the run's frames.
    avcodec_send_frame(codec, nullptr);
    while (avcodec_receive_packet(codec, packet) == 0) av_packet_unref(packet);
    blocked += now() - t0;
    av_packet_free(&packet);
    sws_freeContext(converter);
    av_frame_free(&picture);
    avcodec_free_context(&codec);
    renderSeconds += blocked;
    frames += kFramesPerRun;
    state.SetIterationTime(blocked / kFramesPerRun);
  }
  state.counters["render_ms"] = frames ? renderSeconds * 1e3 / static_cast<double>(frames) : 0;
  state.counters["encode_ms"] = frames ? renderSeconds * 1e3 / static_cast<double>(frames) : 0;
}

}  // namespace

// Manual time is needed because the loop's wall time is mostly pacing sleep. The iteration count
// is fixed at two, so each size records 240 frames.
BENCHMARK(BM_Recorder)->Args({1024, 768})->Args({1920, 1080})->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_BareFfmpegEncode)->Args({1024, 768})->Args({1920, 1080})->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK_MAIN();

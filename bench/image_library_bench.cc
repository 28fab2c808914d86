// Text images and decoded images, each beside the bare library calls doing
// the same work in the same run:
// - a text image drawn anew (scale 1 and 2) against a Pango layout, a Cairo
//   drawing and a glTexImage2D of that bitmap;
// - a cached text image (about 100 cached) against a map lookup under a mutex;
// - measuring a text against pango_layout_line_get_extents;
// - a 1024 × 1024 RGBA PNG through ZemImage_get against FreeImage load,
//   conversion, premultiplication and glTexImage2D;
// - the peak memory of decoding a 4096 × 4096 PNG (translucent, and opaque)
//   to the upload's layout against the image library's decode to it.

#include <FreeImage.h>
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "bench/first_use.h"
#include "framework/gl_context.h"
#include "library/image_get.h"
#include "library/image_text.h"
#include "tests/support/raw_pango.h"

namespace {

// Pairs each library path with a hand-written equivalent on Pango, Cairo, FreeImage or a standard
// map, in one process. The text benchmarks work on the strings of phrase(), while the PNG ones
// share a file that the first of them writes and main deletes at the end. The peak-memory pair
// forks a child per round and gets its figure back through a pipe. main does the first-use work
// before anything is timed; the variable here is set even earlier, in static initialisation, and a
// value already in the environment is kept.
[[maybe_unused]] const int surfaceless = setenv("EGL_PLATFORM", "surfaceless", 0);

constexpr double kPointSize = 28;

// The name is made and retained once for the process, but the font is made on each call, so the
// benchmarks that call this inside their loop also time the making of a font.
ZemFont font() {
  static ZemText name = [] {
    ZemText text = ZemText_make("DejaVu Sans");
    ZemText_retain(text);
    return text;
  }();
  return ZemFont_make(name, kPointSize, false, {1, 1, 1, 1}, ZemHorizontalAlignment_Left, 1, 1);
}

std::string phrase(int64_t i) { return "Sing, O goddess, the anger " + std::to_string(i); }

zem::test::RawPango &rawPango() {
  static zem::test::RawPango raw;
  return raw;
}

void BM_MakeTextMiss(benchmark::State &state) {
  float scale = static_cast<float>(state.range(0));
  // Static, so that the lambda can read it without a capture, and so that time never runs
  // backwards when the benchmark function is called again.
  static double clock = 0;
  zem::image_text::setClockForTesting([] { return clock; });
  int64_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(ZemImage_makeText(phrase(i++).c_str(), font(), scale));
    ZemGlContext_perform([](ZemGlContextRef) { glFinish(); });
    // The image is evicted, and its texture goes back to the pool, as the
    // baseline reuses its one texture.
    state.PauseTiming();
    // The step of 2 makes the entry just made old enough for the cleanup to evict it, so phrase(i)
    // misses even when a later run starts again from 0.
    clock += 2;
    ZemImageTextCache_cleanup();
    state.ResumeTiming();
  }
  zem::image_text::setClockForTesting(nullptr);
  ZemImageTextCache_fini();
}
BENCHMARK(BM_MakeTextMiss)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

void BM_RawTextDrawAndUpload(benchmark::State &state) {
  // The scale is applied to the font size: scale 2 lays the text out at 56 pixels and doesn't
  // enlarge a drawing made at 28.
  double pixels = kPointSize * static_cast<double>(state.range(0));
  GLuint texture = 0;
  ZemGlContext_perform([&](ZemGlContextRef) { glGenTextures(1, &texture); });
  int64_t i = 0;
  for (auto _ : state) {
    PangoLayout *layout = rawPango().layout(phrase(i++), pixels);
    PangoLayoutLine *line = pango_layout_get_line_readonly(layout, 0);
    PangoRectangle ink, logical;
    pango_layout_line_get_extents(line, &ink, &logical);
    // Extents are in Pango units, 1,024 to a pixel. A width of 307,300 units is rounded up to 301
    // pixels, and the 2 added leave a border of one pixel on each side, for a bitmap 303 wide.
    int width = PANGO_PIXELS_CEIL(logical.width) + 2, height = PANGO_PIXELS_CEIL(logical.height) + 2;
    cairo_surface_t *surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_t *cairo = cairo_create(surface);
    cairo_set_source_rgba(cairo, 1, 1, 1, 1);
    // Pango draws from the baseline, and logical.y is the top of the line relative to it, hence
    // negative. With logical.y at -26,624 the baseline lands 26 + 1 = 27 pixels down.
    cairo_move_to(cairo, 1, 1 + PANGO_PIXELS(-logical.y));
    pango_cairo_show_layout_line(cairo, line);
    cairo_destroy(cairo);
    cairo_surface_flush(surface);
    ZemGlContext_perform([&](ZemGlContextRef) {
      glBindTexture(GL_TEXTURE_2D, texture);
      // Cairo's ARGB32 is a native-endian word, so on a little-endian machine its bytes lie as B,
      // G, R, A, which GL_BGRA takes as they are.
      glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_BGRA, GL_UNSIGNED_BYTE,
                   cairo_image_surface_get_data(surface));
      glBindTexture(GL_TEXTURE_2D, 0);
      glFinish();
    });
    cairo_surface_destroy(surface);
    g_object_unref(layout);
  }
  ZemGlContext_perform([&](ZemGlContextRef) { glDeleteTextures(1, &texture); });
}
BENCHMARK(BM_RawTextDrawAndUpload)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

constexpr int kCached = 100;

void BM_MakeTextHit(benchmark::State &state) {
  std::vector<std::string> texts;
  for (int i = 0; i < kCached; ++i) texts.push_back(phrase(i));
  for (const std::string &text : texts) ZemImage_makeText(text.c_str(), font(), 2);
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(ZemImage_makeText(texts[i].c_str(), font(), 2));
    if (++i == texts.size()) i = 0;
  }
  ZemImageTextCache_fini();
}
BENCHMARK(BM_MakeTextHit);

void BM_MapLookupUnderMutex(benchmark::State &state) {
  std::vector<std::string> texts;
  // std::less<> lets find take a string_view without building a std::string for the key. The
  // mapped pointer is only something to read.
  std::map<std::string, void *, std::less<>> map;
  std::mutex mutex;
  for (int i = 0; i < kCached; ++i) {
    texts.push_back(phrase(i));
    map.emplace(texts.back(), &texts);
  }
  size_t i = 0;
  for (auto _ : state) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      auto found = map.find(std::string_view(texts[i]));
      benchmark::DoNotOptimize(found->second);
    }
    if (++i == texts.size()) i = 0;
  }
}
BENCHMARK(BM_MapLookupUnderMutex);

void BM_GetTextRectangle(benchmark::State &state) {
  std::string text = phrase(7);
  for (auto _ : state) benchmark::DoNotOptimize(ZemImage_getTextRectangle(text.c_str(), font(), true));
}
BENCHMARK(BM_GetTextRectangle)->Unit(benchmark::kMicrosecond);

void BM_RawLineExtents(benchmark::State &state) {
  std::string text = phrase(7);
  for (auto _ : state) {
    PangoLayout *layout = rawPango().layout(text, kPointSize);
    PangoRectangle ink, logical;
    pango_layout_line_get_extents(pango_layout_get_line_readonly(layout, 0), &ink, &logical);
    benchmark::DoNotOptimize(logical);
    g_object_unref(layout);
  }
}
BENCHMARK(BM_RawLineExtents)->Unit(benchmark::kMicrosecond);

// The process id keeps two runs at the same time from sharing one file.
std::string pngPath = "/tmp/zem-bench-image-" + std::to_string(getpid()) + ".png";

// A 1024 × 1024 PNG with varied colour and alpha, written once.
const std::string &pngFile() {
  static const std::string path = [] {
    FIBITMAP *bitmap = FreeImage_Allocate(1024, 1024, 32);
    for (unsigned y = 0; y < 1024; ++y) {
      BYTE *row = FreeImage_GetScanLine(bitmap, static_cast<int>(y));
      for (unsigned x = 0; x < 1024; ++x) {
        BYTE *p = row + 4 * x;
        // The casts keep the low eight bits: at x = 300, y = 500 the bytes are 44, 244, 216 and
        // 32, the last being the alpha.
        p[0] = BYTE(x), p[1] = BYTE(y), p[2] = BYTE(x ^ y), p[3] = BYTE(x + y);
      }
    }
    FreeImage_Save(FIF_PNG, bitmap, pngPath.c_str(), PNG_Z_DEFAULT_COMPRESSION);
    FreeImage_Unload(bitmap);
    return pngPath;
  }();
  return path;
}

void BM_ImageGetPng(benchmark::State &state) {
  const std::string &file = pngFile();
  for (auto _ : state) {
    ZemImage image = ZemImage_get(file.c_str());
    ZemGlContext_perform([](ZemGlContextRef) { glFinish(); });
    ZemImage_retain(image);
    ZemImage_release(image);
  }
}
BENCHMARK(BM_ImageGetPng)->Unit(benchmark::kMillisecond);

void BM_RawFreeImageDecodeAndUpload(benchmark::State &state) {
  const std::string &file = pngFile();
  GLuint texture = 0;
  ZemGlContext_perform([&](ZemGlContextRef) { glGenTextures(1, &texture); });
  for (auto _ : state) {
    std::ifstream in(file, std::ios::binary);
    std::vector<BYTE> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    FIMEMORY *memory = FreeImage_OpenMemory(bytes.data(), static_cast<DWORD>(bytes.size()));
    FIBITMAP *decoded = FreeImage_LoadFromMemory(FIF_PNG, memory, 0);
    FreeImage_CloseMemory(memory);
    // The conversion returns a new bitmap, so both it and the decoded one need their own unload.
    // Premultiplying works on 32-bit bitmaps, so it has to follow.
    FIBITMAP *converted = FreeImage_ConvertTo32Bits(decoded);
    FreeImage_Unload(decoded);
    FreeImage_PreMultiplyWithAlpha(converted);
    ZemGlContext_perform([&](ZemGlContextRef) {
      glBindTexture(GL_TEXTURE_2D, texture);
      glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 1024, 1024, 0, GL_BGRA, GL_UNSIGNED_BYTE, FreeImage_GetBits(converted));
      glBindTexture(GL_TEXTURE_2D, 0);
      glFinish();
    });
    FreeImage_Unload(converted);
  }
  ZemGlContext_perform([&](ZemGlContextRef) { glDeleteTextures(1, &texture); });
}
BENCHMARK(BM_RawFreeImageDecodeAndUpload)->Unit(benchmark::kMillisecond);

// How far a child process's peak resident size grows, in MB, while it
// decodes a 4096 × 4096 PNG (argument 0: translucent, 1: opaque) to the
// upload's layout. A child, since a process's peak only grows.
void peakGrowth(benchmark::State &state, bool imageLibrary) {
  const bool opaque = state.range(0) != 0;
  FIBITMAP *bitmap = FreeImage_Allocate(4096, 4096, 32);
  for (unsigned y = 0; y < 4096; ++y) {
    BYTE *row = FreeImage_GetScanLine(bitmap, static_cast<int>(y));
    for (unsigned x = 0; x < 4096; ++x) {
      BYTE *p = row + 4 * x;
      p[0] = BYTE(x), p[1] = BYTE(y), p[2] = BYTE(x ^ y), p[3] = opaque ? 255 : BYTE(x + y);
    }
  }
  FIMEMORY *memory = FreeImage_OpenMemory();
  FreeImage_SaveToMemory(FIF_PNG, bitmap, memory, PNG_Z_BEST_SPEED);
  FreeImage_Unload(bitmap);
  BYTE *encoded = nullptr;
  DWORD size = 0;
  FreeImage_AcquireMemory(memory, &encoded, &size);
  // The acquired pointer belongs to the memory stream, so the bytes are copied before the stream
  // is closed.
  std::vector<unsigned char> bytes(encoded, encoded + size);
  FreeImage_CloseMemory(memory);
  double megabytes = 0;
  for (auto _ : state) {
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) state.SkipWithError("no pipe");
    pid_t child = fork();
    if (child == 0) {
      rusage before{}, after{};
      getrusage(RUSAGE_SELF, &before);
      zem::image::DecodedFile decoded;
      bool read = imageLibrary
                      ? zem::image::decodeFileWithImageLibrary(bytes.data(), bytes.size(), "bench", 8192, decoded)
                      : zem::image::decodeFile(bytes.data(), bytes.size(), "bench", 8192, decoded);
      getrusage(RUSAGE_SELF, &after);
      // Linux gives ru_maxrss in kilobytes, so a growth of 65,536 is reported as 64 MB. The -1
      // tells the parent that decoding failed.
      double grown = read ? static_cast<double>(after.ru_maxrss - before.ru_maxrss) / 1024 : -1;
      // _exit skips the exit handlers and output buffers copied from the parent, which would
      // otherwise run or be printed a second time.
      _exit(write(pipeEnds[1], &grown, sizeof grown) == sizeof grown ? 0 : 1);
    }
    // Without this the parent's own write end would keep the pipe open, and the read below would
    // wait for ever if the child died before writing.
    close(pipeEnds[1]);
    if (read(pipeEnds[0], &megabytes, sizeof megabytes) != sizeof megabytes || megabytes < 0)
      state.SkipWithError("the child didn't decode");
    close(pipeEnds[0]);
    waitpid(child, nullptr, 0);
  }
  state.counters["peak_MB"] = megabytes;
}
void BM_DecodeFilePeakMemory(benchmark::State &state) { peakGrowth(state, false); }
void BM_RawImageLibraryDecodePeakMemory(benchmark::State &state) { peakGrowth(state, true); }
// With a fixed count Google Benchmark doesn't call the function again to find one; every such call
// would encode the 4096 × 4096 image afresh.
BENCHMARK(BM_DecodeFilePeakMemory)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawImageLibraryDecodePeakMemory)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
  doFirstUseWork();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // If a filter left out the PNG benchmarks, the file was never written; remove then returns false
  // and doesn't throw.
  std::filesystem::remove(pngPath);
  return 0;
}

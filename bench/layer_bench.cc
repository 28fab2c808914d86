// The pointer test the button makes on every pointer move, on a tree shaped
// like the viewer's (a root group of six rows of eight text layers and the
// play button), beside a loop of the quad test over every drawn quad of the
// tree, computed beforehand.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "library/layer.h"
#include "library/rendered_layers.h"
#include "tests/library/layer_fixture.h"

namespace {

// Times a pointer test by layer name against a plain scan of precomputed quads. Both benchmarks
// build the same tree with viewerTree, hold it for the whole run and cycle through the same
// points. Their hit counts are not comparable: the first counts points on the layer named
// PlayButton, the second points on any quad.
constexpr int kRows = 6, kColumns = 8;
constexpr uint64_t kWide = 1280, kHigh = 800;

// Wraps the layers in a group with an identity transform; a null name leaves the group unnamed.
// The local list is held only while the group is made.
ZemLayer group(const std::vector<ZemLayer> &layers, const char *name) {
  ZemList_ZemLayer list = ZemListCreate_ZemLayer();
  ZemList_ZemLayer_retain(list);
  for (const ZemLayer &layer : layers) ZemListAppendValue_ZemLayer(list, layer);
  ZemLayer made = ZemLayer_makeGroup(list, ZemTransform2d_makeIdentity());
  ZemList_ZemLayer_release(list);
  made.sceneObject.name = name ? ZemText_make(name) : nullptr;
  return made;
}

// Returns the tree with one hold, which the caller must give back with ZemRenderedLayers_release.
ZemRenderedLayers viewerTree() {
  std::vector<ZemLayer> rows;
  for (int row = 0; row < kRows; ++row) {
    std::vector<ZemLayer> phrases;
    for (int column = 0; column < kColumns; ++column) {
      std::string text = "phrase " + std::to_string(column) + " version " + std::to_string(row);
      ZemSceneObject object = zem::test::textObject(text.c_str(), ZemAnchor_makeCentered(), zem::test::dejaVu(20));
      object.name = ZemText_make(("Phrase " + std::to_string(row) + "." + std::to_string(column)).c_str());
      // Columns run from x = -0.7 to 0.84 and rows from y = 0.5 down to -0.25, which leaves the
      // button's centre at x = -0.9 to the left of the text centres.
      object.transform.translation = ZemPoint3d_make(-0.7f + 0.22f * column, 0.5f - 0.15f * row, 0);
      phrases.push_back(ZemLayer{object});
    }
    rows.push_back(group(phrases, nullptr));
  }
  auto *bytes = static_cast<unsigned char *>(calloc(32 * 32, 4));
  ZemImage icon = ZemImage_makeFromBuffer(bytes, GL_BGRA, 32, 32, ZemImageColorDepth_8, [](void *p) { free(p); });
  // The name goes on the group, not on the rectangle or the icon, so a test for PlayButton
  // concerns the two together.
  ZemLayer button = group({ZemLayer_makeRoundedRectangle(nullptr, {0.2f, 0.2f, 0.2f, 1}, ZemPoint2d_make(-0.9f, 0), 0,
                                                         0.12, 0.12, 0.5, 0.5),
                           ZemLayer_makeRealSize(ZemText_make("Icon"), icon, ZemPoint2d_make(-0.9f, 0), 1, false)},
                          "PlayButton");
  rows.push_back(button);
  ZemRenderedLayers rendered = ZemRenderedLayers_make(group(rows, nullptr).sceneObject, kWide, kHigh, 1);
  ZemRenderedLayers_retain(rendered);
  return rendered;
}

// Pointer positions across the window, a few of them on the button.
std::vector<ZemPoint2d> pointerPath() {
  std::vector<ZemPoint2d> points;
  // The points run diagonally from (-0.98, 0.6) to (0.91, -0.66).
  for (int i = 0; i < 64; ++i) points.push_back(ZemPoint2d_make(-0.98f + 0.03f * i, 0.6f - 0.02f * i));
  return points;
}

void BM_IsPointInLayer(benchmark::State &state) {
  ZemRenderedLayers rendered = viewerTree();
  std::vector<ZemPoint2d> points = pointerPath();
  ZemText name = ZemText_make("PlayButton");
  ZemRetain(name);
  size_t i = 0, hits = 0;
  for (auto _ : state) {
    // The index wraps after 64 points, and summing the results keeps the calls from being
    // optimized away.
    hits += ZemRenderedLayers_isPointInLayer(name, points[i++ % points.size()], rendered);
  }
  benchmark::DoNotOptimize(hits);
  ZemRelease(name);
  ZemRenderedLayers_release(rendered);
}
BENCHMARK(BM_IsPointInLayer);

void BM_QuadLoop(benchmark::State &state) {
  ZemRenderedLayers rendered = viewerTree();
  std::vector<ZemPoint2d> points = pointerPath();
  // Every drawn quad of the tree, placed once.
  std::vector<std::vector<ZemPoint2d>> quads;
  zem::scene::walk(&rendered.rootSceneObject, [&](ZemSceneObject *object, float world[16]) {
    ZemPoint2d corners[4];
    if (ZemRenderedLayers_getTransformedLayer2(world, nullptr, corners, rendered, *object)) {
      // The corners are copied because the array lives only for this one callback.
      quads.emplace_back(corners, corners + 4);
    }
    return true;
  });
  size_t i = 0, hits = 0;
  for (auto _ : state) {
    ZemPoint2d point = points[i++ % points.size()];
    for (const auto &quad : quads) {
      // The scan stops at the first quad hit, so a point that misses costs a test of every quad.
      if (ZemRenderedLayers_isPointInQuad(quad.data(), point)) {
        ++hits;
        break;
      }
    }
  }
  benchmark::DoNotOptimize(hits);
  state.counters["quads"] = static_cast<double>(quads.size());
  ZemRenderedLayers_release(rendered);
}
BENCHMARK(BM_QuadLoop);

}  // namespace

BENCHMARK_MAIN();

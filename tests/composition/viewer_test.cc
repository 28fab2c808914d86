// The poem viewer as the user meets it: the executable started in a folder
// holding a poem, an icon and tone recordings written here, on a private X
// server and sound server. The window is read back from the X server, the
// keys and the mouse are pressed through XTEST, and what is played is heard
// at the null sink's monitor (the watcher in tests/support/, which
// bench_viewer shares). Every wait has a deadline.

#include <gtest/gtest.h>
#include <signal.h>
#include <sndfile.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/surface/surface.h"
#include "tests/composition/top_run/poem_files.h"
#include "tests/runtime/runner.h"
#include "tests/runtime/spawn_process.h"
#include "tests/support/poem_folder.h"
#include "tests/support/pulse_server.h"
#include "tests/support/sink_recorder.h"
#include "tests/support/viewer_window.h"
#include "tests/support/xvfb.h"

// Last: X's macros (None) would break the headers above.
#include <X11/X.h>
#include <X11/keysym.h>

namespace {

using namespace zem::test;
namespace fs = std::filesystem;

constexpr int kRate = 48000;

// ---- The shipped resources ------------------------------------------------------

// Every recording the shipped poem needs is there, plays at the rate the
// viewer plays at, lasts longer than the mixer's pre-roll, and there is none
// the poem doesn't need.
TEST(ViewerResources, EveryRecordingThePoemNeedsIsThereAndNoneElse) {
  const fs::path resources = fs::path(ZEM_SOURCE_DIR) / "resources";
  std::vector<std::vector<std::string>> lines = splitPoem(readFile(resources / "poem.txt"));
  ASSERT_FALSE(lines.empty());
  std::set<std::string> needed, present;
  for (size_t line = 0; line < lines.size(); ++line)
    for (size_t phrase = 1; phrase <= lines[line].size(); ++phrase)
      for (int version = 1; version <= 4; ++version)
        needed.insert("L" + std::to_string(line + 1) + "P" + std::to_string(phrase) + "V" + std::to_string(version) +
                      ".wav");
  for (const fs::directory_entry &entry : fs::directory_iterator(resources / "soundfiles"))
    present.insert(entry.path().filename().string());
  EXPECT_EQ(present, needed);

  for (const std::string &name : needed) {
    SF_INFO info = {};
    SNDFILE *file = sf_open((resources / "soundfiles" / name).c_str(), SFM_READ, &info);
    ASSERT_NE(file, nullptr) << name << ": " << sf_strerror(nullptr);
    EXPECT_EQ(info.channels, 1) << name;
    EXPECT_EQ(info.samplerate, kRate) << name;
    EXPECT_GT(info.frames, kRate / 10) << name;
    sf_close(file);
  }

  // The icon is drawn in its alpha channel: an RGBA picture.
  std::string png = readFile(resources / "triangle.png");
  ASSERT_GT(png.size(), 26u);
  EXPECT_EQ(png.substr(1, 3), "PNG");
  EXPECT_EQ(png[25], 6) << "colour type RGBA";
}

// ---- A poem folder ------------------------------------------------------------

// The viewer's files as the tests write them: the poem given, a small icon
// and, unless asked not to, a tone recording for every version of every
// phrase, 0.3 s long, its pitch naming it (toneOf).
PoemFolder::Options testFiles(bool recordings = true) {
  PoemFolder::Options options;
  options.recordings = recordings;
  options.icon.assign(reinterpret_cast<const char *>(top::kTrianglePng), sizeof top::kTrianglePng);
  return options;
}

// ---- The viewer ------------------------------------------------------------------

// The viewer resolves its files against the folder it was started in: the
// test's working folder while the viewer starts.
struct WorkingFolder {
  explicit WorkingFolder(const fs::path &folder) : previous(fs::current_path()) { fs::current_path(folder); }
  ~WorkingFolder() { fs::current_path(previous); }
  fs::path previous;
};

// The viewer started in a poem folder, as the run command starts it, and
// watched through its runner sockets.
class Viewer : private WorkingFolder, public Runner {
 public:
  Viewer(const std::string &display, const fs::path &folder, std::vector<std::string> environment = {})
      : WorkingFolder(folder), Runner(ZEM_POEM_VIEWER, {}, withDisplay(display, std::move(environment))) {}

  // The centres of the main row's phrases, in layer space.
  std::vector<double> centers() { return reals("CalculateCenters__Centers"); }
  // The widths they are laid out with, in the same order.
  std::vector<double> widths() { return reals("CalculateCenters__Widths"); }
  // The numbers of a list port.
  std::vector<double> reals(const char *port) {
    std::vector<double> values;
    std::string list = value(port).value_or("[]");
    std::replace_if(list.begin(), list.end(), [](char c) { return c == '[' || c == ']' || c == ','; }, ' ');
    std::stringstream in(list);
    for (double x; in >> x;) values.push_back(x);
    return values;
  }
  // The force-quit deadline and the wait leave room for what exiting costs
  // a process of this size beyond the stop itself (the sanitizer build's
  // leak scan takes seconds on a busy machine); a stop that hangs still
  // fails.
  bool stop() {
    expectReply(ZemControlRequestCompositionStop, {integer(30), boolean(false), boolean(false)}, {});
    return waitForExit(60s) == 0;
  }
  // The ports that hold the line's state, for failure messages.
  std::string state() {
    std::string all;
    for (const char *port : {"CountWithinRange__count", "SplitLineIntoPhrases__Phrases", "HoldList3__newValue",
                             "CalculateCenters__Centers", "HoldValue4__newValue", "HoldList11__newValue",
                             "HoldList5__newValue", "HoldList7__newValue", "HoldList9__newValue",
                             "PutTextInLayers__Phrases"})
      all += std::string("\n  ") + port + " " + value(port).value_or("?");
    return all;
  }
  size_t countInErr(const std::string &fragment) {
    std::string log = err();
    size_t found = 0;
    for (size_t at = log.find(fragment); at != std::string::npos; at = log.find(fragment, at + 1)) ++found;
    return found;
  }

 private:
  static std::vector<std::string> withDisplay(const std::string &display, std::vector<std::string> environment) {
    environment.push_back("DISPLAY=" + display);
    environment.push_back("LIBGL_ALWAYS_SOFTWARE=1");
    // No session bus on the private display: settings in memory, no
    // accessibility bridge.
    environment.push_back("GSETTINGS_BACKEND=memory");
    environment.push_back("NO_AT_BRIDGE=1");
    return environment;
  }
};

// ---- What the sink heard -----------------------------------------------------------------

// The tones heard one after another, each named by its frequency and
// counted again only after another tone: every tone a poem of up to three
// lines of four phrases can play is a candidate, so that none is taken for
// a neighbour.
std::vector<double> tonesHeard(const std::vector<float> &samples) {
  static const std::vector<double> candidates = [] {
    std::set<double> all;
    for (int line = 1; line <= 3; ++line)
      for (int phrase = 1; phrase <= 4; ++phrase)
        for (int version = 1; version <= 4; ++version) all.insert(toneOf(line, phrase, version));
    return std::vector<double>(all.begin(), all.end());
  }();
  return zem::test::tonesHeard(samples, candidates);
}

// The tone of the recording a click played last (0 before any), read from
// the file name the viewer made for it.
double lastClickTone(Viewer &viewer) {
  const std::string name = viewer.value("MakeAudioFileName2__CompositeText").value_or("");
  const size_t slash = name.rfind('/');
  int line = 0, phrase = 0, version = 0;
  if (sscanf(name.c_str() + (slash == std::string::npos ? 0 : slash + 1), "L%dP%dV%d.wav", &line, &phrase,
             &version) != 3)
    return 0;
  return toneOf(line, phrase, version);
}

// The tones heard, less the leading tones of a click's late sound (as long as
// more than `expected` remain).
std::vector<double> tonesAfterClick(std::vector<double> heard, double clickTone, size_t expected) {
  size_t lead = 0;
  while (heard.size() - lead > expected && heard[lead] == clickTone) ++lead;
  heard.erase(heard.begin(), heard.begin() + static_cast<std::ptrdiff_t>(lead));
  return heard;
}

// Whether the last `seconds` of a recording hold no tone: false until that
// much has been recorded.
bool quietFor(const std::vector<float> &samples, double seconds) {
  const size_t frames = static_cast<size_t>(seconds * kRate);
  return samples.size() >= frames &&
         tonesHeard(std::vector<float>(samples.end() - static_cast<std::ptrdiff_t>(frames), samples.end())).empty();
}

// Whether `seconds` more have been recorded than the `since` samples.
bool recordedPast(const std::vector<float> &samples, size_t since, double seconds) {
  return samples.size() >= since + static_cast<size_t>(seconds * kRate);
}

// Waits as long as the recorder's other waits: a line that takes a second
// or two quiet can take many more under a sanitizer on a busy machine.
bool hears(SinkRecorder &recorder, const std::vector<double> &tones) {
  return recorder.waitFor([&](const std::vector<float> &s) { return tonesHeard(s) == tones; });
}

// The tones a recording holds, for a failure to say what was heard.
std::string heardText(SinkRecorder &recorder) {
  std::string text = "heard:";
  for (double tone : tonesHeard(recorder.samples())) text += " " + std::to_string(static_cast<int>(tone)) + " Hz";
  return text;
}

// ---- The tests -------------------------------------------------------------------

constexpr char kPoem[] = "one two three\nfour five\n\nsix seven eight nine\n";

class ViewerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(x.running());
    ASSERT_TRUE(sound.running());
  }
  // Starts the viewer on `poem` and waits for its first picture.
  void start(const std::string &poem = kPoem) {
    folder = std::make_unique<PoemFolder>(poem, testFiles());
    ASSERT_TRUE(folder->ok());
    viewer = std::make_unique<Viewer>(x.display(), folder->path());
    screen = std::make_unique<ViewerWindow>(x.display());
    ASSERT_TRUE(screen->open());
    ASSERT_TRUE(screen->find("poem-viewer")) << viewer->err();
    std::string chosen = "[1";
    for (size_t i = 1; i < splitPoem(poem)[0].size(); ++i) chosen += ",1";
    ASSERT_TRUE(viewer->valueBecomes("HoldList5__newValue", chosen + "]")) << viewer->err();
    ASSERT_TRUE(screen->waitFor([&](const Picture &p) { return mainRowShows(p) && rowShows(p, 1, kRed); }))
        << viewer->err();
  }
  void TearDown() override {
    if (viewer && viewer->isRunning()) {
      EXPECT_TRUE(viewer->stop()) << viewer->err();
    }
    if (viewer) {
      EXPECT_EQ(viewer->countInErr("Error"), 0u) << viewer->err();
    }
  }

  bool rowShows(const Picture &p, int k, Rgb colour, int left = 0, int right = -1) const {
    auto [top, bottom] = screen->band(k);
    return p.count(colour, top, bottom, left, right) > 20;
  }
  bool mainRowShows(const Picture &p) const {
    return rowShows(p, 0, kYellow, screen->pixelX(-0.85));  // right of the play button
  }
  // The pixel columns a phrase of the main row takes around its centre.
  std::pair<int, int> columnsOf(double center) const {
    return {screen->pixelX(center) - 20, screen->pixelX(center) + 20};
  }

  // The copy of a dragged phrase where no other phrase is: yellow at three
  // quarters over the dark window, 0xBF at most, never the full yellow.
  bool translucentCopy(const Picture &p, int left, int right) const {
    auto [top, bottom] = screen->band(0);
    return p.count({0xBF, 0xBF, 0x00}, top, bottom, left, right, 12) > 20 &&
           p.count({0xFF, 0xFF, 0x00}, top, bottom, left, right, 0x2F) == 0;
  }

  // Drags along the main row from `from` to `to` and drops there; with
  // `seeCopy`, only once the translucent copy has come to sit under the
  // pointer (`copyAlone`: where no other phrase is, and it must be
  // translucent). Moves that come while the copy is being drawn are dropped,
  // as a hand's next move comes soon: the pointer stays on the spot by a
  // pixel.
  void dragAlongMainRow(double from, double to, bool seeCopy, bool copyAlone = false) {
    screen->moveTo(from, 0);
    screen->button(true);
    const double step = to > from ? 0.05 : -0.05;
    for (double x = from; (step > 0) ? x < to : x > to; x += step) screen->moveTo(x, 0);
    screen->moveTo(to, 0);
    if (seeCopy) {
      auto [left, right] = columnsOf(to);
      int nudge = 0;
      EXPECT_TRUE(screen->waitFor([&](const Picture &p) {
        screen->moveTo(to + (++nudge % 2 ? 0.002 : 0), 0);
        if (copyAlone) return translucentCopy(p, left, right);
        return p.count({0xFF, 0xFF, 0x00}, screen->band(0).first, screen->band(0).second, left, right, 70) > 20;
      })) << [&] {
        Picture p = screen->grab();
        std::string columns;
        for (int x = 0; x < p.width; x += 32)
          columns += std::to_string(p.count({0xFF, 0xFF, 0x00}, screen->band(0).first - 40,
                                            screen->band(0).second + 40, x, x + 32, 70)) +
                     " ";
        return columns;
      }();
    }
    screen->button(false);
  }

  XvfbServer x{1280, 1024};
  PulseServer sound;
  std::unique_ptr<PoemFolder> folder;
  std::unique_ptr<Viewer> viewer;
  std::unique_ptr<ViewerWindow> screen;
};

// The first picture: the main row in yellow, version row 1 red, rows 2 to 4
// present but invisible, four plum lines between the rows, and the yellow
// play button at the left edge.
TEST_F(ViewerTest, FirstPictureShowsLineOneWithVersionOneChosen) {
  start();
  ASSERT_EQ(screen->width(), 1024);
  ASSERT_EQ(screen->height(), 768);
  // What of the picture is not there yet. Start-up's events arrive one
  // after another, and on a busy machine a frame can be drawn between them:
  // the rows before a separator line or the button's icon. The next frame
  // completes it, so the parts are waited for, and what must not be there is
  // looked for in a picture taken after all of them were seen.
  auto missing = [&](const Picture &p) {
    std::string what;
    if (!mainRowShows(p)) what += " main row;";
    if (!rowShows(p, 1, kRed)) what += " row 1 in red;";
    // The separator lines run across the whole window, 0.05 below each row.
    for (int k = 1; k <= 4; ++k) {
      int y = screen->pixelY(0.1 * k - 0.05);
      int plum = p.count(kPlum, y - 2, y + 3);
      if (plum <= p.width) what += " line under row " + std::to_string(k) + " (" + std::to_string(plum) + " plum);";
    }
    // The button's small triangle, tinted yellow, left of the row.
    int button = p.count(kYellow, screen->band(0).first, screen->band(0).second, 0, screen->pixelX(-0.9), 60);
    if (button <= 4) what += " play button (" + std::to_string(button) + " yellow);";
    return what;
  };
  ASSERT_TRUE(screen->waitFor([&](const Picture &p) { return missing(p).empty(); }))
      << "missing:" << missing(screen->grab());
  Picture p = screen->grab();
  EXPECT_EQ(missing(p), "");
  EXPECT_EQ(p.count(kRed, screen->band(0).first, screen->band(0).second), 0) << "the main row is all yellow";
  EXPECT_EQ(p.count(kYellow, screen->band(1).first, screen->band(1).second), 0);
  for (int k = 2; k <= 4; ++k) {
    auto [top, bottom] = screen->band(k);
    for (Rgb colour : {kRed, kYellow, kWhite}) EXPECT_EQ(p.count(colour, top + 6, bottom - 6), 0) << "row " << k;
  }
  int plumRows = 0;
  for (int y = 0; y < p.height; ++y) plumRows += p.count(kPlum, y, y + 1) > p.width / 2;
  EXPECT_LE(plumRows, 4 * 4) << "only the four lines are plum";
  // The poem and the icon are the viewer's own files: reading them maps
  // neither the URL library nor the TLS libraries it would bring.
  const std::string mapped = viewer->mappedFiles();
  for (const char *library : {"libcurl", "libgnutls", "libssl"})
    EXPECT_EQ(mapped.find(library), std::string::npos) << library << " is mapped";
}

// Down and Up step through the lines, with any modifier, clamped at the
// end, and the window settles on the line they lead to, in every row.
TEST_F(ViewerTest, ArrowKeysStepThroughTheLinesAndSettle) {
  start();
  struct Burst {
    KeySym key;
    int presses;
    int gapMs;
    const char *line;
    const char *phrases;
    KeySym modifier = 0;  // held through the burst
  };
  // Holding a key steps once: key repeats of a held key don't count.
  screen->key(XK_Down, true);
  ASSERT_TRUE(viewer->valueBecomes("CountWithinRange__count", "2"));
  std::this_thread::sleep_for(std::chrono::milliseconds(900));  // past the key repeat's delay
  screen->key(XK_Down, false);
  ASSERT_EQ(viewer->value("CountWithinRange__count"), "2");
  // Each press waits for the window to settle; the last one is clamped at
  // the end.
  const Burst bursts[] = {
      {XK_Down, 1, 0, "3", R"(["six","seven","eight","nine"])"},
      {XK_Up, 1, 0, "2", R"(["four","five"])"},
      {XK_Up, 1, 0, "1", R"(["one","two","three"])"},
      {XK_Down, 1, 0, "2", R"(["four","five"])", XK_Shift_L},
      {XK_Up, 1, 0, "1", R"(["one","two","three"])", XK_Control_L},
      {XK_Down, 1, 0, "2", R"(["four","five"])", XK_Alt_L},
      {XK_Down, 1, 0, "3", R"(["six","seven","eight","nine"])"},
      {XK_Down, 1, 0, "3", R"(["six","seven","eight","nine"])"},
  };
  for (const Burst &burst : bursts) {
    if (burst.modifier) screen->key(burst.modifier, true);
    for (int i = 0; i < burst.presses; ++i) {
      screen->tap(burst.key);
      if (burst.gapMs) std::this_thread::sleep_for(std::chrono::milliseconds(burst.gapMs));
    }
    if (burst.modifier) screen->key(burst.modifier, false);
    SCOPED_TRACE(burst.line);
    ASSERT_TRUE(viewer->valueBecomes("CountWithinRange__count", burst.line)) << viewer->err();
    ASSERT_TRUE(viewer->valueBecomes("SplitLineIntoPhrases__Phrases", burst.phrases));
    // The settled window: every phrase of the line at its centre in the main
    // row and in row 1, nothing left of a longer line.
    size_t count = std::count(burst.phrases, burst.phrases + strlen(burst.phrases), ',') + 1;
    ASSERT_TRUE(Runner::eventually([&] { return viewer->centers().size() == count; })) << viewer->state();
    std::vector<double> centers = viewer->centers();
    ASSERT_TRUE(screen->waitFor([&](const Picture &p) {
      for (double center : centers) {
        auto [left, right] = columnsOf(center);
        if (!rowShows(p, 0, kYellow, left, right) || !rowShows(p, 1, kRed, left, right)) return false;
      }
      return true;
    })) << "line " << burst.line;
  }
}

// A phrase dragged along the main row lands where it is dropped; its copy
// follows the pointer meanwhile.
TEST_F(ViewerTest, DraggedPhrasesLandWhereDropped) {
  start();
  const std::vector<double> centers = viewer->centers();
  ASSERT_EQ(centers.size(), 3u);
  struct Drag {
    const char *name;
    int phrase;  // display position, from 0
    double to;   // NAN: a little right of where it started, inside the phrase
    const char *order;
    const char *shown;
  };
  // A drop where the drag started leaves the order as it was, which the
  // next drag moves on from.
  const Drag drags[] = {
      {"right of all", 0, 0.9, "[2,3,1]", R"(["two","three","one"])"},
      {"same place", 1, NAN, "[2,3,1]", R"(["two","three","one"])"},
      {"left of all", 1, -0.85, "[3,2,1]", R"(["three","two","one"])"},
  };
  for (const Drag &drag : drags) {
    SCOPED_TRACE(drag.name);
    std::vector<double> now = viewer->centers();
    ASSERT_EQ(now.size(), 3u);
    const bool samePlace = std::isnan(drag.to);
    dragAlongMainRow(now[drag.phrase], samePlace ? now[drag.phrase] + 0.02 : drag.to, true, drag.to == 0.9);
    ASSERT_TRUE(viewer->valueBecomes("HoldList11__newValue", drag.order)) << viewer->state();
    // The row is laid out again in the new order before the next drag.
    ASSERT_TRUE(viewer->valueBecomes("PutTextInLayers__Phrases", drag.shown)) << viewer->state();
    if (!samePlace) {
      ASSERT_TRUE(Runner::eventually([&] { return viewer->centers() != now; })) << viewer->state();
    }
  }
}

// Hovering a version shows it white in its own row only; leaving clears it;
// a click chooses it (red) and plays its recording.
TEST_F(ViewerTest, HoverShowsAVersionAndAClickChoosesAndPlaysIt) {
  start();
  std::vector<double> centers = viewer->centers();
  ASSERT_EQ(centers.size(), 3u);
  auto [left, right] = columnsOf(centers[1]);
  SinkRecorder recorder;
  ASSERT_TRUE(recorder.waitForFlow());

  ASSERT_TRUE(screen->hoverUntil(centers[1], 0.3,
                                 [&](const Picture &p) { return rowShows(p, 3, kWhite, left, right); }));
  Picture p = screen->grab();
  for (int k : {0, 1, 2, 4}) EXPECT_FALSE(rowShows(p, k, kWhite)) << "row " << k;
  ASSERT_TRUE(screen->hoverUntil(0.5, -0.6, [&](const Picture &p) { return !rowShows(p, 3, kWhite); }));

  screen->click(centers[1], 0.3);
  ASSERT_TRUE(viewer->valueBecomes("HoldList5__newValue", "[1,3,1]"));
  ASSERT_TRUE(screen->waitFor([&](const Picture &p) {
    return rowShows(p, 3, kRed, left, right) && !rowShows(p, 1, kRed, left, right);
  }));
  EXPECT_TRUE(hears(recorder, {toneOf(1, 2, 3)})) << "the third version of phrase 2";
}

// Every version row in its colours, a picture for each state: a version
// chosen in each of rows 2 to 4 shows red in that row alone, and the
// pointer over a phrase of each row shows it white there alone. (The
// translucent copy of a dragged phrase is looked for by dragAlongMainRow.)
TEST_F(ViewerTest, EveryRowShowsItsChosenAndHoveredPhrases) {
  start();
  const std::vector<double> centers = viewer->centers();
  ASSERT_EQ(centers.size(), 3u);
  const int chosen[] = {2, 3, 4};
  const char *const afterClick[] = {"[2,1,1]", "[2,3,1]", "[2,3,4]"};
  for (size_t k = 0; k < 3; ++k) {
    screen->click(centers[k], 0.1 * chosen[k]);
    ASSERT_TRUE(viewer->valueBecomes("HoldList5__newValue", afterClick[k])) << viewer->state();
  }
  // Each phrase red in its chosen row, clear in the others; white where the
  // pointer is over a phrase not chosen in that row.
  auto shows = [&](const Picture &p, int hoveredRow, int hoveredPhrase, std::string *why) {
    for (int k = 0; k < 3; ++k) {
      auto [left, right] = columnsOf(centers[k]);
      for (int row = 1; row <= 4; ++row) {
        bool red = rowShows(p, row, kRed, left, right), white = rowShows(p, row, kWhite, left, right);
        bool hovered = row == hoveredRow && k == hoveredPhrase;
        if (red != (row == chosen[k]) || white != hovered) {
          if (why)
            *why = "phrase " + std::to_string(k + 1) + ", row " + std::to_string(row) + ": red " +
                   std::to_string(red) + ", white " + std::to_string(white);
          return false;
        }
      }
    }
    return true;
  };
  auto why = [&](int row, int phrase) {
    std::string text;
    shows(screen->grab(), row, phrase, &text);
    return text;
  };
  EXPECT_TRUE(screen->hoverUntil(0.5, -0.6, [&](const Picture &p) { return shows(p, 0, -1, nullptr); }))
      << why(0, -1);
  // Over a phrase not chosen in that row, whose number is not the row's.
  const std::pair<int, int> hovers[] = {{1, 1}, {2, 2}, {3, 0}, {4, 1}};
  for (auto [row, phrase] : hovers) {
    SCOPED_TRACE("row " + std::to_string(row) + ", phrase " + std::to_string(phrase + 1));
    EXPECT_TRUE(screen->hoverUntil(centers[phrase], 0.1 * row,
                                   [&](const Picture &p) { return shows(p, row, phrase, nullptr); }))
        << why(row, phrase);
  }
}

// Clicks, hovers and drags near either edge of a phrase land on that
// phrase, not on its neighbour: 0.8 of the way out from its middle to the
// edge of the width it is laid out with.
TEST_F(ViewerTest, PointsNearAPhrasesEdgesLandOnIt) {
  start();
  auto nearEdge = [&](size_t k, int side) {
    std::vector<double> centers = viewer->centers(), widths = viewer->widths();
    EXPECT_EQ(centers.size(), 3u);
    EXPECT_EQ(widths.size(), 3u);
    return centers.size() == 3 && widths.size() == 3 ? centers[k] + side * 0.8 * widths[k] / 2 : 0.0;
  };
  const std::vector<double> centers = viewer->centers();
  ASSERT_EQ(centers.size(), 3u);
  std::vector<int> chosen = {1, 1, 1};
  for (size_t k = 0; k < 3; ++k) {
    for (int side : {-1, 1}) {
      SCOPED_TRACE("phrase " + std::to_string(k + 1) + (side < 0 ? ", left edge" : ", right edge"));
      chosen[k] = side < 0 ? 2 : 3;
      std::string expected = "[" + std::to_string(chosen[0]) + "," + std::to_string(chosen[1]) + "," +
                             std::to_string(chosen[2]) + "]";
      screen->click(nearEdge(k, side), 0.1 * chosen[k]);
      ASSERT_TRUE(viewer->valueBecomes("HoldList5__newValue", expected)) << viewer->state();
      // The pointer over the phrase in row 4, where no phrase is chosen:
      // that phrase white, the others not.
      EXPECT_TRUE(screen->hoverUntil(nearEdge(k, side), 0.4, [&](const Picture &p) {
        for (size_t other = 0; other < 3; ++other) {
          auto [left, right] = columnsOf(centers[other]);
          if (rowShows(p, 4, kWhite, left, right) != (other == k)) return false;
        }
        return true;
      }));
    }
  }
  // Drags from near one edge of a phrase, dropped near the facing edge of
  // its neighbour: the two swap places.
  struct Drop {
    size_t from;
    int fromSide;
    size_t to;
    int toSide;
    const char *order, *shown;
  } drops[] = {{0, 1, 1, -1, "[2,1,3]", R"(["two","one","three"])"},
               {2, -1, 1, 1, "[2,3,1]", R"(["two","three","one"])"}};
  for (const Drop &drop : drops) {
    SCOPED_TRACE(drop.order);
    dragAlongMainRow(nearEdge(drop.from, drop.fromSide), nearEdge(drop.to, drop.toSide), false);
    ASSERT_TRUE(viewer->valueBecomes("HoldList11__newValue", drop.order)) << viewer->state();
    // Laid out again in the new order before the next drag.
    ASSERT_TRUE(viewer->valueBecomes("PutTextInLayers__Phrases", drop.shown)) << viewer->state();
  }
}

// The play button plays the line's phrases in the order shown, each in its
// chosen version; a press while the line plays is ignored.
TEST_F(ViewerTest, PlayButtonPlaysTheLineInTheOrderShown) {
  start();
  std::vector<double> centers = viewer->centers();
  ASSERT_EQ(centers.size(), 3u);
  {
    // What the click played has been heard, and has ended, before the line
    // is listened to.
    SinkRecorder click;
    ASSERT_TRUE(click.waitForFlow());
    screen->click(centers[2], 0.2);  // phrase 3, version 2
    ASSERT_TRUE(viewer->valueBecomes("HoldList5__newValue", "[1,1,2]"));
    ASSERT_TRUE(click.waitFor([](const std::vector<float> &s) {
      return tonesHeard(s) == std::vector<double>{toneOf(1, 3, 2)} && quietFor(s, 1);
    })) << heardText(click);
  }
  SinkRecorder recorder;
  ASSERT_TRUE(recorder.waitForFlow());
  // Phrase 1 dragged right of all the others: shown last.
  screen->moveTo(centers[0], 0);
  screen->button(true);
  for (double x = centers[0]; x <= 0.9; x += 0.05) screen->moveTo(x, 0);
  screen->button(false);
  ASSERT_TRUE(viewer->valueBecomes("HoldList11__newValue", "[2,3,1]")) << viewer->err();

  screen->click(-0.95, 0);
  screen->click(-0.95, 0);  // during playback: ignored
  // Display positions keep their choices: position 3 (now phrase 1) plays
  // version 2. On a busy machine the click's sound can stall past the
  // silence waited for above, so its tone may lead the line.
  const std::vector<double> line = {toneOf(1, 2, 1), toneOf(1, 3, 1), toneOf(1, 1, 2)};
  auto lineHeard = [&] { return tonesAfterClick(tonesHeard(recorder.samples()), toneOf(1, 3, 2), line.size()); };
  EXPECT_TRUE(recorder.waitFor([&](const std::vector<float> &s) {
    return tonesAfterClick(tonesHeard(s), toneOf(1, 3, 2), line.size()) == line;
  })) << ::testing::PrintToString(tonesHeard(recorder.samples()));
  EXPECT_TRUE(viewer->valueBecomes("BuildList__builtList", "[0,0,0]"));
  // A second playback would have begun within a second of sound.
  const size_t heard = recorder.samples().size();
  EXPECT_TRUE(recorder.waitFor([&](const std::vector<float> &s) { return recordedPast(s, heard, 1); }));
  EXPECT_EQ(lineHeard(), line) << "played once";
}

// The line plays on the server's default sink, also when that isn't the
// first one the server has: the first hears nothing.
TEST_F(ViewerTest, TheLinePlaysOnTheServersDefaultSink) {
  ASSERT_EQ(std::system("pactl load-module module-null-sink sink_name=zemother rate=48000 channels=2 "
                        "sink_properties=device.description=OtherRoom >/dev/null && "
                        "pactl set-default-sink zemother"), 0);
  start();
  SinkRecorder first;
  SinkRecorder chosen("zemother.monitor");
  ASSERT_TRUE(first.waitForFlow());
  ASSERT_TRUE(chosen.waitForFlow());
  screen->click(-0.95, 0);
  EXPECT_TRUE(hears(chosen, {toneOf(1, 1, 1), toneOf(1, 2, 1), toneOf(1, 3, 1)}))
      << ::testing::PrintToString(tonesHeard(chosen.samples())) << viewer->err();
  // The first sink's monitor has caught up with the time the line took.
  const size_t heard = chosen.samples().size();
  EXPECT_TRUE(first.waitFor([&](const std::vector<float> &s) { return s.size() >= heard; }));
  EXPECT_TRUE(tonesHeard(first.samples()).empty()) << ::testing::PrintToString(tonesHeard(first.samples()));
}

// A recording that can't be opened is skipped with its log line, and the
// button keeps working: the next press plays the line again.
TEST_F(ViewerTest, AMissingRecordingIsSkippedAndTheButtonKeepsWorking) {
  start();
  fs::remove(folder->recording(1, 2, 1));
  SinkRecorder recorder;
  ASSERT_TRUE(recorder.waitForFlow());
  const std::vector<double> once = {toneOf(1, 1, 1), toneOf(1, 3, 1)};
  screen->click(-0.95, 0);
  ASSERT_TRUE(hears(recorder, once)) << ::testing::PrintToString(tonesHeard(recorder.samples()));
  ASSERT_TRUE(Runner::eventually([&] { return viewer->countInErr("L1P2V1.wav") == 1; })) << viewer->err();
  ASSERT_TRUE(viewer->valueBecomes("BuildList__builtList", "[0,0,0]"));
  screen->click(-0.95, 0);
  std::vector<double> twice = once;
  twice.insert(twice.end(), once.begin(), once.end());
  EXPECT_TRUE(hears(recorder, twice)) << heardText(recorder) << "\n" << viewer->err();
}

// A line change while a line plays, to a line without phrases: the
// positions still to come name no recording, are skipped, and the button
// keeps working.
TEST_F(ViewerTest, ALineChangeDuringPlaybackLeavesTheButtonWorking) {
  start("one two three four\n   \n");
  SinkRecorder recorder;
  ASSERT_TRUE(recorder.waitForFlow());
  screen->click(-0.95, 0);
  ASSERT_TRUE(recorder.waitFor([&](const std::vector<float> &s) { return !tonesHeard(s).empty(); }));
  screen->tap(XK_Down);
  ASSERT_TRUE(viewer->valueBecomes("CountWithinRange__count", "2"));
  // The rest of the first playback ends, whatever it played.
  ASSERT_TRUE(viewer->valueBecomes("BuildList__builtList", "[0,0,0,0]")) << viewer->err();
  screen->tap(XK_Up);
  ASSERT_TRUE(viewer->valueBecomes("HoldValue4__newValue", "4"));
  ASSERT_TRUE(viewer->valueBecomes("HoldList5__newValue", "[1,1,1,1]")) << viewer->state();
  // Once it is quiet for a second, the next press plays line 1 whole.
  ASSERT_TRUE(recorder.waitFor([](const std::vector<float> &s) { return quietFor(s, 1); })) << heardText(recorder);
  SinkRecorder next;
  ASSERT_TRUE(next.waitForFlow());
  screen->click(-0.95, 0);
  EXPECT_TRUE(hears(next, {toneOf(1, 1, 1), toneOf(1, 2, 1), toneOf(1, 3, 1), toneOf(1, 4, 1)}))
      << heardText(next) << "\n" << viewer->err();
}

// Whatever the order of events when the pointer sweeps over the rows while
// the line changes, the viewer ends up in one state: choices as long as the
// line and no hover left behind.
TEST_F(ViewerTest, APointerSweepDuringLineChangesEndsInOneState) {
  start();
  for (int i = 0; i < 3; ++i) {
    screen->tap(i % 2 ? XK_Up : XK_Down);
    for (double x = -0.8; x <= 0.8; x += 0.1) screen->moveTo(x, 0.1 * (1 + i % 4));
  }
  screen->moveTo(0.5, -0.6);
  ASSERT_TRUE(viewer->valueBecomes("CountWithinRange__count", "2"));
  ASSERT_TRUE(viewer->valueBecomes("HoldList5__newValue", "[1,1]")) << viewer->state();
  // The move off the rows may be dropped, as any move that comes while the
  // last one is handled.
  ASSERT_TRUE(screen->hoverUntil(0.5, -0.6, [&](const Picture &p) {
    for (int k = 0; k <= 4; ++k)
      if (rowShows(p, k, kWhite)) return false;
    return true;
  }));
}

// A clamped press after a drag lays the line out anew, in the order it
// splits into; the order kept for playback follows the line shown.
TEST_F(ViewerTest, AClampedPressAfterADragShowsAndPlaysOneOrder) {
  start();
  ASSERT_EQ(viewer->centers().size(), 3u);
  dragAlongMainRow(viewer->centers()[0], 0.9, true, true);
  ASSERT_TRUE(viewer->valueBecomes("HoldList11__newValue", "[2,3,1]")) << viewer->state();
  ASSERT_TRUE(viewer->valueBecomes("PutTextInLayers__Phrases", R"(["two","three","one"])")) << viewer->state();
  screen->tap(XK_Up);
  ASSERT_TRUE(viewer->valueBecomes("HoldList11__newValue", "[1,2,3]")) << viewer->state();
  ASSERT_TRUE(viewer->valueBecomes("PutTextInLayers__Phrases", R"(["one","two","three"])")) << viewer->state();
  SinkRecorder recorder;
  ASSERT_TRUE(recorder.waitForFlow());
  screen->click(-0.95, 0);
  EXPECT_TRUE(hears(recorder, {toneOf(1, 1, 1), toneOf(1, 2, 1), toneOf(1, 3, 1)}))
      << ::testing::PrintToString(tonesHeard(recorder.samples())) << viewer->state();
}

// Line changes with the pointer sweeping over the version rows, then a quick
// drag of the first phrase once line 1 is shown again: the phrase lands
// once, where it was dropped, and the line plays in the order shown.
TEST_F(ViewerTest, AQuickDragAfterLineChangesLandsOnceAndPlaysAsShown) {
  start();
  // The choices of the new line show before the drag flow has taken the
  // line up; it does so with the line's own order, 1..n, the last event of
  // a line change. Until then the order kept is the previous line's clamped
  // into this one, never 1..n of this line as the lines alternate. A drag
  // begun before it races the line's reset.
  for (KeySym key : {XK_Down, XK_Up, XK_Down, XK_Up}) {
    screen->tap(key);
    for (double x = -0.8; x <= 0.8; x += 0.1) screen->moveTo(x, 0.2);
    ASSERT_TRUE(viewer->valueBecomes("HoldList5__newValue", key == XK_Down ? "[1,1]" : "[1,1,1]")) << viewer->state();
    ASSERT_TRUE(viewer->valueBecomes("HoldList11__newValue", key == XK_Down ? "[1,2]" : "[1,2,3]")) << viewer->state();
  }
  ASSERT_TRUE(Runner::eventually([&] { return viewer->centers().size() == 3; })) << viewer->state();
  std::vector<double> centers = viewer->centers();
  dragAlongMainRow(centers[0], 0.9, false);
  ASSERT_TRUE(viewer->valueBecomes("HoldList11__newValue", "[2,3,1]")) << viewer->state();
  ASSERT_TRUE(viewer->valueBecomes("PutTextInLayers__Phrases", R"(["two","three","one"])")) << viewer->state();
  SinkRecorder recorder;
  ASSERT_TRUE(recorder.waitForFlow());
  screen->click(-0.95, 0);
  EXPECT_TRUE(hears(recorder, {toneOf(1, 2, 1), toneOf(1, 3, 1), toneOf(1, 1, 1)}))
      << ::testing::PrintToString(tonesHeard(recorder.samples())) << viewer->state();
}

// A click that comes while the line is laid out again (a clamped Up on line
// 1) chooses its version all the same.
TEST_F(ViewerTest, AClickDuringARelayoutChoosesItsVersion) {
  start();
  const std::vector<double> centers = viewer->centers();
  ASSERT_EQ(centers.size(), 3u);
  for (int i = 0; i < 6; ++i) {
    int row = 2 + i % 3;
    screen->tap(XK_Up);
    screen->click(centers[0], 0.1 * row);
    std::string chosen = "[" + std::to_string(row) + ",1,1]";
    ASSERT_TRUE(viewer->valueBecomes("HoldList5__newValue", chosen)) << "click " << i << viewer->state() << viewer->err();
  }
}

// The play button pressed while the line changes, and a version clicked
// while the line plays: each playback ends, and the button then plays the
// line shown, whole, with the version chosen.
TEST_F(ViewerTest, PlayDuringALineChangeAndAClickDuringPlaybackLeaveTheButtonWorking) {
  start();
  screen->tap(XK_Down);
  screen->click(-0.95, 0);
  ASSERT_TRUE(viewer->valueBecomes("HoldList5__newValue", "[1,1]")) << viewer->state();
  std::vector<double> centers;
  ASSERT_TRUE(Runner::eventually([&] { return (centers = viewer->centers()).size() == 2; })) << viewer->state();
  screen->click(-0.95, 0);
  screen->click(centers[0], 0.2);
  ASSERT_TRUE(viewer->valueBecomes("HoldList5__newValue", "[2,1]")) << viewer->state();
  // Whichever line the first press played, and whether the second came
  // while it played, all is quiet in the end: a playback has ended, and then
  // two seconds are quiet. On a busy machine the next phrase of a playback
  // can start a second after the last one ended, and a press before it is
  // ignored.
  ASSERT_TRUE(Runner::eventually([&] {
    return viewer->value("BuildList__builtList").value_or("").rfind("[0", 0) == 0;
  })) << viewer->state();
  {
    SinkRecorder quiet;
    ASSERT_TRUE(quiet.waitForFlow());
    ASSERT_TRUE(quiet.waitFor([](const std::vector<float> &s) { return quietFor(s, 2); }, 40)) << heardText(quiet);
  }
  SinkRecorder recorder;
  ASSERT_TRUE(recorder.waitForFlow());
  screen->click(-0.95, 0);
  // At load 40 the earlier playback's last phrase was once heard after those
  // two quiet seconds, ahead of the line: as with a click's late sound, such
  // a leading tone is left out, and the line is checked as strictly.
  const std::vector<double> line = {toneOf(2, 1, 2), toneOf(2, 2, 1)};
  EXPECT_TRUE(recorder.waitFor([&](const std::vector<float> &s) {
    return tonesAfterClick(tonesHeard(s), toneOf(2, 2, 1), line.size()) == line;
  })) << ::testing::PrintToString(tonesHeard(recorder.samples())) << viewer->state()
      << viewer->value("BuildList__builtList").value_or("?") << viewer->err();
}

// The numbers of a list port's summary ("[2,3,1]").
std::vector<int> integers(std::string list) {
  std::replace_if(list.begin(), list.end(), [](char c) { return c == '[' || c == ']' || c == ','; }, ' ');
  std::stringstream in(list);
  std::vector<int> values;
  for (int v; in >> v;) values.push_back(v);
  return values;
}

// The texts of a list port's summary (["one","two"]).
std::vector<std::string> texts(const std::string &list) {
  std::vector<std::string> values;
  for (size_t open = list.find('"'); open != std::string::npos;) {
    size_t close = list.find('"', open + 1);
    if (close == std::string::npos) break;
    values.push_back(list.substr(open + 1, close - open - 1));
    open = list.find('"', close + 1);
  }
  return values;
}

// Bursts of arrow presses 0, 5 and 20 ms apart, each followed at once by a
// click on a version and a drag: whichever line these land on, the viewer
// ends on the line the presses lead to, in one state: choices and order as
// long as the line, the row shown in the order kept, and the play button
// playing the line in that order with the chosen versions.
TEST_F(ViewerTest, ArrowBurstsWithClicksAndDragsEndInOneState) {
  start();
  const std::vector<std::vector<std::string>> lines = {
      {"one", "two", "three"}, {"four", "five"}, {"six", "seven", "eight", "nine"}};
  struct Burst {
    KeySym key;
    int presses;
    int gapMs;
    int line;
  };
  const Burst bursts[] = {{XK_Down, 3, 0, 3}, {XK_Up, 2, 5, 1}, {XK_Down, 5, 20, 3}, {XK_Up, 4, 0, 1},
                          {XK_Down, 1, 0, 2}};
  for (const Burst &burst : bursts) {
    SCOPED_TRACE(burst.line);
    for (int i = 0; i < burst.presses; ++i) {
      screen->tap(burst.key);
      if (burst.gapMs) std::this_thread::sleep_for(std::chrono::milliseconds(burst.gapMs));
    }
    screen->click(-0.1, 0.3);
    dragAlongMainRow(-0.1, 0.9, false);
    ASSERT_TRUE(viewer->valueBecomes("CountWithinRange__count", std::to_string(burst.line)));
    const std::vector<std::string> &phrases = lines[burst.line - 1];
    const size_t n = phrases.size();
    std::string why;
    auto oneState = [&] {
      why.clear();
      if (texts(viewer->value("SplitLineIntoPhrases__Phrases").value_or("")) != phrases) why += " phrases";
      if (viewer->centers().size() != n) why += " centres";
      std::vector<int> chosen = integers(viewer->value("HoldList5__newValue").value_or(""));
      if (chosen.size() != n) why += " choices";
      std::vector<int> order = integers(viewer->value("HoldList11__newValue").value_or(""));
      std::vector<int> sorted = order;
      std::sort(sorted.begin(), sorted.end());
      std::vector<int> identity(n);
      for (size_t k = 0; k < n; ++k) identity[k] = static_cast<int>(k) + 1;
      if (sorted != identity) return why += " order", false;
      std::vector<std::string> shown;
      for (int k : order) shown.push_back(phrases[k - 1]);
      if (texts(viewer->value("PutTextInLayers__Phrases").value_or("")) != shown) why += " shown";
      return why.empty();
    };
    // The picture: each phrase in the main row, and its chosen version red
    // in that row alone. Events still under way can pass through states
    // that look whole: the state is read again with every picture.
    std::vector<double> centers;
    std::vector<int> chosen;
    ASSERT_TRUE(screen->waitFor([&](const Picture &p) {
      if (!oneState()) return false;
      centers = viewer->centers();
      chosen = integers(viewer->value("HoldList5__newValue").value_or(""));
      if (centers.size() != n || chosen.size() != n) return why = " changed", false;
      for (size_t k = 0; k < n; ++k) {
        auto [left, right] = columnsOf(centers[k]);
        if (!rowShows(p, 0, kYellow, left, right)) return false;
        for (int row = 1; row <= 4; ++row)
          if (rowShows(p, row, kRed, left, right) != (row == chosen[k])) return false;
      }
      return true;
    })) << [&] {
      Picture p = screen->grab();
      std::string rows;
      for (size_t k = 0; k < n; ++k) {
        auto [left, right] = columnsOf(centers[k]);
        rows += "\n  phrase at " + std::to_string(centers[k]) + ": yellow " +
                std::to_string(rowShows(p, 0, kYellow, left, right)) + ", red in rows";
        for (int row = 1; row <= 4; ++row)
          if (rowShows(p, row, kRed, left, right)) rows += " " + std::to_string(row);
      }
      return why + rows;
    }() << viewer->state();
  }
  // What the last click played has ended before the line is listened to.
  {
    SinkRecorder click;
    ASSERT_TRUE(click.waitForFlow());
    ASSERT_TRUE(click.waitFor([](const std::vector<float> &s) { return quietFor(s, 1); })) << heardText(click);
  }
  // The line plays in the order shown, with the versions chosen.
  std::vector<int> order = integers(viewer->value("HoldList11__newValue").value_or(""));
  std::vector<int> chosen = integers(viewer->value("HoldList5__newValue").value_or(""));
  std::vector<double> line;
  for (size_t k = 0; k < order.size(); ++k) line.push_back(toneOf(2, order[k], chosen[k]));
  // Which click played last, and when, depends on where the bursts landed,
  // and on a busy machine its recording can start after the silence above:
  // its tone may lead the line, and nothing else may.
  const double clickTone = lastClickTone(*viewer);
  SinkRecorder recorder;
  ASSERT_TRUE(recorder.waitForFlow());
  screen->click(-0.95, 0);
  EXPECT_TRUE(recorder.waitFor([&](const std::vector<float> &s) {
    return tonesAfterClick(tonesHeard(s), clickTone, line.size()) == line;
  })) << ::testing::PrintToString(tonesHeard(recorder.samples())) << " after a click on " << clickTone
          << viewer->state();
}

// Poems the viewer reads: line feeds alone separate lines, empty lines are
// skipped, the text ends at a zero byte (with one warning when text follows
// it); a file that is missing or not UTF-8 shows nothing, the latter with one
// warning; a poem without lines says so once.
// The viewer starts once per case, ten times: some 20 s on a quiet machine,
// minutes on a busy one (the test's time-out allows for five).
TEST_F(ViewerTest, PoemsLoadAsTheirLinesSay) {
  struct Case {
    const char *name;
    std::string poem;
    const char *lines;
    const char *line1;
    size_t warnings;
  };
  const Case cases[] = {
      {"final line feed", "a b\nc\n", "2", R"(["a","b"])", 0},
      {"no final line feed", "a b\nc", "2", R"(["a","b"])", 0},
      {"blank lines", "\n\na b\n\n\nc\n", "2", R"(["a","b"])", 0},
      {"a line of spaces", "   \na b\n", "2", "[]", 0},
      {"CR LF keeps the CR", "a b\r\nc\r\n", "2", "[\"a\",\"b\\r\"]", 0},
      {"one line", "a_b c-d", "1", R"(["a b","cd"])", 0},
      {"a zero byte ends the text, said once", std::string("a b\n\0c d\n", 9), "1", R"(["a","b"])", 1},
      {"zero bytes at the end lose nothing", std::string("a b\n\0\0", 6), "1", R"(["a","b"])", 0},
      {"empty", "", "0", "[]", 1},
      {"not UTF-8", "caf\xe9 au lait\n", "0", "[]", 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    PoemFolder poem(c.poem, testFiles(false));
    Viewer run(x.display(), poem.path());
    // A case whose first wait fails goes no further: the next case starts
    // rather than wait out this one's later steps.
    bool loaded = run.valueBecomes("CountWithinRange__maximum", c.lines);
    EXPECT_TRUE(loaded) << run.value("CountWithinRange__maximum").value_or("?") << run.err();
    if (loaded) {
      EXPECT_TRUE(run.valueBecomes("SplitLineIntoPhrases__Phrases", c.line1))
          << run.value("SplitLineIntoPhrases__Phrases").value_or("?");
    }
    // The phrases held before may be those expected: the warnings tell that
    // the line has come.
    Runner::eventually([&] { return run.countInErr("Warning:") >= c.warnings; });
    EXPECT_TRUE(run.stop()) << run.err();
    // The poem's warnings: a sound device slow to stop on a very busy
    // machine says so too, and that is not the poem's.
    EXPECT_EQ(run.countInErr("Warning:") - run.countInErr("didn't stop within"), c.warnings) << run.err();
  }
  // No poem at all: the window still opens, with nothing in it.
  PoemFolder empty("", testFiles(false));
  fs::remove(empty.path() / "poem.txt");
  Viewer run(x.display(), empty.path());
  EXPECT_TRUE(run.valueBecomes("CountWithinRange__maximum", "0")) << run.err();
  EXPECT_TRUE(run.stop()) << run.err();
}

// With no room in the shared-memory folder the window still shows the line
// and answers keys; a surface the viewer needs is made in its own memory,
// and the log says so once. (A file size limit given to the viewer alone stands in for a full
// folder: shared memory is sized as files are.)
TEST_F(ViewerTest, AFullSharedMemoryFolderStillShowsTheWindow) {
  folder = std::make_unique<PoemFolder>(kPoem, testFiles());
  {
    rlimit previous{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &previous), 0);
    void (*previousHandler)(int) = signal(SIGXFSZ, SIG_IGN);  // ignored in the viewer too
    rlimit little{1 << 20, previous.rlim_max};
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &little), 0);
    viewer = std::make_unique<Viewer>(x.display(), folder->path());
    setrlimit(RLIMIT_FSIZE, &previous);
    signal(SIGXFSZ, previousHandler);
  }
  screen = std::make_unique<ViewerWindow>(x.display());
  ASSERT_TRUE(screen->open());
  ASSERT_TRUE(screen->find("poem-viewer")) << viewer->err();
  ASSERT_TRUE(screen->waitFor([&](const Picture &p) { return mainRowShows(p) && rowShows(p, 1, kRed); }))
      << viewer->err();
  screen->tap(XK_Down);
  ASSERT_TRUE(viewer->valueBecomes("CountWithinRange__count", "2")) << viewer->err();
  ASSERT_TRUE(screen->waitFor([&](const Picture &p) { return mainRowShows(p); })) << viewer->err();
  EXPECT_TRUE(viewer->stop()) << viewer->err();
  // The window draws straight into itself, so it may need no surface at all;
  // one that it does make says so once.
  EXPECT_LE(viewer->countInErr("Warning: Couldn't make a shared surface"), 1u) << viewer->err();
  EXPECT_EQ(viewer->countInErr("Error:"), 0u) << viewer->err();
}

// A line without phrases (a line of spaces; the first line of a poem that
// is empty, blank or not UTF-8 is one too): the play button plays nothing
// and names no recording. The next line's press, whose recordings are
// missing, names them: the log is read once they are there.
TEST_F(ViewerTest, PlayOnALineWithoutPhrasesPlaysNothing) {
  PoemFolder folder("   \na b\n", testFiles(false));
  Viewer run(x.display(), folder.path());
  ViewerWindow screen(x.display());
  ASSERT_TRUE(screen.open());
  ASSERT_TRUE(screen.find("poem-viewer")) << run.err();
  ASSERT_TRUE(run.valueBecomes("HoldList5__newValue", "[]")) << run.state();
  // A press is tested against the layers the button last saw drawn, and on
  // a busy machine the window can be up before a frame with the button
  // reaches it: until then a click falls on nothing. Each press here asks
  // for line 1's zero positions, which tells that the button takes presses.
  ASSERT_TRUE(Runner::eventually([&] {
    if (run.value("BuildList__fire") == "0") return true;
    screen.click(-0.95, 0);
    return false;
  })) << run.state();
  screen.tap(XK_Down);
  ASSERT_TRUE(run.valueBecomes("HoldList5__newValue", "[1,1]")) << run.state();
  ASSERT_TRUE(run.valueBecomes("HoldValue4__newValue", "2")) << run.state();
  screen.click(-0.95, 0);
  EXPECT_TRUE(Runner::eventually([&] { return run.countInErr("L2P2V1.wav") >= 1; })) << run.err();
  EXPECT_TRUE(run.stop()) << run.err();
  EXPECT_EQ(run.countInErr("L1P"), 0u) << run.err();
  EXPECT_EQ(run.countInErr("P0V"), 0u) << run.err();
}

// The ids of the shared surfaces in /dev/shm that process `maker` made.
std::vector<uint32_t> surfacesMadeBy(pid_t maker) {
  std::vector<uint32_t> ids;
  for (const auto &entry : fs::directory_iterator("/dev/shm")) {
    unsigned id = 0;
    if (sscanf(entry.path().filename().c_str(), "zem-surface-%8x", &id) != 1) continue;
    if (zem::surface::Surface *surface = zem::surface::open(id)) {
      if (zem::surface::makerProcess(surface) == maker) ids.push_back(id);
      zem::surface::destroy(surface);
    }
  }
  return ids;
}

// The runner's socket files that the viewer bound and left behind.
std::vector<std::string> socketFilesLeftBy(const Viewer &viewer) {
  std::vector<std::string> left;
  for (const char *name : {"control", "telemetry"})
    if (fs::exists(viewer.folder() / name)) left.push_back(name);
  return left;
}

// The X server going away under the viewer: one line says so, the viewer
// stops and ends with status 1, and its shared surfaces go with it.
TEST(ViewerWithoutItsDisplay, SaysSoStopsAndRemovesItsSurfaces) {
  std::optional<XvfbServer> x(std::in_place, 1280, 1024);
  ASSERT_TRUE(x->running());
  PoemFolder folder(kPoem, testFiles());
  Viewer viewer(x->display(), folder.path(), {"PULSE_SERVER=unix:/nonexistent/pulse", "PULSE_RUNTIME_PATH=/nonexistent"});
  {
    ViewerWindow screen(x->display());
    ASSERT_TRUE(screen.open());
    ASSERT_TRUE(screen.find("poem-viewer")) << viewer.err();
    ASSERT_TRUE(viewer.valueBecomes("HoldList5__newValue", "[1,1,1]")) << viewer.err();
  }
  const pid_t pid = viewer.pid();
  // (The window draws straight into itself; shared surfaces are made only
  // for what reads its picture, and whatever was made goes with the viewer.)
  x.reset();
  // It asks its runner to stop it, as a signal would, and stops itself when
  // the runner doesn't.
  EXPECT_EQ(viewer.waitForExit(60s), 1) << viewer.err();
  EXPECT_EQ(viewer.countInErr("Error: Lost the connection to the display"), 1u) << viewer.err();
  EXPECT_EQ(viewer.countInErr("Error"), 1u) << viewer.err();
  EXPECT_TRUE(surfacesMadeBy(pid).empty());
  EXPECT_EQ(socketFilesLeftBy(viewer), std::vector<std::string>{});
}

// The X server going away while the window's buffer swap is under way: the
// GL library spins in that swap for ever on the dead connection, holding the
// GL lock that the stop needs, so the viewer ends at once as a stop ends it
// (the one line, status 1, its surfaces removed) instead of by the forced
// quit. A preloaded library holds a swap until the server has gone, so the
// loss lands inside one every time.
TEST(ViewerWithoutItsDisplay, LostInTheMiddleOfASwapEndsAsAStopDoes) {
  std::optional<XvfbServer> x(std::in_place, 1280, 1024);
  ASSERT_TRUE(x->running());
  PoemFolder folder(kPoem, testFiles());
  const std::string hold = (folder.path() / "swap").string();
  // The address checker wants its own library loaded first; the preloaded
  // one is not checked and needs no such place.
  const char *checkerOptions = getenv("ASAN_OPTIONS");
  const std::string previousOptions = checkerOptions ? checkerOptions : "";
  setenv("ASAN_OPTIONS", (previousOptions + ":verify_asan_link_order=0").c_str(), 1);
  Viewer viewer(x->display(), folder.path(),
                {"PULSE_SERVER=unix:/nonexistent/pulse", "PULSE_RUNTIME_PATH=/nonexistent",
                 "LD_PRELOAD=" ZEM_SWAP_HOLD_LIBRARY, "ZEM_SWAP_HOLD=" + hold});
  if (checkerOptions) {
    setenv("ASAN_OPTIONS", previousOptions.c_str(), 1);
  } else {
    unsetenv("ASAN_OPTIONS");
  }
  {
    ViewerWindow screen(x->display());
    ASSERT_TRUE(screen.open());
    ASSERT_TRUE(screen.find("poem-viewer")) << viewer.err();
    ASSERT_TRUE(viewer.valueBecomes("HoldList5__newValue", "[1,1,1]")) << viewer.err();
    std::ofstream(hold + ".arm").put('\n');
    // Each line change draws a frame.
    for (auto end = std::chrono::steady_clock::now() + 60s;
         !fs::exists(hold + ".held") && std::chrono::steady_clock::now() < end;) {
      screen.tap(XK_Down);
      std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(fs::exists(hold + ".held")) << "no swap was held\n" << viewer.err();
  }
  const pid_t pid = viewer.pid();
  x.reset();
  EXPECT_EQ(viewer.waitForExit(60s), 1) << viewer.err();
  EXPECT_EQ(viewer.countInErr("Error: Lost the connection to the display"), 1u) << viewer.err();
  EXPECT_EQ(viewer.countInErr("force-quitting"), 0u) << viewer.err();
  EXPECT_EQ(viewer.countInErr("Error"), 1u) << viewer.err();
  EXPECT_TRUE(surfacesMadeBy(pid).empty());
  EXPECT_EQ(socketFilesLeftBy(viewer), std::vector<std::string>{});
}

// Without a sound server the viewer says so once, silences the audio
// library's own warnings, and clicks and line playback still go through.
TEST(ViewerWithoutSound, RunsSilentlyWithOneWarning) {
  XvfbServer x(1280, 1024);
  ASSERT_TRUE(x.running());
  PoemFolder folder(kPoem, testFiles());
  Viewer viewer(x.display(), folder.path(), {"PULSE_SERVER=unix:/nonexistent/pulse", "PULSE_RUNTIME_PATH=/nonexistent"});
  ViewerWindow screen(x.display());
  ASSERT_TRUE(screen.open());
  ASSERT_TRUE(screen.find("poem-viewer")) << viewer.err();
  ASSERT_TRUE(viewer.valueBecomes("HoldList5__newValue", "[1,1,1]")) << viewer.err();
  // On a busy machine the window can be up before a frame with the play
  // button reaches it, and until then a click falls on nothing: pressed
  // until the line's positions are built (presses during playback are
  // ignored).
  EXPECT_TRUE(Runner::eventually([&] {
    if (viewer.value("BuildList__builtList") == "[0,0,0]") return true;
    screen.click(-0.95, 0);
    return false;
  })) << viewer.err();
  std::vector<double> centers = viewer.centers();
  ASSERT_EQ(centers.size(), 3u);
  screen.click(centers[0], 0.4);
  EXPECT_TRUE(viewer.valueBecomes("HoldList5__newValue", "[4,1,1]"));
  EXPECT_TRUE(viewer.stop()) << viewer.err();
  EXPECT_EQ(viewer.countInErr("Warning:"), 1u) << viewer.err();
  EXPECT_EQ(viewer.countInErr("RtApi"), 0u) << viewer.err();
}

// A sound server that hangs (stopped, not gone) while the viewer starts:
// the poem shows, without sound, the log says why, and a stop ends the
// viewer cleanly. (The sound library's own look at the server has no
// deadline: asked first, it held the start, and with it the window and the
// signal handlers, for as long as the server hung.)
TEST(ViewerWithAHungSoundServer, ShowsThePoemAndStopsCleanly) {
  XvfbServer x(1280, 1024);
  ASSERT_TRUE(x.running());
  PulseServer sound;
  ASSERT_TRUE(sound.running());
  sound.freeze();
  PoemFolder folder(kPoem, testFiles());
  Viewer viewer(x.display(), folder.path());
  ViewerWindow screen(x.display());
  ASSERT_TRUE(screen.open());
  EXPECT_TRUE(screen.find("poem-viewer")) << viewer.err();
  EXPECT_TRUE(viewer.valueBecomes("HoldList5__newValue", "[1,1,1]")) << viewer.err();
  EXPECT_NE(viewer.err().find("The sound server doesn't answer"), std::string::npos) << viewer.err();
  kill(viewer.pid(), SIGTERM);
  EXPECT_EQ(viewer.waitForExit(60s), 0) << viewer.err();
  sound.thaw();
}

// A sound server that hangs while the line plays: a stop asked for with a
// force-quit of 3 s ends the viewer cleanly before it fires. (Closing the
// device waited 3 s for the server, so that the stop took longer.)
TEST(ViewerWithAHungSoundServer, AStopDuringPlaybackEndsBeforeItsForceQuit) {
  XvfbServer x(1280, 1024);
  ASSERT_TRUE(x.running());
  PulseServer sound;
  ASSERT_TRUE(sound.running());
  PoemFolder folder(kPoem, testFiles());
  Viewer viewer(x.display(), folder.path());
  ViewerWindow screen(x.display());
  ASSERT_TRUE(screen.open());
  ASSERT_TRUE(screen.find("poem-viewer")) << viewer.err();
  ASSERT_TRUE(screen.waitFor([](const Picture &p) { return p.count(kYellow, 0, p.height) > 100; })) << viewer.err();
  SinkRecorder recorder;
  ASSERT_TRUE(recorder.waitForFlow());
  screen.click(-0.95, 0);
  ASSERT_TRUE(recorder.waitFor([](const std::vector<float> &s) { return !tonesHeard(s).empty(); }))
      << "the line never played\n" << viewer.err();
  sound.freeze();
  viewer.expectReply(ZemControlRequestCompositionStop, {integer(3), boolean(false), boolean(false)}, {});
  EXPECT_EQ(viewer.waitForExit(60s), 0) << viewer.err();
  EXPECT_EQ(viewer.countInErr("force-quitting"), 0u) << viewer.err();
  sound.thaw();
}

// Ctrl-C or SIGTERM at a random moment of line playback, as a user stops
// the viewer started from a terminal: each stop ends the process cleanly
// (status 0, no forced quit, nothing reported on standard error), stop
// after stop. ZEM_TEST_VIEWER_STOPS asks for more stops than the few run
// by default; the seed of the moments is printed on failure.
TEST(ViewerStops, SignalsDuringPlaybackEndItCleanly) {
  XvfbServer x(1280, 1024);
  ASSERT_TRUE(x.running());
  PulseServer sound;
  ASSERT_TRUE(sound.running());
  PoemFolder folder(kPoem, testFiles());
  const char *asked = getenv("ZEM_TEST_VIEWER_STOPS");
  const int stops = asked ? std::max(1, atoi(asked)) : 6;
  const unsigned seed = std::random_device{}();
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> moment(0, 1200);  // ms after the first tone; the line lasts about a second
  std::vector<std::string> environment = {"DISPLAY=" + x.display(), "LIBGL_ALWAYS_SOFTWARE=1",
                                          "GSETTINGS_BACKEND=memory", "NO_AT_BRIDGE=1"};
  for (int i = 0; i < stops; ++i) {
    SCOPED_TRACE("stop " + std::to_string(i + 1) + " of " + std::to_string(stops) + ", seed " + std::to_string(seed));
    const fs::path out = folder.path() / "out", err = folder.path() / "err";
    pid_t pid;
    {
      WorkingFolder here(folder.path());
      pid = spawnProcess(ZEM_POEM_VIEWER, {"poem-viewer"}, out, err, environment);
    }
    ASSERT_GT(pid, 0);
    struct Reaper {  // a viewer left running by a failed assertion
      pid_t &pid;
      ~Reaper() {
        if (pid > 0) kill(pid, SIGKILL), waitpid(pid, nullptr, 0);
      }
    } reaper{pid};
    ViewerWindow screen(x.display());
    ASSERT_TRUE(screen.open());
    ASSERT_TRUE(screen.find("poem-viewer")) << readFile(err);
    // The first picture: the line and the play button, in yellow.
    ASSERT_TRUE(screen.waitFor([](const Picture &p) { return p.count(kYellow, 0, p.height) > 100; }))
        << readFile(err);
    SinkRecorder recorder;
    ASSERT_TRUE(recorder.waitForFlow());
    screen.click(-0.95, 0);
    ASSERT_TRUE(recorder.waitFor([](const std::vector<float> &s) { return !tonesHeard(s).empty(); }))
        << "the line never played\n" << readFile(err);
    std::this_thread::sleep_for(std::chrono::milliseconds(moment(random)));
    kill(pid, i % 2 ? SIGINT : SIGTERM);

    // Generous: a sanitizer build exits slowly on a busy machine. A stop that
    // hangs still fails, by the forced quit's status or here.
    int status = 0;
    bool ended = false;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!(ended = waitpid(pid, &status, WNOHANG) == pid) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (ended) pid = -1;
    std::string log = readFile(err);
    ASSERT_TRUE(ended) << "still running a minute after the signal\n" << log;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << (WIFSIGNALED(status) ? "signal " + std::to_string(WTERMSIG(status))
                                : "status " + std::to_string(WEXITSTATUS(status)))
        << "\n" << log;
    for (const char *fault : {"Error", "force-quitting", "double free", "corrupt", "Sanitizer"})
      EXPECT_EQ(log.find(fault), std::string::npos) << fault << "\n" << log;
  }
}

}  // namespace

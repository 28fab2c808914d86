// The application run headless by the runtime, in process, on the null back
// end, every class real; GL surfaceless. The test writes the poem, the icon
// and the recordings, presses keys and moves, presses, drags and releases the
// mouse in the window through scripted input (the play button too), plays
// the recordings by advancing the null players' clock, ticks the null
// window's display clock, and reads what the graph did from the scene lists
// the window is shown (shown_layers.h), the null back end's counts and the
// port values, waiting on them with deadlines and serving the main thread
// meanwhile.

#include <gtest/gtest.h>
#include <json-c/json.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "composition/engine/engine.h"
#include "composition/top/top.h"
#include "framework/app.h"
#include "runtime/runtime_main.h"
#include "platform/audio/null_device.h"
#include "platform/input/input.h"
#include "platform/window/null_window.h"
#include "runtime/runtime_state.h"
#include "tests/composition/top_run/shown_layers.h"
#include "tests/composition/top_run/poem_files.h"
#include "tests/support/gl_platform.h"
#include "tests/support/heap_check.h"
#include "tests/support/in_process_runtime.h"
#include "tests/support/log_capture.h"
#include "tests/support/main_loop.h"
#include "tests/support/null_backend.h"
#include "type/live_values.h"

extern "C" void Top__rdMo7k__RearrangeWhenDragged__NewPhraseOrder(ZemList_ZemInteger order);

namespace {

using namespace std::chrono_literals;
namespace shown = zem::test::shown;

const bool glPlatform = zem::test::selectGlPlatform();
const bool nullBackend = zem::test::useNullBackend();
namespace scripted = zem::test::scripted;

using zem::test::waitServingMainLoop;
using zem::test::top::kLine1;
using zem::test::top::kLine2;
using zem::test::top::kLine3;

// The scene list the window is shown once a line is laid out: the main
// row's phrases, no dragged phrase, the four version rows with their
// separators, the button (its background and icon); then the main row's
// texts.
const char kPicture1[] = "7 layers: 3 0 4 4 4 4 2 | one a, two, three";
const char kPicture2[] = "7 layers: 3 0 4 4 4 4 2 | four, fivesix, seven";
const char kPicture3[] = "7 layers: 3 0 4 4 4 4 2 | eight, nine, ten";

// The play button's centre, and a point off the button and every row.
constexpr ZemPoint2d kButton = {-0.95f, 0}, kAway = {0.5f, -0.6f};

// A text the caller frees, as a string.
std::string taken(char *text) {
  std::string value = text ? text : "(null)";
  free(text);
  return value;
}

// A read waits for the port's node, whose event may itself be waiting for
// the main thread (the input listeners start and stop there): it is made on
// another thread while this (the main) thread serves its event loop.
std::string readBesideMainLoop(const std::function<char *()> &read) {
  char *text = nullptr;
  zem::test::runBesideMainLoop([&] { text = read(); });
  return taken(text);
}

std::string portValue(const char *port) {
  return readBesideMainLoop([port] { return zemGetPortValue(port, 1); });
}

// Reads until `read` gives `expected`, serving the main thread between
// reads (the input listeners start, stop and hear their events there); the
// value read last otherwise.
std::string waitForValue(const std::function<std::string()> &read, const std::string &expected,
                         std::chrono::milliseconds timeout = 30s) {
  std::string value;
  waitServingMainLoop([&] { return (value = read()) == expected; }, timeout);
  return value;
}

// Reads until the port holds something other than `before`, serving the
// main thread between reads; the value read last.
std::string waitForChange(const char *port, const std::string &before) {
  std::string value;
  waitServingMainLoop([&] { return (value = portValue(port)) != before; }, 30s);
  return value;
}

std::string waitForPort(const char *port, const std::string &expected, std::chrono::milliseconds timeout = 30s) {
  return waitForValue([port] { return portValue(port); }, expected, timeout);
}

// The same for a port inside the drag's instance.
std::string waitForDragPort(const char *port, const std::string &expected) {
  return waitForValue(
      [port] {
        return readBesideMainLoop([port] {
          ZemCompositionState state{zemRuntimeState, "Top__RearrangeWhenDragged"};
          return tolvanrik_rearrangeWhenDragged__compositionGetPortValue(&state, port, 1, 1);
        });
      },
      expected);
}

// The numbers of a JSON list.
std::vector<double> reals(const std::string &json) {
  std::vector<double> values;
  json_object *list = json_tokener_parse(json.c_str());
  for (size_t i = 0; list && i < json_object_array_length(list); ++i)
    values.push_back(json_object_get_double(json_object_array_get_idx(list, i)));
  json_object_put(list);
  return values;
}

// The point over phrase k (from 1) of the main row, `y` above its middle.
ZemPoint2d overPhrase(size_t k, float y = 0) {
  std::vector<double> centers = reals(portValue("CalculateCenters__Centers"));
  EXPECT_GE(centers.size(), k);
  return {centers.size() >= k ? static_cast<float>(centers[k - 1]) : 0.0f, y};
}

// The point near one edge of phrase k (from 1) of the main row: `side` -1
// for the left edge, 1 for the right, 0.8 of the way out from the middle to
// the edge of the width it is laid out with; `y` above its middle.
ZemPoint2d nearEdgeOf(size_t k, int side, float y = 0) {
  std::vector<double> centers = reals(portValue("CalculateCenters__Centers"));
  std::vector<double> widths = reals(portValue("CalculateCenters__Widths"));
  EXPECT_GE(centers.size(), k);
  EXPECT_EQ(widths.size(), centers.size());
  if (centers.size() < k || widths.size() < k) return {0, y};
  return {static_cast<float>(centers[k - 1] + side * 0.8 * widths[k - 1] / 2), y};
}

// Advances the players' clock until a player hands a buffer (one buffer plays
// a recording whole); false if none does before the deadline.
bool playABuffer() {
  return waitServingMainLoop([] { return zem::audio::advanceNullPlayers(1) != 0; }, 30s);
}

// The URL a player node was given last, as a poem names it
// ("soundfiles/L1P1V1.wav"); "" for none.
std::string urlOf(const std::string &player) {
  json_object *url = json_tokener_parse(portValue((player + "__url").c_str()).c_str());
  std::string text = url && json_object_is_type(url, json_type_string) ? json_object_get_string(url) : "";
  json_object_put(url);
  return text;
}
std::string waitForUrl(const std::string &player, const std::string &url) {
  return waitForValue([&] { return urlOf(player); }, url);
}

// Presses and lets go of the key a keyboard node listens to, in the window:
// Up arrow for the previous line, Down arrow for the next. False without a
// window.
bool pressKeyOf(const std::string &keyboardNode) {
  ZemWindowReference window = shown::window();
  if (!window) return false;
  scripted::press(window, keyboardNode == "ReceiveKeyboardButtons" ? ZemKey_UpArrow : ZemKey_DownArrow);
  return true;
}

// The mouse in the window, as the listeners' triggers name what it did:
// "movedTo", "pressed" and "dragStarted" (a press), "dragMovedTo" (a drag),
// "released" and "dragEnded" (a release). Every listener in the window hears
// it, as the viewer's do. False without a window.
bool mouse(const std::string &what, ZemPoint2d point) {
  ZemWindowReference window = shown::window();
  if (!window) return false;
  if (what == "movedTo") scripted::moveTo(window, point);
  else if (what == "pressed" || what == "dragStarted") scripted::pressAt(window, point);
  else if (what == "dragMovedTo") scripted::dragTo(window, point);
  else scripted::releaseAt(window, point);
  return true;
}

// The button's background in a scene list (the first child of its layer,
// the last) is lit while the pointer is over the button as last rendered;
// else it has the composition's colour, clear black.
bool buttonHovered(const shown::Scene &scene) {
  if (scene.size() != 7 || scene[6].children.empty()) return false;
  const ZemColor &fill = scene[6].children[0].fill;
  return fill.r != 0 || fill.g != 0 || fill.b != 0 || fill.a != 0;
}

// Moves the pointer onto the play button until the button shows it is
// hovered: it hit-tests the window's rendered layers, which reach it after
// its first look has been shown, so a move before then misses it. False if
// it never does.
bool hoverButton() {
  auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!buttonHovered(shown::lastScene())) {
    if (!mouse("movedTo", kButton) || std::chrono::steady_clock::now() > deadline) return false;
    shown::waitForScene(buttonHovered, 20ms);
  }
  return true;
}

// Presses and lets go of the play button, as a user would: over it first.
bool pressButton() {
  return hoverButton() && mouse("pressed", kButton) && mouse("released", kButton);
}

// Whether a keyboard node holds the window the window node showed.
std::string windowOf(const char *keyboardNode) {
  std::string window = portValue((std::string(keyboardNode) + "__window").c_str());
  return window == "null" || window == "(null)" ? "no window" : "window";
}

class TopRun : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = std::filesystem::temp_directory_path() / ("top-run-" + std::to_string(getpid()));
    zem::test::top::writePoemFiles(folder_);
  }

  void TearDown() override {
    stop();
    std::filesystem::remove_all(folder_);
  }

  void start() {
    ASSERT_TRUE(nullBackend);
    shown::reset();
    run_.start({.workingDirectory = folder_});
    ASSERT_NE(zemRuntimeState, nullptr);
  }

  // Started, with line 1 laid out in the window and the drag's first order
  // set.
  void startShowingLine1() {
    start();
    ASSERT_EQ(waitForPort("SplitLineIntoPhrases__Phrases", kLine1), kLine1);
    ASSERT_TRUE(shown::waitForList(kPicture1)) << pictures();
    ASSERT_EQ(waitForPort("HoldList7__newValue", "[1,2,3]"), "[1,2,3]");
  }

  static std::string pictures() {
    std::string all;
    for (const std::string &list : shown::lists()) all += "\n  " + list;
    return all;
  }


  void stop() {
    if (!zemRuntimeState) return;
    // The null back end's pointer stays where a test left it, as a real one
    // would: the next test's pointer-moved nodes would start over a phrase.
    if (ZemWindowReference window = shown::window()) scripted::moveTo(window, kAway);
    shown::letGo();
    run_.stop();
  }

  std::filesystem::path folder_;
  zem::test::InProcessRuntime run_;
};

// Start-up reads the poem and sends line 1 to the splitter, counts the lines
// for the arrow keys, recolours the icon for the button, and the window gets
// the seven-item scene list.
TEST_F(TopRun, StartUpLoadsThePoemAndShowsTheSceneList) {
  startShowingLine1();
  EXPECT_EQ(portValue("CountWithinRange__maximum"), "3");
  EXPECT_EQ(portValue("GetItemFromList2__item"), "\"one_a two three\"");
  for (const char *hold : {"HoldValue3__newValue", "HoldValue5__newValue", "HoldValue7__newValue"})
    EXPECT_EQ(portValue(hold), "1") << hold;
  // The recoloured icon reached the button, which draws it beside its
  // background (the picture above counts both).
  const shown::Scene scene = shown::lastScene();
  ASSERT_EQ(scene.size(), 7u);
  ASSERT_EQ(scene[6].children.size(), 2u);
  EXPECT_FALSE(scene[6].children[0].image);
  EXPECT_TRUE(scene[6].children[1].image) << "the button shows no icon";
  for (size_t size : shown::listSizes()) EXPECT_EQ(size, 7u);
  // The window's showedWindow reached both keyboard nodes.
  ASSERT_EQ(waitForValue([] { return windowOf("ReceiveKeyboardButtons"); }, "window"), "window");
  ASSERT_EQ(waitForValue([] { return windowOf("ReceiveKeyboardButtons2"); }, "window"), "window");
}

// Down and Up step through the lines, clamped at both ends; a step that
// stays on its line sends the line again. (The lines have the same number
// of phrases: a key pressed before the drag has had the previous line's
// second layout can get that line's order applied to its own phrases.)
TEST_F(TopRun, ArrowKeysStepThroughTheLines) {
  startShowingLine1();
  struct Step {
    const char *keyboard;
    const char *phrases;
    const char *picture;
    const char *line;
  };
  const Step steps[] = {
      {"ReceiveKeyboardButtons2", kLine2, kPicture2, "2"}, {"ReceiveKeyboardButtons2", kLine3, kPicture3, "3"},
      {"ReceiveKeyboardButtons2", kLine3, kPicture3, "3"}, {"ReceiveKeyboardButtons", kLine2, kPicture2, "2"},
      {"ReceiveKeyboardButtons", kLine1, kPicture1, "1"},  {"ReceiveKeyboardButtons", kLine1, kPicture1, "1"},
  };
  // Each wait ends the test when it fails: the later steps would only wait
  // out their deadlines behind it.
  for (const Step &step : steps) {
    // Cleared first, so that a line sent again shows.
    zemSetInputPortValue("SplitLineIntoPhrases__Phrases", "[]");
    size_t before = shown::count(step.picture);
    ASSERT_TRUE(pressKeyOf(step.keyboard));
    ASSERT_EQ(waitForPort("SplitLineIntoPhrases__Phrases", step.phrases), step.phrases) << step.keyboard;
    ASSERT_TRUE(shown::waitForList(step.picture, before + 1))
        << "step " << (&step - steps) << ": " << pictures();
    ASSERT_EQ(waitForPort("HoldList7__newValue", "[1,2,3]"), "[1,2,3]");
    EXPECT_EQ(portValue("CountWithinRange__count"), step.line);
    ASSERT_EQ(waitForPort("HoldValue5__newValue", step.line), step.line);
  }
}

// The play button plays the line position by position, each recording
// starting when the one before has finished; a press while the line plays
// does nothing.
TEST_F(TopRun, PlayButtonPlaysTheLinePhraseAfterPhrase) {
  startShowingLine1();
  // The line's first layout set the order it was split in and chose version
  // 1 of every phrase.
  ASSERT_EQ(waitForPort("HoldValue4__newValue", "3"), "3");
  ASSERT_EQ(waitForPort("HoldList5__newValue", "[1,1,1]"), "[1,1,1]");

  const uint64_t made = zem::audio::nullPlayersMade();
  ASSERT_TRUE(pressButton());
  ASSERT_EQ(waitForUrl("PlayAudioFile", "soundfiles/L1P1V1.wav"), "soundfiles/L1P1V1.wav");
  // The second press is seen by the list builder (its count arrives again)
  // before the first recording ends: the players' clock hasn't moved.
  zemSetInputPortValue("BuildList__fire", "0");
  ASSERT_TRUE(pressButton());
  ASSERT_EQ(waitForPort("BuildList__fire", "3"), "3");
  // A buffer plays a recording whole; its end asks for the next.
  for (const char *next : {"soundfiles/L1P2V1.wav", "soundfiles/L1P3V1.wav"}) {
    ASSERT_TRUE(playABuffer()) << next;
    ASSERT_EQ(waitForUrl("PlayAudioFile", next), next);
  }
  ASSERT_TRUE(playABuffer());
  ASSERT_EQ(waitForPort("BuildList__builtList", "[0,0,0]"), "[0,0,0]");
  // A player made for each recording, each played once: the press during
  // playback played nothing, and nothing plays on.
  EXPECT_EQ(zem::audio::nullPlayersMade() - made, 3u) << "the press during playback played something";
  EXPECT_EQ(zem::audio::advanceNullPlayers(3), 0u);
  EXPECT_EQ(urlOf("PlayAudioFile2"), "");
}

// A click on a version of a phrase chooses it and plays it on the second
// player: the third row over the second phrase.
TEST_F(TopRun, VersionClickPlaysItsRecording) {
  startShowingLine1();
  ASSERT_EQ(waitForPort("HoldList5__newValue", "[1,1,1]"), "[1,1,1]");
  const uint64_t made = zem::audio::nullPlayersMade();
  ZemPoint2d onVersion3 = overPhrase(2, 0.3f);
  ASSERT_TRUE(mouse("pressed", onVersion3));
  ASSERT_TRUE(mouse("released", onVersion3));
  ASSERT_EQ(waitForUrl("PlayAudioFile2", "soundfiles/L1P2V3.wav"), "soundfiles/L1P2V3.wav");
  ASSERT_TRUE(playABuffer());
  ASSERT_EQ(waitForPort("HoldList5__newValue", "[1,3,1]"), "[1,3,1]");
  EXPECT_EQ(zem::audio::nullPlayersMade() - made, 1u);
  EXPECT_EQ(zem::audio::advanceNullPlayers(3), 0u) << "the recording played on";
  EXPECT_EQ(urlOf("PlayAudioFile"), "");
}

// What the poem's reading says, once, naming the file: a poem with no
// lines (empty, blank, only NUL bytes, not UTF-8) says so beside why, and so
// does one whose lines end in carriage returns alone, which shows as one
// line (line ends of a carriage return and a line feed are line ends). Where
// the line shows no phrase (no lines, a line of spaces) a click on a version
// row looks for no recording; the same click plays once there is an order.
TEST_F(TopRun, APoemThatShowsLittleSaysWhyOnce) {
  struct Case {
    const char *name;
    std::string poem;
    const char *lines, *order;
    std::vector<std::string> warnings;  // "{}" stands for the poem's URL
  };
  const std::string noLines = "Warning: The poem \"{}\" has no lines to show.";
  const Case cases[] = {
      {"empty", "", "0", "[]", {noLines}},
      {"blank", "\n\n\n", "0", "[]", {noLines}},
      {"only NUL bytes", std::string("\0\0\0", 3), "0", "[]",
       {"Warning: \"{}\" holds only NUL bytes, so it gives no text.", noLines}},
      {"not UTF-8", "caf\xe9 au lait\n", "0", "[]",
       {"Warning: \"{}\" isn't UTF-8 text, so it gives no text.", noLines}},
      {"carriage returns alone", "a b\rc d\re f\r", "1", "[1,2,3,4]",
       {"Warning: The poem \"{}\" has carriage returns inside its line 1: lines end at line feeds only, so lines "
        "that end in a carriage return alone show as one."}},
      {"carriage returns and line feeds", "a b\r\nc d\r\n", "2", "[1,2]", {}},
      {"a line of spaces", "   \n", "1", "[]", {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(folder_ / "poem.txt", std::ios::binary | std::ios::trunc) << c.poem;
    zem::test::LogCapture log;
    start();
    ASSERT_EQ(waitForPort("CountWithinRange__maximum", c.lines), c.lines);
    ASSERT_EQ(waitForPort("HoldList7__newValue", c.order), c.order);
    if (std::string(c.order) == "[]") {
      ASSERT_TRUE(shown::waitForList("7 layers: 0 0 1 1 1 1 2")) << pictures();
      const uint64_t made = zem::audio::nullPlayersMade();
      const ZemPoint2d onVersion1 = {0, 0.1f};
      // The click's list of chosen versions comes just before its phrase
      // and version, and both before the event that fires them ends.
      zemSetInputPortValue("HoldList5__newValue", "[7]");
      // A click can come before the rows' mouse listener has the window (it
      // reaches the click's subcomposition with the centres' event, and the
      // listener restarts on the main thread); such a click is not heard, so
      // the click is made again until one is.
      std::string chosen;
      for (int click = 0; click < 10 && chosen != "[]"; ++click) {
        ASSERT_TRUE(mouse("pressed", onVersion1));
        ASSERT_TRUE(mouse("released", onVersion1));
        chosen = waitForPort("HoldList5__newValue", "[]", 3s);
      }
      ASSERT_EQ(chosen, "[]");
      ASSERT_TRUE(waitServingMainLoop([] { return zem::engine::liveEventCount() == 0; }, 30s));
      EXPECT_EQ(urlOf("PlayAudioFile2"), "");
      // With an order, the same click plays.
      zemSetInputPortValue("HoldList7__newValue", "[1]");
      ASSERT_TRUE(mouse("pressed", onVersion1));
      ASSERT_TRUE(mouse("released", onVersion1));
      ASSERT_EQ(waitForUrl("PlayAudioFile2", "soundfiles/L1P1V1.wav"), "soundfiles/L1P1V1.wav");
      EXPECT_EQ(zem::audio::nullPlayersMade() - made, 1u);
      EXPECT_EQ(log.count("P0V"), 0u) << "a recording was looked for";
    }
    const std::string poemUrl = "file://" + (std::filesystem::canonical(folder_) / "poem.txt").string();
    std::vector<std::string> expected;
    for (std::string warning : c.warnings) expected.push_back(warning.replace(warning.find("{}"), 2, poemUrl));
    EXPECT_EQ(log.warnings(), expected);
    stop();
  }
}

// ---- Colours -----------------------------------------------------------------------

const ZemColor kYellow = {0.89520102739334106f, 0.89056229591369629f, 0, 1}, kRed = {1, 0, 0, 1},
               kWhite = {1, 1, 1, 1}, kClear = {0, 0, 0, 0}, kDraggedYellow = {1, 1, 0, 0.74999618530273438f};

bool same(ZemColor a, ZemColor b) {
  return std::abs(a.r - b.r) < 1e-6 && std::abs(a.g - b.g) < 1e-6 && std::abs(a.b - b.b) < 1e-6 &&
         std::abs(a.a - b.a) < 1e-6;
}

std::string named(ZemColor color) {
  for (auto [known, name] : {std::pair{kYellow, "yellow"}, {kRed, "red"}, {kWhite, "white"}, {kClear, "clear"},
                             {kDraggedYellow, "translucent yellow"}})
    if (same(color, known)) return name;
  return "(" + std::to_string(color.r) + ", " + std::to_string(color.g) + ", " + std::to_string(color.b) + ", " +
         std::to_string(color.a) + ")";
}

// The colours of a row's phrases in a scene list: row 0 is the main row,
// row v the layer of version v (raised 0.1 v above it).
std::vector<std::string> rowColors(const shown::Scene &scene, int row) {
  std::vector<std::string> colors;
  const shown::ShownLayer *layer = nullptr;
  if (row == 0 && !scene.empty()) layer = &scene[0];
  for (size_t k = 2; row > 0 && k < scene.size() && k < 6; ++k)
    if (std::abs(scene[k].self.y - 0.1f * row) < 1e-4) layer = &scene[k];
  if (!layer) return {"no row"};
  for (const shown::Shown &child : layer->children)
    if (!child.text.empty()) colors.push_back(named(child.color));
  return colors;
}

using RowColors = std::vector<std::vector<std::string>>;  // rows 0 to 4

RowColors colorsOf(const shown::Scene &scene) {
  RowColors rows;
  for (int row = 0; row <= 4; ++row) rows.push_back(rowColors(scene, row));
  return rows;
}

std::string describe(const RowColors &rows) {
  std::string text;
  for (size_t row = 0; row < rows.size(); ++row) {
    text += "\n  row " + std::to_string(row) + ":";
    for (const std::string &color : rows[row]) text += " " + color;
  }
  return text;
}

// Waits until the window shows the rows in these colours.
::testing::AssertionResult showsRows(const RowColors &expected) {
  if (shown::waitForScene([&](const shown::Scene &scene) { return colorsOf(scene) == expected; }))
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "expected" << describe(expected) << "\nshown"
                                       << describe(colorsOf(shown::lastScene()));
}

// The rows of line 1 (three phrases) with version chosen[k] of phrase k, and
// phrase `hovered` (from 1) of version row `hoveredRow` under the pointer.
RowColors line1Rows(const std::vector<int> &chosen, int hoveredRow = 0, size_t hovered = 0) {
  RowColors rows = {{"yellow", "yellow", "yellow"}};
  for (int row = 1; row <= 4; ++row) {
    std::vector<std::string> colors;
    for (size_t k = 0; k < chosen.size(); ++k)
      colors.push_back(chosen[k] == row ? "red" : row == hoveredRow && k + 1 == hovered ? "white" : "clear");
    rows.push_back(colors);
  }
  return rows;
}

// Every row's colours as the window gets them: the main row yellow; in each
// version row a chosen phrase red, a phrase under the pointer white, the
// others clear; the copy of a dragged phrase translucent yellow.
TEST_F(TopRun, EveryRowShowsItsChosenHoveredAndPlainPhrases) {
  startShowingLine1();
  ASSERT_EQ(waitForPort("HoldList5__newValue", "[1,1,1]"), "[1,1,1]");
  EXPECT_TRUE(showsRows(line1Rows({1, 1, 1})));

  // A version chosen in each of rows 2 to 4.
  const std::vector<int> chosen = {2, 3, 4};
  const std::string afterClick[] = {"[2,1,1]", "[2,3,1]", "[2,3,4]"};
  for (size_t k = 1; k <= chosen.size(); ++k) {
    ZemPoint2d on = overPhrase(k, 0.1f * chosen[k - 1]);
    ASSERT_TRUE(mouse("pressed", on));
    ASSERT_TRUE(mouse("released", on));
    ASSERT_EQ(waitForPort("HoldList5__newValue", afterClick[k - 1]), afterClick[k - 1]);
  }
  EXPECT_TRUE(showsRows(line1Rows(chosen)));

  // The pointer over a phrase in each row, one not chosen there, whose
  // number is not the row's.
  const std::pair<int, size_t> hovers[] = {{1, 2}, {2, 3}, {3, 1}, {4, 2}};
  for (auto [row, phrase] : hovers) {
    SCOPED_TRACE("row " + std::to_string(row) + ", phrase " + std::to_string(phrase));
    ASSERT_TRUE(mouse("movedTo", overPhrase(phrase, 0.1f * row)));
    EXPECT_TRUE(showsRows(line1Rows(chosen, row, phrase)));
  }
  ASSERT_TRUE(mouse("movedTo", {0.5f, -0.6f}));
  EXPECT_TRUE(showsRows(line1Rows(chosen)));

  // A phrase dragged: its copy follows the pointer, translucent yellow.
  ASSERT_TRUE(mouse("dragStarted", overPhrase(2)));
  ASSERT_EQ(waitForDragPort("GetIndexOfPhraseAtPoint2__Index", "2"), "2");
  ASSERT_TRUE(mouse("dragMovedTo", {0.3f, 0.02f}));
  EXPECT_TRUE(shown::waitForScene([](const shown::Scene &scene) {
    return scene.size() > 1 && scene[1].self.text == "two" && same(scene[1].self.color, kDraggedYellow);
  })) << "the dragged copy: " << [] {
    shown::Scene scene = shown::lastScene();
    return scene.size() > 1 ? scene[1].self.text + " " + named(scene[1].self.color) : std::string("none");
  }();
  ASSERT_TRUE(mouse("dragEnded", overPhrase(2)));
  EXPECT_TRUE(shown::waitForScene(
      [](const shown::Scene &scene) { return scene.size() > 1 && same(scene[1].self.color, kClear); }))
      << "the copy is clear after the drop";
}

// Clicks, hovers, drag starts and drops near either edge of a phrase land on
// that phrase, not on its neighbour: the finders take each phrase's width.
TEST_F(TopRun, PointsNearAPhrasesEdgesLandOnIt) {
  startShowingLine1();
  ASSERT_EQ(waitForPort("HoldList5__newValue", "[1,1,1]"), "[1,1,1]");
  std::vector<int> chosen = {1, 1, 1};
  auto text = [](const std::vector<int> &list) {
    std::string all;
    for (int item : list) all += (all.empty() ? "[" : ",") + std::to_string(item);
    return all + "]";
  };
  for (size_t k = 1; k <= 3; ++k) {
    for (int side : {-1, 1}) {
      SCOPED_TRACE("phrase " + std::to_string(k) + (side < 0 ? ", left edge" : ", right edge"));
      // A click chooses a version other than the phrase's.
      int version = side < 0 ? 2 : 3;
      ZemPoint2d on = nearEdgeOf(k, side, 0.1f * version);
      ASSERT_TRUE(mouse("pressed", on));
      ASSERT_TRUE(mouse("released", on));
      chosen[k - 1] = version;
      ASSERT_EQ(waitForPort("HoldList5__newValue", text(chosen)), text(chosen));
      // The pointer over the phrase in row 4, where it is not chosen.
      ASSERT_TRUE(mouse("movedTo", nearEdgeOf(k, side, 0.4f)));
      EXPECT_TRUE(showsRows(line1Rows(chosen, 4, k)));
    }
  }
  ASSERT_TRUE(mouse("movedTo", {0.5f, -0.6f}));

  // Drags from near one edge of a phrase, dropped near the facing edge of
  // its neighbour: the two swap places.
  struct Drop {
    size_t from;
    int fromSide;
    size_t to;
    int toSide;
    const char *order;
  } drops[] = {{1, 1, 2, -1, "[2,1,3]"}, {3, -1, 2, 1, "[2,3,1]"}};
  for (const Drop &drop : drops) {
    SCOPED_TRACE(drop.order);
    std::string centers = portValue("CalculateCenters__Centers");
    ASSERT_TRUE(mouse("dragStarted", nearEdgeOf(drop.from, drop.fromSide)));
    ASSERT_EQ(waitForDragPort("GetIndexOfPhraseAtPoint2__Index", std::to_string(drop.from)),
              std::to_string(drop.from));
    ZemPoint2d to = nearEdgeOf(drop.to, drop.toSide);
    ASSERT_TRUE(mouse("dragMovedTo", to));
    ASSERT_TRUE(mouse("dragEnded", to));
    EXPECT_EQ(waitForPort("HoldList11__newValue", drop.order), drop.order);
    // Laid out again in the new order before the next drag.
    ASSERT_NE(waitForChange("CalculateCenters__Centers", centers), centers);
  }
}

// A phrase dragged along the main row and dropped on the next one swaps
// places with it: the phrases, widths and play order follow the new order.
TEST_F(TopRun, DropReordersThePhrases) {
  startShowingLine1();
  // The drag's first event set the order the line was split in.
  ASSERT_EQ(waitForPort("HoldList7__newValue", "[1,2,3]"), "[1,2,3]");
  ASSERT_TRUE(mouse("dragStarted", overPhrase(1)));
  // The phrase the drag started on is found before the drag moves on.
  ASSERT_EQ(waitForDragPort("GetIndexOfPhraseAtPoint2__Index", "1"), "1");
  ASSERT_TRUE(mouse("dragMovedTo", overPhrase(2)));
  ASSERT_TRUE(mouse("dragEnded", overPhrase(2)));
  const char reordered[] = R"(["two","one a","three"])";
  ASSERT_EQ(waitForPort("HoldList9__newValue", reordered), reordered);
  ASSERT_EQ(waitForPort("HoldList3__newValue", reordered), reordered);
  ASSERT_EQ(waitForPort("HoldList11__newValue", "[2,1,3]"), "[2,1,3]");
  ASSERT_EQ(waitForPort("HoldList7__newValue", "[2,1,3]"), "[2,1,3]");
}

// The drag instance can send an order made for a line that has been left
// once the next line's phrases are held. An order of another length than
// the phrases changes nothing: applied, it would repeat or drop phrases, and
// the drag instance, taking those for the line's phrases, would keep
// sending orders of that length.
TEST_F(TopRun, APhraseOrderThatDoesNotFitTheLineIsIgnored) {
  startShowingLine1();
  const size_t before = shown::count(kPicture1);
  for (const char *text : {"[1,2]", "[1,2,3,4]"}) {
    ZemList_ZemInteger order = ZemList_ZemInteger_makeFromString(text);
    ZemList_ZemInteger_retain(order);
    Top__rdMo7k__RearrangeWhenDragged__NewPhraseOrder(order);
    ZemList_ZemInteger_release(order);
  }
  // Up on line 1 lays the line out again.
  ASSERT_TRUE(pressKeyOf("ReceiveKeyboardButtons"));
  ASSERT_TRUE(shown::waitForList(kPicture1, before + 1)) << pictures();
  ASSERT_EQ(waitForPort("HoldList7__newValue", "[1,2,3]"), "[1,2,3]");
  ASSERT_EQ(waitForPort("HoldList11__newValue", "[1,2,3]"), "[1,2,3]");
  ASSERT_EQ(waitForPort("HoldList9__newValue", kLine1), kLine1);
  EXPECT_EQ(portValue("HoldValue4__newValue"), "3");
}

// While a picture event holds the window node, one frame request waits for
// it and the next is dropped; once the node is free, requests pass again.
TEST_F(TopRun, FrameRequestsAreDroppedWhileTheWindowIsBusy) {
  startShowingLine1();
  ASSERT_TRUE(hoverButton());
  size_t before = shown::begun();
  shown::hold();
  // The button, left, looks plain again: a picture event.
  ASSERT_TRUE(mouse("movedTo", kAway));
  ASSERT_TRUE(shown::waitFor([&] { return shown::begun() > before; }));
  ASSERT_EQ(zem::window::null::tick(1), 1u);
  ASSERT_EQ(zem::window::null::tick(2), 1u);
  shown::letGo();
  ASSERT_EQ(waitForPort("RenderLayersToWindow__requestedFrame", "1"), "1");
  // The waiting request's worker lets go of the trigger just after the node:
  // from then on a request is taken.
  auto deadline = std::chrono::steady_clock::now() + 10s;
  std::string frame;
  while (frame != "3" && std::chrono::steady_clock::now() < deadline) {
    ASSERT_EQ(zem::window::null::tick(3), 1u);
    frame = waitForPort("RenderLayersToWindow__requestedFrame", "3", 20ms);
  }
  EXPECT_EQ(frame, "3");
}

// Setting an item of the scene list from outside while picture events run:
// the re-made list reaches the window only once the window is done with the
// one it is reading.
TEST_F(TopRun, SettingTheSceneListWaitsForTheWindow) {
  startShowingLine1();
  ASSERT_TRUE(hoverButton());
  size_t before = shown::lists().size();
  shown::setReadTime(200us);
  std::atomic<bool> done{false};
  std::thread setter([&] {
    while (!done) zemSetInputPortValue("MakeList20__1", "");
  });
  // Each move onto or off the button changes its look: a picture event.
  for (int i = 0; i < 200; ++i) ASSERT_TRUE(mouse("movedTo", i % 2 ? kButton : kAway));
  EXPECT_TRUE(shown::waitFor([&] { return shown::lists().size() >= before + 150; }))
      << shown::lists().size() - before << " lists shown";
  done = true;
  setter.join();
  for (size_t size : shown::listSizes()) EXPECT_EQ(size, 7u);
}

// What the window node's stop and end leave behind, after `window` showed
// the program's lists: nothing. Its display clock is gone, no list reached
// it after it closed, and it is freed.
void expectWindowGone(ZemWindowReference window, const std::string &when) {
  EXPECT_EQ(zem::window::null::tick(0), 0u) << "the window's display clock outlived the program" << when;
  EXPECT_EQ(shown::shownToClosedWindows(), 0u) << "a list was shown to the closed window" << when;
  EXPECT_TRUE(shown::waitFor([window] { return !zem::type::liveWindows().contains(window); }))
      << "the window outlived the program" << when;
}

// Every device node lives from its start to its end, and nothing of it is
// left after: the window node's window shows the lists and counts frames,
// its clock ticks the node's frame requests; the button, the keyboard and
// the mouse nodes listen, the senders' device plays, and the players play,
// while the program runs; the window, its clock, the listeners, the stream
// and the players are gone with it.
TEST_F(TopRun, DevicesLiveFromInitToFini) {
  const size_t listenersBefore = zem::input::monitorCount();
  const int playersBefore = zem::audio::nullPlayersOpen();
  const uint64_t framesBefore = zem::window::null::framesDrawn();
  startShowingLine1();
  ZemWindowReference window = shown::window();
  EXPECT_TRUE(zem::type::liveWindows().contains(window));
  EXPECT_GT(zem::window::null::framesDrawn(), framesBefore) << "the window node asked for no frame";
  EXPECT_EQ(zem::window::null::tick(0.5), 1u) << "the window's display clock is not running";
  // The line's versions are chosen after it is shown: a press before that
  // names version 0 of each phrase, for which there is no recording and so
  // no player.
  ASSERT_EQ(waitForPort("HoldList5__newValue", "[1,1,1]"), "[1,1,1]");
  // Each player node makes its player for the recording it is given.
  ASSERT_TRUE(pressButton());
  ZemPoint2d onVersion3 = overPhrase(2, 0.3f);
  ASSERT_TRUE(mouse("pressed", onVersion3));
  ASSERT_TRUE(mouse("released", onVersion3));
  ASSERT_EQ(waitForValue([&] { return std::to_string(zem::audio::nullPlayersOpen() - playersBefore); }, "2"), "2");
  EXPECT_GT(zem::input::monitorCount(), listenersBefore) << "no input listener while the program runs";
  // Both senders share the default device's stream.
  EXPECT_EQ(zem::audio::nullStreamsOpen(), 1);
  const uint64_t played = zem::audio::nullSamplesPlayed();
  ASSERT_TRUE(shown::waitFor([&] { return zem::audio::nullSamplesPlayed() > played; }))
      << "the senders' device played nothing";
  stop();
  EXPECT_EQ(zem::audio::nullStreamsOpen(), 0) << "the senders' stream outlived the program";
  EXPECT_EQ(zem::audio::nullPlayersOpen(), playersBefore) << "a player outlived the program";
  EXPECT_EQ(zem::audio::advanceNullPlayers(2), 0u);
  expectWindowGone(window, "");
  EXPECT_EQ(zem::input::monitorCount(), listenersBefore) << "input listeners left after the stop";
}

// Stops while events of every kind are under way: each stop waits for them,
// and no device hears of the program after its end.
TEST_F(TopRun, StopsWhileEventsRun) {
  std::mt19937 random(35);
  const size_t listenersBefore = zem::input::monitorCount();
  const int playersBefore = zem::audio::nullPlayersOpen();
  for (int iteration = 0; iteration < 10; ++iteration) {
    startShowingLine1();
    for (int i = 0; i < 20; ++i) {
      pressKeyOf(i % 2 ? "ReceiveKeyboardButtons" : "ReceiveKeyboardButtons2");
      // The button's look, its press, a frame request and a buffer played.
      mouse("movedTo", i % 2 ? kAway : kButton);
      zem::window::null::tick(i);
      mouse("pressed", kButton);
      mouse("released", kButton);
      zem::audio::advanceNullPlayers(1);
      // The drag's and the selection's instances, with the finders nested in
      // them, building their answers.
      mouse("dragStarted", overPhrase(1 + i % 3));
      mouse("dragMovedTo", overPhrase(1 + (i + 1) % 3));
      mouse("dragEnded", overPhrase(1 + (i + 2) % 3));
      mouse("movedTo", overPhrase(1 + i % 3, 0.1f * (i % 5)));
      mouse("pressed", overPhrase(1 + i % 3, 0.3f));
      mouse("released", overPhrase(1 + i % 3, 0.3f));
    }
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 5000));
    ZemWindowReference window = shown::window();
    stop();
    // No window, keyboard or mouse listener is left to hear of the program,
    // and no sender's stream or player plays on.
    expectWindowGone(window, ", iteration " + std::to_string(iteration));
    EXPECT_EQ(zem::input::monitorCount(), listenersBefore) << "iteration " << iteration;
    EXPECT_EQ(zem::audio::nullStreamsOpen(), 0) << "iteration " << iteration;
    EXPECT_EQ(zem::audio::nullPlayersOpen(), playersBefore) << "iteration " << iteration;
  }
}

}  // namespace

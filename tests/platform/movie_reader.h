#pragma once
// Reads back a movie file through libavformat and libavcodec, for tests of
// what the movie writer and the window recorder wrote.

#include <stdint.h>

#include <string>
#include <utility>
#include <vector>

namespace zem::test {

struct MovieContents {
  bool opened = false;
  std::string error;
  std::string containerName;  // as libavformat names the format it found
  std::string codecName;      // of the first video stream
  int width = 0, height = 0;
  int timeBaseNumerator = 0, timeBaseDenominator = 0;
  // Decoded frames in presentation order: their times (in the time base) and
  // the colour (0xRRGGBB) at each sample point.
  std::vector<int64_t> times;
  std::vector<std::vector<uint32_t>> colours;
};

// Points are (x, y) from the top-left corner of the picture.
MovieContents readMovie(const std::string &path, const std::vector<std::pair<int, int>> &samplePoints = {});

// Whether two colours differ by at most `tolerance` in each channel (the
// round trip through YUV 4:2:0 is not exact).
bool colourNear(uint32_t a, uint32_t b, int tolerance = 6);

}  // namespace zem::test

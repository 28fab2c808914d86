// The movie writer: what it writes is read back through libavformat and
// libavcodec.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/movie/movie_writer.h"
#include "tests/platform/movie_reader.h"

namespace {

using zem::movie::MovieWriter;
using zem::test::colourNear;
using zem::test::readMovie;

// Gives each test an empty file of its own under /tmp and removes it afterwards. A test may open a
// writer on the path several times.
class MovieFile : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/zem-movie-test-XXXXXX";
    int file = mkstemp(pattern);
    ASSERT_GE(file, 0);
    // Only the unique name is wanted; the writer opens the path itself.
    close(file);
    path = pattern;
  }
  void TearDown() override { unlink(path.c_str()); }
  std::string path;
};

// A BGRA picture whose top half is `top` and bottom half `bottom` (0xRRGGBB),
// its rows stored bottom-up when asked, as GL reads them back.
std::vector<uint8_t> picture(int width, int height, uint32_t top, uint32_t bottom, bool bottomUp) {
  std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 4);
  for (int row = 0; row < height; ++row) {
    // Bottom-up, stored row 0 of 48 is picture row 47 and so takes the bottom colour.
    int fromTop = bottomUp ? height - 1 - row : row;
    // With an odd height the bottom half gets the extra row: of 49 rows, 0 to 23 are top and 24 to
    // 48 bottom.
    uint32_t rgb = fromTop < height / 2 ? top : bottom;
    for (int x = 0; x < width; ++x) {
      uint8_t *pixel = &pixels[(static_cast<size_t>(row) * width + x) * 4];
      // Blue goes first in memory, so 0xff0000 is stored as 0, 0, 255, 255.
      pixel[0] = rgb & 0xff;
      pixel[1] = (rgb >> 8) & 0xff;
      pixel[2] = (rgb >> 16) & 0xff;
      pixel[3] = 0xff;
    }
  }
  return pixels;
}

// Writes three frames in each layout and compares what is decoded. The top and bottom colours
// differ in each frame, so a flipped picture fails, and so do frames in the wrong order.
TEST_F(MovieFile, FramesComeBackRightWayUpAtTheirTimes) {
  struct Case {
    int width, height;
    bool bottomUp;
    int movieWidth, movieHeight;
  } cases[] = {
      {64, 48, true, 64, 48},
      {64, 48, false, 64, 48},
      // x264 takes even sides only: the last column and row are repeated.
      {65, 49, true, 66, 50},
  };
  const uint32_t colours[][2] = {{0xff0000, 0x0000ff}, {0x00ff00, 0xffffff}, {0x000000, 0xffff00}};
  // The gap from 1 to 30 shows that the given times are kept, not replaced by frame numbers. In
  // units of 1/60 s the last frame is at half a second.
  const int64_t times[] = {0, 1, 30};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + (c.bottomUp ? " bottom-up" : ""));
    std::string error;
    auto writer = MovieWriter::open(path.c_str(), c.width, c.height, &error);
    ASSERT_TRUE(writer) << error;
    EXPECT_EQ(writer->width(), c.movieWidth);
    EXPECT_EQ(writer->height(), c.movieHeight);
    for (int i = 0; i < 3; ++i) {
      std::vector<uint8_t> pixels = picture(c.width, c.height, colours[i][0], colours[i][1], c.bottomUp);
      ASSERT_TRUE(writer->append(pixels.data(), c.width * 4, c.bottomUp, times[i], &error)) << error;
    }
    ASSERT_TRUE(writer->finish(&error)) << error;
    EXPECT_EQ(writer->frameCount(), 3);

    // Inside each half, and the padding beside the last pixel.
    int last = c.width - 1, bottom = c.height - 1;
    // For 65x49 the points are (32, 4), (32, 44), (64, 48) and (65, 49), the last one in the
    // padding. For even sizes the last two points are the same.
    auto movie = readMovie(path, {{c.width / 2, 4}, {c.width / 2, bottom - 4}, {last, bottom}, {c.movieWidth - 1, c.movieHeight - 1}});
    ASSERT_TRUE(movie.opened) << movie.error;
    // libavformat names this demuxer by a comma-separated list of formats, so the test looks for
    // one of them within it.
    EXPECT_NE(movie.containerName.find("mov"), std::string::npos);
    EXPECT_EQ(movie.codecName, "h264");
    EXPECT_EQ(movie.width, c.movieWidth);
    EXPECT_EQ(movie.height, c.movieHeight);
    EXPECT_EQ(movie.timeBaseNumerator, 1);
    EXPECT_EQ(movie.timeBaseDenominator, 60);
    ASSERT_EQ(movie.times, (std::vector<int64_t>{0, 1, 30}));
    for (int i = 0; i < 3; ++i) {
      EXPECT_TRUE(colourNear(movie.colours[i][0], colours[i][0])) << i << ": " << std::hex << movie.colours[i][0];
      EXPECT_TRUE(colourNear(movie.colours[i][1], colours[i][1])) << i << ": " << std::hex << movie.colours[i][1];
      // The padding is compared with the decoded pixel it repeats, not with the source colour, so
      // coding loss at the corner matters less.
      EXPECT_TRUE(colourNear(movie.colours[i][3], movie.colours[i][2])) << i << ": " << std::hex << movie.colours[i][3];
    }
  }
}

// Each refusal must give a reason, and a refused frame must not spoil the writer: it still
// finishes, and the movie holds just the one accepted frame.
TEST_F(MovieFile, RefusesWhatItCannotWrite) {
  std::string error;
  EXPECT_FALSE(MovieWriter::open(path.c_str(), 0, 10, &error));
  EXPECT_FALSE(error.empty());
  error.clear();
  EXPECT_FALSE(MovieWriter::open(path.c_str(), 10, 20000, &error));
  EXPECT_FALSE(error.empty());
  error.clear();
  EXPECT_FALSE(MovieWriter::open("/nonexistent-folder/movie", 16, 16, &error));
  EXPECT_NE(error.find("can't open the file"), std::string::npos) << error;

  auto writer = MovieWriter::open(path.c_str(), 16, 16, &error);
  ASSERT_TRUE(writer) << error;
  std::vector<uint8_t> pixels = picture(16, 16, 0xff0000, 0x00ff00, true);
  ASSERT_TRUE(writer->append(pixels.data(), 64, true, 5, &error)) << error;
  // Frame 5 is already in, so a new time must be above 5. A row of 16 pixels needs 16 * 4 = 64
  // bytes, so 60 is too few; null pixels are refused with the same reason.
  struct Refused {
    const uint8_t *pixels;
    int bytesPerRow;
    int64_t time;
    const char *because;
  } refused[] = {
      {pixels.data(), 64, 5, "follow"},
      {pixels.data(), 64, 4, "follow"},
      {pixels.data(), 60, 6, "shorter"},
      {nullptr, 64, 6, "shorter"},
  };
  for (const Refused &r : refused) {
    // Cleared so that the reason from the case before can't satisfy the check.
    error.clear();
    EXPECT_FALSE(writer->append(r.pixels, r.bytesPerRow, true, r.time, &error));
    EXPECT_NE(error.find(r.because), std::string::npos) << error;
  }
  ASSERT_TRUE(writer->finish(&error)) << error;
  // Time 6 would follow 5 and the row length is right, so only the finished state is left to
  // refuse this frame.
  EXPECT_FALSE(writer->append(pixels.data(), 64, true, 6, &error));
  EXPECT_EQ(readMovie(path).times.size(), 1u);
}

// The inner scope destroys the writer without a call to finish, before the file is read back. The
// five frames must be there all the same.
TEST_F(MovieFile, AWriterLetGoUnfinishedStillCompletesItsMovie) {
  std::string error;
  {
    auto writer = MovieWriter::open(path.c_str(), 32, 32, &error);
    ASSERT_TRUE(writer) << error;
    std::vector<uint8_t> pixels = picture(32, 32, 0xff0000, 0x00ff00, true);
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(writer->append(pixels.data(), 128, true, i, &error)) << error;
  }
  EXPECT_EQ(readMovie(path).times.size(), 5u);
}

// Offset of the last box of that type at the top level of the file.
size_t lastTopLevelBox(const std::string &bytes, const char *type) {
  size_t offset = 0, found = std::string::npos;
  // A box starts with a four-byte size and a four-byte type, so fewer than 8 bytes left can't hold
  // another header.
  while (offset + 8 <= bytes.size()) {
    // The size is big-endian: bytes 0, 0, 1, 2 give 258. Each char is made unsigned first, or
    // values from 0x80 up would be sign-extended and spoil the higher bits.
    uint64_t size = (uint64_t{static_cast<uint8_t>(bytes[offset])} << 24) |
                    (uint64_t{static_cast<uint8_t>(bytes[offset + 1])} << 16) |
                    (uint64_t{static_cast<uint8_t>(bytes[offset + 2])} << 8) | static_cast<uint8_t>(bytes[offset + 3]);
    if (bytes.compare(offset + 4, 4, type) == 0) found = offset;
    // A size below 8 is no plain length (0 means up to the end of the file, 1 that a 64-bit size
    // follows), and adding 0 would loop forever. The type is compared before this, so such a box
    // is still found.
    if (size < 8) break;
    offset += size;
  }
  return found;
}

TEST_F(MovieFile, AMovieCutShortPlaysUpToItsLastWholeFragment) {
  std::string error;
  auto writer = MovieWriter::open(path.c_str(), 32, 32, &error);
  ASSERT_TRUE(writer) << error;
  std::vector<uint8_t> pixels = picture(32, 32, 0xff0000, 0x00ff00, true);
  // 25 seconds: fragments of 10 s each.
  for (int i = 0; i < 25 * 60; ++i) ASSERT_TRUE(writer->append(pixels.data(), 128, true, i, &error)) << error;
  ASSERT_TRUE(writer->finish(&error)) << error;

  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Cutting where the last "moof" begins drops that whole fragment and whatever follows it, as if
  // writing had stopped there.
  size_t cut = lastTopLevelBox(bytes, "moof");
  ASSERT_NE(cut, std::string::npos) << "not fragmented";
  // The temporary stream is closed at the end of this statement, so the shortened file is complete
  // before it is read.
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(cut));
  size_t frames = readMovie(path).times.size();
  // At least the first ten seconds (600 frames) must survive, and fewer than all 1500, which
  // proves that the cut took frames away. The exact fragment boundary is left open.
  EXPECT_GE(frames, 10u * 60u);
  EXPECT_LT(frames, 25u * 60u);
}

}  // namespace

// The files the viewer ships with: the poem reads as written, every phrase of
// it has its four recordings in the form the player plays without
// resampling, nothing is left over from another poem, and the play button's
// icon carries its shape in the alpha channel.

#include <FreeImage.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <sndfile.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "node/text.h"
#include "type/text.h"

namespace {

namespace fs = std::filesystem;

const fs::path kResources = ZEM_RESOURCES_DIR;

std::string readFile(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Splits `text` at `separator` with the viewer's own node class, empty parts
// dropped.
std::vector<std::string> split(ZemText text, const char *separator) {
  ZemText separatorText = ZemText_make(separator);
  ZemList_ZemText parts = nullptr;
  zem_text_split_ZemText__nodeEvent(text, separatorText, false, &parts);
  std::vector<std::string> result;
  for (uint64_t i = 1; i <= ZemListGetCount_ZemText(parts); ++i) {
    ZemText part = ZemListGetValue_ZemText(parts, i);
    result.emplace_back(part ? part : "");
  }
  ZemList_ZemText_release(parts);
  ZemText_release(separatorText);
  return result;
}

// The phrases of each line as the viewer gets them: the file's bytes with the
// NUL the fetch appends, made into text, split into lines at line feeds and
// each line into phrases at spaces. (The phrase texts themselves don't name
// recordings, so they are not turned into spoken form here.)
std::vector<std::vector<std::string>> linesOfPoem(const std::string &bytes) {
  std::string fetched = bytes + '\0';
  ZemText text = ZemText_makeFromData(reinterpret_cast<const unsigned char *>(fetched.data()), fetched.size());
  std::vector<std::vector<std::string>> lines;
  for (const std::string &line : split(text, "\n")) {
    ZemText lineText = ZemText_make(line.c_str());
    lines.push_back(split(lineText, " "));
    ZemText_release(lineText);
  }
  ZemText_release(text);
  return lines;
}

TEST(ShippedPoem, ReadsAsWrittenAndFitsTheWindow) {
  const std::string bytes = readFile(kResources / "poem.txt");
  ASSERT_FALSE(bytes.empty()) << "resources/poem.txt is missing or empty";
  // Text that isn't UTF-8 shows nothing at all; a byte-order mark or a
  // carriage return would end up inside a phrase; a hyphen is deleted from
  // what is shown.
  EXPECT_TRUE(g_utf8_validate(bytes.data(), static_cast<gssize>(bytes.size()), nullptr));
  EXPECT_FALSE(bytes.starts_with("\xEF\xBB\xBF"));
  EXPECT_EQ(bytes.find_first_of(std::string("\r-\0", 3)), std::string::npos);
  // A longer line no longer fits across the window in the substitute font.
  std::string::size_type start = 0;
  while (start < bytes.size()) {
    std::string::size_type end = bytes.find('\n', start);
    if (end == std::string::npos) end = bytes.size();
    std::string line = bytes.substr(start, end - start);
    EXPECT_LE(g_utf8_strlen(line.c_str(), static_cast<gssize>(line.size())), 45) << line;
    start = end + 1;
  }
  EXPECT_FALSE(linesOfPoem(bytes).empty());
}

TEST(ShippedRecordings, EveryPhraseHasFourPlayableVersionsAndNoneIsExtra) {
  const auto lines = linesOfPoem(readFile(kResources / "poem.txt"));
  ASSERT_FALSE(lines.empty());

  std::set<std::string> needed;
  for (size_t line = 1; line <= lines.size(); ++line)
    for (size_t phrase = 1; phrase <= lines[line - 1].size(); ++phrase)
      for (int version = 1; version <= 4; ++version)
        needed.insert("L" + std::to_string(line) + "P" + std::to_string(phrase) + "V" + std::to_string(version) +
                      ".wav");

  const fs::path folder = kResources / "soundfiles";
  for (const std::string &name : needed) {
    SCOPED_TRACE(name);
    SF_INFO info{};
    SNDFILE *file = sf_open((folder / name).c_str(), SFM_READ, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    sf_close(file);
    EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    EXPECT_EQ(info.channels, 1);
    EXPECT_EQ(info.samplerate, 48000);
    // A shorter file would end inside the mixer's pre-roll and never sound.
    EXPECT_GT(static_cast<double>(info.frames) / 48000.0, 0.1);
  }

  std::vector<std::string> extra;
  for (const auto &entry : fs::directory_iterator(folder))
    if (!needed.contains(entry.path().filename().string())) extra.push_back(entry.path().filename().string());
  EXPECT_TRUE(extra.empty()) << "not needed by the poem: " << testing::PrintToString(extra);
}

TEST(ShippedIcon, IsRgbaWithTheShapeInTheAlphaChannel) {
  const std::string path = (kResources / "triangle.png").string();
  FIBITMAP *bitmap = FreeImage_Load(FIF_PNG, path.c_str(), PNG_DEFAULT);
  ASSERT_NE(bitmap, nullptr) << path;
  EXPECT_EQ(FreeImage_GetColorType(bitmap), FIC_RGBALPHA);
  ASSERT_EQ(FreeImage_GetBPP(bitmap), 32u);
  const unsigned width = FreeImage_GetWidth(bitmap), height = FreeImage_GetHeight(bitmap);
  EXPECT_GE(width, 16u);
  EXPECT_GE(height, 16u);
  auto pixel = [&](unsigned x, unsigned y) { return FreeImage_GetScanLine(bitmap, static_cast<int>(y)) + 4 * x; };
  EXPECT_EQ(pixel(0, 0)[FI_RGBA_ALPHA], 0) << "a corner is transparent";
  EXPECT_EQ(pixel(width - 1, height - 1)[FI_RGBA_ALPHA], 0) << "a corner is transparent";
  const BYTE *centre = pixel(width / 2, height / 2);
  EXPECT_EQ(centre[FI_RGBA_ALPHA], 255) << "the centre is opaque";
  EXPECT_EQ(centre[FI_RGBA_RED], 255) << "and white";
  EXPECT_EQ(centre[FI_RGBA_GREEN], 255);
  EXPECT_EQ(centre[FI_RGBA_BLUE], 255);
  FreeImage_Unload(bitmap);
}

}  // namespace

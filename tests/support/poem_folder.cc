/*
 * Writes a poem and an icon into a fresh temporary folder, then splits the poem and lets its line
 * and phrase counts decide which recordings to write, four for each phrase. The destructor removes
 * the whole tree.
 */
#include "tests/support/poem_folder.h"

#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "tests/support/tone_file.h"

namespace zem::test {

namespace fs = std::filesystem;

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
      // Dashes go after the split, so a phrase of dashes alone stays as an empty string and keeps
      // its number: "a_b - c" gives "a b", "" and "c".
      phrase.erase(std::remove(phrase.begin(), phrase.end(), '-'), phrase.end());
      phrases.push_back(phrase);
    }
    // A line of spaces alone isn't empty, so it is kept without phrases and still takes a line
    // number.
    lines.push_back(phrases);
  }
  return lines;
}

double toneOf(int line, int phrase, int version) { return 200.0 * phrase + 50.0 * version + 800.0 * (line - 1); }

std::string readFile(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

PoemFolder::PoemFolder(const std::string &poem, const Options &options) {
  char pattern[] = "/tmp/zem-poem-XXXXXX";
  // mkdtemp fills in the pattern in place; on failure path_ stays empty, which tells the
  // destructor there is nothing to remove.
  if (!mkdtemp(pattern)) {
    perror("Error: no folder for a poem");
    return;
  }
  path_ = pattern;
  std::error_code error;
  fs::create_directories(path_ / "soundfiles", error);
  std::ofstream(path_ / "poem.txt", std::ios::binary) << poem;
  if (options.icon.empty())
    fs::copy_file(fs::path(ZEM_SOURCE_DIR) / "resources" / "triangle.png", path_ / "triangle.png", error);
  else
    std::ofstream(path_ / "triangle.png", std::ios::binary) << options.icon;
  ok_ = !error && fs::exists(path_ / "poem.txt") && fs::exists(path_ / "triangle.png");
  lines_ = splitPoem(poem);
  if (!options.recordings) return;
  // The default 0.3 seconds make 14400 frames.
  const int frames = static_cast<int>(kToneRate * options.toneSeconds);
  for (size_t line = 1; line <= lines_.size(); ++line)
    for (size_t phrase = 1; phrase <= lines_[line - 1].size(); ++phrase)
      for (int version = 1; version <= 4; ++version) {
        const std::string file = recording(static_cast<int>(line), static_cast<int>(phrase), version);
        const double tone = toneOf(static_cast<int>(line), static_cast<int>(phrase), version);
        // A failed write doesn't end the loop, so each missing recording is named.
        if (writeToneFile(file, tone, kToneRate, frames, options.fadeFrames)) continue;
        fprintf(stderr, "Error: couldn't write %s\n", file.c_str());
        ok_ = false;
      }
}

PoemFolder::~PoemFolder() {
  std::error_code ignored;
  if (!path_.empty()) fs::remove_all(path_, ignored);
}

std::string PoemFolder::recording(int line, int phrase, int version) const {
  return (path_ / "soundfiles" /
          ("L" + std::to_string(line) + "P" + std::to_string(phrase) + "V" + std::to_string(version) + ".wav"))
      .string();
}

}  // namespace zem::test

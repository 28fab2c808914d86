// The movie writer's libraries: loaded with the first movie rather than with
// the program, and a movie refused with the reason when they can't be.
// Nothing here links them, so what is mapped is what the writer loaded.

#include <gtest/gtest.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/movie/movie_writer.h"

extern char **environ;

namespace {

using zem::movie::MovieWriter;

bool mapped(const char *library) {
  std::ifstream maps("/proc/self/maps");
  std::string text((std::istreambuf_iterator<char>(maps)), std::istreambuf_iterator<char>());
  return text.find(library) != std::string::npos;
}

std::string temporaryFolder() {
  char pattern[] = "/tmp/zem-movie-libraries-XXXXXX";
  return mkdtemp(pattern) ? pattern : "";
}

TEST(MovieLibraries, ComeWithTheFirstMovie) {
  EXPECT_FALSE(mapped("libavformat.so"));
  EXPECT_FALSE(mapped("libavcodec.so"));
  std::string folder = temporaryFolder();
  ASSERT_FALSE(folder.empty());
  std::string path = folder + "/movie";
  for (int i = 0; i < 2; ++i) {
    std::string error;
    auto writer = MovieWriter::open(path.c_str(), 16, 16, &error);
    ASSERT_TRUE(writer) << error;
    ASSERT_TRUE(writer->finish(&error)) << error;
  }
  EXPECT_TRUE(mapped("libavformat.so.59"));
  EXPECT_TRUE(mapped("libswscale.so.6"));
  unlink(path.c_str());
  rmdir(folder.c_str());
}

// Runs the probe with `folder` searched first for libraries; its output.
std::string probe(const std::string &folder, const std::string &moviePath, int *status) {
  int fds[2];
  if (pipe(fds) != 0) return "";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  std::string libraryPath = "LD_LIBRARY_PATH=" + folder;
  std::vector<char *> environment;
  for (char **e = environ; *e; ++e) {
    if (strncmp(*e, "LD_LIBRARY_PATH=", 16) != 0) environment.push_back(*e);
  }
  environment.push_back(libraryPath.data());
  environment.push_back(nullptr);
  std::string program = ZEM_MOVIE_OPEN_PROBE;
  char *arguments[] = {program.data(), const_cast<char *>(moviePath.c_str()), nullptr};
  pid_t child = 0;
  int spawned = posix_spawn(&child, program.c_str(), &actions, nullptr, arguments, environment.data());
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  std::string output;
  char buffer[4096];
  ssize_t n;
  while ((n = read(fds[0], buffer, sizeof buffer)) > 0) output.append(buffer, static_cast<size_t>(n));
  close(fds[0]);
  *status = -1;
  if (spawned == 0) waitpid(child, status, 0);
  return output;
}

TEST(MovieLibraries, OnesThatCantBeLoadedRefuseEveryMovieWithTheReason) {
  struct Case {
    const char *soname;
    const char *standIn;  // a symbolic link's target, or null for an empty file
    const char *reason;
  } cases[] = {
      {"libavformat.so.59", nullptr, "couldn't load the video library libavformat.so.59: "},
      // A library that loads but isn't the one asked for.
      {"libswscale.so.6", "/usr/lib/x86_64-linux-gnu/libavutil.so.57",
       "couldn't find sws_freeContext in the video library libswscale.so.6"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.soname);
    std::string folder = temporaryFolder();
    ASSERT_FALSE(folder.empty());
    std::string library = folder + "/" + c.soname;
    if (c.standIn) {
      ASSERT_EQ(symlink(c.standIn, library.c_str()), 0);
    } else {
      std::ofstream(library).close();
    }
    std::string moviePath = folder + "/movie";
    int status = 0;
    std::string output = probe(folder, moviePath, &status);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << output;
    size_t end = output.find('\n');
    ASSERT_NE(end, std::string::npos) << output;
    std::string first = output.substr(0, end + 1);
    EXPECT_EQ(first.rfind(std::string("error: ") + c.reason, 0), 0u) << output;
    // The second movie is refused for the same reason, without a new attempt.
    EXPECT_EQ(output, first + first);
    struct stat info;
    EXPECT_NE(stat(moviePath.c_str(), &info), 0) << "no file is left behind";
    unlink(library.c_str());
    rmdir(folder.c_str());
  }
}

}  // namespace

// The viewer started with its cache folder on a full disk: the GL driver
// keeps a cache of its own there, a file it maps, and its first write into
// it on a full disk would end the process with SIGBUS. The full disk is a
// small file system of this test's own (a tmpfs filled up), mounted in a
// mount namespace of the viewer's process alone.

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "framework/render_counters.h"
#include "tests/composition/top_run/poem_files.h"
#include "tests/runtime/spawn_process.h"
#include "tests/support/skip.h"
#include "tests/support/wait.h"
#include "tests/support/xvfb.h"

extern char **environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Why the child could not start the viewer, sent to the parent before exec.
enum SetUpFailure : char { kNoNamespace = 'n', kNoMount = 'm', kNoExec = 'x' };

bool writeText(const char *path, const char *text) {
  int file = open(path, O_WRONLY | O_CLOEXEC);
  if (file < 0) return false;
  const bool written = write(file, text, strlen(text)) == static_cast<ssize_t>(strlen(text));
  close(file);
  return written;
}

// In the forked child, which has one thread: a mount namespace of its own
// (inside a user namespace where only that is allowed), so that the mount
// goes with the process.
bool ownMountNamespace() {
  if (unshare(CLONE_NEWNS) == 0) return true;
  const uid_t uid = getuid();
  const gid_t gid = getgid();
  if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
  char uidMap[32], gidMap[32];
  snprintf(uidMap, sizeof uidMap, "0 %u 1", uid);
  snprintf(gidMap, sizeof gidMap, "0 %u 1", gid);
  return writeText("/proc/self/setgroups", "deny") && writeText("/proc/self/uid_map", uidMap) &&
         writeText("/proc/self/gid_map", gidMap);
}

// A file system of 1 MB at `folder`, filled up.
bool mountFullDisk(const char *folder) {
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
  if (mount("tmpfs", folder, "tmpfs", MS_NOSUID | MS_NODEV, "size=1m,mode=0700") != 0) return false;
  const std::string fill = std::string(folder) + "/fill";
  int file = open(fill.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (file < 0) return false;
  static char block[1 << 16];
  while (write(file, block, sizeof block) > 0) {
  }
  const bool full = errno == ENOSPC;
  close(file);
  return full;
}

// The frames the viewer has shown, from the counters' file it keeps.
uint64_t framesShown(const std::string &path) {
  int file = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (file < 0) return 0;
  uint64_t magic = 0, swaps = 0;
  const bool read = pread(file, &magic, sizeof magic, 0) == sizeof magic &&
                    pread(file, &swaps, sizeof swaps, offsetof(zem::RenderCounters, swaps)) == sizeof swaps;
  close(file);
  return read && magic == zem::kRenderCountersMagic ? swaps : 0;
}

struct Started {
  pid_t pid = -1;
  char failure = 0;  // a SetUpFailure, or 0 once the viewer runs
};

// Starts the viewer in `poem` with `environment`, its cache folder on a
// full disk at `cache`, and standard error into `errPath`.
Started startOnFullDisk(const fs::path &poem, const fs::path &cache, const fs::path &errPath,
                        std::vector<std::string> environment) {
  std::vector<char *> envp;
  for (std::string &variable : environment) envp.push_back(variable.data());
  envp.push_back(nullptr);
  const char *viewer = ZEM_POEM_VIEWER;
  char *argv[] = {const_cast<char *>("poem-viewer"), nullptr};
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return {};
  int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
  fflush(nullptr);
  Started started;
  started.pid = fork();
  if (started.pid == 0) {
    auto fail = [&](char why) {
      ssize_t ignored = write(report[1], &why, 1);
      (void)ignored;
      _exit(127);
    };
    if (!ownMountNamespace()) fail(kNoNamespace);
    if (!mountFullDisk(cache.c_str())) fail(kNoMount);
    if (dup2(in, 0) < 0 || dup2(err, 1) < 0 || dup2(err, 2) < 0 || chdir(poem.c_str()) != 0) fail(kNoExec);
    execve(viewer, argv, envp.data());
    fail(kNoExec);
  }
  close(report[1]);
  close(err);
  close(in);
  // Nothing comes when the exec closed the pipe.
  if (started.pid > 0 && read(report[0], &started.failure, 1) != 1) started.failure = 0;
  close(report[0]);
  return started;
}

TEST(FullCacheDisk, TheViewerDrawsWithOneWarningNamingTheFolder) {
  zem::test::XvfbServer display;
  ASSERT_TRUE(display.running());
  char pattern[] = "/tmp/zem-full-cache-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const fs::path root = pattern, poem = root / "poem", cache = root / "cache";
  zem::test::top::writePoemFiles(poem);
  fs::create_directories(cache);
  const std::string counters = (root / "counters").string(), errPath = (root / "err").string();

  std::vector<std::string> environment;
  for (char **entry = environ; *entry; ++entry) {
    const std::string variable = *entry;
    const auto dropped = {"DISPLAY=", "XDG_CACHE_HOME=", "MESA_SHADER_CACHE_DISABLE=", "ZEM_"};
    if (std::none_of(dropped.begin(), dropped.end(), [&](const char *name) { return variable.starts_with(name); }))
      environment.push_back(variable);
  }
  for (std::string variable : {"DISPLAY=" + display.display(), "XDG_CACHE_HOME=" + cache.string(),
                               "ZEM_RENDER_COUNTERS=" + counters, std::string("LIBGL_ALWAYS_SOFTWARE=1"),
                               std::string("GSETTINGS_BACKEND=memory"), std::string("NO_AT_BRIDGE=1")})
    environment.push_back(variable);

  Started viewer = startOnFullDisk(poem, cache, errPath, environment);
  ASSERT_GT(viewer.pid, 0);
  int status = 0;
  if (viewer.failure) {
    waitpid(viewer.pid, &status, 0);
    fs::remove_all(root);
    if (viewer.failure == kNoNamespace) ZEM_TEST_SKIP("no mount namespace may be made here");
    FAIL() << "the full disk couldn't be set up (" << viewer.failure << ")";
  }

  // A frame shown in the window, unless the viewer ended first.
  bool ended = false;
  zem::test::waitUntil(
      [&] {
        if (waitpid(viewer.pid, &status, WNOHANG) == viewer.pid) ended = true;
        return ended || framesShown(counters) > 0;
      },
      120s, 10ms);
  const uint64_t frames = framesShown(counters);
  if (!ended) {
    kill(viewer.pid, SIGTERM);
    ended = zem::test::waitUntil([&] { return waitpid(viewer.pid, &status, WNOHANG) == viewer.pid; }, 60s, 10ms);
  }
  if (!ended) {
    kill(viewer.pid, SIGKILL);
    waitpid(viewer.pid, &status, 0);
  }
  const std::string err = zem::test::readFile(errPath);
  fs::remove_all(root);

  EXPECT_GT(frames, 0u) << err;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << (WIFSIGNALED(status) ? "ended by signal " + std::to_string(WTERMSIG(status)) : "") << "\n"
      << err;
  size_t warnings = 0;
  for (size_t at = 0; (at = err.find("Warning: The cache folder", at)) != std::string::npos; ++at) {
    ++warnings;
    EXPECT_NE(err.substr(at, err.find('\n', at) - at).find(cache.string()), std::string::npos) << err;
  }
  EXPECT_EQ(warnings, 1u) << err;
  EXPECT_EQ(err.find("Error:"), std::string::npos) << err;
}

}  // namespace

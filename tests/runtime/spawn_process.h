// Starting the runtime's executable as a child process for the tests that
// drive it from outside.

#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

extern char **environ;

namespace zem::test {

inline std::string readFile(const std::filesystem::path &path) {
  std::ifstream stream(path, std::ios::binary);
  std::stringstream contents;
  contents << stream.rdbuf();
  return contents.str();
}

// Starts `program` with `arguments` (argv[0] first), standard input from
// /dev/null and standard output and error written to `outPath` and `errPath`.
// The child inherits this environment without the display (the app service
// then says so when it is initialised) and without the tests' own ZEM_TEST_
// switches, plus `extraEnvironment`. Its signals start as this process has
// them, but for those in `signalActions`, which start at the action given
// there: SIG_DFL (as from a terminal, whatever the test runner ignores) or
// SIG_IGN (as a script's background job starts; this process ignores them
// while it starts the child). Returns the child's id, or -1.
inline pid_t spawnProcess(const std::string &program, const std::vector<std::string> &arguments,
                          const std::filesystem::path &outPath, const std::filesystem::path &errPath,
                          const std::vector<std::string> &extraEnvironment = {},
                          const std::vector<std::pair<int, sighandler_t>> &signalActions = {}) {
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  std::vector<std::pair<int, struct sigaction>> kept;
  for (auto [signalNumber, action] : signalActions) {
    if (action == SIG_DFL) {
      sigaddset(&defaults, signalNumber);
      continue;
    }
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    kept.emplace_back(signalNumber, ignore);
    sigaction(signalNumber, &ignore, &kept.back().second);
  }
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);

  std::vector<char *> argv;
  for (const std::string &argument : arguments) argv.push_back(const_cast<char *>(argument.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> environment;
  for (char **entry = environ; *entry; ++entry) {
    std::string variable = *entry;
    if (variable.starts_with("DISPLAY=") || variable.starts_with("WAYLAND_DISPLAY=") ||
        variable.starts_with("ZEM_TEST_"))
      continue;
    environment.push_back(variable);
  }
  for (const std::string &variable : extraEnvironment) environment.push_back(variable);
  std::vector<char *> envp;
  for (std::string &variable : environment) envp.push_back(variable.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  if (posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  for (const auto &[signalNumber, previous] : kept) sigaction(signalNumber, &previous, nullptr);
  return pid;
}

}  // namespace zem::test

#pragma once
// Runs part of a test in a child process: for what is process-wide and can't
// be undone (toolkit set-up, signal handlers), or to play a second process.

#include <stdio.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zem::test {

// Forks, runs `body()` in the child and ends it with the value returned as
// its exit status; returns the child's wait status. The child is a copy
// without exec: threads of this process (the dispatch pool's among them)
// are not there, so `body` must not wait for work they would do.
template <typename Body>
int inChildProcess(Body body) {
  fflush(nullptr);
  pid_t child = fork();
  if (child == 0) _exit(body());
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child) return -1;
  return status;
}

}  // namespace zem::test

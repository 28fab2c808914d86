#pragma once
// The process and the signals that end it. A stop signal asks the program
// to stop; whatever else ends the process at once first removes the files
// it made for others to find by their path (its socket files), which
// nobody would remove afterwards.

#include <sys/types.h>

namespace zem::signals {

// Records a file to remove when the process ends at once: through
// quick_exit, a second stop signal, another signal whose default action
// ends the process, or removeLeftFiles(). It is removed only while its path
// still names the same file (device and inode), so that one another process
// has put in its place stays. A process that removes its file itself
// forgets it first. Paths longer than a socket address holds are not
// recorded.
void removeAtEnd(const char *path, dev_t device, ino_t inode);
void forget(dev_t device, ino_t inode);
// Removes every recorded file now. Async-signal-safe.
void removeLeftFiles();

// Takes the signals from now on, once per process; call it before anything
// slow, so that no signal finds its default action or an inherited "ignore".
// SIGINT, SIGTERM and SIGHUP are stop signals (SIGHUP not when it was
// ignored at start, as under nohup): the first is noted and handed to the
// function serveStopSignals gives; a second ends the process with status
// 128 + its number, the recorded files removed. Every other signal that
// ends a process by default and that no fault raises (SIGQUIT, SIGUSR1,
// SIGPIPE, …) removes the recorded files and then takes its default action,
// unless it was ignored at start. A program this process execs starts with
// the default actions again.
void takeSignals();
// Hands stop signals to `stop` (with the signal's number), on a thread of
// their own, from now on; a stop signal that came before is handed at once.
// Until then a stop signal is only noted.
void serveStopSignals(void (*stop)(int signalNumber));
// Whether a stop signal has come.
bool stopSignalled();

}  // namespace zem::signals

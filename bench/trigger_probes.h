#pragma once
// Which thread each trigger function of a running program was called on,
// and when, watched from outside: a user-space probe (uprobe) on each
// function of the executable, read through perf events on every processor.
// A trigger function runs on the thread that fires its event, so the calls
// in time order show where an input's work went: each call on another
// thread than the call before is a thread change.
//
// Probes need the right to watch every process (CAP_PERFMON, or root);
// without it error() says so and nothing is recorded. A probe costs the
// program a trap of a few microseconds per call, nothing else.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class TriggerProbes {
 public:
  struct Call {
    int64_t nanoseconds;  // on the monotonic clock, as steady_clock's
    int pid, tid;
    int function;  // see name()
  };

  // Probes the functions of the executable at `path` whose names are
  // `wanted`, in every process that runs it.
  TriggerProbes(const std::string &path, const std::function<bool(const std::string &)> &wanted);
  ~TriggerProbes();
  TriggerProbes(const TriggerProbes &) = delete;
  TriggerProbes &operator=(const TriggerProbes &) = delete;

  // Empty while the probes are in place.
  const std::string &error() const { return error_; }
  const std::string &name(int function) const { return names_[static_cast<size_t>(function)]; }
  // The calls recorded since the last take, in time order; `lost` counts
  // calls the buffers had no room for.
  std::vector<Call> take(uint64_t *lost = nullptr);

 private:
  struct Ring {
    void *memory = nullptr;
    size_t size = 0;  // of the data area, a power of two
  };
  bool open(const std::string &path, int type, const std::vector<uint64_t> &offsets);
  void readRing(Ring &ring, std::vector<Call> &calls, uint64_t &lost);

  std::vector<std::string> names_;
  std::vector<int> events_;
  std::vector<Ring> rings_;
  std::vector<std::pair<uint64_t, int>> ids_;  // perf event id, function
  std::string error_;
};

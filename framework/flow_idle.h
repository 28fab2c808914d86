#pragma once
// When the event flow runs out of work. The composition engine reports the
// moment its last live event is let go; whoever made a change inside that
// flow and waits for all of it (a window waiting to show the rows of one
// key in one frame) asks to be told then, rather than guessing from how
// long the changes have been quiet.
//
// A report may come a little late or early for a given change (a new event
// can start between the count reaching zero and the report), so a listener
// takes it as "probably complete", never as a guarantee.

#include <atomic>
#include <functional>
#include <memory>

namespace zem::flow {

// A one-shot wish to hear of the next idle report. The owner keeps it; when
// it is gone, nothing is called.
class IdleListener {
 public:
  explicit IdleListener(std::function<void()> idle) : idle_(std::move(idle)) {}
  IdleListener(const IdleListener &) = delete;
  IdleListener &operator=(const IdleListener &) = delete;

 private:
  friend void whenIdle(const std::shared_ptr<IdleListener> &listener);
  friend void reportIdle();
  std::function<void()> idle_;
  std::atomic<bool> listening_{false};
};

// Calls the listener once, on the thread that makes the next report; a
// listener already waiting is not added twice. Any thread.
void whenIdle(const std::shared_ptr<IdleListener> &listener);

// The engine: its last live event was let go. Cheap when nobody listens.
void reportIdle();

// Listeners waiting for the next report; whenIdle and reportIdle write it
// under their lock. A plain static rather than a member of their list, so
// that the look every event's end takes is one load, not a call and a
// guarded static.
inline constinit std::atomic<size_t> listenerCount{0};

// Whether a listener waits for the next report: the engine looks at its
// count of live events only then. Sequentially consistent with whenIdle's
// count.
inline bool listening() { return listenerCount.load(std::memory_order_seq_cst) != 0; }

}  // namespace zem::flow

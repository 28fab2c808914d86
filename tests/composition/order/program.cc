// The order test program's classes and exported functions.

#include "tests/composition/order/program.h"

#include <stdlib.h>
#include <string.h>

#include <condition_variable>
#include <mutex>
#include <optional>

#include "framework/heap.h"

namespace zem::test::order {
namespace {

// Each blob is a small heap block holding nothing but its tag, so the free function can tell from
// the bytes alone which blob is ending. A test names a tag, fires events, waits until the matching
// release has stopped in freeBlob, then lets it go on. The variables below carry that handshake
// between threads and are touched only under holdMutex.
std::mutex holdMutex;
std::condition_variable holdChanged;
// Empty means no release is to be held, which leaves 0 usable as a tag.
std::optional<ZemInteger> heldTag;
bool holding = false, letGo = false;

ZemInteger tagOf(const void *bytes) {
  ZemInteger tag;
  memcpy(&tag, bytes, sizeof(tag));
  return tag;
}

void freeBlob(void *bytes) {
  {
    std::unique_lock lock(holdMutex);
    if (heldTag && *heldTag == tagOf(bytes)) {
      // Cleared before the wait, so a second blob with the same tag passes through.
      heldTag.reset();
      holding = true;
      holdChanged.notify_all();
      // Waiting gives up holdMutex, without which letGoOfHeldRelease could never get in.
      holdChanged.wait(lock, [] { return letGo; });
      holding = false;
    }
  }
  free(bytes);
}

}  // namespace

void blobMake(ZemInteger tag, ZemData *blob) {
  auto *bytes = static_cast<unsigned char *>(malloc(sizeof(tag)));
  memcpy(bytes, &tag, sizeof(tag));
  ZemRegister(bytes, freeBlob);
  *blob = ZemData{static_cast<ZemInteger>(sizeof(tag)), bytes, {}};
}

// A blob without data reads as 0, just like one tagged 0.
void blobRead(ZemData blob, ZemInteger *tag) { *tag = blob.data ? tagOf(blob.data) : 0; }

void fork(void (*)(ZemInteger), void (*)(ZemInteger)) {}

void holdReleaseOfBlob(ZemInteger tag) {
  std::lock_guard lock(holdMutex);
  heldTag = tag;
  // Left true from an earlier round, this would end the next hold at once.
  letGo = false;
}

bool releaseIsHeld(std::chrono::milliseconds timeout) {
  std::unique_lock lock(holdMutex);
  // A hold begun before the call counts at once; a timeout gives false.
  return holdChanged.wait_for(lock, timeout, [] { return holding; });
}

void letGoOfHeldRelease() {
  std::lock_guard lock(holdMutex);
  // With the tag gone, a matching release that comes later isn't stopped.
  heldTag.reset();
  letGo = true;
  holdChanged.notify_all();
}

}  // namespace zem::test::order

using zem::test::order::kBlobs;
using zem::test::order::kTop;
using zem::test::order::OrderProgram;

ZEM_DEFINE_STATELESS_SUBCOMPOSITION(test_blobs, kBlobs, (ZemInteger), (ZemInteger))
ZEM_TRIGGER_WORKER(kBlobs, test_blobs__PublishedInputs__fired)

ZEM_TRIGGER_WORKER(kTop, testOrder__Fork__start)
ZEM_TRIGGER_WORKER(kTop, testOrder__Fork__end)
ZEM_TRIGGER_WORKER(kTop, testOrder__Go__value)
ZEM_TRIGGER_WORKER(kTop, testOrder__X__value)
ZEM_TRIGGER_WORKER(kTop, testOrder__Y__value)
ZEM_TRIGGER_WORKER(kTop, testOrder__Serial__value)
ZEM_TRIGGER_WORKER(kTop, testOrder__BlobSource__value)
ZEM_TRIGGER_WORKER(kTop, testOrder__BlobsSource__value)

ZEM_TRIGGER_FUNCTION(OrderProgram, Top__testOrder__Fork__start, ZemInteger)
ZEM_TRIGGER_FUNCTION(OrderProgram, Top__testOrder__Fork__end, ZemInteger)
ZEM_TRIGGER_FUNCTION(OrderProgram, Top__testOrder__Go__value, ZemInteger)
ZEM_TRIGGER_FUNCTION(OrderProgram, Top__testOrder__X__value, ZemInteger)
ZEM_TRIGGER_FUNCTION(OrderProgram, Top__testOrder__Y__value, ZemInteger)
ZEM_TRIGGER_FUNCTION(OrderProgram, Top__testOrder__Serial__value, ZemInteger)
ZEM_TRIGGER_FUNCTION(OrderProgram, Top__testOrder__BlobSource__value, ZemInteger)
ZEM_TRIGGER_FUNCTION(OrderProgram, Top__testOrder__BlobsSource__value, ZemInteger)
ZEM_EVENT_TRIGGER_FUNCTION(OrderProgram, Top__Blobs__test_blobs__PublishedInputs__fired)

ZEM_DEFINE_TOP_LEVEL_COMPOSITION(testOrder, OrderProgram)

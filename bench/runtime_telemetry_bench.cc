// What telemetry costs the workers that call it: the subscription checks
// without a runner or with nothing subscribed, and one whole message through
// the telemetry queue to the publish socket.

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "runtime/runtime_communicator.h"

namespace {

// A communicator bound to ipc endpoints in a temporary folder.
struct Connected {
  Connected() {
    char pattern[] = "/tmp/zem-telemetry-bench-XXXXXX";
    folder = mkdtemp(pattern);
    communicator.openConnection(nullptr, ("ipc://" + folder + "/c").c_str(), ("ipc://" + folder + "/t").c_str(), -1);
  }
  ~Connected() {
    communicator.stopSendingAndCleanUpHeartbeat();
    communicator.cleanUpControl();
    communicator.closeConnection();
    unlink((folder + "/c").c_str());
    unlink((folder + "/t").c_str());
    rmdir(folder.c_str());
  }
  std::string folder;
  ZemRuntimeCommunicator communicator{nullptr};
};

void BM_ShouldSendPortDataWithoutRunner(benchmark::State &state) {
  ZemRuntimeCommunicator communicator(nullptr);
  for (auto _ : state) benchmark::DoNotOptimize(communicator.shouldSendPortDataTelemetry("Hold1__value"));
}
BENCHMARK(BM_ShouldSendPortDataWithoutRunner)->ThreadRange(1, 4);

void BM_InputUpdateWithNothingSubscribed(benchmark::State &state) {
  Connected connected;
  for (auto _ : state) connected.communicator.sendInputPortsUpdated("Hold1__value", true, true, "5");
}
BENCHMARK(BM_InputUpdateWithNothingSubscribed);

void BM_PublishedOutputUpdateSent(benchmark::State &state) {
  Connected connected;
  for (auto _ : state) connected.communicator.sendPublishedOutputPortsUpdated("line", true, "<code>line 1</code>");
}
BENCHMARK(BM_PublishedOutputUpdateSent);

}  // namespace

BENCHMARK_MAIN();

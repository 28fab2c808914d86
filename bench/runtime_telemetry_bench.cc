// What telemetry costs the workers that call it: the subscription checks
// without a runner or with nothing subscribed, and one whole message through
// the telemetry queue to the publish socket. Each beside a baseline doing the
// same work the plain way in the same run: a flag and a set behind a lock
// for the checks, bare ZeroMQ sends of the same frames for the message.
// Sends report the process's CPU time, since the queue may hand work to
// another thread.

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>
#include <zmq.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "base/telemetry.h"
#include "runtime/runtime_communicator.h"

namespace {

// A temporary folder for ipc endpoints, removed with what it holds.
struct EndpointFolder {
  EndpointFolder() {
    char pattern[] = "/tmp/zem-telemetry-bench-XXXXXX";
    path = mkdtemp(pattern);
  }
  ~EndpointFolder() {
    unlink((path + "/c").c_str());
    unlink((path + "/t").c_str());
    rmdir(path.c_str());
  }
  std::string endpoint(const char *name) const { return "ipc://" + path + "/" + name; }
  std::string path;
};

// A communicator bound to ipc endpoints.
struct Connected {
  Connected() {
    communicator.openConnection(nullptr, folder.endpoint("c").c_str(), folder.endpoint("t").c_str(), -1);
  }
  ~Connected() {
    communicator.stopSendingAndCleanUpHeartbeat();
    communicator.cleanUpControl();
    communicator.closeConnection();
  }
  EndpointFolder folder;
  ZemRuntimeCommunicator communicator{nullptr};
};

// The plain subscription state: a flag, and a set behind a reader-writer
// lock.
struct PlainSubscriptions {
  std::atomic<bool> all{false};
  std::shared_mutex mutex;
  std::set<std::string, std::less<>> ports;

  bool shouldSend(const char *portIdentifier) {
    if (all) return true;
    std::shared_lock lock(mutex);
    return ports.find(std::string_view(portIdentifier)) != ports.end();
  }
};

void BM_ShouldSendPortDataWithoutRunner(benchmark::State &state) {
  static ZemRuntimeCommunicator *communicator;
  if (state.thread_index() == 0) communicator = new ZemRuntimeCommunicator(nullptr);
  for (auto _ : state) benchmark::DoNotOptimize(communicator->shouldSendPortDataTelemetry("Hold1__value"));
  if (state.thread_index() == 0) delete communicator;
}
BENCHMARK(BM_ShouldSendPortDataWithoutRunner)->ThreadRange(1, 4);

void BM_ShouldSendPortDataWithoutRunner_Baseline(benchmark::State &state) {
  static PlainSubscriptions *subscriptions;
  if (state.thread_index() == 0) subscriptions = new PlainSubscriptions;
  for (auto _ : state) benchmark::DoNotOptimize(subscriptions->shouldSend("Hold1__value"));
  if (state.thread_index() == 0) delete subscriptions;
}
BENCHMARK(BM_ShouldSendPortDataWithoutRunner_Baseline)->ThreadRange(1, 4);

void BM_InputUpdateWithNothingSubscribed(benchmark::State &state) {
  Connected connected;
  for (auto _ : state) connected.communicator.sendInputPortsUpdated("Hold1__value", true, true, "5");
}
BENCHMARK(BM_InputUpdateWithNothingSubscribed);

// The same decision the plain way: nothing subscribed, so nothing is built.
void BM_InputUpdateWithNothingSubscribed_Baseline(benchmark::State &state) {
  PlainSubscriptions subscriptions;
  std::atomic<bool> events{false};
  for (auto _ : state) {
    bool all = subscriptions.all, subscribed = subscriptions.shouldSend("Hold1__value");
    benchmark::DoNotOptimize(all || events || subscribed);
  }
}
BENCHMARK(BM_InputUpdateWithNothingSubscribed_Baseline);

void BM_PublishedOutputUpdateSent(benchmark::State &state) {
  Connected connected;
  for (auto _ : state) connected.communicator.sendPublishedOutputPortsUpdated("line", true, "<code>line 1</code>");
}
BENCHMARK(BM_PublishedOutputUpdateSent)->MeasureProcessCPUTime()->UseRealTime();

// The same four frames (type, name, flag, summary) sent straight to a
// publish socket of its own, without the telemetry queue.
void BM_PublishedOutputUpdateSent_Baseline(benchmark::State &state) {
  EndpointFolder folder;
  void *context = zmq_ctx_new();
  void *socket = zmq_socket(context, ZMQ_PUB);
  int linger = 0;
  zmq_setsockopt(socket, ZMQ_LINGER, &linger, sizeof(linger));
  zmq_bind(socket, folder.endpoint("t").c_str());
  for (auto _ : state) {
    zmq_msg_t frames[4];
    int32_t type = ZemTelemetryPublishedOutputPortsUpdated;
    const char *name = "line", *summary = "<code>line 1</code>";
    char sent = 1;
    zmq_msg_init_size(&frames[0], sizeof(type));
    memcpy(zmq_msg_data(&frames[0]), &type, sizeof(type));
    zmq_msg_init_size(&frames[1], strlen(name) + 1);
    memcpy(zmq_msg_data(&frames[1]), name, strlen(name) + 1);
    zmq_msg_init_size(&frames[2], 1);
    memcpy(zmq_msg_data(&frames[2]), &sent, 1);
    zmq_msg_init_size(&frames[3], strlen(summary) + 1);
    memcpy(zmq_msg_data(&frames[3]), summary, strlen(summary) + 1);
    for (int i = 0; i < 4; ++i) {
      zmq_msg_send(&frames[i], socket, (i < 3 ? ZMQ_SNDMORE : 0) | ZMQ_DONTWAIT);
      zmq_msg_close(&frames[i]);
    }
  }
  zmq_close(socket);
  zmq_ctx_term(context);
}
BENCHMARK(BM_PublishedOutputUpdateSent_Baseline)->MeasureProcessCPUTime()->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

// The node registry's lookups, which every event makes: a node context by
// composition and index, and a port's data cell and node index by port
// identifier, in a composition of realistic size.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "runtime/node_context.h"
#include "runtime/node_registry.h"

namespace {

constexpr int kNodes = 200, kPortsPerNode = 6;

struct Registry {
  ZemNodeRegistry registry{nullptr};
  std::vector<std::string> ports;
  std::vector<NodeContext *> contexts;
  std::vector<int64_t> cells = std::vector<int64_t>(kNodes * kPortsPerNode);

  Registry() {
    for (int node = 0; node < kNodes; ++node) {
      std::string nodeIdentifier = "Node" + std::to_string(node);
      registry.addNodeMetadata("Top", nodeIdentifier.c_str());
      contexts.push_back(zemCreateNodeContext(false, false, 0));
      registry.addNodeContext("Top", node, contexts.back());
      for (int port = 0; port < kPortsPerNode; ++port) {
        ports.push_back(nodeIdentifier + "__port" + std::to_string(port));
        registry.addPortIdentifier("Top", ports.back().c_str(), &cells[ports.size() - 1],
                                   zemGetNodeContextSemaphore(contexts.back()), node, 1);
      }
    }
  }
  ~Registry() {
    for (NodeContext *context : contexts) zemFreeNodeContext(context);
  }
};

void BM_GetNodeContext(benchmark::State &state) {
  Registry r;
  uint64_t index = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(r.registry.getNodeContext("Top", index));
    index = (index + 7) % kNodes;
  }
}
BENCHMARK(BM_GetNodeContext);

void BM_GetDataAndNodeIndexForPort(benchmark::State &state) {
  Registry r;
  size_t port = 0;
  for (auto _ : state) {
    const char *identifier = r.ports[port].c_str();
    benchmark::DoNotOptimize(r.registry.getDataForPort("Top", identifier));
    benchmark::DoNotOptimize(r.registry.getNodeIndexForPort("Top", identifier));
    port = (port + 13) % r.ports.size();
  }
}
BENCHMARK(BM_GetDataAndNodeIndexForPort);

}  // namespace

BENCHMARK_MAIN();

// The node registry's lookups, which every event makes: a node context by
// composition and index, and a port's data cell and node index by port
// identifier, in a composition of realistic size. Each beside a baseline
// that does the same work the plain way, with standard hash maps keyed by
// std::string, in the same run.

#include <benchmark/benchmark.h>

#include <string>
#include <unordered_map>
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

// The same facts in the plain standard containers: composition identifier,
// then node index or port identifier. One port look-up gives both facts.
struct PlainRegistry {
  struct Port {
    void *data;
    uint64_t nodeIndex;
  };
  std::unordered_map<std::string, std::unordered_map<uint64_t, NodeContext *>> nodeContexts;
  std::unordered_map<std::string, std::unordered_map<std::string, Port>> ports;

  explicit PlainRegistry(Registry &r) {
    for (int node = 0; node < kNodes; ++node) nodeContexts["Top"][node] = r.contexts[node];
    for (size_t port = 0; port < r.ports.size(); ++port)
      ports["Top"][r.ports[port]] = Port{&r.cells[port], port / kPortsPerNode};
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

void BM_GetNodeContext_Baseline(benchmark::State &state) {
  Registry r;
  PlainRegistry plain(r);
  uint64_t index = 0;
  for (auto _ : state) {
    const char *composition = "Top";
    benchmark::DoNotOptimize(plain.nodeContexts.find(composition)->second.find(index)->second);
    index = (index + 7) % kNodes;
  }
}
BENCHMARK(BM_GetNodeContext_Baseline);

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

void BM_GetDataAndNodeIndexForPort_Baseline(benchmark::State &state) {
  Registry r;
  PlainRegistry plain(r);
  size_t port = 0;
  for (auto _ : state) {
    // Callers hold C texts, as generated code does.
    const char *composition = "Top", *identifier = r.ports[port].c_str();
    const PlainRegistry::Port &found = plain.ports.find(composition)->second.find(identifier)->second;
    benchmark::DoNotOptimize(found.data);
    benchmark::DoNotOptimize(found.nodeIndex);
    port = (port + 13) % r.ports.size();
  }
}
BENCHMARK(BM_GetDataAndNodeIndexForPort_Baseline);

}  // namespace

BENCHMARK_MAIN();

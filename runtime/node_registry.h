#pragma once
// The index of the running composition tree.
//
// For every composition instance (the top composition, "Top", and each
// subcomposition instance, its parent's identifier, "__" and its node's
// identifier) the registry keeps its nodes and ports in registration order,
// the node context of every node, and caches that lead from a port
// identifier straight to the port's data cell, its node's semaphore, its
// node's index and its type index. Between the tear-down of a live-edited
// composition and the end of its replacement's set-up it also holds the
// contexts and port caches carried over, keyed by identifiers instead of
// indices.
//
// Written only while a composition's context is set up or torn down (before
// its triggers start, after they stop); read concurrently by worker threads
// while events flow. Lookups hash their keys and allocate nothing.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "framework/app.h"
#include "platform/dispatch/dispatch.h"
#include "runtime/node_context.h"

class ZemRuntimePersistentState;

// Functions that the compiled composition hands to the context set-up and
// tear-down.
typedef NodeContext *(*ZemCreateNodeContextFunction)(ZemCompositionState *compositionState, uint64_t nodeIndex);
typedef void (*ZemDestroyNodeContextFunction)(ZemCompositionState *compositionState, const char *nodeIdentifier,
                                              NodeContext *nodeContext);
typedef void (*ZemSetPortValueFunction)(ZemCompositionState *compositionState, const char *portIdentifier,
                                        const char *valueAsJson, bool isThreadSafe, bool shouldUpdateTriggers,
                                        bool shouldSendTelemetry, bool hasOldValue, bool hasNewValue);
typedef void (*ZemReleasePortDataFunction)(void *portData, uint64_t typeIndex);

class ZemNodeRegistry {
 public:
  // The index of a composition's own context, and the answer for a node
  // that is not found.
  static constexpr uint64_t kCompositionContextIndex = static_cast<uint64_t>(-1);
  static constexpr uint64_t kNotFoundIndex = static_cast<uint64_t>(-2);

  struct PortMetadata {
    std::string identifier;
    std::string name;
    uint64_t typeIndex;
    std::string initialValue;  // JSON text; empty when the port has none
  };

  struct NodeMetadata {
    std::string identifier;
    std::vector<PortMetadata> ports;
  };

  explicit ZemNodeRegistry(ZemRuntimePersistentState *persistentState);
  ZemNodeRegistry(const ZemNodeRegistry &) = delete;
  ZemNodeRegistry &operator=(const ZemNodeRegistry &) = delete;

  // Reads the top composition's identifier from the executable; throws
  // std::runtime_error when the executable doesn't name one.
  void updateCompositionSymbols(void *executableHandle);
  const char *getTopLevelCompositionIdentifier() const { return topLevelCompositionIdentifier_; }

  // "Top__A__B" splits into "Top__A" and "B"; "Top" into "Top" and "".
  static void splitCompositionIdentifier(const std::string &compositionIdentifier, std::string &parentIdentifier,
                                         std::string &nodeIdentifier);
  static std::string joinCompositionIdentifier(const std::string &parentIdentifier,
                                               const std::string &nodeIdentifier);

  // Metadata: each node, then its ports in port order.
  void addNodeMetadata(const char *compositionIdentifier, const char *nodeIdentifier);
  void addPortMetadata(const char *compositionIdentifier, const char *portIdentifier, const char *portName,
                       uint64_t typeIndex, const char *initialValue);
  std::string getNodeIdentifierForIndex(const char *compositionIdentifier, uint64_t nodeIndex);
  uint64_t getNodeIndexForIdentifier(const char *compositionIdentifier, const char *nodeIdentifier);
  std::string getCompositionIdentifierForHash(uint64_t compositionHash);

  void addNodeContext(const char *compositionIdentifier, uint64_t nodeIndex, NodeContext *nodeContext);
  void removeNodeContext(const char *compositionIdentifier, uint64_t nodeIndex);
  NodeContext *getNodeContext(const char *compositionIdentifier, uint64_t nodeIndex);
  NodeContext *getCompositionContext(const char *compositionIdentifier);

  void addPortIdentifier(const char *compositionIdentifier, const char *portIdentifier, void *data,
                         zem::dispatch::Semaphore *nodeSemaphore, uint64_t nodeIndex, uint64_t typeIndex);
  void removePortIdentifier(const char *compositionIdentifier, const char *portIdentifier);
  void *getDataForPort(const char *compositionIdentifier, const char *portIdentifier);
  zem::dispatch::Semaphore *getNodeSemaphoreForPort(const char *compositionIdentifier, const char *portIdentifier);
  // kNotFoundIndex for a port that isn't registered.
  uint64_t getNodeIndexForPort(const char *compositionIdentifier, const char *portIdentifier);
  // 0 for a port that isn't registered.
  uint64_t getTypeIndexForPort(const char *compositionIdentifier, const char *portIdentifier);
  // Whether some composition instance registered the port; logs nothing.
  bool isPortRegistered(const char *portIdentifier) const;

  // Creates and registers every node context of the state's composition and
  // gives every data port its initial value; for the top composition during
  // a live edit, carries over what the old code's tear-down kept. Returns the
  // composition's own context.
  NodeContext *compositionContextInitHelper(ZemCompositionState *compositionState, bool hasInstanceData,
                                            uint64_t publishedOutputPortCount, ZemCreateNodeContextFunction create,
                                            ZemDestroyNodeContextFunction destroy,
                                            ZemSetPortValueFunction setPortValue);
  // Releases the port values and destroys the node contexts; for the top
  // composition during a live edit, keeps what the diff keeps or replaces and
  // relocates it for the replacement's set-up.
  void compositionContextFiniHelper(ZemCompositionState *compositionState, ZemDestroyNodeContextFunction destroy,
                                    ZemReleasePortDataFunction releasePortData);

  // Live-edit carry-over, used by the two helpers.
  void relocateAllNodeContexts();
  NodeContext *carryOverNodeContext(const char *compositionIdentifier, uint64_t nodeIndex);
  void removeCarriedOverNodeContext(const char *compositionIdentifier, const char *nodeIdentifier);
  void removeAllCarriedOverNodeContexts(ZemDestroyNodeContextFunction destroy);
  void relocateAllPortIdentifiers();
  void carryOverPortIdentifier(const char *compositionIdentifier, const char *portIdentifier, uint64_t nodeIndex,
                               uint64_t typeIndex);
  void carryOverPortIdentifiersForNode(const char *compositionIdentifier, const char *nodeIdentifier,
                                       uint64_t nodeIndex, const std::vector<std::string> &portIdentifiers,
                                       const std::vector<uint64_t> &typeIndices);
  void removeCarriedOverPortIdentifier(const char *compositionIdentifier, const char *portIdentifier);
  void removeAllCarriedOverPortIdentifiers();
  // Whether the carried-over cell was found and handed to `portContext`.
  bool carryOverPortData(const char *compositionIdentifier, const char *oldPortIdentifier,
                         const char *newPortIdentifier, PortContext *portContext);

 private:
  // Text keys looked up without making a std::string.
  struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };
  template <typename T>
  using TextMap = std::unordered_map<std::string, T, TextHash, std::equal_to<>>;

  // Composition identifier, then port identifier.
  template <typename T>
  using PortCache = TextMap<TextMap<T>>;
  struct PortCaches {
    PortCache<void *> data;
    PortCache<zem::dispatch::Semaphore *> nodeSemaphores;
    PortCache<uint64_t> nodeIndices;
    PortCache<uint64_t> typeIndices;

    void erase(const std::string &compositionIdentifier);
    void clear();
  };

  // One composition's row of each port cache, found once for a whole set-up
  // rather than once per port and cache.
  struct PortCacheRows {
    TextMap<void *> *data;
    TextMap<zem::dispatch::Semaphore *> *nodeSemaphores;
    TextMap<uint64_t> *nodeIndices;
    TextMap<uint64_t> *typeIndices;
  };
  PortCacheRows portCacheRows(std::string_view compositionIdentifier, size_t portCount);
  void addPortIdentifier(const PortCacheRows &rows, const char *compositionIdentifier, const char *portIdentifier,
                         void *data, zem::dispatch::Semaphore *nodeSemaphore, uint64_t nodeIndex,
                         uint64_t typeIndex);

  bool isTopLevelComposition(const char *compositionIdentifier) const;

  TextMap<std::vector<NodeMetadata>> nodeMetadata_;
  TextMap<std::vector<NodeMetadata>> keptNodeMetadata_;
  // Composition hash, then node index.
  std::unordered_map<uint64_t, std::unordered_map<uint64_t, NodeContext *>> nodeContexts_;
  std::unordered_map<uint64_t, std::string> compositionIdentifiers_;
  PortCaches portCaches_;
  // Composition identifier, then node identifier.
  TextMap<TextMap<NodeContext *>> carriedOverNodeContexts_;
  PortCaches carriedOverPortCaches_;
  ZemRuntimePersistentState *persistentState_;
  const char *topLevelCompositionIdentifier_ = nullptr;
};

extern "C" {
void zemAddNodeMetadata(ZemCompositionState *compositionState, const char *nodeIdentifier);
void zemAddPortMetadata(ZemCompositionState *compositionState, const char *portIdentifier, const char *portName,
                        uint64_t typeIndex, const char *initialValue);
NodeContext *zemGetNodeContext(ZemCompositionState *compositionState, uint64_t nodeIndex);
NodeContext *zemGetCompositionContext(ZemCompositionState *compositionState);
void *zemGetDataForPort(ZemCompositionState *compositionState, const char *portIdentifier);
zem::dispatch::Semaphore *zemGetNodeSemaphoreForPort(ZemCompositionState *compositionState,
                                                     const char *portIdentifier);
uint64_t zemGetNodeIndexForPort(ZemCompositionState *compositionState, const char *portIdentifier);
uint64_t zemGetTypeIndexForPort(ZemCompositionState *compositionState, const char *portIdentifier);
NodeContext *zemCompositionContextInitHelper(ZemCompositionState *compositionState, bool hasInstanceData,
                                             uint64_t publishedOutputPortCount, ZemCreateNodeContextFunction create,
                                             ZemDestroyNodeContextFunction destroy,
                                             ZemSetPortValueFunction setPortValue);
void zemCompositionContextFiniHelper(ZemCompositionState *compositionState, ZemDestroyNodeContextFunction destroy,
                                     ZemReleasePortDataFunction releasePortData);
}

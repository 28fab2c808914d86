#pragma once
// The names a composition's checks hand the engine to give an input an event
// (CheckContext::setEvent), to fire one of its trigger ports (fire) or to
// reach one of its published outputs (parentCell, fireOutput). The engine
// looks such a name up when the check runs and does nothing when it finds
// none, so each is named once beside the checks, as CheckPort names the
// ports they read:
//
//   const CheckName kResetOrder(kTable, CheckName::kInput, "HoldList5__refresh");
//   ... check.setEvent(kResetOrder.name()) ...
//
// Every one is registered with its table before main() runs, and
// CheckName::problems lists those that name nothing of their kind, which the
// consistency test (tests/composition/consistency_test.h) fails on.

#include <string>
#include <string_view>
#include <vector>

#include "composition/engine/resolve.h"
#include "composition/engine/table.h"

namespace zem::composition {

class CheckName {
 public:
  enum Use { kInput, kTrigger, kOutput };

  CheckName(const engine::CompositionTable &table, Use use, std::string_view name)
      : table_(&table), use_(use), name_(name) {
    registered().push_back(this);
  }
  std::string_view name() const { return name_; }

  // What is wrong with the names registered for the table, one sentence each.
  static std::vector<std::string> problems(const engine::CompositionTable &table) {
    std::vector<std::string> found;
    const auto &resolved = engine::resolve(table);
    for (const CheckName *name : registered())
      if (name->table_ == &table && !name->resolves(resolved))
        found.push_back(std::string(table.identifier) + ": a check names \"" + std::string(name->name_) +
                        "\", which is no " + kWhat[name->use_] + " of it");
    return found;
  }

 private:
  static constexpr const char *kWhat[] = {"input port", "trigger port", "published output"};

  // Objects of static storage only: each stays registered for the program's life.
  static std::vector<const CheckName *> &registered() {
    static std::vector<const CheckName *> names;
    return names;
  }

  bool resolves(const engine::ResolvedComposition &resolved) const {
    if (use_ == kOutput) {
      for (const engine::PublishedPort &output : table_->publishedOutputs)
        if (output.name == name_) return true;
      return false;
    }
    uint32_t node, port;
    if (!resolved.findPort(name_, node, port)) return false;
    const engine::ResolvedPort &found = resolved.nodes[node].ports[port];
    return use_ == kInput ? found.isInput() : found.isTrigger();
  }

  const engine::CompositionTable *table_;
  Use use_;
  std::string_view name_;
};

}  // namespace zem::composition

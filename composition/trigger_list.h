#pragma once
// One list of triggers per composition, and everything named after its
// triggers stamped from that list: the rows of its trigger table, its trigger
// workers, the trigger functions of each of its instances and, at the top
// level, the fireable list. Adding a trigger is one row.
//
// A composition's list is a macro that hands each row to `ROW`, with the
// `context` it was given passed through first (its lines continued with
// backslashes):
//
//   #define ZEM_CALCULATE_CENTERS_TRIGGERS(ROW, context)
//     ROW(context, BuildList2, buildItem, (ZemInteger), kBuildItem)
//     ROW(context, BuildList2, builtList, (ZemList_ZemReal), kBuiltList)
//     ROW(context, PublishedInputs, fired, (), kFired)
//
// A row is the trigger's node and port, the type of the value the port
// carries in parentheses (empty for an event-only port), and the rest of its
// TriggerTable without the port: a table of its own, or designated
// initializers (`.threads = {1, 1}, .claims = "Build Item", .chains = …`).
// The rows come in the order the set-up installs the triggers. From it:
//
//   inline constexpr TriggerTable kTriggers[] = {ZEM_TRIGGER_TABLE(ZEM_CALCULATE_CENTERS_TRIGGERS)};
//   .fireableTriggers = zem::composition::kFireableTriggers<kTriggers>,   // top level
//   // the composition's source: one worker per trigger, <prefix>__<port>
//   ZEM_TRIGGER_WORKERS(kCalculateCenters, tolvanrik_calculateCenters, ZEM_CALCULATE_CENTERS_TRIGGERS)
//   // the program's source: the trigger functions of one instance,
//   // <instance path>__<prefix>__<port>
//   ZEM_INSTANCE_TRIGGER_FUNCTIONS(TopProgram, Top__CalculateCenters, tolvanrik_calculateCenters,
//                                  ZEM_CALCULATE_CENTERS_TRIGGERS)
//   // a top-level composition's source: its workers and its own functions
//   ZEM_TOP_LEVEL_TRIGGERS(TopProgram, rdMo7k, ZEM_TOP_TRIGGERS)
//
// The worker and function lines are used at global scope, with
// composition/engine/program.h, which checks every name against the tables.

#include <algorithm>
#include <array>
#include <cstddef>
#include <iterator>
#include <string_view>

#include "composition/engine/table.h"

namespace zem::composition {

// A listed trigger's table with its port named.
constexpr engine::TriggerTable withPort(engine::TriggerTable table, std::string_view port) {
  table.port = port;
  return table;
}

namespace detail {

// The ports of `Triggers` in ascending byte order, separated by spaces.
template <const auto &Triggers>
struct Fireable {
  static constexpr size_t size = [] {
    size_t length = 1;
    for (const engine::TriggerTable &trigger : Triggers) length += trigger.port.size() + 1;
    return length;
  }();
  static constexpr std::array<char, size> text = [] {
    std::array<std::string_view, std::size(Triggers)> ports{};
    for (size_t t = 0; t < ports.size(); ++t) ports[t] = Triggers[t].port;
    std::sort(ports.begin(), ports.end());
    std::array<char, size> out{};
    size_t next = 0;
    for (std::string_view port : ports) {
      if (next > 0) out[next++] = ' ';
      for (char c : port) out[next++] = c;
    }
    return out;
  }();
};

}  // namespace detail

// The fireable list of a top-level composition: every trigger of its table.
template <const auto &Triggers>
inline constexpr std::string_view kFireableTriggers{detail::Fireable<Triggers>::text.data()};

}  // namespace zem::composition

#define ZEM_TRIGGER_LIST_UNPAREN(...) __VA_ARGS__
#define ZEM_TRIGGER_LIST_CAT(a, b) ZEM_TRIGGER_LIST_CAT_(a, b)
#define ZEM_TRIGGER_LIST_CAT_(a, b) a##b
#define ZEM_TRIGGER_LIST_FIRST(first, ...) first
// VALUE for a row with a type, EVENT for one without.
#define ZEM_TRIGGER_LIST_KIND(...) ZEM_TRIGGER_LIST_FIRST(__VA_OPT__(VALUE, ) EVENT)

// ---- The trigger table --------------------------------------------------------

#define ZEM_TRIGGER_TABLE(LIST) LIST(ZEM_TRIGGER_LIST_TABLE_ROW, ())
#define ZEM_TRIGGER_LIST_TABLE_ROW(context, node, port, type, ...) \
  ::zem::composition::withPort(::zem::engine::TriggerTable{__VA_ARGS__}, #node "__" #port),

// ---- Trigger workers ------------------------------------------------------------

#define ZEM_TRIGGER_WORKERS(table, prefix, LIST) LIST(ZEM_TRIGGER_LIST_WORKER_ROW, (table, prefix))
#define ZEM_TRIGGER_LIST_WORKER_ROW(context, node, port, ...) \
  ZEM_TRIGGER_LIST_WORKER(ZEM_TRIGGER_LIST_UNPAREN context, node, port)
#define ZEM_TRIGGER_LIST_WORKER(...) ZEM_TRIGGER_LIST_WORKER_(__VA_ARGS__)
#define ZEM_TRIGGER_LIST_WORKER_(table, prefix, node, port) ZEM_TRIGGER_WORKER(table, prefix##__##node##__##port)

// ---- Trigger functions ----------------------------------------------------------

#define ZEM_INSTANCE_TRIGGER_FUNCTIONS(Program, path, prefix, LIST) \
  LIST(ZEM_TRIGGER_LIST_FUNCTION_ROW, (Program, path, prefix))
#define ZEM_TRIGGER_LIST_FUNCTION_ROW(context, node, port, type, ...) \
  ZEM_TRIGGER_LIST_FUNCTION(ZEM_TRIGGER_LIST_UNPAREN context, node, port, ZEM_TRIGGER_LIST_UNPAREN type)
#define ZEM_TRIGGER_LIST_FUNCTION(...) ZEM_TRIGGER_LIST_FUNCTION_(__VA_ARGS__)
#define ZEM_TRIGGER_LIST_FUNCTION_(Program, path, prefix, node, port, ...)                  \
  ZEM_TRIGGER_LIST_CAT(ZEM_TRIGGER_LIST_FUNCTION_, ZEM_TRIGGER_LIST_KIND(__VA_ARGS__))( \
      Program, path##__##prefix##__##node##__##port __VA_OPT__(, ) __VA_ARGS__)
#define ZEM_TRIGGER_LIST_FUNCTION_VALUE(Program, name, Type) ZEM_TRIGGER_FUNCTION(Program, name, Type)
#define ZEM_TRIGGER_LIST_FUNCTION_EVENT(Program, name) ZEM_EVENT_TRIGGER_FUNCTION(Program, name)

// ---- A top-level composition ----------------------------------------------------

#define ZEM_TOP_LEVEL_TRIGGERS(Program, prefix, LIST) \
  ZEM_TRIGGER_WORKERS(Program::root, prefix, LIST)   \
  ZEM_INSTANCE_TRIGGER_FUNCTIONS(Program, Top, prefix, LIST)

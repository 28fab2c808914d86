#pragma once
// The parent composition the text layout tests run ("Top", prefix
// layoutTop): each subcomposition instance under the identifier the
// application gives it, fed by typed sources that the tests fire through
// their exported trigger functions, and read by probes.
//
//   Line (ZemText)              -> SplitLineIntoPhrases.Text, then EnteredLine
//   SplitLineIntoPhrases.Phrases -> PPhrases
//   WidthsIn (list of reals)    -> CalculateCenters.Widths, then EnteredWidths
//   CalculateCenters.Centers    -> PCenters
//
// An Entered… probe runs in the parent's event right after the instance it
// follows: once it has run, that instance's entering event is over.

#include "composition/calculate_centers/calculate_centers.h"
#include "composition/engine/data_types.h"
#include "composition/engine/exports.h"
#include "composition/engine/program.h"
#include "composition/engine/table.h"
#include "composition/split_line_into_phrases/split_line_into_phrases.h"
#include "tests/composition/text_layout/classes.h"

ZEM_DECLARE_TOP_LEVEL_COMPOSITION(layoutTop)

// The sources' trigger functions, which the tests call to fire them.
extern "C" {
void Top__layoutTop__Line__value(ZemText value);
void Top__layoutTop__WidthsIn__value(ZemList_ZemReal value);
}

namespace zem::test::layout::tables {
using namespace zem::engine;
using namespace zem::test::layout::classes;
using zem::composition::kCalculateCentersClass;
using zem::composition::kSplitLineIntoPhrasesClass;

inline constexpr const NodeClassDescriptor &kTextSource = kSource<types::ZemText, ZemText>;
inline constexpr const NodeClassDescriptor &kRealListSource = kSource<types::ZemList_ZemReal, ZemList_ZemReal>;
inline constexpr const NodeClassDescriptor &kTextListProbe = kProbe<types::ZemList_ZemText, ZemList_ZemText>;
inline constexpr const NodeClassDescriptor &kRealListProbe = kProbe<types::ZemList_ZemReal, ZemList_ZemReal>;

inline constexpr NodeEntry kNodes[] = {
    {"Line", &kTextSource},                             // 0
    {"SplitLineIntoPhrases", &kSplitLineIntoPhrasesClass},  // 1
    {"EnteredLine", &kEventProbe},                      // 2
    {"PPhrases", &kTextListProbe},                      // 3
    {"WidthsIn", &kRealListSource},                     // 4
    {"CalculateCenters", &kCalculateCentersClass},      // 5
    {"EnteredWidths", &kEventProbe},                    // 6
    {"PCenters", &kRealListProbe},                      // 7
};

inline constexpr InitialValue kValues[] = {
    {"EnteredLine__name", R"("EnteredLine")"},
    {"PPhrases__name", R"("PPhrases")"},
    {"EnteredWidths__name", R"("EnteredWidths")"},
    {"PCenters__name", R"("PCenters")"},
};

inline constexpr Cable kCables[] = {
    {"Line__value", "SplitLineIntoPhrases__Text"},
    {"Line__value", "EnteredLine__value"},
    {"SplitLineIntoPhrases__Phrases", "PPhrases__value"},
    {"WidthsIn__value", "CalculateCenters__Widths"},
    {"WidthsIn__value", "EnteredWidths__value"},
    {"CalculateCenters__Centers", "PCenters__value"},
};

inline constexpr ChainTable kLineChains[] = {{.steps = "SplitLineIntoPhrases, EnteredLine"}};
inline constexpr ChainTable kPhrasesChains[] = {{.steps = "PPhrases"}};
inline constexpr ChainTable kWidthsChains[] = {{.steps = "CalculateCenters, EnteredWidths"}};
inline constexpr ChainTable kCentersChains[] = {{.steps = "PCenters"}};

inline constexpr TriggerTable kTriggers[] = {
    {.port = "Line__value", .claims = "Line SplitLineIntoPhrases EnteredLine", .chains = kLineChains},
    {.port = "SplitLineIntoPhrases__Phrases", .claims = "SplitLineIntoPhrases PPhrases", .chains = kPhrasesChains},
    {.port = "WidthsIn__value", .claims = "WidthsIn CalculateCenters EnteredWidths", .chains = kWidthsChains},
    {.port = "CalculateCenters__Centers", .claims = "CalculateCenters PCenters", .chains = kCentersChains},
};

inline constexpr CompositionTable kTop = {
    .identifier = "layoutTop",
    .prefix = "layoutTop",
    .title = "Text layout test",
    .nodes = kNodes,
    .initialValues = kValues,
    .cables = kCables,
    .statefulOrder = "SplitLineIntoPhrases CalculateCenters",
    .triggers = kTriggers,
    .fireableTriggers = "CalculateCenters__Centers Line__value SplitLineIntoPhrases__Phrases WidthsIn__value",
    .functions = &layoutTop__functions,
};

using LayoutProgram = Program<&kTop>;

}  // namespace zem::test::layout::tables

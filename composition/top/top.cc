// The exported functions of the top-level composition: its trigger workers,
// one trigger function per trigger port of every instance, and the entry
// points the runtime looks up by name. The program's set-up is stamped last,
// after every trigger function.

#include "composition/top/top.h"

using zem::composition::kTop;
using zem::composition::TopProgram;

// A row stamps the trigger function of its port in its instance and, for the
// top level, the port's trigger worker (those of subcompositions live with
// them).
#define ZEM_TOP_WORKER_rdMo7k(name) ZEM_TRIGGER_WORKER(kTop, rdMo7k__##name)
#define ZEM_TOP_WORKER_tolvanrik_calculateCenters(name)
#define ZEM_TOP_WORKER_tolvanrik_calculateLayerWidths(name)
#define ZEM_TOP_WORKER_tolvanrik_getIndexOfPhraseAtPoint(name)
#define ZEM_TOP_WORKER_tolvanrik_getIndexOfVersionAtPoint(name)
#define ZEM_TOP_WORKER_tolvanrik_makeAudioFileName(name)
#define ZEM_TOP_WORKER_tolvanrik_makeInitialPhraseOrder(name)
#define ZEM_TOP_WORKER_tolvanrik_putTextInLayers(name)
#define ZEM_TOP_WORKER_tolvanrik_rearrangeWhenDragged(name)
#define ZEM_TOP_WORKER_tolvanrik_selectVersionWhenClicked(name)
#define ZEM_TOP_WORKER_tolvanrik_splitLineIntoPhrases(name)

#define ZEM_TOP_TRIGGER(path, prefix, node, port, Type)                               \
  ZEM_TRIGGER_FUNCTION(TopProgram, path##__##prefix##__##node##__##port, Type) \
  ZEM_TOP_WORKER_##prefix(node##__##port)
#define ZEM_TOP_EVENT_TRIGGER(path, prefix, node, port)                               \
  ZEM_EVENT_TRIGGER_FUNCTION(TopProgram, path##__##prefix##__##node##__##port) \
  ZEM_TOP_WORKER_##prefix(node##__##port)

#include "composition/top/trigger_functions.inc"

ZEM_DEFINE_TOP_LEVEL_COMPOSITION(rdMo7k, TopProgram)

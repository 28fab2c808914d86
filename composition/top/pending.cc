// TEMPORARY, with pending.h: the stand-ins' exported functions.

#include "composition/top/pending.h"

#include "composition/engine/program.h"

namespace pending = zem::composition::pending;

ZEM_DEFINE_SUBCOMPOSITION(tolvanrik_calculateLayerWidths, pending::calculate_layer_widths::kTable,
                          (ZemInteger, ZemInteger, ZemList_ZemText, ZemReal), (ZemList_ZemReal))
ZEM_TRIGGER_WORKER(pending::calculate_layer_widths::kTable, tolvanrik_calculateLayerWidths__PublishedInputs__fired)
ZEM_DEFINE_SUBCOMPOSITION(tolvanrik_putTextInLayers, pending::put_text_in_layers::kTable,
                          (ZemList_ZemText, ZemList_ZemReal, ZemList_ZemInteger, ZemInteger, ZemInteger, ZemInteger,
                           ZemColor, ZemColor),
                          (ZemList_ZemLayer))
ZEM_TRIGGER_WORKER(pending::put_text_in_layers::kTable, tolvanrik_putTextInLayers__PublishedInputs__fired)
ZEM_DEFINE_SUBCOMPOSITION(tolvanrik_rearrangeWhenDragged, pending::rearrange_when_dragged::kTable,
                          (ZemInteger, ZemList_ZemText, ZemList_ZemReal, ZemList_ZemReal, ZemColor,
                           ZemWindowReference),
                          (ZemLayer, ZemList_ZemInteger))
ZEM_TRIGGER_WORKER(pending::rearrange_when_dragged::kTable, tolvanrik_rearrangeWhenDragged__PublishedInputs__fired)
ZEM_DEFINE_SUBCOMPOSITION(tolvanrik_selectVersionWhenClicked, pending::select_version_when_clicked::kTable,
                          (ZemInteger, ZemList_ZemReal, ZemList_ZemReal, ZemWindowReference),
                          (ZemInteger, ZemInteger, ZemList_ZemInteger, ZemPoint2d))
ZEM_TRIGGER_WORKER(pending::select_version_when_clicked::kTable,
                   tolvanrik_selectVersionWhenClicked__PublishedInputs__fired)
ZEM_DEFINE_STATELESS_SUBCOMPOSITION(tolvanrik_makeInitialPhraseOrder, pending::make_initial_phrase_order::kTable,
                                    (ZemList_ZemText), (ZemList_ZemInteger))
ZEM_TRIGGER_WORKER(pending::make_initial_phrase_order::kTable,
                   tolvanrik_makeInitialPhraseOrder__PublishedInputs__fired)
ZEM_DEFINE_STATELESS_SUBCOMPOSITION(tolvanrik_makeAudioFileName, pending::make_audio_file_name::kTable,
                                    (ZemInteger, ZemInteger, ZemInteger), (ZemText))
ZEM_TRIGGER_WORKER(pending::make_audio_file_name::kTable, tolvanrik_makeAudioFileName__PublishedInputs__fired)

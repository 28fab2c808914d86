// The exported functions of tolvanrik.makeAudioFileName.

#include "composition/make_audio_file_name/make_audio_file_name.h"

#include "composition/engine/program.h"

using zem::composition::make_audio_file_name::kTable;

// Stamps the stateless entry points and the fired worker; all three inputs are ZemInteger, so the
// type list cannot reveal swapped Line, Phrase and Version.
ZEM_DEFINE_STATELESS_SUBCOMPOSITION(tolvanrik_makeAudioFileName, kTable, (ZemInteger, ZemInteger, ZemInteger), (ZemText))
ZEM_TRIGGER_WORKERS(kTable, tolvanrik_makeAudioFileName, ZEM_MAKE_AUDIO_FILE_NAME_TRIGGERS)

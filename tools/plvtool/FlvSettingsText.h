// The FLV settings record as plvtool flv settings prints it: one
// "FIELD VALUE" line per field in record order, then one "cue" line per
// cue point; `prefix` goes before every line.
#pragma once

#include "flvlib/core/api/FLVCore.h"

namespace plvtool {

void PrintSettingsRecord(const FLVCore::EncodingSettings& settings, const char* prefix, bool encodingFieldsOnly);

}  // namespace plvtool

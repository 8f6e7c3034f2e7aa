// A show's recorded inputs: the take players it stores ("CQBContentCam"[i],
// "CQBContentMic"[i] of the "Show" set, each a copy of the live input's
// "Content" set as ContentType 14 or 15), and the takes list built from
// their take descriptors.
#pragma once

#include <cstdint>

#include "studio/properties/PropertySet.h"

class CQBContent;
class CQBLiveInputContent;

// A copy of the live input's set with "ContentType" := `type` (one reference).
HRESULT MakeTakePlayerSet(CQBContent* live, int32_t type, IQBPropertySet** out);
// Stores `player` (may be null: the entry is emptied) as the show's entry
// `input` of "CQBContentCam" (camera) or "CQBContentMic".
HRESULT StoreShowInput(IQBPropertySet* showSet, bool camera, int32_t input, IQBPropertySet* player);
// The show's entry, or null (one reference).
IQBPropertySet* ShowInputSet(IQBPropertySet* showSet, bool camera, int32_t input);
// The takes of every input's descriptor merged into `target`'s "Take"
// entries; inputs whose descriptor cannot be opened are left out.
HRESULT RefreshTakes(CQBLiveInputContent* const* inputs, uint32_t count, IQBPropertySet* target,
                     int64_t totalLength, int32_t* hasGaps);

// The takes list of a show's recording: the take records of every stream of
// the inputs' take descriptors, merged into the stretches of show time that
// were recorded, and whether they leave gaps.
#pragma once

#include <cstdint>

#include "studio/properties/PropertySet.h"

#pragma pack(push, 1)
// A stream's "Take" record as the take descriptor stores it.
struct QBTakeListRecord {
  int32_t number;
  int32_t reserved;
  int64_t firstStart;  // start time of the take's first block
  int64_t lastStart;   // start time of the take's last block
  int64_t firstOffset;
  int64_t lastOffset;
};
#pragma pack(pop)
static_assert(sizeof(QBTakeListRecord) == 40);

// One sixth of a second: how far a single take may miss the show's ends.
constexpr int64_t kTakeListSlack = 1666666;

// Appends every "Take" record of every "StreamProperty" set of `descriptor`
// to `collector` as its next "Take" entries; records of another length are
// not taken.
HRESULT CollectStreamTakes(IQBPropertySet* descriptor, IQBPropertySet* collector);
// Sorts the collector's takes by their first start (stably), merges those
// that lie inside, overlap or touch, drops (0, 0), and writes the result as
// the target's "Take" entries. *hasGaps is 0 only for one take covering the
// show's total length within the slack.
HRESULT BuildTakeList(IQBPropertySet* collector, IQBPropertySet* target, int64_t totalLength, int32_t* hasGaps);

// The resource synchroniser: property sets of media servers registered
// while publishing; WaitForTime waits until every active source has
// delivered up to a time, read from its "resourceTime": it wakes on each
// delivery (ResourceTimeSignal) and gives up after 5 s (of the real clock,
// or 500 waits of 10 ms real time on another clock, which it never moves).
// One critical section guards the list; the waits sleep outside it.
#pragma once

#include "studio/engine/EngineIds.h"
#include "studio/properties/PropertySet.h"

struct IQBSyncResource : IUnknown {
  virtual HRESULT Initialize() = 0;
  virtual HRESULT AddResource(IQBPropertySet* set) = 0;
  virtual HRESULT RemoveResource(IQBPropertySet* set) = 0;
  virtual HRESULT WaitForTime(int64_t time) = 0;

 protected:
  ~IQBSyncResource() = default;
};

#pragma pack(push, 1)
// "resourceTime" of a media server.
struct QBAVS1_ResourceTime {
  int64_t videoTime;
  int64_t audioTime;
  uint8_t videoActive;
  uint8_t audioActive;
  uint8_t reserved[6];
};
#pragma pack(pop)
static_assert(sizeof(QBAVS1_ResourceTime) == 24);

IQBSyncResource* NewSyncResource();

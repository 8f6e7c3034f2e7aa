// The engine's clock over the performance counter: Start sets time 0,
// GetTime returns 100-ns units since then. Whole seconds are folded into the
// accumulated time so the scaling product never overflows. No lock: one
// thread at a time. Lives from the first request to the end of the process.
#pragma once

#include "studio/engine/EngineIds.h"

struct IQBSystemClock : IUnknown {
  virtual HRESULT Start() = 0;
  virtual int64_t GetTime() = 0;

 protected:
  ~IQBSystemClock() = default;
};

IQBSystemClock* NewSystemClock();

// The engine's class factories: QBAVS1Factory (class 00) makes every engine
// object from the requested interface id; the image-sequence server (19),
// waveOut device (1B) and page-peel (01) factories make one class each.
// Ids a factory does not make answer E_NOINTERFACE and a null pointer.
//
// The factories are made and registered by RegisterEngineStatics (the
// engine's load-time step) and live for the process; the shared instances
// (device manager, clock) are dropped by ReleaseEngineSharedInstances.
#pragma once

#include "studio/engine/EngineIds.h"

// The engine's load-time step: the four factories (00, 19, 1B, 01 in that
// order), the geometry classes and the processor dispatch (SelectCpuDispatch).
// Idempotent.
void RegisterEngineStatics();

// Releases the factory's own references on its shared instances; a later
// request makes new ones. Call before static destruction begins.
void ReleaseEngineSharedInstances();

// The processor features and the imaging kit's variant for them (level 2
// with SSE2, 1 with SSE, else 0); false when none fits.
bool SelectCpuDispatch();

// The engine's start-up routine: the processor features, the imaging kit's
// variant for them (level 2 with SSE2, 1 with SSE, else 0; E_FAIL when none
// fits) and the structure types of the engine's data properties.
HRESULT InitCpuDispatch();


// The spline class's factory, registered at its load-time step.
#pragma once

#include "platform/com/Unknown.h"

// Registers CLSID_CQBSpline (once).
HRESULT RegisterSplineFactory();
// The static factory object (never freed).
IClassFactory* SplineClassFactory();

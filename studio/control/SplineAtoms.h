// The names every spline uses, interned once, on first use.
#pragma once

#include "studio/properties/Atom.h"

struct SplineAtoms {
  QBAtom time, entries, splinePoint, expression, parameters, deltaX, deltaY, deltaZ, spin;
};

const SplineAtoms& GetSplineAtoms();

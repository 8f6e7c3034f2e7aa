/*
 * Interns the splines' property names on the first call; their order must match the members of
 * SplineAtoms.
 */
#include "studio/control/SplineAtoms.h"

const SplineAtoms& GetSplineAtoms() {
  static const SplineAtoms atoms = {
      AtomFromName("Time"),   AtomFromName("Entries"), AtomFromName("SplinePoint"),
      AtomFromName("Expression"), AtomFromName("Parameters"), AtomFromName("DeltaX"),
      AtomFromName("DeltaY"), AtomFromName("DeltaZ"),  AtomFromName("Spin"),
  };
  return atoms;
}

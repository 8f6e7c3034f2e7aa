// The named interpolation types of splines, defined as macros and functions
// of the expression language ("Linear", "Bezier", "CubicCatmullRomSpline",
// "_SCurve", ...). Defined once, by the first spline made (or a tool), on
// one thread before formulas compile elsewhere; freed with the other
// definitions (FreeExpressionDefinitions).
#pragma once

#include <string>

void DefineSplineInterpolationTypes();
// The formula text of a basis-matrix type, empty for other names.
std::string SplineBasisFormula(const char* name);

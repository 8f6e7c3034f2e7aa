// OutlineQuadMap: outline points mapped onto a quad. Each point becomes
// u = (x − fx) × 0.1 / sw, v = (y − fy) × 0.1 / sh (single precision), is
// mapped through the square-to-quad record in single precision and scaled
// by 10. Points are mapped in place. SSE2 kernel for records without
// perspective terms, with a scalar twin.
#pragma once

#include <cstddef>

#include "titleengine/graphics/OutlinePoints.h"
#include "titleengine/graphics/SquareToQuad.h"

// False when a mapped coordinate is not finite.
bool Outline_MapToQuad(OutlinePoint* points, size_t n, double fx, double fy, double sw, double sh,
                       const SquareToQuadRecord& record);
bool Outline_MapToQuadScalar(OutlinePoint* points, size_t n, double fx, double fy, double sw, double sh,
                             const SquareToQuadRecord& record);

// Work on the rows of a picture in blocks of rows spread over the
// rasteriser's threads (the calling thread included); pictures too small to
// be worth waking them stay on the calling thread. fn(y0, y1) must not
// depend on which thread runs it.
#pragma once

#include <cstdint>
#include <functional>

void ForRowBlocks(uint32_t width, uint32_t height, const std::function<void(uint32_t y0, uint32_t y1)>& fn);

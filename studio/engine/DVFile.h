// Whether a file holds DV video: read through "AVI Splitter" in a graph of
// its own, made and dropped by the call.
#pragma once

#include "platform/win32/Types.h"

// True when the splitter's first unconnected output pin offers a "dvsd"
// type; any failure gives false.
bool IsDVFile(const WCHAR* path);

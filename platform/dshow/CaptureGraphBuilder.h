// The capture graph builder over a filter graph.
#pragma once

#include "platform/dshow/DShowInterfaces.h"

HRESULT CreateCaptureGraphBuilder(ICaptureGraphBuilder2** builder);

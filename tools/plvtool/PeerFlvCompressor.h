// The benchmark peer of the VP6 compressor: libavcodec's flv1 (Sorenson
// Spark) coding each picture inside the same compressor filter, so that a
// publication with it differs from ours only in the codec.
#pragma once

#include "platform/dshow/DShowInterfaces.h"

HRESULT CreatePeerFlv1Compressor(IUnknown* outer, REFIID iid, void** object);

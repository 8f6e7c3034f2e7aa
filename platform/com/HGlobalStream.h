// Streams over global memory blocks.
#pragma once

#include "platform/com/Stream.h"
#include "platform/win32/GlobalMemory.h"

// A stream over a movable block (a new empty one when `block` is null); its
// size is the block's size and writes behind the end grow the block. With
// deleteOnRelease the block is freed with the stream's last reference.
HRESULT CreateStreamOnHGlobal(HGLOBAL block, BOOL deleteOnRelease, IStream** stream);
// The block behind a stream made by CreateStreamOnHGlobal; E_INVALIDARG for
// any other stream.
HRESULT GetHGlobalFromStream(IStream* stream, HGLOBAL* block);
// A stream over a copy of `size` bytes (its own block, freed with the
// stream), positioned at the start; null when memory runs out.
IStream* SHCreateMemStream(const BYTE* bytes, UINT size);

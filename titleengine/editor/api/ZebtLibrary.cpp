// Exported entry points of the title engine library.
#include <cstdint>

#include "titleengine/graphics/WorkChannels.h"

#include "titleengine/editor/api/ZEBT.h"

#define EBT_EXPORT extern "C" __attribute__((visibility("default")))

EBT_EXPORT int EBT_GetLibraryVersion() { return 0x0300; }

// The last work-channel conversion's header and pixels, as pointer-sized values.
EBT_EXPORT uintptr_t EBT_GetWbToDibBitmapInfoPtr() { return reinterpret_cast<uintptr_t>(Chan_DibHeader()); }
EBT_EXPORT uintptr_t EBT_GetWbToDibPtr() { return reinterpret_cast<uintptr_t>(Chan_DibPixels()); }

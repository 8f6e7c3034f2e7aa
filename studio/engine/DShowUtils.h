// Media-graph helpers the engine's media path shares: media types for
// pictures and sound, binding device filters by display name, pin and
// filter utilities, stream lengths, the processor's tick rate.
#pragma once

#include <string>

#include "platform/dshow/DShowInterfaces.h"

struct ImageBuffer;
struct IQBPropertySet;

// The engine's audio format record: kind (0), samples per second, channels,
// bits per sample.
struct QBAVS_AudioFormat {
  int32_t kind;
  int32_t samplesPerSec;
  int32_t channels;
  int32_t bitsPerSample;
};
static_assert(sizeof(QBAVS_AudioFormat) == 16);

// A video type as an ImageBuffer description (no pixels). E_INVALIDARG for a
// type that is not video, E_FAIL for a format other than VIDEOINFOHEADER or
// VIDEOINFOHEADER2; an unknown subtype gives S_OK with pixel format 0.
HRESULT VideoMediaTypeToImageBuffer(const AM_MEDIA_TYPE* mt, ImageBuffer* out);
// A top-down RGB video type for a frame description with its frame period.
HRESULT BuildVideoMediaType(const ImageBuffer& frame, REFERENCE_TIME framePeriod, AM_MEDIA_TYPE* mt);

// Planes of a pixel format: 3 for the planar YUV formats, 2 for NV12, else 1.
int PlaneCountOfFormat(uint32_t format);
// A PCM type for the record; E_OUTOFMEMORY when the format block cannot be
// allocated. The caller frees the type's format block (FreeMediaType).
HRESULT BuildAudioMediaType(const QBAVS_AudioFormat& format, AM_MEDIA_TYPE* mt);

// The filter of a device moniker of the current enumeration, or null.
IBaseFilter* FilterFromDisplayName(const WCHAR* displayName);
HRESULT BindFilterFromDisplayName(const WCHAR* displayName, IBaseFilter** filter);

bool IsPinConnected(IPin* pin);
// The filter's own interface, else the first found upstream through its
// connected input pins, depth first; E_FAIL when none.
HRESULT FindInterfaceUpstream(REFIID riid, IBaseFilter* filter, void** object);
// Cuts the pin's connection and puts `filter` (in the same graph) into it.
HRESULT InsertFilterInConnection(IPin* pin, IBaseFilter* filter);
// Disconnects both ends, through the filter's graph when it has one.
HRESULT DisconnectPin(IPin* pin);
// True when an output pin's first media type is "iavs" or "vids".
bool HasVideoOutput(IBaseFilter* filter);
// True when a new capture graph builder and filter graph take the filter.
bool TestFilterInGraph(IBaseFilter* filter);

// Seconds of the file's first video (or audio) stream; -1 when the file has
// no stream of that kind.
double GetMediaStreamLength(const WCHAR* path, bool video);

// The processor's time-stamp ticks per second, measured once per process
// against the performance counter.
float MeasureCpuTicksPerSecond();

// Writes "GUID" (DATA, the 16 bytes of the class id) and "VERSION" (int32)
// into the set.
HRESULT SetEffectIdProps(IQBPropertySet* set, REFGUID clsid, int32_t version);

// "%d.%d.%d.%d" from a file's version resource. Files here carry none:
// E_FAIL, outputs untouched.
HRESULT GetFileVersionString(const WCHAR* file, std::u16string* text, int* major, int* minor, int* build,
                             int* revision);

// A camera's capture filter: a "Capture" and a "Preview" output pin over one
// frame source, the formats as stream-configuration capabilities, pin
// categories through IKsPropertySet, counts of dropped frames. While running
// one pin's streaming thread ("camera capture" or "camera preview") reads
// the source, paced on the clock seam unless the device paces itself, and
// the other pin gets copies of the same frames. Samples are stamped from the
// run's start; paused, nothing is delivered (VFW_S_CANT_CUE).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/capture/CameraFormat.h"
#include "platform/dshow/DShowInterfaces.h"

namespace capture {

#pragma pack(push, 8)
// The capability record of a video capture format.
struct VIDEO_STREAM_CONFIG_CAPS {
  GUID guid;
  ULONG VideoStandard;
  SIZE InputSize;
  SIZE MinCroppingSize;
  SIZE MaxCroppingSize;
  int CropGranularityX;
  int CropGranularityY;
  int CropAlignX;
  int CropAlignY;
  SIZE MinOutputSize;
  SIZE MaxOutputSize;
  int OutputGranularityX;
  int OutputGranularityY;
  int StretchTapsX;
  int StretchTapsY;
  int ShrinkTapsX;
  int ShrinkTapsY;
  LONGLONG MinFrameInterval;
  LONGLONG MaxFrameInterval;
  LONG MinBitsPerSecond;
  LONG MaxBitsPerSecond;
};
#pragma pack(pop)
static_assert(sizeof(VIDEO_STREAM_CONFIG_CAPS) == 128);

// {D3EBC015-9271-47C0-9F83-DDACBB16E299}: the class of the capture filters.
inline constexpr CLSID CLSID_PlvCaptureFilter = {
    0xD3EBC015, 0x9271, 0x47C0, {0x9F, 0x83, 0xDD, 0xAC, 0xBB, 0x16, 0xE2, 0x99}};

// The answers the capture filters' pins share: a format's type, the
// stream-configuration capabilities over a format list, the pin category.
HRESULT CameraFormatType(const CameraFormat& format, int64_t frameTime, AM_MEDIA_TYPE** mt);
HRESULT CameraCapabilityCount(const std::vector<CameraFormat>& formats, INT* count, INT* size);
HRESULT CameraStreamCaps(const std::vector<CameraFormat>& formats, INT index, AM_MEDIA_TYPE** mt, BYTE* caps);
HRESULT PinCategoryGet(REFGUID set, DWORD id, void* data, DWORD length, DWORD* returned, const GUID& category);
HRESULT PinCategorySupported(REFGUID set, DWORD id, DWORD* support);

// A new filter named `name` with one reference. With crossbar inputs
// (physical types, CrossbarFilter.h) the filter has analog inputs, and
// joining a graph adds a crossbar over those inputs connected to them.
HRESULT CreateCameraFilter(const std::u16string& name, std::unique_ptr<CameraFrameSource> source,
                           IBaseFilter** filter, const std::vector<LONG>& crossbarInputs = {});

}  // namespace capture

// The compressor categories' monikers: "@device:cm:{CATEGORY}\NAME" for each
// compressor, in one fixed order per category.
#include "platform/dshow/Compressors.h"

#include "platform/com/Guid.h"
#include "platform/dshow/ComPtr.h"
#include "platform/dshow/MediaFile.h"

namespace {

// A row of the compressor table: category and name build the moniker's display name, friendlyName
// is for lists, and create is the factory that BindCompressor runs for a match.
struct CompressorClass {
  const GUID* category;
  const char16_t* name;
  const char16_t* friendlyName;
  HRESULT (*create)(IUnknown** object);
};

// Row order is the order EnumCompressors reports within a category. Changing a name changes the
// display name, so a string kept from before no longer binds.
const CompressorClass kCompressors[] = {
    {&CLSID_VideoCompressorCategory, u"FMP4", u"MPEG-4 Part 2 Video", CreateMpeg4Compressor},
    {&CLSID_VideoCompressorCategory, u"MJPG", u"Motion JPEG", CreateMjpegCompressor},
    {&CLSID_VideoCompressorCategory, u"dvsd", u"DV Video Encoder", CreateDVVideoEncoder},
    {&CLSID_AudioCompressorCategory, u"1PCM", u"PCM", CreatePcmCompressor},
    {&CLSID_AudioCompressorCategory, u"85MPEG Layer-3", u"MPEG Layer-3", CreateMp3Compressor},
};

// Listing and binding both build the string here, so an entry's displayName compares equal in
// BindCompressor. The last row's name ends in "\85MPEG Layer-3".
std::u16string DisplayName(const CompressorClass& c) {
  WCHAR guid[40] = {};
  GuidToString(*c.category, guid);
  return std::u16string(u"@device:cm:") + guid + u"\\" + c.name;
}

}  // namespace

std::vector<CompressorEntry> EnumCompressors(REFGUID category) {
  std::vector<CompressorEntry> list;
  for (const CompressorClass& c : kCompressors)
    if (*c.category == category) list.push_back({DisplayName(c), c.friendlyName});
  return list;
}

HRESULT BindCompressor(const std::u16string& displayName, IBaseFilter** filter) {
  if (!filter) return E_POINTER;
  *filter = nullptr;
  for (const CompressorClass& c : kCompressors) {
    // The match is exact, case and braces included.
    if (DisplayName(c) != displayName) continue;
    // Holds the creation reference and drops it on return, leaving the caller with the one
    // QueryInterface adds.
    dshow::ComPtr<IUnknown> made;
    const HRESULT hr = c.create(made.Out());
    if (FAILED(hr)) return hr;
    return made->QueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(filter));
  }
  return VFW_E_NOT_FOUND;
}

/*
 * Fills a MediaFileInfo by choosing one probe per file: the extension ".qbv" goes to the movie
 * header reader, and other files are routed by type id through KindOf to the stream or picture
 * probe. Read clears the old facts first and hands back the chosen probe's result. A probe returns
 * at its first failing COM call and writes fields as it learns them, so a failure can leave the
 * object partly filled.
 */
#include "studio/app/MediaFileInfo.h"

#include "platform/dshow/ComPtr.h"
#include "platform/dshow/DShowInterfaces.h"
#include "platform/dshow/SystemFilters.h"
#include "platform/win32/WideChar.h"
#include "studio/core/ClassRegistry.h"
#include "studio/core/MyStream.h"
#include "studio/core/Path.h"
#include "studio/imaging/ImageIOManager.h"
#include "studio/properties/FormattedAccess.h"

namespace {

using dshow::ComPtr;

// Goes by the extension alone, dot included and case ignored, so "Clip.QBV" matches too.
bool IsQbv(const WCHAR* path) {
  Quelbrook::String extension;
  SplitPath(path, nullptr, nullptr, nullptr, &extension);
  return extension.CompareNoCase(u".qbv") == 0;
}

HRESULT OpenInput(const WCHAR* path, IStream** stream) {
  // Read only: the file rule of the stream refuses anything but a regular file.
  return OpenStreamOnFile(path, STGM_READ, stream);
}

}  // namespace

// An id not listed answers kNone; for that and for kEffect, Read stops after the type id and still
// returns 0.
MediaFileInfo::Kind MediaFileInfo::KindOf(int32_t type) {
  switch (type) {
    case 1: case 2: case 3: case 23: return Kind::kVideo;
    case 8: case 36: case 37: return Kind::kAudio;
    case 4: case 5: case 6: case 7: case 12: case 19: case 20: case 41: return Kind::kImage;
    case 9: case 16: return Kind::kEffect;
    default: return Kind::kNone;
  }
}

// Assigning a fresh object restores the defaults written at the fields, so a new field needs no
// line here.
void MediaFileInfo::Reset() { *this = MediaFileInfo(); }

HRESULT MediaFileInfo::Read(const WCHAR* path) {
  Reset();
  if (!path || !*path) return E_INVALIDARG;
  Quelbrook::String name, extension;
  SplitPath(path, nullptr, nullptr, &name, &extension);
  fileType = GetFileTypeId(name, extension);
  // Tested before the kind, so a ".qbv" file gets the header reader whatever type id it was given.
  if (IsQbv(path)) return ReadMovieHeader(path);
  switch (KindOf(fileType)) {
    case Kind::kVideo:
    case Kind::kAudio: return ReadStreams(path);
    case Kind::kImage: return ReadPicture(path);
    default: return 0;
  }
}

HRESULT MediaFileInfo::ReadStreams(const WCHAR* path) {
  ComPtr<IMediaDet> detector;
  HRESULT hr = DShowCreateInstance(CLSID_MediaDet, nullptr, IID_IMediaDet, detector.OutVoid());
  if (FAILED(hr)) return hr;
  if (FAILED(hr = detector->put_Filename(path))) return hr;
  LONG count = 0;
  if (FAILED(hr = detector->get_OutputStreams(&count))) return hr;
  for (LONG i = 0; i < count; ++i) {
    GUID type{};
    double length = 0;
    // The stream has to be made current first, because the type and length calls below answer for
    // the current stream.
    if (FAILED(hr = detector->put_CurrentStream(i))) return hr;
    if (FAILED(hr = detector->get_StreamType(&type))) return hr;
    if (FAILED(hr = detector->get_StreamLength(&length))) return hr;
    // With several streams of one type the last one's length stays.
    if (type == MEDIATYPE_Video) videoDuration = length;
    if (type == MEDIATYPE_Audio) audioDuration = length;
  }
  return 0;
}

HRESULT MediaFileInfo::ReadPicture(const WCHAR* path) {
  ComPtr<IStream> stream;
  HRESULT hr = OpenInput(path, stream.Out());
  if (FAILED(hr)) return hr;
  ComPtr<IQBImageIOManager> manager;
  if (FAILED(hr = QBCreateInstance(CLSID_CQBImageIOManager, IID_IQBImageIOManager, manager.OutVoid()))) return hr;
  ComPtr<IQBImageIO> module;
  if (FAILED(hr = manager->CreateForStream(stream.Get(), module.Out()))) return hr;
  if (FAILED(hr = module->Attach(stream.Get(), nullptr))) return hr;
  ImageBuffer info;
  if (FAILED(hr = module->ReadInfo(&info, nullptr))) return hr;
  // Modules that learn the size only by decoding answer an empty descriptor.
  if ((info.width == 0 || info.height == 0) && FAILED(hr = module->Read(&info, nullptr))) return hr;
  width = static_cast<int32_t>(info.width);
  height = static_cast<int32_t>(info.height);
  return 0;
}

HRESULT MediaFileInfo::ReadMovieHeader(const WCHAR* path) {
  ComPtr<IQBPropertySet> set;
  HRESULT hr = QBCreateInstance(CLSID_CQBPropertySet, IID_IQBPropertySet, set.OutVoid());
  if (FAILED(hr)) return hr;
  ComPtr<IStream> stream;
  if (FAILED(hr = OpenInput(path, stream.Out()))) return hr;
  ComPtr<IQBImageIOManager> manager;
  if (FAILED(hr = QBCreateInstance(CLSID_CQBImageIOManager, IID_IQBImageIOManager, manager.OutVoid()))) return hr;
  ComPtr<IQBImageIO> module;
  if (FAILED(hr = manager->CreateForStream(stream.Get(), module.Out()))) return hr;
  // The same set goes to Attach and ReadInfo, and the pgetf calls below read from it, so they must
  // come after both.
  if (FAILED(hr = module->Attach(stream.Get(), set.Get()))) return hr;
  ImageBuffer info;
  if (FAILED(hr = module->ReadInfo(&info, set.Get()))) return hr;
  uint32_t w = 0, h = 0, interlace = 0, frames = 0;
  float rate = 0;
  // Width and height are taken only as a pair; a header lacking either leaves both at 0.
  if (pgetf(set.Get(), "header.width%ui", &w) == 0 && pgetf(set.Get(), "header.height%ui", &h) == 0) {
    // Interlace values 1 and 2 double the header's height: 720 by 240 becomes 720 by 480.
    if (pgetf(set.Get(), "header.interlace%ui", &interlace) == 0 && (interlace == 1 || interlace == 2)) h *= 2;
    width = static_cast<int32_t>(w);
    height = static_cast<int32_t>(h);
  }
  char gen[64] = {}, copy[256] = {};
  // Both strings come from one call and are kept only if it returns 0. The 64 and 256 must match
  // the array sizes.
  if (pgetf(set.Get(), "header.generator%*s header.copyright%*s", 64, gen, 256, copy) == 0) {
    generator = Utf8ToUtf16(gen);
    copyright = Utf8ToUtf16(copy);
  }
  // The rate check guards the division; 300 frames at 25 give 12 seconds. Otherwise the duration
  // stays -1.
  if (pgetf(set.Get(), "header.frames%ui header.rate%f", &frames, &rate) == 0 && rate > 0) {
    videoDuration = frames / static_cast<double>(rate);
  }
  WCHAR linked[512] = {};
  if (pgetf(set.Get(), "header.LinkedCGPath%*S", 512, linked) == 0) linkedTitle = linked;
  return 0;
}

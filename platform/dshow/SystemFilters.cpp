/*
 * Holds two registries and makes objects from them. The class table maps a class id to a creation
 * function; DShowCreateInstance looks one up, makes the object and asks it for the wanted
 * interface. The device map ties a display name to a factory, which BindDeviceMoniker calls,
 * turning to BindCompressor for names the map does not hold. The table is filled once on first
 * use, so the functions that offer it to callers go through EnsureRegistered first; table and map
 * each have their own lock.
 */
#include "platform/dshow/SystemFilters.h"

#include <map>
#include <mutex>

extern "C" {
#include <libavutil/log.h>
}

#include "platform/dshow/CaptureGraphBuilder.h"
#include "platform/dshow/Compressors.h"
#include "platform/dshow/FilterGraph.h"
#include "platform/dshow/MediaFile.h"
#include "platform/dshow/ReferenceClock.h"

using dshow::ComPtr;

namespace {

// A function-local static is built on first use, so classes can be registered even while other
// source files are still initializing their statics.
std::recursive_mutex& TableLock() {
  static std::recursive_mutex lock;
  return lock;
}

std::vector<FilterClassInfo>& Table() {
  static std::vector<FilterClassInfo> table;
  return table;
}

// Adapts a typed creation function to the IUnknown signature the class table needs, as do the two
// functions below. Detach passes the reference to the caller; on failure *object is left as it
// was.
HRESULT MakeGraph(IUnknown** object) {
  ComPtr<IGraphBuilder> graph;
  HRESULT hr = CreateFilterGraph(graph.Out());
  if (SUCCEEDED(hr)) *object = graph.Detach();
  return hr;
}

HRESULT MakeCaptureBuilder(IUnknown** object) {
  ComPtr<ICaptureGraphBuilder2> builder;
  HRESULT hr = CreateCaptureGraphBuilder(builder.Out());
  if (SUCCEEDED(hr)) *object = builder.Detach();
  return hr;
}

HRESULT MakeClock(IUnknown** object) {
  ComPtr<IReferenceClock> clock;
  HRESULT hr = CreateSystemClock(clock.Out());
  if (SUCCEEDED(hr)) *object = clock.Detach();
  return hr;
}

bool IsVideo(const AM_MEDIA_TYPE* mt) { return mt->majortype == MEDIATYPE_Video; }
bool IsAudio(const AM_MEDIA_TYPE* mt) { return mt->majortype == MEDIATYPE_Audio; }
bool IsDvVideo(const AM_MEDIA_TYPE* mt) { return mt->majortype == MEDIATYPE_Video && mt->subtype == MEDIASUBTYPE_dvsd; }

// The classes in their one fixed order. Merits: splitters 0x600, decoders
// 0x500 (the DV decoder above them for DV), renderers 0x800 so that decoded
// streams end at once.
void RegisterFilterClasses() {
  // Assigning replaces the whole table, so this has to run before a class is added from elsewhere.
  // Merit 0x601 places the AVI and MPEG-I splitters ahead of the general splitter at 0x600. The
  // MPEG decoders have an accepts test but merit 0, so they can be made by class id and are still
  // no candidates for intelligent connect.
  std::vector<FilterClassInfo>& t = Table();
  t = {
      {CLSID_FilterGraph, u"Filter Graph", 0, MakeGraph, nullptr},
      {CLSID_CaptureGraphBuilder2, u"Capture Graph Builder", 0, MakeCaptureBuilder, nullptr},
      {CLSID_SystemClock, u"System Clock", 0, MakeClock, nullptr},
      {CLSID_AsyncReader, u"File Source (Async.)", 0, CreateAsyncReader, nullptr},
      {CLSID_AviSplitter, u"AVI Splitter", 0x601, CreateAviSplitter, AcceptsByteStream},
      {CLSID_MPEG1Splitter, u"MPEG-I Stream Splitter", 0x601, CreateMpeg1Splitter, AcceptsByteStream},
      {CLSID_MediaSplitter, u"Media Splitter", 0x600, CreateMediaSplitter, AcceptsByteStream},
      {CLSID_WMAsfReader, u"WM ASF Reader", 0, CreateAsfReader, nullptr},
      {CLSID_DVSplitter, u"DV Splitter", 0x600, CreateDVSplitter, AcceptsInterleavedDV},
      {CLSID_DVVideoCodec, u"DV Video Decoder", 0x501, CreateDVVideoDecoder, IsDvVideo},
      {CLSID_MediaDecoder, u"Media Decoder", 0x500, CreateMediaDecoder, AcceptsCompressedMedia},
      {CLSID_CMpegVideoCodec, u"MPEG Video Decoder", 0, CreateMpegVideoDecoder, IsVideo},
      {CLSID_CMpegAudioCodec, u"MPEG Audio Decoder", 0, CreateMpegAudioDecoder, IsAudio},
      {CLSID_DVVideoEnc, u"DV Video Encoder", 0, CreateDVVideoEncoder, nullptr},
      {CLSID_DVMux, u"DV Muxer", 0, CreateDVMux, nullptr},
      {CLSID_AviDest, u"AVI Mux", 0, CreateAviMux, nullptr},
      {CLSID_FileWriter, u"File writer", 0, CreateFileWriter, nullptr},
      {CLSID_VideoRenderer, u"Video Renderer", 0x800, CreateVideoRenderer, AcceptsDecodedVideo},
      {CLSID_AudioRender, u"Audio Renderer", 0x800, CreateAudioRenderer, AcceptsDecodedAudio},
      {CLSID_NullRenderer, u"Null Renderer", 0, CreateNullRenderer, nullptr},
      {CLSID_MediaDet, u"Media Detector", 0, CreateMediaDet, nullptr},
      {CLSID_SmartTee, u"Smart Tee", 0, CreateSmartTee, nullptr},
      {CLSID_DVFileSource, u"DV File Source", 0, CreateDVFileSource, nullptr},
  };
  // Damaged input is reported through graph events, not the console.
  av_log_set_level(AV_LOG_FATAL);
}

void EnsureRegistered() {
  static std::once_flag once;
  std::call_once(once, [] {
    std::lock_guard<std::recursive_mutex> lock(TableLock());
    RegisterFilterClasses();
  });
}

struct DeviceEntry {
  std::u16string friendlyName;
  DeviceFactory factory;
};

std::mutex& DeviceLock() {
  static std::mutex lock;
  return lock;
}

std::map<std::u16string, DeviceEntry>& Devices() {
  static std::map<std::u16string, DeviceEntry> devices;
  return devices;
}

}  // namespace

const std::vector<FilterClassInfo>& FilterClasses() {
  EnsureRegistered();
  return Table();
}

// The built-in classes are registered first, or their later registration would wipe this one. A
// class id already present is replaced in its place, which keeps ids unique and the order stable;
// a new one goes to the end.
void RegisterFilterClass(const FilterClassInfo& info) {
  EnsureRegistered();
  std::lock_guard<std::recursive_mutex> lock(TableLock());
  for (FilterClassInfo& existing : Table()) {
    if (existing.clsid == info.clsid) {
      existing = info;
      return;
    }
  }
  Table().push_back(info);
}

HRESULT DShowCreateInstance(REFCLSID clsid, IUnknown* outer, REFIID riid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (outer) return CLASS_E_NOAGGREGATION;
  HRESULT (*create)(IUnknown**) = nullptr;
  {
    // The lock covers the search alone; creation runs outside it, so a slow constructor does not
    // hold up other threads.
    EnsureRegistered();
    std::lock_guard<std::recursive_mutex> lock(TableLock());
    for (const FilterClassInfo& info : Table())
      if (info.clsid == clsid) create = info.create;
  }
  if (!create) return REGDB_E_CLASSNOTREG;
  ComPtr<IUnknown> made;
  HRESULT hr;
  try {
    hr = create(made.Out());
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  if (FAILED(hr)) return hr;
  // QueryInterface gives the caller a reference of its own and `made` drops the first one on
  // return, so an object without the wanted interface is released.
  return made->QueryInterface(riid, object);
}

void RegisterDeviceMoniker(const std::u16string& displayName, const std::u16string& friendlyName,
                           DeviceFactory factory) {
  std::lock_guard<std::mutex> lock(DeviceLock());
  Devices()[displayName] = DeviceEntry{friendlyName, factory};
}

void ClearDeviceMonikers() {
  std::lock_guard<std::mutex> lock(DeviceLock());
  Devices().clear();
}

void UnregisterDeviceMoniker(const std::u16string& displayName) {
  std::lock_guard<std::mutex> lock(DeviceLock());
  Devices().erase(displayName);
}

HRESULT BindDeviceMoniker(const std::u16string& displayName, IBaseFilter** filter) {
  if (!filter) return E_POINTER;
  *filter = nullptr;
  DeviceFactory factory = nullptr;
  {
    std::lock_guard<std::mutex> lock(DeviceLock());
    auto it = Devices().find(displayName);
    if (it == Devices().end()) return BindCompressor(displayName, filter);
    // The factory is copied out so that it runs after the lock is released and may itself register
    // or remove names.
    factory = it->second.factory;
  }
  if (!factory) return VFW_E_NOT_FOUND;
  return factory(displayName, filter);
}

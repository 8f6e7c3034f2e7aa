// The thumbnail cache's interfaces: IQBIconCache (made by class id through
// the class registry), the sink that receives queued thumbnails from a worker
// thread, and the queued request itself.
//
// Lifecycle: a request is made by RequestIcon, owned by the worker's queue,
// then by the sink once OnThumbnailReady hands it over (the sink deletes it).
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "platform/gdi/GdiPlus.h"
#include "platform/win32/Files.h"
#include "studio/control/ControlIds.h"
#include "studio/imaging/ImageBuffer.h"
#include "studio/properties/PropertySet.h"

// CLSID_CQBIconCache and IID_IQBIconCache.

struct IQBIconCacheSink;

// One queued extraction.
struct IconRequest {
  IQBIconCacheSink* sink = nullptr;  // not owned
  uint32_t cookie = 0;
  std::u16string path;       // the file extracted from
  std::u16string spare;      // always empty
  std::u16string folderKey;  // store keys
  std::u16string nameKey;
  std::u16string exactName;  // the file's own name, kept with the record
  std::u16string filter;     // ".ext;"
  WIN32_FILE_ATTRIBUTE_DATA attributes{};
  int32_t width = 64, height = 48;
  std::unique_ptr<Gdiplus::Bitmap> bitmap;  // null until extracted
  double inPoint = -1.0;
};

struct IQBIconCacheSink {
  // A completed request, bitmap filled; the sink now owns it. Worker thread.
  virtual void OnThumbnailReady(IconRequest* request) = 0;
  // The queue became empty after a request. Worker thread.
  virtual void OnQueueDrained() = 0;
  virtual void OnWorkerActive(bool active) = 0;

 protected:
  ~IQBIconCacheSink() = default;
};

struct IQBIconCache : IUnknown {
  virtual HRESULT GetThumbnail(const WCHAR* path, ImageBuffer** out, IQBIconCacheSink* sink, uint32_t cookie,
                               int32_t width, int32_t height, uint8_t noExtract, uint8_t extractIfMissing,
                               uint8_t forceExtract, double inPoint) = 0;
  // A new bitmap handle the caller owns.
  virtual HRESULT RequestIcon(const WCHAR* path, HBITMAP* out, IQBIconCacheSink* sink, uint32_t cookie,
                              int32_t width, int32_t height, uint8_t noExtract, uint8_t extractIfMissing,
                              uint8_t forceExtract, double inPoint) = 0;
  virtual HRESULT GetDefaultIcon(int32_t kind, HBITMAP* out) = 0;
  virtual HRESULT GetDefaultIconForPath(const WCHAR* path, HBITMAP* out) = 0;
  virtual HRESULT StoreIconData(const WCHAR* path, IQBPropertySet* set, int32_t width, int32_t height) = 0;
  virtual HRESULT BitmapToImageBuffer(HBITMAP bitmap, ImageBuffer** out) = 0;
  virtual HRESULT AttachFront(IQBIconCache* front) = 0;
  virtual bool StartThread(IQBIconCacheSink* sink, bool clearQueue) = 0;
  virtual void StopThread(bool clearQueue) = 0;
  virtual IQBIconCacheSink* GetSink() = 0;
  virtual HRESULT BuildPreCache() = 0;
  virtual HRESULT PrecacheFolder(std::FILE* log, const WCHAR* folder) = 0;

 protected:
  ~IQBIconCache() = default;
};

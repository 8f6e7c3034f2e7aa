/*
 * Answers the show model's requests without the full program around it. The host owns a layer grid
 * and, once asked for, a headless engine over that grid; notifications are counted or passed to
 * the engine. Thumbnails are drawn here: RequestIcon turns a path into a file type, and
 * GetStockThumbnail paints the picture for that number.
 */
#include "studio/show/ShowHost.h"

#include <cstring>

#include "studio/core/Path.h"
#include "studio/imaging/PixelFormats.h"
#include "studio/show/HeadlessEngine.h"
#include "studio/show/ShowPaths.h"

HeadlessShowHost::HeadlessShowHost(std::u16string applicationFolder) : appFolder_(std::move(applicationFolder)) {}

// The grid outlives the engine: contents are cleared from it before the host goes.
HeadlessShowHost::~HeadlessShowHost() { engine_.reset(); }

QBHeadlessEngine* HeadlessShowHost::HeadlessEngine() {
  if (!engine_) engine_ = std::make_unique<QBHeadlessEngine>(&grid_);
  return engine_.get();
}

IQBShowEngine* HeadlessShowHost::Engine() { return HeadlessEngine(); }

void HeadlessShowHost::FinishEffect(CQBEffect* effect, bool) {
  ++finishes_;
  // Tests engine_ directly, since calling HeadlessEngine() would create an engine just to remove
  // an effect from it.
  if (engine_) engine_->RemoveRunningEffect(effect);
}

void HeadlessShowHost::ForgetEffect(CQBEffect* effect) {
  if (engine_) engine_->RemoveRunningEffect(effect);
}

void HeadlessShowHost::StopForBackgroundChange() {
  ++backgroundStops_;
  grid_.ClearLayer(1, -1);
}

std::u16string ResolveStoredPath(IQBShowHost* host, const std::u16string& stored) {
  if (!host) return showpaths::Resolve(stored, std::u16string());
  return showpaths::Resolve(stored, host->ApplicationFolder(), host->ContentFolder());
}

HRESULT RequestFileThumbnail(IQBShowHost* host, const std::u16string& path, double seconds, ImageBuffer* out) {
  out->Destroy();
  out->Init();
  if (!host) return E_FAIL;
  const HRESULT hr = host->RequestIcon(path, seconds, out);
  // A host may fail after filling part of the picture, so it is emptied again. `out` must not be
  // null.
  if (hr < 0) {
    out->Destroy();
    out->Init();
  }
  return hr;
}

HRESULT HeadlessShowHost::RequestIcon(const std::u16string& path, double, ImageBuffer* out) {
  if (!out) return E_POINTER;
  if (path.empty()) return E_INVALIDARG;
  CQBPathCString parsed(path.c_str(), 0);
  const int32_t type = parsed.GetFileType();
  // Negative types share picture 0.
  return GetStockThumbnail(type > 0 ? type : 0, out);
}

HRESULT HeadlessShowHost::GetStockThumbnail(int32_t index, ImageBuffer* out) {
  if (!out) return E_POINTER;
  if (index < 0) return E_INVALIDARG;
  out->Destroy();
  out->Init();
  out->width = 64;
  out->height = 48;
  out->format = PixelFormat::R8G8B8;
  out->bytesPerPixel = 3;
  out->SetStrideAlignment(4);
  if (HRESULT hr = out->AllocatePixels(); FAILED(hr)) return hr;
  // Plain placeholder art: a grey-blue field whose shade steps with the index, a lighter frame.
  const uint8_t shade = static_cast<uint8_t>(0x40 + (index * 37) % 0x80);
  // The shade stays within 0x40 to 0xBF, so adding 0x30 cannot overflow a byte. Index 7 gives 259
  // % 128 = 3, hence 0x43.
  for (uint32_t y = 0; y < out->height; ++y) {
    uint8_t* row = out->MemoryRow(y);
    for (uint32_t x = 0; x < out->width; ++x) {
      // The frame is two pixels wide on each side, leaving a field of 60 x 44.
      const bool frame = x < 2 || y < 2 || x >= out->width - 2 || y >= out->height - 2;
      row[3 * x + 0] = frame ? 0xE0 : static_cast<uint8_t>(shade + 0x30);
      row[3 * x + 1] = frame ? 0xE0 : shade;
      row[3 * x + 2] = frame ? 0xE0 : static_cast<uint8_t>(shade / 2);
    }
  }
  return 0;
}

/*
 * Keeps one source picture and derives a small 24-bit bitmap from it. Encoded bytes pass through
 * Decode into SetPicture, which replaces the picture and calls RebuildBitmap; FlipVertical ends
 * there too, so the bitmap follows the picture. EncodeJpeg goes the other way, from the picture
 * and not from the bitmap, so the stored image keeps the picture's own size. The image manager is
 * fetched per call and its reference given back before the call returns.
 */
#include "studio/show/ShowThumbnail.h"

#include <cmath>

#include "platform/com/HGlobalStream.h"
#include "platform/resources/Resources.h"
#include "platform/win32/GlobalMemory.h"
#include "studio/imaging/ImageIOManager.h"
#include "studio/imaging/ImageOps.h"
#include "studio/imaging/PixelFormats.h"

namespace {

// The shared image manager (one reference for the caller), or null.
IQBImageIOManager* Manager() {
  IQBImageIOManager* manager = nullptr;
  return SUCCEEDED(CQBImageIOManager::GetShared(&manager)) ? manager : nullptr;
}

}  // namespace

void FitIntoBox(uint32_t width, uint32_t height, uint32_t boxWidth, uint32_t boxHeight, uint32_t* outWidth,
                uint32_t* outHeight) {
  *outWidth = boxWidth;
  *outHeight = boxHeight;
  if (width == 0 || height == 0) return;
  // Compares the two aspect ratios by cross-multiplying in 64 bits, so large sizes cannot
  // overflow. For 1920 x 1080 into 64 x 48, 92160 >= 69120, so the width fills the box and the
  // height becomes 1080 * 64 / 1920 = 36.
  if (static_cast<uint64_t>(width) * boxHeight >= static_cast<uint64_t>(height) * boxWidth) {
    const double h = std::round(static_cast<double>(height) * boxWidth / width);
    *outHeight = static_cast<uint32_t>(std::max(1.0, h));
  } else {
    const double w = std::round(static_cast<double>(width) * boxHeight / height);
    *outWidth = static_cast<uint32_t>(std::max(1.0, w));
  }
}

QBShowThumbnail::QBShowThumbnail() { Reset(); }

// Both images are emptied first, so a missing or undecodable resource leaves no picture rather
// than the old one.
void QBShowThumbnail::Reset() {
  picture_.Destroy();
  picture_.Init();
  bitmap_.Destroy();
  bitmap_.Init();
  HRSRC found = FindResourceW(nullptr, u"DEFAULTSHOWTHUMBNAIL", u"Images");
  if (!found) return;
  const void* bytes = LockResource(LoadResource(nullptr, found));
  const DWORD size = SizeofResource(nullptr, found);
  if (bytes && size) Decode(static_cast<const uint8_t*>(bytes), size);
}

HRESULT QBShowThumbnail::Decode(const uint8_t* bytes, size_t size) {
  if (!bytes || size == 0 || size > 0x7FFFFFFF) return E_INVALIDARG;
  IQBImageIOManager* manager = Manager();
  if (!manager) return E_FAIL;
  IStream* stream = SHCreateMemStream(bytes, static_cast<UINT>(size));
  ImageBuffer picture;
  HRESULT hr = stream ? manager->ReadImage(stream, &picture, nullptr, nullptr) : E_OUTOFMEMORY;
  if (stream) stream->Release();
  manager->Release();
  if (FAILED(hr)) return hr;
  return SetPicture(picture);
}

HRESULT QBShowThumbnail::SetPicture(const ImageBuffer& picture) {
  // Copying first means that a failure here leaves the old picture in place. It also lets the
  // argument be picture_ itself, which Destroy would otherwise empty before it was read.
  ImageBuffer copy;
  if (HRESULT hr = copy.CopyFrom(picture); FAILED(hr)) return hr;
  picture_.Destroy();
  picture_.Init();
  if (HRESULT hr = picture_.CopyFrom(copy); FAILED(hr)) return hr;
  RebuildBitmap();
  return 0;
}

HRESULT QBShowThumbnail::EncodeJpeg(std::vector<uint8_t>* bytes) const {
  bytes->clear();
  if (!picture_.plane[0]) return E_FAIL;
  IQBImageIOManager* manager = Manager();
  if (!manager) return E_FAIL;
  IStream* stream = nullptr;
  HRESULT hr = CreateStreamOnHGlobal(nullptr, TRUE, &stream);
  if (SUCCEEDED(hr)) hr = manager->WriteImageByMime(stream, &picture_, nullptr, "image/jpeg");
  manager->Release();
  if (SUCCEEDED(hr)) {
    ULARGE_INTEGER end = {};
    LARGE_INTEGER zero = {};
    HGLOBAL block = nullptr;
    // A seek of zero from the current position reports how far the encoder wrote. The global block
    // can be larger than that, so its own size is not used.
    stream->Seek(zero, STREAM_SEEK_CUR, &end);
    if (SUCCEEDED(GetHGlobalFromStream(stream, &block)) && block) {
      const uint8_t* data = static_cast<const uint8_t*>(GlobalLock(block));
      if (data) bytes->assign(data, data + end.QuadPart);
      GlobalUnlock(block);
    }
    if (bytes->empty()) hr = E_FAIL;
  }
  // The stream was created to free its block on release, so the bytes had to be copied out before
  // this.
  if (stream) stream->Release();
  return hr;
}

void QBShowThumbnail::FlipVertical() {
  if (!picture_.plane[0]) return;
  picture_.FlipVertical();
  RebuildBitmap();
}

void QBShowThumbnail::RebuildBitmap() {
  bitmap_.Destroy();
  bitmap_.Init();
  if (!picture_.plane[0] || picture_.width == 0 || picture_.height == 0) return;
  // A step that fails from here on returns with the bitmap empty, so it does not go on showing an
  // older picture.
  ImageBuffer work;
  work.format = PixelFormat::R8G8B8;
  if (FAILED(work.AssignConverted(picture_))) return;
  if (work.format != PixelFormat::R8G8B8 && FAILED(work.ToR8G8B8())) return;
  uint32_t w = kWidth;
  uint32_t h = kHeight;
  FitIntoBox(work.width, work.height, kWidth, kHeight, &w, &h);
  if (FAILED(ImageBuffer_ScaleBilinear(&work, w, h))) return;
  bitmap_.CopyFrom(work);
}

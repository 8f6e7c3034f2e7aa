// Still pictures: GDI+ by content, then the image module manager (TGA, PSD,
// TIFF, the program's movies and picture sets), and the picture stored in an
// effect file.
#include <cstring>

#include "platform/com/HGlobalStream.h"
#include "platform/win32/WideChar.h"
#include "studio/authoring/thumbnails/IconDibReader.h"
#include "studio/authoring/thumbnails/IconExtractors.h"
#include "studio/core/MyStream.h"
#include "studio/imaging/ImageIOManager.h"
#include "studio/imaging/PixelFormats.h"
#include "studio/properties/Atom.h"
#include "studio/properties/PropertySetFile.h"

namespace {

HRESULT OpenReadStream(const std::u16string& path, IStream** stream) {
  *stream = nullptr;
  if (!IsRegularFile(path)) return E_FAIL;
  return OpenStreamOnFile(path.c_str(), 0, stream);
}

// The result keeps its dot and is empty when the last dot belongs to a folder: Shot.TGA gives
// .tga, dir.v2/Shot gives nothing.
std::u16string LowerExtension(const std::u16string& path) {
  const size_t slash = path.find_last_of(u"/\\");
  const size_t dot = path.find_last_of(u'.');
  if (dot == std::u16string::npos || (slash != std::u16string::npos && dot < slash)) return {};
  std::u16string ext = path.substr(dot);
  for (char16_t& c : ext) c = ToWLower(c);
  return ext;
}

// A property set file's data value `name`, read whole (at most `limit` bytes).
HRESULT ReadDataValue(const std::u16string& path, uint32_t flags, const char* name, uint32_t limit,
                      std::vector<uint8_t>* bytes) {
  if (!IsRegularFile(path)) return E_FAIL;
  IQBPropertySet* set = nullptr;
  HRESULT hr = CreatePropertySet(&set);
  if (FAILED(hr) || !set) return FAILED(hr) ? hr : E_FAIL;
  hr = LoadPropertySetFile(path.c_str(), set, flags);
  const int32_t atom = AtomFromName(name);
  int32_t type = 0;
  uint32_t length = 0;
  // Without a buffer this call fetches only type and length, so both are checked against the limit
  // before memory is taken.
  if (SUCCEEDED(hr)) hr = set->GetProp(&type, 0, atom, nullptr, &length);
  if (SUCCEEDED(hr) && (type != QBATOM_DATA || length == 0 || length > limit)) hr = E_FAIL;
  if (SUCCEEDED(hr)) {
    bytes->resize(length);
    uint32_t got = length;
    hr = set->GetProp(&type, 0, atom, bytes->data(), &got);
    // A second read of another length than announced would leave bytes that do not match the
    // value, so it fails.
    if (SUCCEEDED(hr) && got != length) hr = E_FAIL;
  }
  set->Release();
  return hr;
}

// The picture of a stream through the module that claims it, refused from its
// header when it is larger than a thumbnail source may be.
HRESULT ReadBoundedPicture(IQBImageIOManager* imageIO, IStream* stream, ImageBuffer* picture) {
  char mime[64] = {};
  imageIO->ProbeMimeType(stream, mime, sizeof mime);
  IQBImageIO* module = nullptr;
  HRESULT hr = imageIO->CreateModuleForStream(stream, &module);
  if (FAILED(hr) || !module) return FAILED(hr) ? hr : E_FAIL;
  IQBPropertySet* set = nullptr;
  hr = CreatePropertySet(&set);
  // The module is attached to the stream before it reads the header, and the header is read before
  // the pixels so that the size check can sit between them.
  if (SUCCEEDED(hr)) hr = module->Attach(stream, set);
  ImageBuffer info;
  if (SUCCEEDED(hr)) hr = module->ReadInfo(&info, set);
  // The product is formed in 64 bits, since 65536 x 65536 would wrap to 0 in 32 and pass.
  if (SUCCEEDED(hr) && static_cast<uint64_t>(info.width) * info.height > kThumbMaxSourcePixels) hr = E_FAIL;
  if (SUCCEEDED(hr)) hr = module->Read(picture, set);
  if (set) set->Release();
  module->Release();
  return hr;
}

}  // namespace

// Lets GDI+ try the file first. For extensions the image manager also claims, a failure here sends
// the chain on to it.
HRESULT IconExtractGdiPlus::Extract(const std::u16string& path, ThumbSize size, Gdiplus::Bitmap** out, double) {
  if (!out) return E_FAIL;
  *out = nullptr;
  try {
    IStream* stream = nullptr;
    HRESULT hr = OpenReadStream(path, &stream);
    if (FAILED(hr) || !stream) return FAILED(hr) ? hr : E_FAIL;
    // The pixel limit and target size go to the decoder; a null or failed bitmap is caught in
    // ScaledResult, which also deletes it.
    Gdiplus::Bitmap* bitmap = Gdiplus::Bitmap::FromStream(stream, kThumbMaxSourcePixels, size.width, size.height);
    stream->Release();
    return ScaledResult(size, bitmap, out);
  } catch (...) {
    return E_FAIL;
  }
}

// Copies the picture into tightly packed rows in a layout GDI+ understands. Formats without a
// case, and buffers whose rows do not fit, give null.
Gdiplus::Bitmap* BitmapFromImageBuffer(const ImageBuffer& picture) {
  if (!picture.RowsFit() || picture.width > 65535 || picture.height > 65535) return nullptr;
  if (static_cast<uint64_t>(picture.width) * picture.height > kThumbMaxSourcePixels) return nullptr;
  int format = 0;
  bool swap = false;
  switch (picture.format) {
    case PixelFormat::R8G8B8: format = Gdiplus::PixelFormat24bppRGB; break;
    // GDI+ keeps 24-bit pixels blue first, so this format needs its first and third bytes
    // exchanged.
    case PixelFormat::BGR8: format = Gdiplus::PixelFormat24bppRGB; swap = true; break;
    case PixelFormat::A8R8G8B8: format = Gdiplus::PixelFormat32bppARGB; break;
    case PixelFormat::X8R8G8B8: format = Gdiplus::PixelFormat32bppRGB; break;
    case PixelFormat::R5G6B5: format = Gdiplus::PixelFormat16bppRGB565; break;
    case PixelFormat::X1R5G5B5: format = Gdiplus::PixelFormat16bppRGB555; break;
    case PixelFormat::A1R5G5B5: format = Gdiplus::PixelFormat16bppARGB1555; break;
    default: return nullptr;
  }
  const uint32_t bpp = ImageFormatBytesPerPixel(picture.format);
  const size_t row = static_cast<size_t>(picture.width) * bpp;
  std::vector<uint8_t> rows(row * picture.height);
  for (uint32_t y = 0; y < picture.height; ++y) {
    uint8_t* dst = rows.data() + row * y;
    std::memcpy(dst, picture.PictureRow(y), row);
    if (swap)
      for (uint32_t x = 0; x < picture.width; ++x) std::swap(dst[3 * x], dst[3 * x + 2]);
  }
  auto* bitmap = new Gdiplus::Bitmap(static_cast<int>(picture.width), static_cast<int>(picture.height),
                                     static_cast<int>(row), format, rows.data());
  if (bitmap->GetLastStatus() != Gdiplus::Ok) {
    delete bitmap;
    return nullptr;
  }
  return bitmap;
}

// The manager is kept by raw pointer, so a reference is taken here and given back in the
// destructor. A null manager is accepted and makes Extract fail.
IconExtractImageManager::IconExtractImageManager(IQBImageIOManager* imageIO)
    : IIconExtract(u".jpg; .jpeg; .png; .bmp; .gif; .tga; .qbv; .pgx; .psd; .tif; .tiff;"), imageIO_(imageIO) {
  if (imageIO_) imageIO_->AddRef();
}

IconExtractImageManager::~IconExtractImageManager() {
  if (imageIO_) imageIO_->Release();
}

HRESULT IconExtractImageManager::Extract(const std::u16string& path, ThumbSize size, Gdiplus::Bitmap** out, double) {
  if (!out) return E_FAIL;
  *out = nullptr;
  if (!imageIO_) return E_FAIL;
  try {
    ImageBuffer picture;
    HRESULT hr = S_OK;
    const std::u16string ext = LowerExtension(path);
    if (ext == u".qbv") {
      IStream* stream = nullptr;
      if (FAILED(hr = OpenReadStream(path, &stream)) || !stream) return FAILED(hr) ? hr : E_FAIL;
      IQBImageIO* module = nullptr;
      IQBPropertySet* set = nullptr;
      hr = imageIO_->CreateModuleForStream(stream, &module);
      if (SUCCEEDED(hr) && module) hr = CreatePropertySet(&set);
      if (SUCCEEDED(hr) && set) hr = module->Attach(stream, nullptr);
      ImageBuffer info;
      if (SUCCEEDED(hr) && set) hr = module->ReadInfo(&info, set);
      if (SUCCEEDED(hr) && set) {
        ImageBuffer* icon = nullptr;
        int32_t type = 0;
        // The property holds a pointer, not pixels, so the expected length is that of a pointer.
        uint32_t length = sizeof icon;
        hr = set->GetProp(&type, 0, AtomFromName("ICON"), &icon, &length);
        if (SUCCEEDED(hr) && (type != QBATOM_POINTER || length != sizeof icon || !icon || !icon->plane[0])) hr = E_FAIL;
        // The icon is copied before the set is released, because the pointer came out of that set.
        if (SUCCEEDED(hr)) hr = picture.CopyFrom(*icon);
      }
      if (set) set->Release();
      if (module) module->Release();
      stream->Release();
      // A null module or set skips the steps above without setting an error; the empty picture
      // reveals that.
      if (SUCCEEDED(hr) && !picture.plane[0]) hr = E_FAIL;
    } else if (ext == u".pgx") {
      std::vector<uint8_t> bytes;
      if (FAILED(hr = ReadDataValue(path, 20, "ICONDATA", 64u << 20, &bytes))) return hr;
      IStream* stream = SHCreateMemStream(bytes.data(), static_cast<UINT>(bytes.size()));
      if (!stream) return E_OUTOFMEMORY;
      // The embedded bytes are an image stream of their own, so they pass through the same bounded
      // read as a file.
      hr = ReadBoundedPicture(imageIO_, stream, &picture);
      stream->Release();
    } else {
      IStream* stream = nullptr;
      if (FAILED(hr = OpenReadStream(path, &stream)) || !stream) return FAILED(hr) ? hr : E_FAIL;
      hr = ReadBoundedPicture(imageIO_, stream, &picture);
      stream->Release();
    }
    if (FAILED(hr)) return hr;
    Gdiplus::Bitmap* bitmap = BitmapFromImageBuffer(picture);
    return ScaledResult(size, bitmap, out);
  } catch (...) {
    return E_FAIL;
  }
}

// The requested size is not used; the bitmap keeps the stored picture's own dimensions.
HRESULT IconExtractEffectFile::Extract(const std::u16string& path, ThumbSize, Gdiplus::Bitmap** out, double) {
  if (!out) return E_FAIL;
  *out = nullptr;
  try {
    std::vector<uint8_t> bytes;
    HRESULT hr = ReadDataValue(path, 4, "ICONDATA", 64u << 20, &bytes);
    if (FAILED(hr)) return hr;
    // The DIB starts 20 bytes into the value. Checking first keeps the subtraction from wrapping;
    // BitmapFromPackedDib then checks what remains.
    if (bytes.size() <= 20) return E_FAIL;
    Gdiplus::Bitmap* bitmap = BitmapFromPackedDib(bytes.data() + 20, bytes.size() - 20);
    if (!bitmap) return E_FAIL;
    *out = bitmap;
    return S_OK;
  } catch (...) {
    return E_FAIL;
  }
}

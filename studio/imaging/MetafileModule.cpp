// The EMF and WMF modules: the whole file becomes a metafile handle, which
// is rendered into the buffer.
#include "platform/gdi/Metafile.h"
#include "platform/win32/GlobalMemory.h"
#include "studio/imaging/ImageModules.h"
#include "studio/imaging/ImageResults.h"
#include "studio/imaging/ImageStreams.h"

namespace {

const char* const kEmfExtensions[] = {"emf", nullptr};
const char* const kWmfExtensions[] = {"wmf", nullptr};

// Files above this are not taken into memory (E_FAIL, as when memory runs out).
constexpr uint64_t kMaxMetafileBytes = uint64_t{1} << 28;

// The top byte is made unsigned before the shift, since 0x9A << 24 does not fit an int. Bytes D7
// CD C6 9A give 0x9AC6CDD7.
uint32_t Le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// Unlocks and frees a global block.
struct GlobalBlock {
  HGLOBAL handle = nullptr;
  void* bytes = nullptr;
  // Covers the early returns in Read, including the one where the block was allocated but not
  // locked. The unlock comes first because the handle is gone after the free.
  ~GlobalBlock() {
    if (bytes) GlobalUnlock(handle);
    if (handle) GlobalFree(handle);
  }
};

}  // namespace

CQBImageIO_EMF::CQBImageIO_EMF() : CQBImageIOBase("image/emf", kEmfExtensions) {}
CQBImageIO_EMF::CQBImageIO_EMF(const char* mime, const char* const* extensions)
    : CQBImageIOBase(mime, extensions) {}

HRESULT CQBImageIO_EMF::ReadInfo(ImageBuffer* buffer, IQBPropertySet* set) {
  return ImageGuarded([&] { return ResetInfo(buffer, set); });
}

HRESULT CQBImageIO_EMF::Read(ImageBuffer* buffer, IQBPropertySet*) {
  if (!m_stream) return QBIMG_E_NOTATTACHED;
  if (!buffer) return QBIMG_E_INVALID;
  return ImageGuarded([&]() -> HRESULT {
    uint64_t size = 0;
    HRESULT hr = ImageStreamSeek(m_stream, 0, STREAM_SEEK_END, &size);
    if (FAILED(hr)) return hr;
    hr = ImageStreamSeek(m_stream, 0, STREAM_SEEK_SET);
    if (FAILED(hr)) return hr;
    // The cap of 2^28, or 268435456 bytes, also keeps the later cast of size to ULONG lossless.
    if (size == 0 || size > kMaxMetafileBytes) return E_FAIL;
    GlobalBlock block;
    block.handle = GlobalAlloc(GMEM_MOVEABLE, static_cast<SIZE_T>(size));
    if (!block.handle) return E_FAIL;
    block.bytes = GlobalLock(block.handle);
    if (!block.bytes) return E_FAIL;
    ULONG got = 0;
    const HRESULT read = m_stream->Read(block.bytes, static_cast<ULONG>(size), &got);
    if (FAILED(read)) return read;
    // Built from the bytes that arrived, not the size asked for: a short read is still tried, and
    // if it yields a handle the call ends with S_FALSE.
    HENHMETAFILE metafile = CreateMetaFileHandle(static_cast<const uint8_t*>(block.bytes), got);
    if (!metafile) return NoHandleResult();
    buffer->RenderEnhMetaFile(metafile, false, nullptr);
    DeleteEnhMetaFile(metafile);
    return got < size ? S_FALSE : read;
  });
}

HRESULT CQBImageIO_EMF::Write(const ImageBuffer*, IQBPropertySet*) { return static_cast<HRESULT>(0xFFFFFFFFu); }

HRESULT CQBImageIO_EMF::Probe(const uint8_t* bytes, uint32_t count) {
  // The signature occupies bytes 40 to 43, hence the minimum of 44 bytes. The value at offset 4
  // must be 108 or more.
  if (bytes && count > 43 && Le32(bytes) == 1 && Le32(bytes + 4) > 107 && Le32(bytes + 40) == ENHMETA_SIGNATURE)
    return S_OK;
  return QBIMG_W_NOTFORMAT;
}

HENHMETAFILE CQBImageIO_EMF::CreateMetaFileHandle(const uint8_t* bytes, uint32_t size) {
  return SetEnhMetaFileBits(size, bytes);
}

CQBImageIO_WMF::CQBImageIO_WMF() : CQBImageIO_EMF("image/wmf", kWmfExtensions) {}

HRESULT CQBImageIO_WMF::Probe(const uint8_t* bytes, uint32_t count) {
  if (!bytes) return QBIMG_W_NOTFORMAT;
  // Length is tested before the bytes are read, so a short probe just falls through. The second
  // accepted beginning is 01 00 09 00, with at least 18 bytes.
  if (count >= 4 && Le32(bytes) == 0x9AC6CDD7u) return S_OK;
  if (count >= 18 && Le16(bytes) == 1 && Le16(bytes + 2) == 9) return S_OK;
  return QBIMG_W_NOTFORMAT;
}

HRESULT CQBImageIO_WMF::NoHandleResult() const { return WmfFontsInstalled() ? E_FAIL : QBIMG_E_NOFONTS; }

// SetWinMetaFileBits converts old-format records to an enhanced metafile, with the device context
// as reference and the METAFILEPICT for mapping mode and extents. If it refuses, the same bytes
// are tried as an enhanced metafile, so EMF content handed to this module can still open.
HENHMETAFILE CQBImageIO_WMF::CreateMetaFileHandle(const uint8_t* bytes, uint32_t size) {
  HDC dc = CreateCompatibleDC(nullptr);
  const METAFILEPICT picture{MM_ISOTROPIC, 640, 480, nullptr};
  HENHMETAFILE metafile = SetWinMetaFileBits(size, bytes, dc, &picture);
  if (dc) DeleteDC(dc);
  return metafile ? metafile : SetEnhMetaFileBits(size, bytes);
}

// The TIFF module: a TiffFile over the attached stream, kept until release.
#include <new>

#include "studio/imaging/ImageModules.h"
#include "studio/imaging/ImageResults.h"

namespace {
const char* const kTiffExtensions[] = {"tif", "tiff", nullptr};
}  // namespace

CQBImageIO_TIFF::CQBImageIO_TIFF() : CQBImageIOBase("image/tiff", kTiffExtensions) {}

CQBImageIO_TIFF::~CQBImageIO_TIFF() = default;

HRESULT CQBImageIO_TIFF::ReadInfo(ImageBuffer* buffer, IQBPropertySet* set) {
  return ImageGuarded([&] { return ResetInfo(buffer, set); });
}

// A "format" in the set is not applied: the pixels are always in the file's
// own layout, and a different code would misdescribe (or undersize) them.
HRESULT CQBImageIO_TIFF::Read(ImageBuffer* buffer, IQBPropertySet*) {
  if (!buffer) return QBIMG_E_INVALID;
  if (!m_stream) return QBIMG_E_NOTATTACHED;
  return ImageGuarded([&]() -> HRESULT {
    if (!m_file) m_file = std::make_unique<TiffFile>(m_stream);
    return m_file->Read(buffer);
  });
}

HRESULT CQBImageIO_TIFF::Write(const ImageBuffer* buffer, IQBPropertySet* set) {
  if (!buffer) return QBIMG_E_INVALID;
  if (!m_stream) return QBIMG_E_NOTATTACHED;
  return ImageGuarded([&]() -> HRESULT {
    if (!m_file) m_file = std::make_unique<TiffFile>(m_stream);
    return m_file->Write(*buffer, TargetFormat(buffer, set));
  });
}

HRESULT CQBImageIO_TIFF::Probe(const uint8_t* bytes, uint32_t count) { return TiffProbe(bytes, count); }

HRESULT CQBImageIO_TIFF::CanWrite(uint32_t format) { return TiffCanWrite(format); }

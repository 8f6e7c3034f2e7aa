// The PSD module: the Photoshop codec over the attached stream.
#include "studio/imaging/ImageModules.h"
#include "studio/imaging/ImageResults.h"
#include "studio/imaging/PsdCodec.h"

namespace {
// The null entry ends the list, because the array is passed without a count.
const char* const kPsdExtensions[] = {"psd", nullptr};
}  // namespace

CQBImageIO_PSD::CQBImageIO_PSD() : CQBImageIOBase("image/psd", kPsdExtensions) {}

HRESULT CQBImageIO_PSD::ReadInfo(ImageBuffer* buffer, IQBPropertySet* set) {
  return ImageGuarded([&] { return ResetInfo(buffer, set); });
}

HRESULT CQBImageIO_PSD::Read(ImageBuffer* buffer, IQBPropertySet*) {
  // Checked before the lambda runs, because PsdRead uses the buffer at once, even before it looks
  // at the stream.
  if (!buffer) return QBIMG_E_INVALID;
  return ImageGuarded([&] { return PsdRead(m_stream, buffer); });
}

HRESULT CQBImageIO_PSD::Write(const ImageBuffer* buffer, IQBPropertySet*) {
  // A null pointer must stop here, since PsdWrite takes the picture by reference.
  if (!buffer) return QBIMG_E_INVALID;
  return ImageGuarded([&] { return PsdWrite(m_stream, *buffer); });
}

// Judges the given bytes alone, so no stream needs to be attached.
HRESULT CQBImageIO_PSD::Probe(const uint8_t* bytes, uint32_t count) { return PsdProbe(bytes, count); }

HRESULT CQBImageIO_PSD::CanWrite(uint32_t format) { return PsdCanWrite(format); }

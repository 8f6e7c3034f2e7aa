// The camera raw module: the raw decoder over the attached stream.
#include "studio/imaging/ImageModules.h"
#include "studio/imaging/ImageResults.h"

namespace {
const char* const kRawExtensions[] = {"nef", "crw", "cr2", nullptr};
}  // namespace

CQBImageIO_RAW::CQBImageIO_RAW() : CQBImageIOBase("image/raw", kRawExtensions), m_decoder(new (std::nothrow) RawDecoder) {}

CQBImageIO_RAW::~CQBImageIO_RAW() = default;

HRESULT CQBImageIO_RAW::ReadInfo(ImageBuffer* buffer, IQBPropertySet* set) {
  return ImageGuarded([&] { return ResetInfo(buffer, set); });
}

// The timing of the decoder's steps is not printed.
HRESULT CQBImageIO_RAW::Read(ImageBuffer* buffer, IQBPropertySet*) {
  if (!m_stream) return QBIMG_E_NOTATTACHED;
  if (!m_decoder || !m_decoder->Valid()) return QBIMG_E_OUTOFMEMORY;
  return ImageGuarded([&] { return m_decoder->Read(m_stream, buffer); });
}

HRESULT CQBImageIO_RAW::Probe(const uint8_t* bytes, uint32_t count) {
  return RawHeaderAccepted(bytes, count) ? S_OK : QBIMG_W_NOTFORMAT;
}

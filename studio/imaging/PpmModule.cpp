// The PPM module: the Netpbm codec over the attached stream.
#include <algorithm>

#include "studio/imaging/ImageModules.h"
#include "studio/imaging/ImageResults.h"
#include "studio/imaging/PpmCodec.h"

namespace {
// The null entry ends the list, because the array is handed over without a count.
const char* const kPpmExtensions[] = {"ppm", "pgm", "pbm", nullptr};
}  // namespace

CQBImageIO_PPM::CQBImageIO_PPM() : CQBImageIOBase("image/ppm", kPpmExtensions) {}

HRESULT CQBImageIO_PPM::ReadInfo(ImageBuffer* buffer, IQBPropertySet* set) {
  return ImageGuarded([&] { return ResetInfo(buffer, set); });
}

HRESULT CQBImageIO_PPM::Read(ImageBuffer* buffer, IQBPropertySet*) {
  // Has to come before the lambda, where Write turns its pointer into a reference; a null buffer
  // may not get that far.
  if (!buffer) return QBIMG_E_INVALID;
  return ImageGuarded([&] { return PpmRead(m_stream, buffer); });
}

HRESULT CQBImageIO_PPM::Write(const ImageBuffer* buffer, IQBPropertySet*) {
  if (!buffer) return QBIMG_E_INVALID;
  return ImageGuarded([&] { return PpmWrite(m_stream, *buffer); });
}

HRESULT CQBImageIO_PPM::Probe(const uint8_t* bytes, uint32_t count) {
  PpmHeader header;
  // Looks at no more than the first 256 bytes: a count of 1000 is cut to 256, while a count of 40
  // stays 40. The parsed header is dropped and only the verdict is kept.
  return PpmParseHeader(bytes, std::min<uint32_t>(count, 256), &header) ? S_OK : QBIMG_W_NOTFORMAT;
}

HRESULT CQBImageIO_PPM::CanWrite(uint32_t format) { return PpmCanWrite(format); }

// The JPEG, PNG, BMP and Targa modules: the codecs with their options taken
// from the caller's property set.
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "studio/imaging/BmpCodec.h"
#include "studio/imaging/ImageModules.h"
#include "studio/imaging/ImageProps.h"
#include "studio/imaging/ImageResults.h"
#include "studio/imaging/JpegCodec.h"
#include "studio/imaging/PngCodec.h"
#include "studio/imaging/TgaCodec.h"

using namespace PixelFormat;

namespace {

// Each list must end in null, since GetExtension walks it to that mark. Here index 2 gives "jfif"
// and index 3 gives null.
const char* const kJpegExtensions[] = {"jpg", "jpeg", "jfif", nullptr};
const char* const kPngExtensions[] = {"png", nullptr};
const char* const kBmpExtensions[] = {"bmp", "bitmap", nullptr};
const char* const kTgaExtensions[] = {"tga", "targa", nullptr};

}  // namespace

// ---- JPEG ---------------------------------------------------------------------------------

CQBImageIO_JPEG::CQBImageIO_JPEG() : CQBImageIOBase("image/jpeg", kJpegExtensions) {}

HRESULT CQBImageIO_JPEG::ReadInfo(ImageBuffer* buffer, IQBPropertySet* set) {
  return ImageGuarded([&]() -> HRESULT {
    if (!m_stream) return QBIMG_E_NOTATTACHED;
    // The buffer is filled from the file first; the set is cleared only when that worked, so a
    // failed call leaves the set's values alone.
    if (HRESULT hr = JpegReadInfo(m_stream, buffer); FAILED(hr)) return hr;
    return set ? set->Clear() : S_OK;
  });
}

HRESULT CQBImageIO_JPEG::Read(ImageBuffer* buffer, IQBPropertySet*) {
  if (!buffer) return QBIMG_E_INVALID;
  return ImageGuarded([&] { return JpegRead(m_stream, buffer); });
}

HRESULT CQBImageIO_JPEG::Write(const ImageBuffer* buffer, IQBPropertySet* set) {
  if (!m_stream) return QBIMG_E_NOTATTACHED;
  if (!buffer) return QBIMG_E_INVALID;
  return ImageGuarded([&] {
    // The quality used when there is no set or it gives no usable value.
    float quality = 0.9f;
    if (set) GetFloatProp(set, GetImageAtoms().quality, &quality);  // only a FLOAT32 counts
    return JpegWrite(m_stream, *buffer, quality, TargetFormat(buffer, set));
  });
}

HRESULT CQBImageIO_JPEG::Probe(const uint8_t* bytes, uint32_t count) {
  // The count is tested before the bytes, so a short or null header is answered as not JPEG
  // without being read past its end.
  return bytes && count >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF ? S_OK : QBIMG_W_NOTFORMAT;
}

HRESULT CQBImageIO_JPEG::CanWrite(uint32_t format) { return JpegCanWrite(format); }

// ---- PNG ------------------------------------------------------------------------------------

CQBImageIO_PNG::CQBImageIO_PNG() : CQBImageIOBase("image/png", kPngExtensions) {}

HRESULT CQBImageIO_PNG::ReadInfo(ImageBuffer* buffer, IQBPropertySet* set) {
  return ImageGuarded([&] { return ResetInfo(buffer, set); });
}

HRESULT CQBImageIO_PNG::Read(ImageBuffer* buffer, IQBPropertySet* set) {
  if (!buffer) return QBIMG_E_INVALID;
  return ImageGuarded([&]() -> HRESULT {
    std::vector<PngText> texts;
    // Texts are asked for only when there is a set to receive them. Without one the list stays
    // empty, so the loop below never touches the null set.
    HRESULT hr = PngRead(m_stream, buffer, set ? &texts : nullptr);
    if (FAILED(hr)) return hr;
    for (const PngText& t : texts) {
      QBAtom atom = AtomFromKeyword(t.keyword.c_str());
      if (atom <= 0) continue;  // not a property name even with '_' for blanks
      // The result is not checked: a text the set refuses does not fail a picture that was read.
      set->SetProp(QBATOM_STRING, 0, atom, t.text.data(), static_cast<uint32_t>(t.text.size()));
    }
    return S_OK;
  });
}

// Goes through the ten keywords, asking the set twice for each: first without a buffer for type
// and length, then for the text itself. Missing or non-string properties are skipped, but a
// failure of the second call ends the whole collection. An empty string under a keyword is still
// passed on, as an empty text.
HRESULT CQBImageIO_PNG::CollectTexts(IQBPropertySet* set, std::vector<PngText>* texts) {
  const ImageAtoms& atoms = GetImageAtoms();
  for (int i = 0; i < 10; ++i) {
    // The atoms and kPngTextKeywords are read with the same index, so both tables must keep the
    // same order.
    QBAtom atom = atoms.textKeywords[i];
    int32_t type = 0;
    uint32_t length = 0;
    if (std::strcmp(kPngTextKeywords[i], "Title") == 0) {
      // The set's own NAME is the title when it holds text.
      if (SUCCEEDED(set->GetProp(&type, 0, QBATOM_NAME, nullptr, &length)) && type == QBATOM_STRING && length > 0)
        atom = QBATOM_NAME;
    }
    // Asks again even for Title, because the atom may have just changed to NAME, and type and
    // length must belong to the atom that is read.
    if (FAILED(set->GetProp(&type, 0, atom, nullptr, &length)) || type != QBATOM_STRING) continue;
    // One byte more than the length leaves room for a closing zero.
    std::string text(length + 1, '\0');
    uint32_t got = length + 1;
    if (HRESULT hr = set->GetProp(&type, 0, atom, text.data(), &got); FAILED(hr)) return hr;
    // Drops that extra byte if it was counted, then cuts at the first zero inside the text. With
    // length 5 and got 6, "Hello" ends up as 5 characters.
    text.resize(std::min(got, length));
    text.resize(std::strlen(text.c_str()));
    texts->push_back({kPngTextKeywords[i], text});
  }
  return S_OK;
}

HRESULT CQBImageIO_PNG::Write(const ImageBuffer* buffer, IQBPropertySet* set) {
  if (!m_stream) return QBIMG_E_NOTATTACHED;
  if (!buffer) return QBIMG_E_INVALID;
  return ImageGuarded([&]() -> HRESULT {
    // Starts without interlacing and with no texts, which is what a call without a set writes.
    PngWriteOptions options{TargetFormat(buffer, set), false, {}};
    if (set) {
      char mode[256] = {};
      int32_t type = 0;
      // One byte less than the array is offered, so the last zero stays in place and the
      // comparison always meets an end.
      uint32_t length = sizeof(mode) - 1;
      if (SUCCEEDED(set->GetProp(&type, 0, GetImageAtoms().interlace, mode, &length)))
        options.interlace = std::strncmp(mode, "ADAM7", sizeof(mode)) == 0;
      if (HRESULT hr = CollectTexts(set, &options.texts); FAILED(hr)) return hr;
    }
    return PngWrite(m_stream, *buffer, options);
  });
}

HRESULT CQBImageIO_PNG::Probe(const uint8_t* bytes, uint32_t count) {
  static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  // All eight bytes must match; a header of fewer than 8 bytes is answered as not PNG.
  return bytes && count >= 8 && std::memcmp(bytes, kSignature, 8) == 0 ? S_OK : QBIMG_W_NOTFORMAT;
}

HRESULT CQBImageIO_PNG::CanWrite(uint32_t format) { return ImageCanWriteRgb(format); }

// ---- BMP -----------------------------------------------------------------------------------

CQBImageIO_BMP::CQBImageIO_BMP() : CQBImageIOBase("image/bmp", kBmpExtensions) {}

HRESULT CQBImageIO_BMP::ReadInfo(ImageBuffer* buffer, IQBPropertySet* set) {
  return ImageGuarded([&] { return ResetInfo(buffer, set); });
}

HRESULT CQBImageIO_BMP::Read(ImageBuffer* buffer, IQBPropertySet*) {
  if (!buffer) return QBIMG_E_INVALID;
  return ImageGuarded([&] { return BmpRead(m_stream, buffer); });
}

HRESULT CQBImageIO_BMP::Write(const ImageBuffer* buffer, IQBPropertySet* set) {
  if (!buffer) return QBIMG_E_INVALID;
  // The empty picture is refused before the stream is looked at, so a module with no stream
  // answers QBIMG_E_FORMAT for it, not QBIMG_E_NOTATTACHED.
  if (buffer->width == 0 || buffer->height == 0) return QBIMG_E_FORMAT;
  if (!m_stream) return QBIMG_E_NOTATTACHED;
  return ImageGuarded([&] { return BmpWrite(m_stream, *buffer, TargetFormat(buffer, set)); });
}

HRESULT CQBImageIO_BMP::Probe(const uint8_t* bytes, uint32_t count) {
  // Two letters are all that is tested, so other data that happens to begin with "BM" is accepted
  // here as well.
  return bytes && count >= 2 && bytes[0] == 'B' && bytes[1] == 'M' ? S_OK : QBIMG_W_NOTFORMAT;
}

HRESULT CQBImageIO_BMP::CanWrite(uint32_t format) { return ImageCanWriteRgb(format); }

// ---- Targa -----------------------------------------------------------------------------------

CQBImageIO_TGA::CQBImageIO_TGA() : CQBImageIOBase("image/targa", kTgaExtensions) {}

HRESULT CQBImageIO_TGA::ReadInfo(ImageBuffer* buffer, IQBPropertySet* set) {
  return ImageGuarded([&]() -> HRESULT {
    if (!m_stream) return QBIMG_E_NOTATTACHED;
    // As with JPEG, the size comes from the file itself, and the set is cleared only after that
    // has succeeded.
    if (HRESULT hr = TgaReadInfo(m_stream, buffer); FAILED(hr)) return hr;
    return set ? set->Clear() : S_OK;
  });
}

HRESULT CQBImageIO_TGA::Read(ImageBuffer* buffer, IQBPropertySet* set) {
  if (!buffer) return QBIMG_E_INVALID;
  return ImageGuarded([&]() -> HRESULT {
    std::string description;
    bool has = false;
    HRESULT hr = TgaRead(m_stream, buffer, &description, &has);
    if (FAILED(hr)) return hr;
    // The description is stored only when the file has one and the caller gave a set; otherwise
    // the set is left as it was.
    if (has && set) {
      hr = set->SetProp(QBATOM_STRING, 0, GetImageAtoms().description, description.data(),
                        static_cast<uint32_t>(description.size()));
      // Unlike the PNG texts, a description that cannot be stored fails the call, although the
      // picture is already in the buffer by then.
      if (FAILED(hr)) return hr;
    }
    return hr;
  });
}

HRESULT CQBImageIO_TGA::Write(const ImageBuffer* buffer, IQBPropertySet* set) {
  if (!buffer) return QBIMG_E_INVALID;
  // Same order of checks as BMP: buffer, size, then stream.
  if (buffer->width == 0 || buffer->height == 0) return QBIMG_E_FORMAT;
  if (!m_stream) return QBIMG_E_NOTATTACHED;
  return ImageGuarded([&] { return TgaWrite(m_stream, *buffer, TargetFormat(buffer, set)); });
}

HRESULT CQBImageIO_TGA::Probe(const uint8_t* bytes, uint32_t count) {
  // The header is 18 bytes; fewer are not a Targa header.
  if (!bytes || count < 18) return QBIMG_W_NOTFORMAT;
  // Targa has no signature at its start, so the header's fields are judged instead. This is weaker
  // evidence than the fixed bytes the other probes compare.
  return TgaHeaderValid(ParseTgaHeader(bytes), true) ? S_OK : QBIMG_W_NOTFORMAT;
}

HRESULT CQBImageIO_TGA::CanWrite(uint32_t format) { return ImageCanWriteRgb(format); }

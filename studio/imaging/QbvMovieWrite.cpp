// The movie module's writing side: converting and sizing pictures, field
// separation with the anti-alias filter, frame storage in the index and the
// preview icon.
#include <algorithm>
#include <cstring>
#include <vector>

#include "studio/imaging/ImageOps.h"
#include "studio/imaging/ImageProps.h"
#include "studio/imaging/ImageResults.h"
#include "studio/imaging/QbvMovie.h"
#include "studio/imaging/RowConverters.h"

using namespace PixelFormat;

namespace {

// Returned when a picture flagged as a single field reaches a movie whose interlace mode stores no
// fields.
constexpr HRESULT kNotFieldBased = MakeHResult(0xC6710011);
constexpr uint16_t kFieldFlags = ImageBuffer::kEvenField | ImageBuffer::kOddField;
// Size of the block in front of the compressed icon in the ICONDATA property. Its first 16 bytes
// hold width, height, format and flags as little-endian 32-bit values, and SaveIcon leaves the
// rest zero.
constexpr uint32_t kIconDescriptor = 64;

// An A8R8G8B8 copy of the picture in picture order (top row first).
HRESULT ConvertedCopy(const ImageBuffer& source, ImageBuffer* copy) {
  // Refuses a format that has no converter to A8R8G8B8, and a source whose rows fail RowsFit,
  // before any pixel is read.
  RowConverter convert = GetRowConverter(A8R8G8B8, source.format);
  if (!convert || !source.RowsFit()) return QBIMG_E_FORMAT;
  copy->FreePixels();
  copy->Init();
  copy->width = source.width;
  copy->height = source.height;
  copy->bytesPerPixel = 4;
  // Only the field flags survive. The bottom-up flag must not be carried over, because the loop
  // below already puts the rows in top-first order.
  copy->flags = static_cast<uint16_t>(source.flags & kFieldFlags);
  copy->aspect = source.aspect;
  copy->SetStrideAlignment(4);
  if (HRESULT hr = copy->AllocatePixels(); FAILED(hr)) return hr;
  for (uint32_t y = 0; y < source.height; ++y) convert(copy->MemoryRow(y), source.PictureRow(y), source.width);
  return S_OK;
}

// A neighbour usable by the filter: same size, layout and format as the picture.
const ImageBuffer* Neighbour(const ImageBuffer* n, const ImageBuffer& picture) {
  // The filter indexes the neighbour with the picture's own width, height and pixel size, so any
  // mismatch would read wrong bytes. A missing or unlike neighbour is replaced by the picture
  // itself, which leaves a purely vertical filter.
  if (!n || !n->plane[0] || n->width != picture.width || n->height != picture.height ||
      n->bytesPerPixel != picture.bytesPerPixel || n->format != picture.format || n->stride[0] != picture.stride[0])
    return &picture;
  return n;
}

// Filters the rows of parity p in place from the rows around them in the
// picture and its two neighbours.
void AntiAlias(ImageBuffer* picture, const ImageBuffer* previous, const ImageBuffer* next, uint32_t p, bool safeAlpha) {
  // Working in place is sound because the rows being changed have parity p, while the filter reads
  // only rows of the other parity beside their own old value. Both weightings add up to one, so
  // flat areas keep their value.
  const ImageBuffer* prev = Neighbour(previous, *picture);
  const ImageBuffer* nxt = Neighbour(next, *picture);
  // With safeAlpha only the first three bytes of a pixel are filtered and the fourth, alpha, keeps
  // its value.
  const uint32_t h = picture->height, bytes = safeAlpha ? 3 : 4;
  // A single row has no row beside it, and the edge case below would index row 1.
  if (h < 2) return;
  for (uint32_t r = p; r < h; r += 2) {
    uint8_t* cur = picture->MemoryRow(r);
    const bool first = r == 0, last = r + 1 >= h;
    // The top row has nothing above it and the bottom row nothing below, so the index is turned to
    // the one adjacent row that exists.
    const uint8_t* pa = prev->MemoryRow(first ? 1 : r - 1);
    const uint8_t* na = nxt->MemoryRow(first ? 1 : r - 1);
    const uint8_t* pb = prev->MemoryRow(last ? r - 1 : r + 1);
    const uint8_t* nb = nxt->MemoryRow(last ? r - 1 : r + 1);
    for (uint32_t x = 0; x < picture->width; ++x)
      for (uint32_t c = 0; c < bytes; ++c) {
        const uint32_t i = 4 * x + c;
        if (first || last) {
          const uint8_t* a = first ? pb : pa;
          const uint8_t* b = first ? nb : na;
          // Edge rows weigh the row itself by 2 and the adjacent row of each neighbour picture by
          // 1, over 4.
          cur[i] = static_cast<uint8_t>((2 * cur[i] + a[i] + b[i]) >> 2);
        } else {
          // Inner rows weigh themselves by 4 and the four surrounding rows by 1, over 8: a value
          // of 100 among four of 200 gives (400 + 800) >> 3 = 150.
          cur[i] = static_cast<uint8_t>((4 * cur[i] + pa[i] + pb[i] + na[i] + nb[i]) >> 3);
        }
      }
  }
}

}  // namespace

HRESULT CQBImageIO_QBV::Write(const ImageBuffer* buffer, IQBPropertySet* set) {
  if (!m_stream) return QBIMG_E_NOTATTACHED;
  if (!buffer) return QBIMG_E_INVALID;
  return ImageGuarded([&] { return WriteSteps(buffer, set); });
}

HRESULT CQBImageIO_QBV::WriteSteps(const ImageBuffer* buffer, IQBPropertySet* set) {
  if (!buffer->width || !buffer->height) return QBIMG_E_FORMAT;
  // The caller's picture is never changed: every change works on this copy.
  ImageBuffer own;
  const ImageBuffer* picture = buffer;
  // Converts the caller's picture once and redirects the picture pointer to the copy. Later calls
  // do nothing, so each step that modifies pixels can call it first without losing earlier
  // changes.
  auto ownCopy = [&]() -> HRESULT {
    if (picture == &own) return S_OK;
    if (HRESULT hr = ConvertedCopy(*buffer, &own); FAILED(hr)) return hr;
    picture = &own;
    return S_OK;
  };
  // The later steps and the compressor get A8R8G8B8 with the top row first; a picture already in
  // that form is used without copying.
  if (buffer->format != A8R8G8B8 || buffer->IsBottomUp()) {
    if (HRESULT hr = ownCopy(); FAILED(hr)) return hr;
  } else if (!buffer->RowsFit()) {
    return QBIMG_E_FORMAT;
  }
  const bool fieldBased = m_interlace == 1 || m_interlace == 2;
  const uint16_t fieldFlags = picture->flags & kFieldFlags;
  const bool isField = fieldFlags != 0;
  if (m_interlace != 3 && !fieldBased && (fieldFlags == ImageBuffer::kEvenField || fieldFlags == ImageBuffer::kOddField))
    return kNotFieldBased;
  // Taken before scaling and field separation, so the icon shows the whole picture. A failed
  // attempt leaves m_iconPresent false and the next write tries again.
  if (!m_iconPresent) SetIcon(*picture);

  uint32_t n = 0;
  if (HRESULT hr = SelectFrame(set, true, &n); FAILED(hr)) return hr;
  // Which rows this frame number stores: 0 for even, 1 for odd. Mode 1 gives frame 0 parity 1 and
  // frame 1 parity 0; mode 2 gives frame 0 parity 0 and frame 1 parity 1.
  const uint32_t parity = ((m_interlace == 2) != (n % 2 == 0)) ? 1 : 0;
  const ImageBuffer* previous = nullptr;
  const ImageBuffer* next = nullptr;
  if (fieldBased && m_antialias && set) {
    const QbvAtoms& atoms = GetQbvAtoms();
    ImageBuffer* p = nullptr;
    if (GetTypedProp(set, atoms.previousFrame, QBATOM_POINTER, &p, sizeof(p)) == S_OK) previous = p;
    p = nullptr;
    if (GetTypedProp(set, atoms.nextFrame, QBATOM_POINTER, &p, sizeof(p)) == S_OK) next = p;
  }

  // The movie's size.
  const QbvAtoms& atoms = GetQbvAtoms();
  auto store = [&](QBAtom atom, uint32_t value) {
    m_headerDirty = true;
    return m_header->SetProp(QBATOM_UINT32, 0, atom, &value, 4);
  };
  // Held in 64 bits so the products below cannot wrap before the division.
  const uint64_t pw = picture->width, ph = picture->height;
  // Only the width is fixed, so the height follows the picture's proportions. A width of 320 and a
  // 640x480 picture give 240, or 120 in a field-based movie fed whole frames, since each stored
  // frame has half the rows.
  if (m_width && !m_height) {
    uint64_t h = m_width * ph / pw;
    if (fieldBased && !isField) h /= 2;
    m_height = static_cast<uint32_t>(std::min<uint64_t>(h, 0xFFFFFFFFu));
    if (HRESULT hr = store(atoms.height, m_height); FAILED(hr)) return hr;
  } else if (!m_width && m_height) {
    uint64_t w = m_height * pw / ph;
    if (fieldBased) w *= 2;
    m_width = static_cast<uint32_t>(std::min<uint64_t>(w, 0xFFFFFFFFu));
    if (HRESULT hr = store(atoms.width, m_width); FAILED(hr)) return hr;
  } else if (!m_width && !m_height) {
    m_width = picture->width;
    m_height = fieldBased && !isField ? picture->height / 2 : picture->height;
    if (HRESULT hr = store(atoms.width, m_width); FAILED(hr)) return hr;
    if (HRESULT hr = store(atoms.height, m_height); FAILED(hr)) return hr;
  }
  // The integer divisions above can end in 0, for instance with a very flat picture.
  if (!m_width || !m_height) return QBIMG_E_SIZE;
  ImageBuffer scaledPrevious, scaledNext;
  if (picture->width == m_width && picture->height == m_height) {
    // A whole frame must bring the rows of both fields, so one that is only as high as a single
    // field is refused.
    if (fieldBased && !isField) return QBIMG_E_SIZE;
  } else if (picture->width < m_width || picture->height < m_height) {
    // Pictures are scaled down but never up; being smaller in one direction is enough to be
    // refused.
    return QBIMG_E_SIZE;
  } else {
    // A whole frame for a field-based movie keeps twice the stored height until its fields are
    // separated: a 720x240 movie scales it to 720x480.
    const uint64_t targetHeight = fieldBased && !isField ? uint64_t{2} * m_height : m_height;
    if (targetHeight > 0xFFFFFFFFu) return QBIMG_E_SIZE;
    if (picture->height != targetHeight || picture->width != m_width) {
      if (HRESULT hr = ownCopy(); FAILED(hr)) return hr;
      if (HRESULT hr = ImageBuffer_Resize(&own, m_width, static_cast<uint32_t>(targetHeight)); FAILED(hr)) return hr;
      // The neighbours are scaled to the same size (as copies: the caller's stay as they are).
      const ImageBuffer* neighbours[2] = {previous, next};
      ImageBuffer* scaled[2] = {&scaledPrevious, &scaledNext};
      for (int i = 0; i < 2; ++i) {
        // A neighbour that cannot be converted or scaled is dropped without failing the write;
        // AntiAlias then uses the picture in its place.
        if (!neighbours[i] || FAILED(ConvertedCopy(*neighbours[i], scaled[i])) ||
            FAILED(ImageBuffer_Resize(scaled[i], m_width, static_cast<uint32_t>(targetHeight)))) {
          neighbours[i] = nullptr;
        } else {
          neighbours[i] = scaled[i];
        }
      }
      previous = neighbours[0];
      next = neighbours[1];
    }
  }

  if (fieldBased) {
    // Squeezes both fields into the stored height in place of picking out one of them.
    if ((m_resize || m_shrink) && picture->height != m_height) {
      if (HRESULT hr = ownCopy(); FAILED(hr)) return hr;
      // Moves the rows up by one so that the odd frame is sampled one line lower; the last row
      // stays as it was. Going upward matters, as each row must be read before it is overwritten.
      if (parity == 1 && !m_shrink) {
        for (uint32_t r = 0; r + 1 < own.height; ++r)
          std::memcpy(own.MemoryRow(r), own.MemoryRow(r + 1), size_t{own.width} * 4);
      }
      if (HRESULT hr = ImageBuffer_Resize(&own, m_width, m_height); FAILED(hr)) return hr;
    } else if (isField) {
      const bool odd = (fieldFlags & ImageBuffer::kOddField) != 0;
      // A picture that is already a field has to be the one this frame number stores.
      if ((odd ? 1u : 0u) != parity) return QBIMG_E_OTHERFIELD;
    } else {
      if (HRESULT hr = ownCopy(); FAILED(hr)) return hr;
      // Must come before KeepField, because the filter needs the rows of the other field.
      if (m_antialias) AntiAlias(&own, previous, next, parity, m_safeAlpha);
      if (HRESULT hr = own.KeepField(parity == 1); FAILED(hr)) return hr;
    }
  }
  return StoreFrame(n, *picture);
}

// Compresses the picture into m_frame and stores it under number n, in the frame's present slot
// when it fits and otherwise in a new one at the end of the stream.
HRESULT CQBImageIO_QBV::StoreFrame(uint32_t n, const ImageBuffer& picture) {
  uint32_t capacity = 0;
  if (HRESULT hr = m_compressor->GetMaxCompressedSize(&picture, &capacity); FAILED(hr)) return hr;
  if (!m_frame.Grow(capacity)) return QBIMG_E_OUTOFMEMORY;
  uint32_t size = capacity;
  if (HRESULT hr = m_compressor->Compress(&picture, m_frame.Data(), &size, nullptr); FAILED(hr)) return hr;
  if (size > capacity) return QBIMG_E_RANGE;
  QbvEntry* entry = nullptr;
  QBVIndexChunk* chunk = nullptr;
  if (HRESULT hr = m_index->GetEntry(n, true, &entry, &chunk); FAILED(hr)) return hr;
  // The block read ahead would hold the frame's former data.
  if (m_readAheadFrame == n) CancelReadAhead();
  const QbvEntry old = *entry;
  if (old.Stored() && size <= old.reserved) {
    // The slot is reused.
    if (size != old.size) {
      // Offset and reserved size stay, so the slot keeps its full room for later, larger data.
      entry->size = size;
      if (HRESULT hr = chunk->Save(); FAILED(hr)) {
        *entry = old;
        return hr;
      }
    }
    if (HRESULT hr = QbvSeek(m_stream, old.offset); FAILED(hr)) return hr;
    if (HRESULT hr = QbvWrite(m_stream, m_frame.Data(), size); FAILED(hr)) return hr;
  } else {
    // Offsets are 32 bits wide: a slot that would end beyond them is refused.
    const uint64_t reserved = (uint64_t{size} + m_alignment - 1) / m_alignment * m_alignment;
    uint64_t at = 0;
    if (HRESULT hr = QbvAlignEnd(m_stream, m_alignment, reserved, &at); FAILED(hr)) return hr;
    *entry = {static_cast<uint32_t>(at), size, static_cast<uint32_t>(reserved)};
    // The data goes out before the index, so a failed write never leaves a saved entry pointing at
    // it.
    HRESULT hr = QbvWrite(m_stream, m_frame.Data(), size);
    if (SUCCEEDED(hr)) hr = chunk->Save();
    if (FAILED(hr)) {
      *entry = old;
      return hr;
    }
  }
  // Storing at the current count appends. The count rises only once data and index are written,
  // and since the pinned property value is changed directly, Notify has to be called by hand.
  if (n == *m_frames) {
    *m_frames = n + 1;
    m_header->Notify(4, GetQbvAtoms().frames);
    m_headerDirty = true;
  }
  return S_OK;
}

void CQBImageIO_QBV::SetIcon(const ImageBuffer& picture) {
  m_iconPresent = false;
  if (FAILED(ConvertedCopy(picture, &m_icon))) return;
  m_icon.flags &= static_cast<uint16_t>(~kFieldFlags);
  if (m_icon.width > 128 || m_icon.height > 96) {
    // Scales to 128 wide in proportion: 1920x1080 becomes 128x72. A 2000x10 picture gives 0 rows
    // and therefore no icon.
    const uint64_t h = uint64_t{m_icon.height} * 128 / m_icon.width;
    if (h == 0 || h > 4096 || FAILED(ImageBuffer_Resize(&m_icon, 128, static_cast<uint32_t>(h)))) {
      m_icon.FreePixels();
      m_icon.Init();
      return;
    }
  }
  m_iconPresent = true;
  m_iconToSave = true;
  m_headerDirty = true;
}

void CQBImageIO_QBV::DecodeIconData() {
  const QBAtom atom = GetQbvAtoms().iconData;
  int32_t type = 0;
  uint32_t length = 0;
  // The first call passes no buffer and only learns the length. Requiring more than the descriptor
  // keeps every u32 offset below inside the data.
  if (FAILED(m_header->GetProp(&type, 0, atom, nullptr, &length)) || length <= kIconDescriptor) return;
  std::vector<uint8_t> data(length);
  if (FAILED(m_header->GetProp(&type, 0, atom, data.data(), &length)) || type != QBATOM_DATA ||
      length != data.size())
    return;
  auto u32 = [&](size_t at) {
    return static_cast<uint32_t>(data[at]) | static_cast<uint32_t>(data[at + 1]) << 8 |
           static_cast<uint32_t>(data[at + 2]) << 16 | static_cast<uint32_t>(data[at + 3]) << 24;
  };
  const uint32_t width = u32(0), height = u32(4);
  // The limits match what SetIcon can produce, and bound the allocation made from stored values.
  if (u32(8) != YUY2 || !width || !height || width > 128 || height > 4096) return;
  IQBCodec* codec = nullptr;
  if (FAILED(CreateFrameCodec(CLSID_QBCodec_JPEG_YUV, &codec)) || !codec) return;
  ImageBuffer icon;
  icon.width = width;
  icon.height = height;
  icon.format = X8R8G8B8;
  icon.bytesPerPixel = 4;
  icon.flags = static_cast<uint16_t>(u32(12) & ~1u & ImageBuffer::kBottomUp);
  icon.SetStrideAlignment(4);
  bool ok = SUCCEEDED(codec->Init(nullptr)) && SUCCEEDED(codec->PrepareOutput(&icon)) &&
            SUCCEEDED(icon.AllocatePixels()) &&
            SUCCEEDED(codec->Decompress(&icon, data.data() + kIconDescriptor, length - kIconDescriptor, nullptr));
  codec->Release();
  if (!ok) return;
  // Replaced only after a complete decode. m_iconToSave stays untouched, so a loaded icon is not
  // compressed again.
  m_icon = icon;
  m_iconPresent = true;
}

void CQBImageIO_QBV::SaveIcon() {
  if (!m_iconPresent || !m_icon.plane[0]) return;
  IQBCodec* codec = nullptr;
  if (FAILED(CreateFrameCodec(CLSID_QBCodec_JPEG_YUV, &codec)) || !codec) return;
  uint32_t capacity = 0;
  std::vector<uint8_t> data;
  HRESULT hr = codec->Init(nullptr);
  if (SUCCEEDED(hr)) hr = codec->GetMaxCompressedSize(&m_icon, &capacity);
  if (SUCCEEDED(hr)) {
    data.assign(size_t{capacity} + kIconDescriptor, 0);
    uint32_t size = capacity;
    hr = codec->Compress(&m_icon, data.data() + kIconDescriptor, &size, nullptr);
    // Cuts the buffer from the worst case to the descriptor plus the bytes really produced.
    data.resize(size_t{size} + kIconDescriptor);
  }
  codec->Release();
  if (FAILED(hr)) return;
  auto put = [&](size_t at, uint32_t v) {
    for (int k = 0; k < 4; ++k) data[at + k] = static_cast<uint8_t>(v >> (8 * k));
  };
  put(0, m_icon.width);
  put(4, m_icon.height);
  put(8, YUY2);
  put(12, m_icon.flags & ~1u);
  // The flag is cleared only on success, so a failed save leaves the icon marked as pending.
  if (SUCCEEDED(m_header->SetProp(QBATOM_DATA, 0, GetQbvAtoms().iconData, data.data(),
                                  static_cast<uint32_t>(data.size()))))
    m_iconToSave = false;
}

/*
 * Connects the GIF scanner, renderer and writer to the image IO interface. Attach scans the stream
 * once, fills a header property set and works out the output size, and keeps all three in members.
 * ReadInfo answers from those members alone, while Read maps the requested position to a frame and
 * goes back to the stream to decode it. Attach must succeed before the other calls. After
 * attaching to an empty stream there is no animation and no header, so ReadInfo reports no size,
 * Read finds no frames, and Write is the useful call.
 */
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "studio/core/ClassRegistry.h"
#include "studio/imaging/FramePosition.h"
#include "studio/imaging/ImageModules.h"
#include "studio/imaging/ImageProps.h"
#include "studio/imaging/ImageResults.h"

using namespace PixelFormat;

namespace {

const char* const kGifExtensions[] = {"gif", nullptr};
}  // namespace

CQBImageIO_GIF::CQBImageIO_GIF() : CQBImageIOBase("image/gif", kGifExtensions) {}

CQBImageIO_GIF::~CQBImageIO_GIF() {
  // The one reference taken over in Attach; null when nothing was parsed.
  if (m_header) m_header->Release();
}

HRESULT CQBImageIO_GIF::Attach(IStream* stream, IQBPropertySet* options) {
  if (!stream) return QBIMG_E_INVALID;
  if (m_stream) return QBIMG_E_ATTACHED;
  return ImageGuarded([&]() -> HRESULT {
    // An empty stream is one to write to: there is nothing to scan.
    STATSTG stat{};
    // Only a stream that reports size zero counts as a write target. When Stat fails, the parser
    // decides.
    if (SUCCEEDED(stream->Stat(&stat, STATFLAG_NONAME)) && stat.cbSize.QuadPart == 0) return KeepStream(stream);
    auto animation = std::make_unique<GifAnimation>();
    if (HRESULT hr = animation->Parse(stream); FAILED(hr)) return hr;
    const ImageAtoms& atoms = GetImageAtoms();

    // The caller's own header set receives the values, else a new one.
    IQBPropertySet* header = nullptr;
    if (options) {
      int32_t type = 0;
      IQBPropertySet* child = nullptr;
      uint32_t length = sizeof(child);
      HRESULT hr = options->GetProp(&type, 0, atoms.header, &child, &length);
      if (SUCCEEDED(hr)) {
        if (type == QBATOM_PROPERTYSET && length == sizeof(child) && child) {
          header = child;  // the reference that came with it
        } else if (type == QBATOM_PROPERTYSET && child) {
          // A set that arrives with an unexpected length is not used, but its reference must still
          // be given back; a new set is created below.
          child->Release();
        }
      } else if (!IsMissingProp(hr)) {
        // Only a missing property leads to a new set; any other error ends the attach.
        return hr;
      }
    }
    if (!header) {
      HRESULT hr = QBCreateInstance(CLSID_CQBPropertySet, IID_IQBPropertySet, reinterpret_cast<void**>(&header));
      if (FAILED(hr)) return hr;
    }
    // Holds a reference to the variable `header`, not a copy of the pointer. Every early return
    // below therefore releases the set, and nulling `header` after the hand-over to m_header turns
    // the release off.
    struct Holder {
      IQBPropertySet*& set;
      ~Holder() {
        if (set) set->Release();
      }
    } holder{header};

    const uint32_t frames = animation->PositionCount();
    if (HRESULT hr = header->SetProp(QBATOM_UINT32, 0, atoms.frames, &frames, 4); FAILED(hr)) return hr;
    if (animation->HasComment()) {
      const std::string& comment = animation->Comment();
      // The text ends at the first zero byte, or at the full size when there is none.
      const uint32_t length = static_cast<uint32_t>(strnlen(comment.data(), comment.size()));
      if (HRESULT hr = header->SetProp(QBATOM_STRING, 0, atoms.copyright, comment.data(), length); FAILED(hr)) return hr;
    }
    const float aspect = animation->PixelAspect();
    if (HRESULT hr = header->SetProp(QBATOM_FLOAT32, 0, atoms.aspectRatio, &aspect, 4); FAILED(hr)) return hr;

    // Output size: the screen widened or heightened to SET_RATIO display pixels.
    uint64_t width = animation->ScreenWidth(), height = animation->ScreenHeight();
    float ratio = 0;
    if (options && GetFloatProp(options, atoms.setRatio, &ratio) && ratio > 0 && std::isfinite(ratio)) {
      // One side grows and the other stays, so the screen always fits. With a 320x200 screen,
      // aspect 1 and ratio 1, h is 320, which is at least 200, giving 320x320. With ratio 2, h is
      // 160, too small, so the width becomes 400 and the result is 400x200.
      const double s = double{ratio} * aspect;
      const double h = std::ceil(static_cast<double>(width) / s);
      if (h >= static_cast<double>(height)) {
        // A tiny ratio can give a quotient beyond the integer range, so large values are pinned
        // before the cast.
        height = h > 4.0e9 ? uint64_t{0xFFFFFFFFu} : static_cast<uint64_t>(h);
      } else {
        const double w = std::ceil(static_cast<double>(height) * s);
        width = w > 4.0e9 ? uint64_t{0xFFFFFFFFu} : static_cast<uint64_t>(w);
      }
    }
    const float rate = animation->Rate();
    header->SetProp(QBATOM_FLOAT32, 0, atoms.rate, &rate, 4);

    // The members change only after the parse and the checked header writes have succeeded, so a
    // failure above leaves no half-filled state.
    m_animation = std::move(animation);
    m_header = header;
    header = nullptr;
    m_pixelAspect = aspect;
    m_outputWidth = width;
    m_outputHeight = height;
    return KeepStream(stream);
  });
}

HRESULT CQBImageIO_GIF::ReadInfo(ImageBuffer* buffer, IQBPropertySet* set) {
  if (!m_stream) return QBIMG_E_NOTATTACHED;
  return ImageGuarded([&]() -> HRESULT {
    if (buffer) {
      // Pixels are freed first because Init clears the plane pointers without freeing them.
      buffer->FreePixels();
      buffer->Init();
      buffer->aspect = m_pixelAspect;
      // A size that is zero or exceeds 32 bits is not reported; the buffer then keeps the zero
      // size from Init. No pixels are allocated here.
      if (m_outputWidth && m_outputHeight && m_outputWidth <= 0xFFFFFFFFu && m_outputHeight <= 0xFFFFFFFFu) {
        buffer->width = static_cast<uint32_t>(m_outputWidth);
        buffer->height = static_cast<uint32_t>(m_outputHeight);
        buffer->bytesPerPixel = 4;
        buffer->SetStrideAlignment(4);
      }
    }
    if (set) {
      if (HRESULT hr = set->Clear(); FAILED(hr)) return hr;
      // The property's value is the interface pointer itself, hence the address of a local and the
      // size of a pointer.
      IQBPropertySet* header = m_header;
      if (!header) return S_OK;
      return set->SetProp(QBATOM_PROPERTYSET, 0, GetImageAtoms().header, &header, sizeof(header));
    }
    return S_OK;
  });
}

HRESULT CQBImageIO_GIF::ResolvePosition(IQBPropertySet* set, uint32_t* position) {
  return ResolveFramePosition(set, m_animation ? m_animation->PositionCount() : 0, false, position, nullptr);
}

HRESULT CQBImageIO_GIF::Read(ImageBuffer* buffer, IQBPropertySet* set) {
  if (!buffer) return QBIMG_E_INVALID;
  buffer->FreePixels();
  buffer->Init();
  if (!m_stream) return QBIMG_E_NOTATTACHED;
  return ImageGuarded([&]() -> HRESULT {
    if (!m_animation) return QBIMG_E_RANGE;  // attached to an empty stream: no frames
    uint32_t position = 0;
    if (HRESULT hr = ResolvePosition(set, &position); FAILED(hr)) return hr;
    return m_animation->Render(m_stream, m_animation->FrameAtPosition(position), m_outputWidth, m_outputHeight, buffer);
  });
}

HRESULT CQBImageIO_GIF::Write(const ImageBuffer* buffer, IQBPropertySet*) {
  if (!m_stream) return QBIMG_E_NOTATTACHED;
  if (!buffer) return QBIMG_E_INVALID;
  return ImageGuarded([&] { return GifWrite(m_stream, *buffer); });
}

HRESULT CQBImageIO_GIF::Probe(const uint8_t* bytes, uint32_t count) {
  // These four bytes begin both GIF87a and GIF89a files. Null or fewer than four bytes counts as
  // another format, not as an error.
  return bytes && count >= 4 && std::memcmp(bytes, "GIF8", 4) == 0 ? S_OK : QBIMG_W_NOTFORMAT;
}

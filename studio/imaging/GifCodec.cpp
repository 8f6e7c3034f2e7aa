/*
 * Reads animated GIFs frame by frame and writes single-image ones. Parse walks the stream once
 * through a windowed cursor and records each frame's placement, colours, timing and data offset
 * without decoding pixels. Render uses that index later: it rebuilds the canvas a frame is drawn
 * on by replaying earlier frames, each decoded by LzwDecode into a plane of colour indices and
 * mapped to pixels by DrawFrame. It must therefore be given the same stream content that Parse
 * saw. Cursor errors travel as exceptions and become HRESULTs in Parse and Render. GifWrite is
 * separate: it builds a palette and hands the encoding to giflib.
 */
#include "studio/imaging/GifCodec.h"

#include <gif_lib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_map>

#include "studio/imaging/ImageOps.h"
#include "studio/imaging/ImageResults.h"
#include "studio/imaging/ImageStreams.h"
#include "studio/imaging/RowConverters.h"

using namespace PixelFormat;

// ---- the cursor --------------------------------------------------------------------------

struct QBStreamPtr::Source {
  IStream* stream = nullptr;
  uint64_t size = 0;
  uint64_t windowStart = 0;
  uint32_t windowLength = 0;
  uint8_t window[65536];

  ~Source() {
    if (stream) stream->Release();
  }
  // The byte at `position` (below the size), loading the window around it.
  uint8_t At(uint64_t position) {
    // windowLength starts at 0, so the first call loads.
    if (position - windowStart >= windowLength || position < windowStart) Load(position);
    return window[position - windowStart];
  }
  // The window begins at the requested byte and extends forward, which suits sequential reading;
  // stepping back before its start costs a new seek and read. A short read merely gives a smaller
  // window, but no bytes at all is an error, because the stream's size promised some.
  void Load(uint64_t position) {
    HRESULT hr = ImageStreamSeek(stream, static_cast<int64_t>(position), STREAM_SEEK_SET);
    if (FAILED(hr)) throw Error{hr};
    uint32_t want = static_cast<uint32_t>(std::min<uint64_t>(sizeof(window), size - position));
    ULONG got = 0;
    hr = stream->Read(window, want, &got);
    if (FAILED(hr)) throw Error{hr};
    if (got == 0) throw Error{QBIMG_E_RANGE};
    windowStart = position;
    windowLength = got;
  }
};

QBStreamPtr::QBStreamPtr(IStream* stream, uint64_t start) : m_source(std::make_shared<Source>()), m_position(start) {
  m_source->stream = stream;
  stream->AddRef();
  STATSTG stat{};
  // If Stat fails the size stays 0: a start of 0 is still accepted, and the first read then throws
  // the range error.
  if (SUCCEEDED(stream->Stat(&stat, STATFLAG_NONAME))) m_source->size = stat.cbSize.QuadPart;
  if (start > m_source->size) throw Error{QBIMG_E_RANGE};
}

// Returns the position before the move. Origin 2 counts backwards from the end, so offset 10 in a
// 100-byte stream lands on 90. The end itself is a valid target, though nothing can be read there.
uint64_t QBStreamPtr::Seek(int64_t offset, int origin) {
  int64_t base;
  switch (origin) {
    case 0:
      base = 0;
      break;
    case 1:
      base = static_cast<int64_t>(m_position);
      break;
    case 2:
      base = static_cast<int64_t>(m_source->size);
      offset = -offset;
      break;
    default:
      throw Error{QBIMG_E_SEEKORIGIN};
  }
  int64_t target = base + offset;
  if (target < 0 || static_cast<uint64_t>(target) > m_source->size) throw Error{QBIMG_E_RANGE};
  uint64_t previous = m_position;
  m_position = static_cast<uint64_t>(target);
  return previous;
}

// Leaves the position where it is, so callers follow it with Skip to consume what they read.
void QBStreamPtr::ReadAt(void* destination, uint32_t n) const {
  if (n == 0) return;
  if (m_position + n > m_source->size) throw Error{QBIMG_E_RANGE};
  uint8_t* d = static_cast<uint8_t*>(destination);
  for (uint32_t i = 0; i < n; ++i) d[i] = m_source->At(m_position + i);
}

QBStreamPtr QBStreamPtr::PostIncrement() {
  if (m_position + 1 > m_source->size) throw Error{QBIMG_E_RANGE};
  QBStreamPtr old = *this;
  ++m_position;
  return old;
}

void QBStreamPtr::Skip(uint64_t n) {
  // Compared with the bytes left rather than by adding to the position, so a huge n cannot wrap
  // past the test. The subtraction is sound because the constructor and each move keep the
  // position at or below the size.
  if (n > m_source->size - m_position) throw Error{QBIMG_E_RANGE};
  m_position += n;
}

uint8_t QBStreamPtr::PeekAt(int64_t offset) const {
  int64_t at = static_cast<int64_t>(m_position) + offset;
  if (at < 0 || static_cast<uint64_t>(at) >= m_source->size) throw Error{QBIMG_E_RANGE};
  return m_source->At(static_cast<uint64_t>(at));
}

bool QBStreamPtr::AtEnd() const { return m_position >= m_source->size; }

uint8_t QBStreamPtr::Next() {
  if (m_position >= m_source->size) throw Error{QBIMG_E_RANGE};
  return m_source->At(m_position++);
}

// ---- the scan -----------------------------------------------------------------------------

namespace {

inline uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

void ReadTable(QBStreamPtr& c, uint8_t packed, uint8_t* table) {
  // The low three bits give the table size: 0 means 2 entries (6 bytes), 7 means 256 (768 bytes).
  // The rest is zeroed, so an index beyond a short table reads as black instead of a colour from
  // an earlier table.
  const uint32_t n = 2u << (packed & 7);
  c.ReadAt(table, 3 * n);
  c.Skip(3 * n);
  std::memset(table + 3 * n, 0, 768 - 3 * n);
}

}  // namespace

// Indexes the frames in one pass. The inner try separates damage after the header, where the
// frames found so far may still be usable, from a header or global table that cannot be read,
// which fails outright.
HRESULT GifAnimation::Parse(IStream* stream) {
  m_frames.clear();
  try {
    QBStreamPtr c(stream, 0);
    c.ReadAt(m_header, 13);
    if (std::memcmp(m_header, "GIF87a", 6) != 0 && std::memcmp(m_header, "GIF89a", 6) != 0) return QBIMG_E_UNKNOWN;
    c.Skip(13);
    m_screenWidth = U16(m_header + 6);
    m_screenHeight = U16(m_header + 8);
    m_hasGlobalTable = (m_header[10] & 0x80) != 0;
    if (m_hasGlobalTable) ReadTable(c, m_header[10], m_globalTable);
    m_shortestDelay = 0;
    m_totalDelay = 0;
    m_loopCount = 0;
    m_hasComment = false;
    m_comment.clear();
    GifGraphicControl control{0, 0, 0};
    try {
      while (!c.AtEnd()) {
        const uint8_t byte = c.Next();
        if (byte == 0x21) {
          uint32_t label = c.Next();
          uint32_t size = c.Next();
          bool looping = false;
          while (size != 0) {
            if (label == 0xF9 && size >= 4) {
              uint8_t g[4];
              c.ReadAt(g, 4);
              control = {g[0], U16(g + 1), g[3]};
            } else if (label == 0xFE) {
              std::string part(size, '\0');
              c.ReadAt(part.data(), size);
              m_comment += part;
              m_hasComment = true;
            } else if (label == 0xFF && size == 11) {
              char id[11];
              c.ReadAt(id, 11);
              // The loop count comes in the sub-block after this identifier. By then the label has
              // grown by 0x100, which is why the next test looks for 0xFF + 0x100 and needs this
              // flag.
              looping = std::memcmp(id, "NETSCAPE2.0", 11) == 0 || std::memcmp(id, "ANIMEXTS1.0", 11) == 0;
            } else if (label == 0xFF + 0x100 && looping && size == 3) {
              uint8_t l[3];
              c.ReadAt(l, 3);
              // The count is little-endian: 1, 5, 0 gives 5 and 1, 0, 1 gives 256.
              if ((l[0] & 7) == 1) m_loopCount = l[1] + 256u * l[2];
            }
            c.Skip(size);
            label += 0x100;  // later sub-blocks match none of the tests above
            size = c.Next();
          }
        } else if (byte == 0x2C) {
          // Delays are in hundredths of a second. A zero becomes 0.1 s, or 1 s when the user-input
          // bit is set. With no zero delays, PositionCount can divide by the shortest one.
          if (control.delay == 0) control.delay = (control.packed & 2) ? 100 : 10;
          if (m_shortestDelay == 0 || control.delay < m_shortestDelay) m_shortestDelay = control.delay;
          bool absent = false;
          if (control.Disposal() == 0) {
            // Disposal 0 is rewritten as 1, keep the picture, with the other bits preserved: 0x01
            // becomes 0x05. disposalAbsent remembers the difference for DisposeArea.
            control.packed = static_cast<uint8_t>((control.packed & ~0x1C) | (1 << 2));
            absent = true;
          }
          auto frame = std::make_unique<QBGIFImage>();
          frame->control = control;
          frame->disposalAbsent = absent;
          m_totalDelay += control.delay;
          uint8_t d[9];
          c.ReadAt(d, 9);
          c.Skip(9);
          frame->left = U16(d);
          frame->top = U16(d + 2);
          frame->width = U16(d + 4);
          frame->height = U16(d + 6);
          frame->packed = d[8];
          if (frame->width == 0 || frame->height == 0 || uint32_t{frame->left} + frame->width > 65535 ||
              uint32_t{frame->top} + frame->height > 65535) {
            return QBIMG_E_SIZE;
          }
          // The screen grows to hold frames that stick out: left 90 with width 20 on a 100-wide
          // screen makes it 110. Render sizes its canvas and index plane from this, and DrawFrame
          // does no clipping of its own.
          m_screenWidth = std::max<uint32_t>(m_screenWidth, uint32_t{frame->left} + frame->width);
          m_screenHeight = std::max<uint32_t>(m_screenHeight, uint32_t{frame->top} + frame->height);
          if (frame->packed & 0x80) {
            ReadTable(c, frame->packed, frame->localTable);
            frame->usesLocalTable = true;
          } else {
            if (!m_hasGlobalTable) return QBIMG_E_BADDATA;
            frame->usesLocalTable = false;
            // The frame takes over the global table's size bits, so its packed byte describes the
            // table it uses in both cases.
            frame->packed = static_cast<uint8_t>((frame->packed & ~7) | (m_header[10] & 7));
          }
          frame->dataOffset = c.Position();
          // Added before its data is walked, so when the stream ends inside that data the
          // unfinished frame is the last one and the handler below can drop it.
          m_frames.push_back(std::move(frame));
          c.Skip(1);  // minimum code size
          for (uint32_t size = c.Next(); size != 0; size = c.Next()) c.Skip(size);
        } else if (byte == 0x3B) {
          // Bytes that are none of the three block markers are passed over one at a time.
          break;
        }
      }
    } catch (const QBStreamPtr::Error& e) {
      if (m_frames.size() < 2) return e.code;
      m_frames.pop_back();  // a cut animation keeps its complete frames
    }
  } catch (const QBStreamPtr::Error& e) {
    return e.code;
  } catch (const std::bad_alloc&) {
    return QBIMG_E_OUTOFMEMORY;
  }
  // Also reached without a trailer, and with no image at all, so success can mean zero frames.
  return S_OK;
}

uint32_t GifAnimation::PositionCount() const {
  if (m_shortestDelay == 0) return FrameCount();
  // Time is cut into slots as long as the shortest delay, rounded up: delays 10 and 25 give 35 /
  // 10, so 4 positions.
  return static_cast<uint32_t>((m_totalDelay + m_shortestDelay - 1) / m_shortestDelay);
}

float GifAnimation::PixelAspect() const {
  const uint8_t byte = m_header[12];
  // 49 gives (49 + 15) / 64 = 1.0, square pixels; 0 means no aspect is stated.
  return byte > 1 ? (static_cast<float>(byte) + 15.0f) / 64.0f : 1.0f;
}

// Subtracts whole frame delays until the time left falls inside a frame. With delays 10 and 25,
// position 0 is frame 0, and positions 1 to 3 (times 10, 20, 30) are frame 1. A time past the end
// stays on the last frame.
uint32_t GifAnimation::FrameAtPosition(uint32_t position) const {
  uint64_t t = uint64_t{m_shortestDelay} * position;
  uint32_t i = 0;
  while (i < m_frames.size() && m_frames[i]->control.delay <= t) {
    t -= m_frames[i]->control.delay;
    ++i;
  }
  return i >= m_frames.size() ? FrameCount() - 1 : i;
}

// ---- decoding -------------------------------------------------------------------------------

bool GifAnimation::CoversScreen(const QBGIFImage& f) const {
  return f.left == 0 && f.top == 0 && f.width == m_screenWidth && f.height == m_screenHeight;
}

// Clears to transparent if the frame uses transparency, else to the global background colour, else
// to opaque black. For frame 0 it fills the whole screen rather than the frame's area, so Render
// can also use it to lay the initial background.
void GifAnimation::DisposeArea(uint32_t index, ImageBuffer* buffer) const {
  const QBGIFImage& q = *m_frames[index];
  uint32_t colour = 0xFF000000u;
  if (q.control.HasTransparency()) {
    colour = 0;
  } else if (m_hasGlobalTable) {
    const uint8_t* e = m_globalTable + 3 * m_header[11];
    colour = 0xFF000000u | (uint32_t{e[0]} << 16) | (uint32_t{e[1]} << 8) | e[2];
  }
  if (index == 0) {
    ImageBuffer_FillRect(buffer, 0, 0, static_cast<int32_t>(m_screenWidth), static_cast<int32_t>(m_screenHeight),
                         q.disposalAbsent ? 0 : colour);
  } else {
    ImageBuffer_FillRect(buffer, q.left, q.top, q.left + q.width, q.top + q.height, colour);
  }
}

// Variable-length codes, least significant bit first, into plane[0, size).
// Dictionary entries point at strings already written to the plane. Returns
// the number of indices produced.
uint32_t GifAnimation::LzwDecode(QBStreamPtr& c, uint8_t* plane, uint32_t size) const {
  const uint32_t k = c.Next();
  if (k > 12) throw QBStreamPtr::Error{QBIMG_E_BADDATA};
  const uint32_t clear = 1u << k, end = clear + 1;
  // Kept between calls without clearing: an entry is written before a code can refer to it, since
  // codes above next are rejected.
  static thread_local uint32_t entryLength[4096], entryStart[4096];
  uint32_t codeSize = 0, mask = 0, next = 0;
  bool hasPrevious = false;
  uint32_t previousStart = 0, previousLength = 0;
  auto reset = [&] {
    codeSize = k + 1;
    mask = (1u << (k + 1)) - 1;
    next = clear + 2;
    hasPrevious = false;
  };
  reset();
  uint32_t bits = 0, held = 0, blockLeft = 0, out = 0;
  while (out < size) {
    // A codeSize of 13 marks a full dictionary; codes themselves never exceed 12 bits.
    const uint32_t need = codeSize == 13 ? 12 : codeSize;
    while (held < need) {
      if (blockLeft == 0) {
        blockLeft = c.Next();
        // A zero-length sub-block ends the data early; the caller gets the short count and draws
        // what there is.
        if (blockLeft == 0) return out;
      }
      // At most 11 bits are held before a byte is added, so 19 is the most the 32-bit buffer
      // carries.
      bits |= uint32_t{c.Next()} << held;
      held += 8;
      --blockLeft;
    }
    const uint32_t code = bits & ((1u << need) - 1);
    bits >>= need;
    held -= need;
    if (codeSize == 13) {  // the dictionary is full: only clear or end may follow
      if (code == end) return out;
      if (code != clear) throw QBStreamPtr::Error{QBIMG_E_BADDATA};
      reset();
      continue;
    }
    if (code == clear) {
      reset();
      continue;
    }
    if (code == end) return out;
    if (code > next) throw QBStreamPtr::Error{QBIMG_E_BADDATA};
    uint32_t start = out, length;
    bool add = true;
    if (code == next) {
      if (!hasPrevious) throw QBStreamPtr::Error{QBIMG_E_BADDATA};
      length = previousLength + 1;
      if (length > size - out) throw QBStreamPtr::Error{QBIMG_E_RANGE};
      // The code names the entry about to be made: the previous string plus its own first index.
      // With k = 2, codes 4, 1, 6 clear, write 1, then write 1 1, and entry 6 becomes start 1,
      // length 2.
      std::memmove(plane + out, plane + previousStart, previousLength);
      plane[out + previousLength] = plane[previousStart];
    } else if (code < clear) {
      length = 1;
      plane[out] = static_cast<uint8_t>(code);
      // The first code after a clear has no predecessor to extend, so it makes no entry.
      add = hasPrevious;
    } else {
      if (!hasPrevious) throw QBStreamPtr::Error{QBIMG_E_BADDATA};
      length = entryLength[code];
      if (length > size - out) throw QBStreamPtr::Error{QBIMG_E_RANGE};
      std::memmove(plane + out, plane + entryStart[code], length);
    }
    if (add && next < 4096) {
      if (code == next) {
        entryLength[next] = length;
        entryStart[next] = start;
      } else {
        // The new string is the previous one plus the first index of the current one, and these
        // already lie side by side in the plane. After codes 1, 2 with k = 2, entry 6 is start 0,
        // length 2. The plane thus serves as the dictionary and must stay unaltered while decoding
        // runs.
        entryLength[next] = previousLength + 1;
        entryStart[next] = previousStart;
      }
      // Codes widen once the largest value of the present width is taken: with k = 2 they start at
      // 3 bits and go to 4 after entry 7.
      if (next == mask) {
        ++codeSize;
        mask = 2 * mask + 1;
      }
      ++next;
    }
    out += length;
    previousStart = start;
    previousLength = length;
    hasPrevious = true;
  }
  return out;
}

// Draws over whatever the buffer holds, so the caller must have prepared the canvas. The plane
// needs room for width x height indices; Render's screen-sized one suffices, as Parse made the
// screen cover the frames. At 65535 x 65535 the product still fits 32 bits.
void GifAnimation::DrawFrame(QBStreamPtr& cursor, uint32_t index, ImageBuffer* buffer, uint8_t* plane) const {
  const QBGIFImage& f = *m_frames[index];
  cursor.Seek(static_cast<int64_t>(f.dataOffset), 0);
  const uint32_t size = uint32_t{f.width} * f.height;
  const uint32_t produced = LzwDecode(cursor, plane, size);
  const uint8_t* table = f.usesLocalTable ? f.localTable : m_globalTable;
  const bool transparent = f.control.HasTransparency();
  const uint8_t key = f.control.transparentIndex;
  auto mapRow = [&](uint32_t decodedRow, uint32_t targetRow) {
    const uint32_t from = decodedRow * f.width;
    // Pixels the data did not reach keep the canvas beneath them: width 10 with 25 indices fills
    // rows 0 and 1 and half of row 2.
    if (from >= produced) return;
    const uint32_t count = std::min<uint32_t>(f.width, produced - from);
    uint8_t* d = buffer->MemoryRow(f.top + targetRow) + 4 * f.left;
    const uint8_t* s = plane + from;
    for (uint32_t x = 0; x < count; ++x, d += 4) {
      const uint8_t i = s[x];
      if (transparent && i == key) continue;  // what lies below shows through
      // Tables store red, green, blue; pixels lie in memory as blue, green, red, alpha.
      d[0] = table[3 * i + 2];
      d[1] = table[3 * i + 1];
      d[2] = table[3 * i];
      d[3] = 255;
    }
  };
  if (f.packed & 0x40) {
    uint32_t decoded = 0;
    // Interlaced rows arrive in four passes. For height 10 the order is 0, 8, then 4, then 2, 6,
    // then 1, 3, 5, 7, 9, so the third decoded row goes to row 4.
    static const uint32_t kStart[4] = {0, 4, 2, 1}, kStep[4] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass)
      for (uint32_t r = kStart[pass]; r < f.height; r += kStep[pass]) mapRow(decoded++, r);
  } else {
    for (uint32_t r = 0; r < f.height; ++r) mapRow(r, r);
  }
}

HRESULT GifAnimation::Render(IStream* stream, uint32_t frame, uint64_t outputWidth, uint64_t outputHeight,
                             ImageBuffer* buffer) const {
  buffer->FreePixels();
  buffer->Init();
  if (frame >= m_frames.size()) return QBIMG_E_RANGE;
  if (outputWidth > 0xFFFFFFFFu || outputHeight > 0xFFFFFFFFu) return QBIMG_E_OUTOFMEMORY;
  // Larger output is allowed but smaller is not, since frames are drawn unscaled at their screen
  // positions. Anything beyond the screen stays transparent from the memset below.
  buffer->width = static_cast<uint32_t>(std::max<uint64_t>(outputWidth, m_screenWidth));
  buffer->height = static_cast<uint32_t>(std::max<uint64_t>(outputHeight, m_screenHeight));
  buffer->bytesPerPixel = 4;
  buffer->SetStrideAlignment(4);
  if (HRESULT hr = buffer->AllocatePixels(); FAILED(hr)) return hr;
  std::memset(buffer->plane[0], 0, static_cast<size_t>(buffer->stride[0]) * buffer->height);
  try {
    std::vector<uint8_t> plane(size_t{m_screenWidth} * m_screenHeight);
    QBStreamPtr cursor(stream, 0);
    // The canvas before `frame` is shown: replayed from the last frame that
    // resets the whole screen. A frame disposed with 3 (restore) leaves
    // nothing behind; one disposed with 2 leaves its area cleared.
    uint32_t base = 0;
    bool initial = true;
    // Searches backwards for the nearest frame that makes its predecessors irrelevant. If frame 6
    // is opaque and covers the screen, rendering 9 replays 6, 7 and 8. If 6 is instead cleared
    // after showing, the cleared screen is laid at once and replay starts at 7. A covering frame
    // with transparency cannot serve, as older pixels may show through.
    for (uint32_t k = frame; k-- > 0;) {
      const QBGIFImage& q = *m_frames[k];
      const uint32_t d = q.control.Disposal();
      if (d == 3 || !CoversScreen(q)) continue;
      if (d == 2) {
        DisposeArea(k, buffer);
        base = k + 1;
      } else if (!q.control.HasTransparency()) {
        base = k;
      } else {
        continue;
      }
      initial = false;
      break;
    }
    if (initial) DisposeArea(0, buffer);
    for (uint32_t k = base; k < frame; ++k) {
      const uint32_t d = m_frames[k]->control.Disposal();
      if (d == 3) continue;
      DrawFrame(cursor, k, buffer, plane.data());
      if (d == 2) DisposeArea(k, buffer);
    }
    // The requested frame is drawn without applying its disposal, which belongs to the moment
    // after it is shown.
    DrawFrame(cursor, frame, buffer, plane.data());
  } catch (const QBStreamPtr::Error& e) {
    return e.code;
  } catch (const std::bad_alloc&) {
    return QBIMG_E_OUTOFMEMORY;
  }
  return S_OK;
}

// ---- writing -------------------------------------------------------------------------------

namespace {

struct WriteContext {
  IStream* stream;
  HRESULT failure;
};

int WriteToStream(GifFileType* gif, const GifByteType* data, int length) {
  WriteContext* ctx = static_cast<WriteContext*>(gif->UserData);
  HRESULT hr = ImageStreamWrite(ctx->stream, data, static_cast<uint32_t>(length));
  if (FAILED(hr)) {
    // giflib learns of the failure from the 0 returned, which carries no HRESULT, so the first one
    // is kept here for GifWrite to return.
    if (SUCCEEDED(ctx->failure)) ctx->failure = hr;
    return 0;
  }
  return length;
}

}  // namespace

// Converts to A8R8G8B8, then picks a palette: the exact colours if they fit in 256 entries,
// otherwise a quantised set. Alpha below 128 counts as transparent and takes one entry of its own.
HRESULT GifWrite(IStream* stream, const ImageBuffer& b) {
  if (!stream) return QBIMG_E_NOTATTACHED;
  if (b.width == 0 || b.height == 0 || b.width > 0xFFFF || b.height > 0xFFFF) return QBIMG_E_FORMAT;
  RowConverter toArgb = GetRowConverter(A8R8G8B8, b.format);
  if (!toArgb) return QBIMG_E_FORMAT;
  if (!b.RowsFit()) return QBIMG_E_INVALID;
  const uint32_t w = b.width, h = b.height;
  std::vector<uint8_t> argb, indices;
  std::vector<GifColorType> colours;
  try {
    argb.resize(size_t{w} * h * 4);
    indices.resize(size_t{w} * h);
  } catch (const std::bad_alloc&) {
    return QBIMG_E_OUTOFMEMORY;
  }
  for (uint32_t y = 0; y < h; ++y) toArgb(argb.data() + size_t{w} * 4 * y, b.PictureRow(y), w);

  // Exact colours when they fit.
  bool transparent = false, exact = true;
  std::unordered_map<uint32_t, uint8_t> lookup;
  for (size_t i = 0; i < indices.size() && exact; ++i) {
    const uint8_t* p = argb.data() + 4 * i;
    if (p[3] < 128) {
      transparent = true;
      continue;
    }
    const uint32_t rgb = p[0] | (p[1] << 8) | (p[2] << 16);
    if (lookup.find(rgb) == lookup.end()) {
      if (lookup.size() + (transparent ? 1 : 0) >= 256) exact = false;
      lookup.emplace(rgb, static_cast<uint8_t>(lookup.size()));
    }
  }
  // Catches a transparent pixel first met after 256 colours were already taken, which the test in
  // the loop cannot foresee.
  if (exact && lookup.size() + (transparent ? 1 : 0) > 256) exact = false;
  uint32_t transparentIndex = 0;
  if (exact) {
    colours.resize(lookup.size());
    for (const auto& [rgb, index] : lookup)
      colours[index] = {static_cast<GifByteType>(rgb >> 16), static_cast<GifByteType>(rgb >> 8),
                        static_cast<GifByteType>(rgb)};
    // The transparent entry follows the real colours: with 3 colours it is index 3.
    transparentIndex = static_cast<uint32_t>(colours.size());
    for (size_t i = 0; i < indices.size(); ++i) {
      const uint8_t* p = argb.data() + 4 * i;
      indices[i] = p[3] < 128 ? static_cast<uint8_t>(transparentIndex)
                              : lookup[static_cast<uint32_t>(p[0] | (p[1] << 8) | (p[2] << 16))];
    }
    if (transparent) colours.push_back({0, 0, 0});
  } else {
    // Counted afresh, because the exact scan may have stopped before reaching a transparent pixel.
    transparent = false;
    std::vector<GifByteType> r(indices.size()), g(indices.size()), bl(indices.size());
    for (size_t i = 0; i < indices.size(); ++i) {
      bl[i] = argb[4 * i];
      g[i] = argb[4 * i + 1];
      r[i] = argb[4 * i + 2];
      transparent |= argb[4 * i + 3] < 128;
    }
    // One entry is held back for transparency; on return size is the number of colours in use.
    int size = transparent ? 255 : 256;
    colours.resize(256);
    if (GifQuantizeBuffer(w, h, &size, r.data(), g.data(), bl.data(), indices.data(), colours.data()) != GIF_OK)
      return QBIMG_E_LIBRARY;
    colours.resize(static_cast<size_t>(size));
    if (transparent) {
      transparentIndex = static_cast<uint32_t>(colours.size());
      colours.push_back({0, 0, 0});
      // The quantiser gave transparent pixels an ordinary colour, so their indices are replaced
      // afterwards.
      for (size_t i = 0; i < indices.size(); ++i)
        if (argb[4 * i + 3] < 128) indices[i] = static_cast<uint8_t>(transparentIndex);
    }
  }
  // giflib accepts colour maps whose size is a power of two, so 5 colours are padded to 8.
  size_t mapSize = 2;
  while (mapSize < colours.size()) mapSize *= 2;
  colours.resize(mapSize, GifColorType{0, 0, 0});

  WriteContext ctx{stream, S_OK};
  int error = 0;
  GifFileType* gif = EGifOpen(&ctx, WriteToStream, &error);
  if (!gif) return QBIMG_E_LIBRARY;
  ColorMapObject* map = GifMakeMapObject(static_cast<int>(mapSize), colours.data());
  bool ok = map != nullptr;
  // Must precede the screen descriptor, which writes the version header; the transparency block
  // needs GIF89a.
  EGifSetGifVersion(gif, transparent);
  ok = ok && EGifPutScreenDesc(gif, static_cast<int>(w), static_cast<int>(h), 8, 0, map) == GIF_OK;
  if (ok && transparent) {
    const uint8_t control[4] = {0x01, 0, 0, static_cast<uint8_t>(transparentIndex)};
    ok = EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, control) == GIF_OK;
  }
  ok = ok && EGifPutImageDesc(gif, 0, 0, static_cast<int>(w), static_cast<int>(h), false, nullptr) == GIF_OK;
  for (uint32_t y = 0; ok && y < h; ++y) ok = EGifPutLine(gif, indices.data() + size_t{w} * y, static_cast<int>(w)) == GIF_OK;
  // Runs even after a failure, since closing also frees the giflib handle. The map is freed
  // separately because giflib took its own copy.
  if (EGifCloseFile(gif, &error) != GIF_OK) ok = false;
  GifFreeMapObject(map);
  // The stream's own error says more than the general library code, so it goes first.
  if (FAILED(ctx.failure)) return ctx.failure;
  return ok ? S_OK : QBIMG_E_LIBRARY;
}

// Metafile handles: checked copies of the bytes, the header each gives, and
// enumeration. Drawing is MetafileRender.cpp.
#include "platform/gdi/Metafile.h"

#include <cstring>
#include <mutex>
#include <set>
#include <vector>

#include "platform/gdi/MetafileRender.h"

#include <uemf_safe.h>

namespace {

using plvgdi::Le16;
using plvgdi::Le32;
using plvgdi::MetafileData;

std::mutex g_lock;
std::set<const MetafileData*> g_live;

// A handle is the MetafileData's own address. It is looked up in g_live before anything is read
// through it, so null, a deleted handle or a stray value gives null without the memory behind it
// being touched.
MetafileData* Lookup(HENHMETAFILE handle) {
  auto* data = reinterpret_cast<MetafileData*>(handle);
  std::lock_guard<std::mutex> guard(g_lock);
  return g_live.count(data) ? data : nullptr;
}

HENHMETAFILE Register(MetafileData* data) {
  std::lock_guard<std::mutex> guard(g_lock);
  g_live.insert(data);
  return reinterpret_cast<HENHMETAFILE>(data);
}

// Overwrites four bytes that must already exist, low byte first; callers resize the vector to hold
// at + 4 bytes before they call.
void Put32(std::vector<uint8_t>* out, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) (*out)[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// The records of an enhanced metafile: a header record first, each record
// a multiple of 4 bytes and at least 8, all within the bytes, consistent in
// itself, up to EMR_EOF or the end. False when any of that fails.
bool CheckEmfRecords(const uint8_t* bytes, size_t size, size_t* used) {
  // 88 bytes is the header up to and including szlMillimeters, and offset 40 is dSignature. The
  // size test comes first so that both reads stay within the bytes.
  if (size < 88 || Le32(bytes) != EMR_HEADER || Le32(bytes + 40) != ENHMETA_SIGNATURE) return false;
  size_t at = 0;
  while (at + 8 <= size) {
    const uint32_t type = Le32(bytes + at), length = Le32(bytes + at + 4);
    // The length is compared with what is left rather than added to `at`, so a huge value cannot
    // wrap. The minimum of 8 also makes the loop advance.
    if (length < 8 || length % 4 != 0 || length > size - at) return false;
    if (at == 0 && length < 88) return false;
    // Every offset and count inside the record within it, as the converter
    // reads them without checking.
    // (Types past the last standard one are left to the converter to skip.)
    if (type >= 1 && type <= 122 && !U_emf_record_safe(reinterpret_cast<const char*>(bytes + at))) return false;
    // Advancing before the EMR_EOF test counts that record in `used`; bytes after it are left out.
    at += length;
    if (type == EMR_EOF) break;
  }
  *used = at;
  return true;
}

// One EMR_EXTTEXTOUTA record for a text drawn at (x, y).
void AppendTextRecord(std::vector<uint8_t>* out, const uint8_t* text, size_t count, int32_t x, int32_t y,
                      uint32_t options) {
  // The string is padded to a multiple of 4 to keep the record aligned: 5 characters take 8 bytes,
  // for a record of 76 + 8 = 84.
  const size_t padded = (count + 3) & ~size_t{3};
  const size_t at = out->size(), length = 76 + padded;
  // Bounds, scales, rectangle and spacing offset stay at the zeros written here; only the fields
  // set below differ.
  out->resize(at + length, 0);
  Put32(out, at, EMR_EXTTEXTOUTA);
  Put32(out, at + 4, static_cast<uint32_t>(length));
  Put32(out, at + 24, 1);  // GM_COMPATIBLE
  Put32(out, at + 36, static_cast<uint32_t>(x));
  Put32(out, at + 40, static_cast<uint32_t>(y));
  Put32(out, at + 44, static_cast<uint32_t>(count));
  // The string's offset from the start of the record: it follows the 76 fixed bytes directly.
  Put32(out, at + 48, 76);
  Put32(out, at + 52, options);
  if (count) std::memcpy(out->data() + at + 76, text, count);
}

// The text records of a Windows metafile as EMF text records.
void WmfTextRecords(const uint8_t* bytes, size_t size, std::vector<uint8_t>* out) {
  plvgdi::WalkWmfRecords(bytes, size, [&](uint16_t function, const uint8_t* p, size_t params) {
    if (function == 0x0521 && params >= 2) {  // META_TEXTOUT: count, string (even), y, x
      // The coordinates come after the padded string: a count of 5 is padded to 6, so y is at p +
      // 8, x at p + 10, and the record needs 12 parameter bytes.
      const size_t count = Le16(p), padded = (count + 1) & ~size_t{1};
      if (2 + padded + 4 <= params)
        AppendTextRecord(out, p + 2, count, static_cast<int16_t>(Le16(p + 2 + padded + 2)),
                         static_cast<int16_t>(Le16(p + 2 + padded)), 0);
    } else if (function == 0x0A32 && params >= 8) {  // META_EXTTEXTOUT: y, x, count, options, [rect], string
      const size_t count = Le16(p + 4);
      const uint16_t options = Le16(p + 6);
      // Either of these two option bits means that an 8-byte rectangle stands before the string,
      // which then starts at 16 instead of 8.
      const size_t start = 8 + ((options & 0x0006) ? 8 : 0);
      if (start + count <= params)
        AppendTextRecord(out, p + start, count, static_cast<int16_t>(Le16(p + 2)), static_cast<int16_t>(Le16(p)),
                         options);
    }
    // A text record too short for its string is passed over, and the walk goes on with the next
    // one.
    return true;
  });
}

struct Enumeration {
  HDC dc;
  RECT rect;
  MetafileData* data;
};
// PlayEnhMetaFileRecord is given no metafile handle, so it finds the metafile and target rectangle
// here. The pointer is per thread, and null while the thread enumerates nothing.
thread_local Enumeration* t_enumeration = nullptr;

}  // namespace

HENHMETAFILE SetEnhMetaFileBits(UINT size, const BYTE* bytes) {
  size_t used = 0;
  if (!bytes || !CheckEmfRecords(bytes, size, &used)) return nullptr;
  auto* data = new MetafileData;
  data->wmf = false;
  // Only the checked records are kept, so later readers can step through them by their lengths
  // without testing again.
  data->bytes.assign(bytes, bytes + used);
  std::memset(&data->header, 0, sizeof(data->header));
  // Older headers are shorter than ENHMETAHEADER: one of 88 bytes leaves the last 20 at zero, and
  // one longer than 108 is cut. The check above has shown that the length lies within the bytes.
  std::memcpy(&data->header, bytes, std::min<size_t>(Le32(bytes + 4), sizeof(data->header)));
  data->records = data->bytes;
  return Register(data);
}

HENHMETAFILE SetWinMetaFileBits(UINT size, const BYTE* bytes, HDC, const METAFILEPICT* picture) {
  if (!bytes || size == 0) return nullptr;
  int width = 0, height = 0;
  if (!plvgdi::WmfPictureSize(bytes, size, &width, &height)) return nullptr;
  // The caller's extent counts only when the metafile gives no size of its own.
  if ((width <= 0 || height <= 0) && picture) {
    width = picture->xExt;
    height = picture->yExt;
  }
  if (width <= 0 || height <= 0) return nullptr;
  auto* data = new MetafileData;
  data->wmf = true;
  data->bytes.assign(bytes, bytes + size);
  ENHMETAHEADER& h = data->header;
  std::memset(&h, 0, sizeof(h));
  h.iType = EMR_HEADER;
  h.nSize = sizeof(h);
  // A width of 96 pixels gives a frame of 2540, that is 25.4 mm or one inch. The product is taken
  // in 64 bits because an extent from `picture` can be any positive LONG.
  h.rclBounds = {0, 0, width, height};
  // 96 dots per inch on a reference device of 960 x 960 pixels, 254 mm a side.
  h.rclFrame = {0, 0, static_cast<LONG>(int64_t{width} * 2540 / 96), static_cast<LONG>(int64_t{height} * 2540 / 96)};
  h.dSignature = ENHMETA_SIGNATURE;
  h.nVersion = 0x10000;
  h.nHandles = 1;
  h.szlDevice = {960, 960};
  h.szlMillimeters = {254, 254};
  h.szlMicrometers = {254000, 254000};
  std::vector<uint8_t>& r = data->records;
  // Room for the header is reserved first and filled last, since nBytes and nRecords are known
  // only once the other records are written.
  r.resize(sizeof(h));
  WmfTextRecords(bytes, size, &r);
  const size_t eof = r.size();
  // EMR_EOF takes 20 bytes here: type, size, two zero fields, and the size again at the end.
  r.resize(eof + 20, 0);
  Put32(&r, eof, EMR_EOF);
  Put32(&r, eof + 4, 20);
  Put32(&r, eof + 16, 20);
  h.nBytes = static_cast<DWORD>(r.size());
  size_t count = 1;  // the header
  // Steps by each record's own length, so two text records give 1 + 2 + 1 = 4.
  for (size_t at = sizeof(h); at < r.size(); at += Le32(r.data() + at + 4)) ++count;
  h.nRecords = static_cast<DWORD>(count);
  std::memcpy(r.data(), &h, sizeof(h));
  return Register(data);
}

UINT GetEnhMetaFileHeader(HENHMETAFILE metafile, UINT size, ENHMETAHEADER* header) {
  MetafileData* data = Lookup(metafile);
  if (!data) return 0;
  if (!header) return sizeof(ENHMETAHEADER);
  const UINT n = std::min<UINT>(size, sizeof(ENHMETAHEADER));
  std::memcpy(header, &data->header, n);
  return n;
}

UINT GetEnhMetaFileBits(HENHMETAFILE metafile, UINT size, BYTE* bytes) {
  MetafileData* data = Lookup(metafile);
  if (!data) return 0;
  const UINT total = static_cast<UINT>(data->records.size());
  if (!bytes) return total;
  const UINT n = std::min(size, total);
  std::memcpy(bytes, data->records.data(), n);
  return n;
}

BOOL PlayEnhMetaFile(HDC dc, HENHMETAFILE metafile, const RECT* rect) {
  MetafileData* data = Lookup(metafile);
  if (!data || !rect) return FALSE;
  return plvgdi::DrawMetafile(dc, *data, *rect) ? TRUE : FALSE;
}

BOOL EnumEnhMetaFile(HDC dc, HENHMETAFILE metafile, ENHMFENUMPROC proc, void* user, const RECT* rect) {
  MetafileData* data = Lookup(metafile);
  if (!data || !proc) return FALSE;
  // A null rect becomes an empty one. Enumeration still runs, but DrawMetafile refuses it, so
  // playing EMR_EOF returns FALSE.
  Enumeration state{dc, rect ? *rect : RECT{0, 0, 0, 0}, data};
  // The previous state is put back afterwards, so a callback may itself enumerate another
  // metafile.
  Enumeration* outer = t_enumeration;
  t_enumeration = &state;
  HANDLETABLE table{{nullptr}};
  BOOL result = TRUE;
  const std::vector<uint8_t>& r = data->records;
  // 4-aligned copy: the record structures are read in place by the callback.
  std::vector<uint32_t> aligned((r.size() + 3) / 4);
  std::memcpy(aligned.data(), r.data(), r.size());
  const uint8_t* base = reinterpret_cast<const uint8_t*>(aligned.data());
  for (size_t at = 0; at + 8 <= r.size();) {
    const auto* record = reinterpret_cast<const ENHMETARECORD*>(base + at);
    if (!proc(dc, &table, record, 1, reinterpret_cast<LPARAM>(user))) {
      result = FALSE;
      break;
    }
    at += record->nSize;
  }
  t_enumeration = outer;
  return result;
}

BOOL PlayEnhMetaFileRecord(HDC dc, HANDLETABLE*, const ENHMETARECORD* record, UINT) {
  if (!record) return FALSE;
  Enumeration* state = t_enumeration;
  if (!state) return FALSE;
  // Returning TRUE for the earlier records lets a callback that passes this result on continue to
  // EMR_EOF, where the drawing happens.
  if (record->iType != EMR_EOF) return TRUE;
  return plvgdi::DrawMetafile(dc, *state->data, state->rect) ? TRUE : FALSE;
}

BOOL DeleteEnhMetaFile(HENHMETAFILE metafile) {
  MetafileData* data = nullptr;
  {
    // Finding and erasing under one lock means that of two deletions of a handle only one gets the
    // pointer. The object is freed after the lock is released, when Lookup can no longer return
    // it.
    std::lock_guard<std::mutex> guard(g_lock);
    auto it = g_live.find(reinterpret_cast<const MetafileData*>(metafile));
    if (it == g_live.end()) return FALSE;
    data = const_cast<MetafileData*>(*it);
    g_live.erase(it);
  }
  delete data;
  return TRUE;
}

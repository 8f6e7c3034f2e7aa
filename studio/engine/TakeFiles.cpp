// Take sets: the byte layouts of stream files and index records, the
// bounded readers, the rebuild of an old index and OpenTakeSource.
#include "studio/engine/TakeFiles.h"

#include <algorithm>
#include <cstring>

#include "platform/win32/Files.h"
#include "platform/win32/Sync.h"
#include "studio/properties/PropertySetFile.h"

namespace {

QBAtom Atom(const char* name) { return AtomFromName(name); }

// These helpers copy bytes in the machine's own order, and memcpy lets the address be unaligned.
void Put32(uint8_t* at, uint32_t v) { std::memcpy(at, &v, 4); }
void Put64(uint8_t* at, int64_t v) { std::memcpy(at, &v, 8); }
uint32_t Get32(const uint8_t* at) {
  uint32_t v;
  std::memcpy(&v, at, 4);
  return v;
}
int64_t Get64(const uint8_t* at) {
  int64_t v;
  std::memcpy(&v, at, 8);
  return v;
}

// Fills 48 bytes with fixed offsets instead of copying the structure, so the layout does not
// change with the size of a pointer. The two pointer slots are stored as 0, because an address
// means nothing in a file.
void PutProps(const AM_SAMPLE2_PROPERTIES& p, uint8_t* at) {
  Put32(at + 0, p.cbData);
  Put32(at + 4, p.dwTypeSpecificFlags);
  Put32(at + 8, p.dwSampleFlags);
  Put32(at + 12, static_cast<uint32_t>(p.lActual));
  Put64(at + 16, p.tStart);
  Put64(at + 24, p.tStop);
  Put32(at + 32, p.dwStreamId);
  Put32(at + 36, 0);  // media-type pointer
  Put32(at + 40, 0);  // buffer pointer
  Put32(at + 44, static_cast<uint32_t>(p.cbBuffer));
}

// The clear leaves both pointers null; whatever the file holds at 36 and 40 is skipped.
void GetProps(const uint8_t* at, AM_SAMPLE2_PROPERTIES* p) {
  *p = AM_SAMPLE2_PROPERTIES{};
  p->cbData = Get32(at + 0);
  p->dwTypeSpecificFlags = Get32(at + 4);
  p->dwSampleFlags = Get32(at + 8);
  p->lActual = static_cast<LONG>(Get32(at + 12));
  p->tStart = Get64(at + 16);
  p->tStop = Get64(at + 24);
  p->dwStreamId = Get32(at + 32);
  p->cbBuffer = static_cast<LONG>(Get32(at + 44));
}

HRESULT SetIndexValue(IQBPropertySet* index, const char* name, uint32_t value) {
  return index->SetProp(QBATOM_UINT32, 0, Atom(name), &value, 4);
}

}  // namespace

// The fields end at byte 72. The format bytes are not written here, only their length;
// ReadTakeStreamHeader expects them directly after this block.
void WriteTakeMediaType(const AM_MEDIA_TYPE& type, uint8_t out[kTakeMediaTypeBytes]) {
  std::memcpy(out + 0, &type.majortype, 16);
  std::memcpy(out + 16, &type.subtype, 16);
  Put32(out + 32, static_cast<uint32_t>(type.bFixedSizeSamples));
  Put32(out + 36, static_cast<uint32_t>(type.bTemporalCompression));
  Put32(out + 40, type.lSampleSize);
  std::memcpy(out + 44, &type.formattype, 16);
  Put32(out + 60, 0);  // object pointer
  Put32(out + 64, type.cbFormat);
  Put32(out + 68, 0);  // format pointer
}

// cbFormat may be nonzero while the format pointer stays null, so the format bytes must be kept
// separately, as ReadTakeStreamHeader does with its vector.
void ReadTakeMediaType(const uint8_t in[kTakeMediaTypeBytes], AM_MEDIA_TYPE* type) {
  *type = AM_MEDIA_TYPE{};
  std::memcpy(&type->majortype, in + 0, 16);
  std::memcpy(&type->subtype, in + 16, 16);
  type->bFixedSizeSamples = static_cast<BOOL>(Get32(in + 32));
  type->bTemporalCompression = static_cast<BOOL>(Get32(in + 36));
  type->lSampleSize = Get32(in + 40);
  std::memcpy(&type->formattype, in + 44, 16);
  type->cbFormat = Get32(in + 64);
}

// The sample properties occupy bytes 40 to 87, followed by the three lengths that ReadTakeBlock
// uses to find the payload and the next block. The last four bytes are zero, ending the header at
// byte 104.
void WriteTakeBlockHeader(const TakeBlockHeader& h, uint8_t out[kTakeBlockHeaderBytes]) {
  Put32(out + 0, static_cast<uint32_t>(h.timeResult));
  Put32(out + 4, static_cast<uint32_t>(h.mediaTimeResult));
  Put64(out + 8, h.start);
  Put64(out + 16, h.stop);
  Put64(out + 24, h.mediaStart);
  Put64(out + 32, h.mediaStop);
  PutProps(h.props, out + 40);
  Put32(out + 88, static_cast<uint32_t>(h.typeLength));
  Put32(out + 92, static_cast<uint32_t>(h.extraLength));
  Put32(out + 96, static_cast<uint32_t>(h.payloadLength));
  Put32(out + 100, 0);
}

void ReadTakeBlockHeader(const uint8_t in[kTakeBlockHeaderBytes], TakeBlockHeader* h) {
  h->timeResult = static_cast<int32_t>(Get32(in + 0));
  h->mediaTimeResult = static_cast<int32_t>(Get32(in + 4));
  h->start = Get64(in + 8);
  h->stop = Get64(in + 16);
  h->mediaStart = Get64(in + 24);
  h->mediaStop = Get64(in + 32);
  GetProps(in + 40, &h->props);
  h->typeLength = static_cast<int32_t>(Get32(in + 88));
  h->extraLength = static_cast<int32_t>(Get32(in + 92));
  h->payloadLength = static_cast<int32_t>(Get32(in + 96));
}

void WriteTakeRecord(const TakeRecord& r, uint8_t out[kTakeRecordBytes]) {
  Put32(out + 0, static_cast<uint32_t>(r.number));
  // Padding that puts the 64-bit fields on multiples of 8.
  Put32(out + 4, 0);
  Put64(out + 8, r.firstStart);
  Put64(out + 16, r.lastStart);
  Put64(out + 24, r.firstOffset);
  Put64(out + 32, r.lastOffset);
}

void ReadTakeRecord(const uint8_t in[kTakeRecordBytes], TakeRecord* r) {
  r->number = static_cast<int32_t>(Get32(in + 0));
  r->firstStart = Get64(in + 8);
  r->lastStart = Get64(in + 16);
  r->firstOffset = Get64(in + 24);
  r->lastOffset = Get64(in + 32);
}

TakeFileBytes::~TakeFileBytes() {
  if (file_) CloseHandle(file_);
}

HRESULT TakeFileBytes::Open(const std::u16string& path) {
  if (file_) CloseHandle(file_);
  file_ = nullptr;
  // Sharing for writing lets the open succeed while another handle is still writing the file. The
  // size is taken once below, so bytes appended later are not readable through this object.
  HANDLE f = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE || !f) return E_FAIL;
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(f, &size) || size.QuadPart < 0) {
    CloseHandle(f);
    return E_FAIL;
  }
  file_ = f;
  size_ = size.QuadPart;
  return 0;
}

bool TakeFileBytes::ReadAt(int64_t offset, void* data, uint32_t bytes) {
  // Compares against the remaining bytes instead of adding offset and length, which could
  // overflow. With size 100 and offset 90, a request for 20 is refused because only 10 remain.
  if (!file_ || offset < 0 || offset > size_ || bytes > size_ - offset) return false;
  LARGE_INTEGER at{};
  at.QuadPart = offset;
  if (!SetFilePointerEx(file_, at, nullptr, FILE_BEGIN)) return false;
  auto* out = static_cast<uint8_t*>(data);
  while (bytes > 0) {
    DWORD got = 0;
    // A read may deliver fewer bytes than asked, hence the loop. Zero bytes means the end came
    // early, as when the file was shortened after Open; the buffer may then be partly filled.
    if (!ReadFile(file_, out, bytes, &got, nullptr) || got == 0) return false;
    out += got;
    bytes -= got;
  }
  return true;
}

bool TakeMemoryBytes::ReadAt(int64_t offset, void* data, uint32_t bytes) {
  // The order matters: the negative test comes first so the casts to unsigned keep the value, and
  // the size test second so the subtraction cannot wrap.
  if (offset < 0 || static_cast<uint64_t>(offset) > size_ || bytes > size_ - static_cast<size_t>(offset)) return false;
  std::memcpy(data, data_ + offset, bytes);
  return true;
}

HRESULT ReadTakeStreamHeader(TakeBytes& bytes, AM_MEDIA_TYPE* type, std::vector<uint8_t>* format, int64_t* dataStart) {
  uint8_t head[kTakeMediaTypeBytes];
  if (!bytes.ReadAt(0, head, kTakeMediaTypeBytes)) return E_FAIL;
  ReadTakeMediaType(head, type);
  // The length comes from the file, so it is limited before it decides an allocation.
  if (type->cbFormat > kTakeMaxFormatBytes) return E_FAIL;
  format->assign(type->cbFormat, 0);
  if (type->cbFormat && !bytes.ReadAt(kTakeMediaTypeBytes, format->data(), type->cbFormat)) return E_FAIL;
  *dataStart = kTakeMediaTypeBytes + static_cast<int64_t>(type->cbFormat);
  return 0;
}

// Locates one block without reading its payload. The payload and next offsets are set only on
// success, while the header may already be filled when the call fails.
HRESULT ReadTakeBlock(TakeBytes& bytes, int64_t offset, TakeBlockHeader* header, int64_t* payload, int64_t* next) {
  uint8_t raw[kTakeBlockHeaderBytes];
  if (!bytes.ReadAt(offset, raw, kTakeBlockHeaderBytes)) return E_FAIL;
  ReadTakeBlockHeader(raw, header);
  // A negative length could place the next block before this one and make a walk go backwards.
  if (header->typeLength < 0 || header->extraLength < 0 || header->payloadLength < 0) return E_FAIL;
  // Widened to 64 bits before adding, since the sum of the lengths can exceed 32 bits. A block at
  // 1000 with a 104-byte header, 72 type bytes, 8 extra bytes and 500 payload bytes has its
  // payload at 1184 and the next block at 1684.
  const int64_t body = int64_t{header->typeLength} + header->extraLength;
  const int64_t end = offset + kTakeBlockHeaderBytes + body + header->payloadLength;
  if (end > bytes.Size()) return E_FAIL;
  *payload = offset + kTakeBlockHeaderBytes + body;
  *next = end;
  return 0;
}

// Rebuilds a one-take index by walking the blocks from the end of the stream header, noting offset
// and start time of each. The set is cleared only after the walk, so a stream header that cannot
// be read leaves it untouched.
HRESULT RebuildTakeIndex(TakeBytes& bytes, IQBPropertySet* index) {
  AM_MEDIA_TYPE type{};
  std::vector<uint8_t> format;
  int64_t offset = 0;
  if (FAILED(ReadTakeStreamHeader(bytes, &type, &format, &offset))) return E_FAIL;
  const int64_t firstOffset = offset;
  std::vector<uint8_t> points;
  int64_t lastStart = 0;
  uint32_t count = 0;
  // The limit bounds the size of the seek table. Each successful step moves forward by at least a
  // block header, so the walk cannot stand still.
  while (count < kTakeRebuildMaxPoints) {
    TakeBlockHeader h;
    int64_t payload = 0, next = 0;
    // A block that is not whole ends the walk as a short header does.
    if (FAILED(ReadTakeBlock(bytes, offset, &h, &payload, &next))) break;
    uint8_t point[kTakeSeekPointBytes];
    Put64(point, offset);
    Put64(point + 8, h.start);
    points.insert(points.end(), point, point + kTakeSeekPointBytes);
    lastStart = h.start;
    ++count;
    // A block without payload ends the walk, but its seek point and start time have already been
    // recorded.
    if (h.payloadLength == 0) break;
    offset = next;
  }
  index->Clear();
  SetIndexValue(index, "TakeCount", 1);
  SetIndexValue(index, "DroppedFrames", 0);
  SetIndexValue(index, "MaxDataBlockSize", kTakeRebuiltDataBlockSize);
  // The fields not assigned below keep the defaults of TakeRecord. Without any whole block,
  // lastStart is 0.
  TakeRecord record;
  record.lastStart = lastStart;
  record.firstOffset = firstOffset;
  uint8_t raw[kTakeRecordBytes];
  WriteTakeRecord(record, raw);
  index->SetProp(QBATOM_DATA, 0, Atom("Take"), raw, kTakeRecordBytes);
  // With no points the property is left out; ReadTakeStreamIndex then keeps the take with an empty
  // list.
  if (!points.empty())
    index->SetProp(QBATOM_DATA, 0, Atom("seekPoints"), points.data(), static_cast<uint32_t>(points.size()));
  return 0;
}

std::u16string TakeDescriptorPath(const std::u16string& base) { return base + u".source"; }

std::u16string TakeStreamFileName(int32_t stream) {
  const std::string n = "stream" + std::to_string(stream);
  // Copying byte by byte is enough here because the name holds only ASCII letters, digits and
  // possibly a minus sign.
  return std::u16string(n.begin(), n.end());
}

// Reads a stream's file suffix and checks it before it becomes part of a path. The id may be
// partly filled when the result is false, so use it only on true.
bool ReadTakeStreamId(IQBPropertySet* descriptor, uint32_t index, std::u16string* id) {
  char text[64] = {};
  int32_t type = 0;
  uint32_t length = sizeof(text) - 1;
  if (FAILED(descriptor->GetProp(&type, index, Atom("StreamID"), text, &length)) || type != QBATOM_STRING) return false;
  while (length > 0 && text[length - 1] == 0) --length;
  // Accepts 1 to 62 characters after trailing zeros are dropped; a text that fills the offered 63
  // bytes is refused.
  if (length == 0 || length >= sizeof(text) - 1) return false;
  id->clear();
  for (uint32_t i = 0; i < length; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // The suffix names a file beside the descriptor: no separators, no
    // control bytes, no parent step.
    if (c < 0x20 || c == '/' || c == '\\' || c == ':') return false;
    id->push_back(static_cast<char16_t>(c));
  }
  // Refuses two dots in a row anywhere, so "a..b" fails as well.
  return id->find(u"..") == std::u16string::npos;
}

// Asks with a null type, which yields the number of values under the name instead of a value. A
// failed query counts as no streams.
uint32_t TakeStreamCount(IQBPropertySet* descriptor) {
  uint32_t slots = 0, length = 4;
  if (FAILED(descriptor->GetProp(nullptr, 0, Atom("StreamID"), &slots, &length))) return 0;
  return slots;
}

IQBPropertySet* TakeStreamIndexSet(IQBPropertySet* descriptor, uint32_t i) {
  IQBPropertySet* index = nullptr;
  int32_t type = 0;
  uint32_t length = sizeof(index);
  if (FAILED(descriptor->GetProp(&type, i, Atom("StreamProperty"), &index, &length))) return nullptr;
  // Any other value's bytes would be taken for a pointer.
  if (type != QBATOM_PROPERTYSET || length != sizeof(index)) return nullptr;
  return index;
}

// Returns 0 for a missing value and for one that is not 4 bytes long, so callers cannot tell these
// from a stored 0. The type is not compared.
uint32_t TakeIndexValue(IQBPropertySet* index, const char* name) {
  uint32_t value = 0, length = 4;
  int32_t type = 0;
  if (FAILED(index->GetProp(&type, 0, Atom(name), &value, &length)) || length != 4) return 0;
  return value;
}

// Copies the stored index into plain vectors. A damaged index shortens the result instead of
// failing, so the return value is 0 in each case and takeCount tells how much was usable.
HRESULT ReadTakeStreamIndex(IQBPropertySet* index, TakeStreamIndex* out, int64_t dataStart, int64_t fileSize) {
  *out = TakeStreamIndex{};
  out->droppedFrames = TakeIndexValue(index, "DroppedFrames");
  out->maxDataBlockSize = TakeIndexValue(index, "MaxDataBlockSize");
  uint32_t count = TakeIndexValue(index, "TakeCount");
  uint32_t slots = 0, length = 4;
  if (FAILED(index->GetProp(nullptr, 0, Atom("Take"), &slots, &length))) slots = 0;
  // The stored count is limited by the records present: a TakeCount of 5 with 3 records gives 3.
  count = std::min(count, slots);
  for (uint32_t t = 0; t < count; ++t) {
    uint8_t raw[kTakeRecordBytes];
    int32_t type = 0;
    length = kTakeRecordBytes;
    TakeRecord record;
    if (FAILED(index->GetProp(&type, t, Atom("Take"), raw, &length)) || length != kTakeRecordBytes) {
      // The first unreadable record ends the list, which keeps takeCount equal to the lengths of
      // takes and seekPoints.
      count = t;
      break;
    }
    ReadTakeRecord(raw, &record);
    std::vector<TakeSeekPoint> points;
    uint32_t bytes = 0;
    void* data = nullptr;
    if (SUCCEEDED(index->AccessPropData(0, &type, t, Atom("seekPoints"), &data, &bytes))) {
      const auto* p = static_cast<const uint8_t*>(data);
      // Only whole points are read; with 16-byte points, 40 bytes give two and the last 8 are
      // ignored.
      for (uint32_t at = 0; data && at + kTakeSeekPointBytes <= bytes; at += kTakeSeekPointBytes) {
        TakeSeekPoint sp{Get64(p + at), Get64(p + at + 8)};
        // An offset must leave room for a block header: with a file of 1000 bytes and a 104-byte
        // header, 896 is the last one accepted. A fileSize of 0 turns this check off.
        if (fileSize > 0 && (sp.offset < dataStart || sp.offset > fileSize - static_cast<int64_t>(kTakeBlockHeaderBytes)))
          continue;
        points.push_back(sp);
      }
      // Ends the access begun by AccessPropData; the points were copied out, so nothing refers to
      // the data afterwards.
      index->ReleasePropData(t, Atom("seekPoints"));
    }
    out->takes.push_back(record);
    // Pushed together with the record, even when empty, so that one index serves both vectors.
    out->seekPoints.push_back(std::move(points));
  }
  out->takeCount = count;
  return 0;
}

// Loads the descriptor beside the base path and, when it holds too little, rebuilds the index of
// each stream and saves the result. On success the caller receives the set and must release it; on
// failure the output stays null.
HRESULT OpenTakeSource(const WCHAR* basePath, IQBPropertySet** descriptor) {
  if (!basePath || !descriptor) return E_POINTER;
  *descriptor = nullptr;
  const std::u16string base(basePath);
  IQBPropertySet* set = nullptr;
  if (FAILED(CreatePropertySet(&set))) return E_FAIL;
  const std::u16string path = TakeDescriptorPath(base);
  if (FAILED(LoadPropertySetBinary(path.c_str(), set, QBPS_LOAD_CLEAR | QBPS_LOAD_CHILDREN))) {
    set->Release();
    return E_FAIL;
  }
  QBPropertySetInfo info{};
  set->GetInfo(&info);
  // More than two properties counts as a complete descriptor, which is returned without opening
  // the stream files.
  if (info.propertyCount > 2) {
    *descriptor = set;
    return 0;
  }
  const uint32_t streams = TakeStreamCount(set);
  // A descriptor without stream ids has nothing to rebuild and fails.
  HRESULT hr = streams ? 0 : E_FAIL;
  for (uint32_t i = 0; SUCCEEDED(hr) && i < streams; ++i) {
    std::u16string id;
    if (!ReadTakeStreamId(set, i, &id)) {
      // One unusable id fails the whole open, whereas an unreadable stream file does not. The file
      // on disk stays as it was, since saving comes after the loop.
      hr = E_FAIL;
      break;
    }
    IQBPropertySet* index = nullptr;
    if (FAILED(CreatePropertySet(&index))) {
      hr = E_FAIL;
      break;
    }
    TakeFileBytes file;
    // A stream that cannot be read keeps an empty set.
    if (SUCCEEDED(file.Open(base + u"." + id))) RebuildTakeIndex(file, index);
    set->SetProp(QBATOM_PROPERTYSET, i, Atom("StreamProperty"), &index, sizeof(index));
    index->Release();
  }
  if (FAILED(hr)) {
    set->Release();
    return hr;
  }
  // The result of the save does not change the outcome: the caller gets the rebuilt set from
  // memory either way.
  SavePropertySetBinary(path.c_str(), set);
  *descriptor = set;
  return 0;
}

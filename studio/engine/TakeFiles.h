// Take sets on disk: a descriptor "<base>.source" (a property set in the
// binary form) and one stream file "<base>.stream<i>" per recorded stream.
// A stream file is a 72-byte media type with its format block, then one
// data block per sample (104-byte header, optional type record, payload);
// each stream's index set (takes, seek points) lives in the descriptor.
// Every reader here checks what it reads against the file's size.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/dshow/DShowTypes.h"
#include "studio/properties/PropertySet.h"

constexpr uint32_t kTakeMediaTypeBytes = 72;
constexpr uint32_t kTakeBlockHeaderBytes = 104;
constexpr uint32_t kTakeRecordBytes = 40;
constexpr uint32_t kTakeSeekPointBytes = 16;
// The grabber keeps a format block in a buffer of this size.
constexpr uint32_t kTakeMaxFormatBytes = 1024;
// Largest "MaxDataBlockSize" a reader accepts.
constexpr uint32_t kTakeMaxDataBlockSize = 64u << 20;
// What a rebuilt index says and how far a rebuild walks.
constexpr uint32_t kTakeRebuiltDataBlockSize = 1048576;
constexpr uint32_t kTakeRebuildMaxPoints = 108000;

// Subtypes of compressed frames in a stream file.
// {AACFD998-1CDC-4E9D-9DAC-1311B0088F7A}: frames were UYVY, YVYU or YUY2.
inline constexpr GUID MEDIASUBTYPE_QBTakeYuv = {0xAACFD998, 0x1CDC, 0x4E9D, {0x9D, 0xAC, 0x13, 0x11, 0xB0, 0x08, 0x8F, 0x7A}};
// {518834EF-2F9C-42C9-B158-E7DC9B46516B}: frames were RGB24, RGB32 or ARGB32.
inline constexpr GUID MEDIASUBTYPE_QBTakeRgb = {0x518834EF, 0x2F9C, 0x42C9, {0xB1, 0x58, 0xE7, 0xDC, 0x9B, 0x46, 0x51, 0x6B}};

// Take record ("Take" entry, 40 bytes).
struct TakeRecord {
  int32_t number = 0;
  int64_t firstStart = 0;
  int64_t lastStart = 0;
  int64_t firstOffset = 0;
  int64_t lastOffset = 0;
};

// Seek point (16 bytes): a block's file offset and start time.
struct TakeSeekPoint {
  int64_t offset = 0;
  int64_t start = 0;
};

// Data block header (104 bytes); `props` in the 48-byte form with the two
// pointer slots written as 0.
struct TakeBlockHeader {
  int32_t timeResult = 0;
  int32_t mediaTimeResult = 0;
  int64_t start = 0;
  int64_t stop = 0;
  int64_t mediaStart = 0;
  int64_t mediaStop = 0;
  AM_SAMPLE2_PROPERTIES props{};
  int32_t typeLength = 0;
  int32_t extraLength = 0;
  int32_t payloadLength = 0;
};

void WriteTakeMediaType(const AM_MEDIA_TYPE& type, uint8_t out[kTakeMediaTypeBytes]);
// The type's fields (no format block: pbFormat null, cbFormat the stored length).
void ReadTakeMediaType(const uint8_t in[kTakeMediaTypeBytes], AM_MEDIA_TYPE* type);
void WriteTakeBlockHeader(const TakeBlockHeader& header, uint8_t out[kTakeBlockHeaderBytes]);
void ReadTakeBlockHeader(const uint8_t in[kTakeBlockHeaderBytes], TakeBlockHeader* header);
void WriteTakeRecord(const TakeRecord& record, uint8_t out[kTakeRecordBytes]);
void ReadTakeRecord(const uint8_t in[kTakeRecordBytes], TakeRecord* record);

// Random-access bytes of a stream file.
class TakeBytes {
 public:
  virtual ~TakeBytes() = default;
  // False unless all `bytes` bytes at `offset` were read.
  virtual bool ReadAt(int64_t offset, void* data, uint32_t bytes) = 0;
  virtual int64_t Size() const = 0;
};

// A stream file opened for reading (writers may share it); Size is taken at open.
class TakeFileBytes final : public TakeBytes {
 public:
  ~TakeFileBytes() override;
  HRESULT Open(const std::u16string& path);
  bool ReadAt(int64_t offset, void* data, uint32_t bytes) override;
  int64_t Size() const override { return size_; }
  bool IsOpen() const { return file_ != nullptr; }

 private:
  HANDLE file_ = nullptr;
  int64_t size_ = 0;
};

class TakeMemoryBytes final : public TakeBytes {
 public:
  TakeMemoryBytes(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool ReadAt(int64_t offset, void* data, uint32_t bytes) override;
  int64_t Size() const override { return static_cast<int64_t>(size_); }

 private:
  const uint8_t* data_;
  size_t size_;
};

// The file header: its media type (format block copied into `format`) and
// where the first data block starts. E_FAIL for a short file or a format
// block longer than kTakeMaxFormatBytes.
HRESULT ReadTakeStreamHeader(TakeBytes& bytes, AM_MEDIA_TYPE* type, std::vector<uint8_t>* format, int64_t* dataStart);

// The block at `offset`: E_FAIL when its header cannot be read in full or its
// lengths are negative or end outside the file. `next` is where the next
// block starts (strictly after this one), `payload` where its payload is.
HRESULT ReadTakeBlock(TakeBytes& bytes, int64_t offset, TakeBlockHeader* header, int64_t* payload, int64_t* next);

// Index set of a stream rebuilt from its file (one take, one point per block
// up to the first with payload 0). E_FAIL when the file header cannot be read.
HRESULT RebuildTakeIndex(TakeBytes& bytes, IQBPropertySet* index);

// Names of the files of a take set.
std::u16string TakeDescriptorPath(const std::u16string& base);
std::u16string TakeStreamFileName(int32_t stream);  // "stream%d"
// Text of "StreamID" entry i (a terminator, if stored, dropped); false when
// it is missing or could name a file outside the take's folder.
bool ReadTakeStreamId(IQBPropertySet* descriptor, uint32_t index, std::u16string* id);
// Number of "StreamID" entries.
uint32_t TakeStreamCount(IQBPropertySet* descriptor);
// The index set of stream `i` (its "StreamProperty" entry) with a reference,
// or null when the entry is missing or holds no set.
IQBPropertySet* TakeStreamIndexSet(IQBPropertySet* descriptor, uint32_t i);

// What the index set of one stream holds.
struct TakeStreamIndex {
  uint32_t takeCount = 0;  // bounded by the "Take" entries present
  uint32_t droppedFrames = 0;
  uint32_t maxDataBlockSize = 0;
  std::vector<TakeRecord> takes;
  std::vector<std::vector<TakeSeekPoint>> seekPoints;  // per take, in writing order
};
// Reads the index set; seek points outside [dataStart, fileSize) are dropped
// when fileSize > 0.
HRESULT ReadTakeStreamIndex(IQBPropertySet* index, TakeStreamIndex* out, int64_t dataStart = 0, int64_t fileSize = 0);
// A uint32 property of an index set (0 when absent).
uint32_t TakeIndexValue(IQBPropertySet* index, const char* name);

// Opens the descriptor of a take set: loads it into a new set and, for an old
// form (at most two properties), rebuilds every stream's index set and saves
// the descriptor again. E_FAIL when it is missing or unreadable, or when an
// old form has no readable "StreamID" entries.
HRESULT OpenTakeSource(const WCHAR* basePath, IQBPropertySet** descriptor);

// QBStreamGrabber: the stream file, the take's bookkeeping and one block per
// sample.
#include "studio/engine/StreamGrabber.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/win32/Files.h"
#include "platform/win32/Sync.h"
#include "studio/engine/DShowUtils.h"
#include "studio/engine/TakeFiles.h"

namespace {

// Records the samples passing through a filter into one stream file. SetMediaType decides whether
// payloads are stored as they come or coded; OpenFile finds the append position and StartTake
// resets the bookkeeping. Record packs a sample into one heap buffer and queues it, and
// OnComplete, on the queue thread, frees the buffer and tracks how far the file is written.
// EndTake waits for the queue, then stores the take's record and seek points in the index set.
// recordLock_ guards the state the callers share, while the values the queue thread changes are
// atomic.
QBAtom Atom(const char* name) { return AtomFromName(name); }

// These are the uncompressed layouts that may go through the take frame codec; a subtype outside
// the list is stored raw.
bool IsCompressedSubtype(const GUID& g) {
  return g == MEDIASUBTYPE_UYVY || g == MEDIASUBTYPE_YVYU || g == MEDIASUBTYPE_YUY2 || g == MEDIASUBTYPE_RGB24 ||
         g == MEDIASUBTYPE_RGB32 || g == MEDIASUBTYPE_ARGB32;
}

bool IsRgbSubtype(const GUID& g) {
  return g == MEDIASUBTYPE_RGB24 || g == MEDIASUBTYPE_RGB32 || g == MEDIASUBTYPE_ARGB32;
}

}  // namespace

QBStreamGrabber::QBStreamGrabber() : CTransInPlaceFilter(u"Stream Grabber", CLSID_QBStreamGrabber) {}

QBStreamGrabber::~QBStreamGrabber() {
  // The file closes first: CloseFile waits for queued writes and detaches this object, which must
  // happen while queue_ is still held.
  CloseFile();
  if (index_) index_->Release();
  if (queue_) queue_->Release();
}

HRESULT QBStreamGrabber::CheckInputType(const CMediaType* in) {
  if (!in) return E_POINTER;
  return in->cbFormat <= kTakeMaxFormatBytes ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT QBStreamGrabber::SetMediaType(PIN_DIRECTION dir, const CMediaType* mt) {
  if (dir != PINDIR_INPUT || !mt) return S_OK;
  CAutoLock hold(&recordLock_);
  kept_ = *mt;
  // Raw storage is set first, so each early return below leaves a usable state: the type unchanged
  // in kept_ and payloads copied as they are.
  raw_ = true;
  video_ = mt->majortype == MEDIATYPE_Video || mt->majortype == MEDIATYPE_Interleaved;
  audio_ = mt->majortype == MEDIATYPE_Audio;
  if (mt->majortype != MEDIATYPE_Video || !IsCompressedSubtype(mt->subtype)) return S_OK;
  ImageBuffer frame;
  if (FAILED(VideoMediaTypeToImageBuffer(mt, &frame)) || !TakeFrameCodec::CanEncode(frame.format) ||
      frame.width == 0 || frame.height == 0 || !ImageSizeAllowed(frame.width, frame.height, frame.stride[0]))
    return S_OK;  // stored as it comes
  if (!codec_) {
    auto codec = std::make_unique<TakeFrameCodec>();
    if (FAILED(codec->Initialize())) return S_OK;
    codec_ = std::move(codec);
  }
  frame_ = frame;
  kept_.subtype = IsRgbSubtype(mt->subtype) ? MEDIASUBTYPE_QBTakeRgb : MEDIASUBTYPE_QBTakeYuv;
  raw_ = false;
  return S_OK;
}

namespace {

// Where the data the index refers to ends in the stream file (after the last
// block of its last take, or the header when it holds no take); 0 when the
// file's header or a take's last block cannot be read (nothing is cut then).
int64_t ReferencedEnd(const std::u16string& path, IQBPropertySet* index) {
  TakeFileBytes bytes;
  AM_MEDIA_TYPE type{};
  std::vector<uint8_t> format;
  int64_t dataStart = 0;
  if (FAILED(bytes.Open(path)) || FAILED(ReadTakeStreamHeader(bytes, &type, &format, &dataStart))) return 0;
  TakeStreamIndex known;
  if (FAILED(ReadTakeStreamIndex(index, &known, dataStart, bytes.Size()))) return 0;
  int64_t end = dataStart;
  for (const TakeRecord& take : known.takes) {
    // A take without a written block has lastOffset 0, which lies before the data, and so refers
    // to nothing.
    if (take.lastOffset < dataStart) continue;
    TakeBlockHeader header;
    int64_t payload = 0, next = 0;
    if (FAILED(ReadTakeBlock(bytes, take.lastOffset, &header, &payload, &next))) return 0;
    end = std::max(end, next);
  }
  return end;
}

}  // namespace

HRESULT QBStreamGrabber::OpenFile(const std::u16string& path, IQBPropertySet* index) {
  CAutoLock hold(&recordLock_);
  if (file_ || !index) return E_FAIL;
  const bool exists = PathFileExistsW(path.c_str());
  // Read sharing is needed because ReferencedEnd opens the same path while this handle is held.
  HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, exists ? OPEN_EXISTING : CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE || !f) return E_FAIL;
  LARGE_INTEGER end{}, size{}, zero{};
  if (!SetFilePointerEx(f, zero, &end, FILE_END) || !GetFileSizeEx(f, &size) || end.QuadPart != size.QuadPart) {
    CloseHandle(f);
    return E_FAIL;
  }
  // A recording killed before its descriptor was saved left blocks no take
  // refers to: they go, and the new take starts where the known ones end.
  const int64_t referenced = size.QuadPart > 0 ? ReferencedEnd(path, index) : 0;
  // With 9000 bytes referenced in a file of 10000, the last 1000 go. SetEndOfFile cuts at the file
  // pointer, so the seek comes first and also leaves the pointer where the next write belongs.
  if (referenced > 0 && referenced < size.QuadPart) {
    LARGE_INTEGER cut{};
    cut.QuadPart = referenced;
    if (!SetFilePointerEx(f, cut, &end, FILE_BEGIN) || !SetEndOfFile(f)) {
      CloseHandle(f);
      return E_FAIL;
    }
    size.QuadPart = referenced;
  }
  if (!queue_) {
    queue_ = NewQueueIO();
    if (FAILED(queue_->Initialize())) {
      CloseHandle(f);
      return E_FAIL;
    }
  }
  if (index_ != index) {
    index->AddRef();
    if (index_) index_->Release();
    index_ = index;
  }
  // A file that holds nothing yet still needs its header.
  newFile_ = size.QuadPart == 0;
  // writePos_ runs ahead with each queued block and confirmedEnd_ follows as writes finish; with
  // nothing queued they are equal.
  writePos_ = size.QuadPart;
  confirmedEnd_ = writePos_;
  if (newFile_) {
    index_->Clear();
    takeCount_ = 0;
    maxDataBlockSize_ = 0;
  } else {
    takeCount_ = TakeIndexValue(index_, "TakeCount");
    maxDataBlockSize_ = TakeIndexValue(index_, "MaxDataBlockSize");
  }
  file_ = f;
  queue_->Attach(this, file_);
  return 0;
}

void QBStreamGrabber::StartTake(int64_t startTime) {
  CAutoLock hold(&recordLock_);
  record_ = TakeRecord{};
  // The number is the count before it goes up: with 3 takes stored the new one is number 3 and the
  // count becomes 4.
  record_.number = static_cast<int32_t>(takeCount_);
  ++takeCount_;
  points_.clear();
  dropped_ = 0;
  failedAt_ = INT64_MAX;
  takeStart_ = startTime;
  firstPending_ = true;
  if (file_) {
    // After a failed write the file position is not where the blocks went:
    // go on from the file's real end.
    queue_->Flush(file_, FALSE);
    LARGE_INTEGER zero{}, end{};
    if (SetFilePointerEx(file_, zero, &end, FILE_END)) {
      // An empty file means the header never reached it, so the next block has to bring it again.
      if (end.QuadPart == 0) newFile_ = true;
      writePos_ = end.QuadPart;
    }
    confirmedEnd_ = writePos_;
  }
  active_ = true;
}

void QBStreamGrabber::SetActive(bool active) {
  CAutoLock hold(&recordLock_);
  // Pausing leaves the take open: samples passing meanwhile are not written and not counted as
  // dropped.
  active_ = active;
}

HRESULT QBStreamGrabber::EndTake() {
  CAutoLock hold(&recordLock_);
  active_ = false;
  if (!file_) return 0;
  queue_->Flush(file_, FALSE);
  const int64_t failed = failedAt_.load();
  // Only blocks that were written keep their points.
  std::vector<TakeSeekPoint> kept;
  // Say blocks start at 1000, 1400 and 1900 and the second write fails: failedAt_ is 1400, so only
  // the first point stays and the record's last block goes back to 1000.
  for (const TakeSeekPoint& p : points_)
    if (p.offset < failed) kept.push_back(p);
  if (failed != INT64_MAX) {
    if (kept.empty()) {
      // Zero offsets mark a take without data, which ReferencedEnd passes over.
      record_.firstStart = record_.lastStart = record_.firstOffset = record_.lastOffset = 0;
    } else {
      record_.lastOffset = kept.back().offset;
      record_.lastStart = kept.back().start;
    }
  }
  uint32_t v = takeCount_;
  index_->SetProp(QBATOM_UINT32, 0, Atom("TakeCount"), &v, 4);
  v = dropped_.load();
  index_->SetProp(QBATOM_UINT32, 0, Atom("DroppedFrames"), &v, 4);
  v = maxDataBlockSize_;
  index_->SetProp(QBATOM_UINT32, 0, Atom("MaxDataBlockSize"), &v, 4);
  uint8_t raw[kTakeRecordBytes];
  WriteTakeRecord(record_, raw);
  index_->SetProp(QBATOM_DATA, static_cast<uint32_t>(record_.number), Atom("Take"), raw, kTakeRecordBytes);
  if (!kept.empty()) {
    std::vector<uint8_t> bytes(kept.size() * kTakeSeekPointBytes);
    for (size_t i = 0; i < kept.size(); ++i) {
      std::memcpy(&bytes[i * 16], &kept[i].offset, 8);
      std::memcpy(&bytes[i * 16 + 8], &kept[i].start, 8);
    }
    index_->SetProp(QBATOM_DATA, static_cast<uint32_t>(record_.number), Atom("seekPoints"), bytes.data(),
                    static_cast<uint32_t>(bytes.size()));
  }
  points_.clear();
  return failed == INT64_MAX ? 0 : E_FAIL;
}

void QBStreamGrabber::CloseFile() {
  CAutoLock hold(&recordLock_);
  active_ = false;
  points_.clear();
  if (!file_) return;
  // Queued requests carry this handle, so they must finish before it closes.
  queue_->Flush(file_, FALSE);
  queue_->Detach(this);
  CloseHandle(file_);
  file_ = nullptr;
}

HRESULT QBStreamGrabber::Transform(IMediaSample* sample) {
  if (!sample) return E_POINTER;
  IMediaSample2* two = nullptr;
  AM_SAMPLE2_PROPERTIES props{};
  if (SUCCEEDED(sample->QueryInterface(IID_IMediaSample2, reinterpret_cast<void**>(&two))) && two) {
    const HRESULT hr = two->GetProperties(sizeof(props), reinterpret_cast<BYTE*>(&props));
    two->Release();
    // Without its properties the sample is not written; it still goes on.
    if (FAILED(hr)) return S_OK;
  }
  Record(sample);
  return S_OK;
}

void QBStreamGrabber::Record(IMediaSample* sample) {
  CAutoLock hold(&recordLock_);
  if (!active_ || !file_) return;
  // The limit is tested before the block is added, so a queue at exactly 4194304 bytes still takes
  // one more.
  if (failedAt_.load() != INT64_MAX || queued_.load() > kGrabberMaxQueuedBytes) {
    Drop();
    return;
  }
  TakeBlockHeader h;
  REFERENCE_TIME start = 0, stop = 0;
  LONGLONG mediaStart = 0, mediaStop = 0;
  h.timeResult = sample->GetTime(&start, &stop);
  h.mediaTimeResult = sample->GetMediaTime(&mediaStart, &mediaStop);
  // Sample times count from the graph's run start and stored times from the take's start: with the
  // run at 500, the take at 800 and a sample at 350, the result is 350 + 500 - 800 = 50.
  const int64_t shift = RunStart() - takeStart_;
  h.start = start + shift;
  h.stop = stop + shift;
  h.mediaStart = mediaStart;
  h.mediaStop = mediaStop;
  IMediaSample2* two = nullptr;
  if (SUCCEEDED(sample->QueryInterface(IID_IMediaSample2, reinterpret_cast<void**>(&two))) && two) {
    two->GetProperties(sizeof(h.props), reinterpret_cast<BYTE*>(&h.props));
    two->Release();
  } else {
    h.props.cbData = sizeof(AM_SAMPLE2_PROPERTIES);
    if (sample->IsDiscontinuity() == S_OK) h.props.dwSampleFlags |= AM_SAMPLE_DATADISCONTINUITY;
    if (sample->IsPreroll() == S_OK) h.props.dwSampleFlags |= AM_SAMPLE_PREROLL;
    if (sample->IsSyncPoint() == S_OK) h.props.dwSampleFlags |= AM_SAMPLE_SPLICEPOINT;
    if (h.timeResult == S_OK) h.props.dwSampleFlags |= AM_SAMPLE_TIMEVALID | AM_SAMPLE_STOPVALID;
    h.props.lActual = sample->GetActualDataLength();
    h.props.tStart = start;
    h.props.tStop = stop;
    h.props.cbBuffer = sample->GetSize();
    AM_MEDIA_TYPE* changed = nullptr;
    if (sample->GetMediaType(&changed) == S_OK && changed) {
      h.props.dwSampleFlags |= AM_SAMPLE_TYPECHANGED;
      h.props.pMediaType = changed;
    }
  }
  BYTE* data = nullptr;
  sample->GetPointer(&data);
  const LONG size = sample->GetSize();
  // The type record of a sample that changes the type.
  std::vector<uint8_t> typeRecord;
  AM_MEDIA_TYPE* changed = (h.props.dwSampleFlags & AM_SAMPLE_TYPECHANGED) ? h.props.pMediaType : nullptr;
  if (changed && changed->cbFormat <= kTakeMaxFormatBytes) {
    typeRecord.resize(kTakeMediaTypeBytes + changed->cbFormat);
    WriteTakeMediaType(*changed, typeRecord.data());
    if (changed->cbFormat) std::memcpy(typeRecord.data() + kTakeMediaTypeBytes, changed->pbFormat, changed->cbFormat);
  }
  // GetMediaType returned a copy that must be freed here, while a type from GetProperties belongs
  // to the sample; `two`, already released, only tells the cases apart.
  if (!two && h.props.pMediaType) DeleteMediaType(h.props.pMediaType);
  h.props.pMediaType = nullptr;
  h.props.pbBuffer = nullptr;
  // The file header goes with the first block of a new file.
  const uint32_t headerBytes = newFile_ ? kTakeMediaTypeBytes + kept_.cbFormat : 0;
  // Clamping keeps the copy inside the sample's buffer: 5000 claimed bytes in a buffer of 4096
  // count as 4096.
  const int64_t actual = std::clamp<int64_t>(h.props.lActual, 0, std::max<LONG>(size, 0));
  const int64_t frameBytes = raw_ ? actual : int64_t{frame_.stride[0]} * frame_.height;
  const uint64_t total = uint64_t{headerBytes} + kTakeBlockHeaderBytes + typeRecord.size() + frameBytes;
  // Lengths are stored in signed 32-bit fields, hence the ceiling; the sum is made in 64 bits so
  // that it cannot wrap before the test.
  if (!data || total > 0x7FFFFFFF) {
    Drop();
    return;
  }
  // One buffer holds the file header if due, the block header, the type record and the payload in
  // file order, so a sample is one write.
  auto* buffer = static_cast<uint8_t*>(std::malloc(total));
  if (!buffer) {
    Drop();
    return;
  }
  uint8_t* payload = buffer + headerBytes + kTakeBlockHeaderBytes + typeRecord.size();
  uint32_t payloadBytes = static_cast<uint32_t>(frameBytes);
  if (raw_) {
    std::memcpy(payload, data, static_cast<size_t>(actual));
  } else {
    ImageBuffer f = frame_;
    f.plane[0] = data;
    // The frame borrows the sample's memory; kNotOwned and the later null plane keep it from being
    // freed with `f`.
    f.flags |= ImageBuffer::kNotOwned;
    // A short sample or a scan that does not fit the frame-sized buffer is dropped.
    if (static_cast<int64_t>(size) < frameBytes || FAILED(codec_->EncodeFrame(f, payload, &payloadBytes))) {
      f.plane[0] = nullptr;
      std::free(buffer);
      Drop();
      return;
    }
    f.plane[0] = nullptr;
    h.props.lActual = static_cast<LONG>(payloadBytes);
  }
  h.typeLength = static_cast<int32_t>(typeRecord.size());
  h.payloadLength = static_cast<int32_t>(payloadBytes);
  if (headerBytes) {
    WriteTakeMediaType(kept_, buffer);
    if (kept_.cbFormat) std::memcpy(buffer + kTakeMediaTypeBytes, kept_.pbFormat, kept_.cbFormat);
  }
  WriteTakeBlockHeader(h, buffer + headerBytes);
  if (!typeRecord.empty()) std::memcpy(buffer + headerBytes + kTakeBlockHeaderBytes, typeRecord.data(), typeRecord.size());
  const uint32_t length = headerBytes + kTakeBlockHeaderBytes + static_cast<uint32_t>(typeRecord.size()) + payloadBytes;
  QBAVS1_QueueIO_Request request{1, file_, static_cast<int32_t>(length), buffer, 0, 0};
  // Added before queuing, because the completion may subtract on the other thread before Enqueue
  // returns.
  queued_ += length;
  if (FAILED(queue_->Enqueue(request))) {
    queued_ -= length;
    // A refused request leaves the buffer here; an accepted one is freed by OnComplete.
    std::free(buffer);
    Drop();
    return;
  }
  maxDataBlockSize_ = std::max(maxDataBlockSize_, payloadBytes);
  const int64_t offset = writePos_ + headerBytes;
  record_.lastOffset = offset;
  record_.lastStart = h.start;
  if (firstPending_) {
    record_.firstOffset = offset;
    record_.firstStart = h.start;
    firstPending_ = false;
  }
  if (points_.size() == points_.capacity()) points_.reserve(points_.size() + 2048);
  points_.push_back({offset, h.start});
  writePos_ += length;
  // Cleared only once a block is queued, so a dropped first sample leaves the header to the next
  // one.
  newFile_ = false;
}

// Takes no lock, since StartTake, EndTake and CloseFile hold recordLock_ while they wait for the
// queue, and locking here would block both threads.
void QBStreamGrabber::OnComplete(const QBAVS1_QueueIO_Request& request) {
  queued_ -= request.length;
  if (request.state == kQueueIODone) {
    confirmedEnd_ += request.length;
  } else if (request.state == kQueueIOFailed && failedAt_.load() == INT64_MAX) {
    // Later blocks would go where the file position no longer is: the take
    // writes nothing more and keeps only the blocks before the failed one.
    failedAt_ = confirmedEnd_.load();
    queue_->Flush(request.file, TRUE);
  }
  std::free(request.buffer);
}

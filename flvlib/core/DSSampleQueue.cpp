// DSSource's sample queues: the grabbers' streaming threads copy each frame
// and sound buffer into a queue (the producer); the encoding thread takes
// them out through the data procedure or GetSamples (the consumer).
#include <algorithm>
#include <cstring>
#include <new>

#include "flvlib/core/DSSource.h"
#include "platform/media/MovieExport.h"
#include "platform/win32/Clock.h"

namespace FLVCore {

namespace {

constexpr uint32_t kErrStreamEnded = 0xDEAD000A;
constexpr int16_t kParamErr = -50;
constexpr int16_t kEndOfData = plv::media::kEndOfDataErr;
// A producer waits only when both limits are reached. At 25 fps (400000 units a frame) 25 records
// already make a second, but the wait starts at 30; at 60 fps (166667 units) it starts at 60
// records.
constexpr uint32_t kRoomDuration = 10000000;  // one second queued
constexpr size_t kRoomRecords = 30;
// How long TakeRecord waits for a record before it marks the stream ended; the shorter budget
// below applies once the other stream has ended.
constexpr DWORD kBudgetMs = 10000;
constexpr DWORD kOtherEndedBudgetMs = 500;

// Copies `width` pixels of `bytesPerPixel`, reversing each pixel's bytes.
void CopySwapped(uint8_t* to, const uint8_t* from, uint32_t width, uint32_t bytesPerPixel) {
  if (bytesPerPixel == 4) {
    for (uint32_t x = 0; x < width; ++x) {
      // The copy through a local word keeps the access valid for rows that are not 4-byte aligned.
      // Bytes 1, 2, 3, 4 come out as 4, 3, 2, 1, so the fourth byte moves to the front.
      uint32_t v;
      std::memcpy(&v, from + 4 * x, 4);
      v = __builtin_bswap32(v);
      std::memcpy(to + 4 * x, &v, 4);
    }
  } else {
    for (uint32_t x = 0; x < width; ++x, from += 3, to += 3) {
      to[0] = from[2];
      to[1] = from[1];
      to[2] = from[0];
    }
  }
}

}  // namespace

// True means the caller now holds the lock and must unlock it; false means the 3 ms ran out and
// nothing is held. The sleep comes before locking, so the other thread gets a chance at the queue
// between polls.
bool DSSource::LockPoll::Poll() {
  if (!m_first) Sleep(2);
  m_first = false;
  return m_lock.try_lock_for(std::chrono::milliseconds(3));
}

LONG DSSource::VideoGrabberCallback(void* context, IMediaSample* sample) {
  return CommonGrabberCallback(context, sample, true);
}

LONG DSSource::SoundGrabberCallback(void* context, IMediaSample* sample) {
  return CommonGrabberCallback(context, sample, false);
}

LONG DSSource::CommonGrabberCallback(void* context, IMediaSample* sample, bool isVideo) {
  DSSource* source = nullptr;
  {
    // The context is only compared as a pointer until it is found in the list. The list lock ends
    // with this block because DoSampleGrab can wait for room, and holding it would stall other
    // sources' callbacks, constructors and destructors.
    std::lock_guard<std::mutex> lock(s_DSMutex);
    const auto it = std::find(s_DSSources.begin(), s_DSSources.end(), static_cast<DSSource*>(context));
    if (it != s_DSSources.end()) source = *it;
  }
  // A source leaves the list only after its graph stopped, so it outlives this call.
  if (source) source->DoSampleGrab(sample, isVideo);
  return E_FAIL;
}

// Leaves `ended` and `lastBuffer` alone: the last buffer is still lent to the consumer. The held
// sound record has already left the queue, so it has to be freed here separately.
void DSSource::FreeQueue(Queue& q) {
  for (SampleRecord& r : q.records) delete[] r.data;
  q.records.clear();
  q.queued = 0;
  if (&q == &m_audio) {
    delete[] m_heldAudio.data;
    m_heldAudio = {};
    m_silenceLeft = 0;
  }
}

// Stores the picture as packed rows, top row first, whatever the layout of the sample. False means
// that there was no memory.
bool DSSource::CopyFrame(IMediaSample* sample, SampleRecord* record) {
  const StreamDesc& d = streams[size_t(videoStream)];
  const uint32_t bytesPerPixel = d.word5 / 8;
  const uint32_t rowCopy = width * bytesPerPixel;
  record->size = rowCopy * height;
  record->data = new (std::nothrow) uint8_t[record->size];
  if (!record->data) return false;
  BYTE* src = nullptr;
  sample->GetPointer(&src);
  const size_t available = src ? size_t(std::max<LONG>(sample->GetActualDataLength(), 0)) : 0;
  const bool swap = m_swapChannels.load();
  for (uint32_t y = 0; y < height; ++y) {
    uint8_t* to = record->data + size_t(y) * rowCopy;
    // A bottom-up picture is read from its last row: with 480 rows, output row 0 comes from source
    // row 479.
    const size_t row = m_topDown ? y : height - 1 - y;
    const size_t at = row * m_rowBytes;
    // Rows that the sample does not fully contain are zeroed instead of read past its end; a
    // sample without a pointer gives a wholly zeroed frame.
    if (at + rowCopy > available) {
      std::memset(to, 0, rowCopy);
    } else if (swap) {
      CopySwapped(to, src + at, width, bytesPerPixel);
    } else {
      std::memcpy(to, src + at, rowCopy);
    }
  }
  return true;
}

LONG DSSource::DoSampleGrab(IMediaSample* sample, bool isVideo) {
  Queue& q = isVideo ? m_video : m_audio;
  {
    // An early test that saves copying data for an ended stream. The flag is tested again before
    // queueing, since it can change during the copy.
    std::lock_guard<std::timed_mutex> lock(m_lock);
    if (q.ended) return 0;
  }
  // A null sample leaves this record as it is, and its null data then travels through the queue as
  // the end marker.
  SampleRecord record{nullptr, 0, 0, 0, 0};
  HRESULT timed = S_OK;
  if (sample) {
    timed = sample->GetTime(&record.start, &record.stop);
    if (FAILED(timed)) record.start = record.stop = 0;
    // Sound wholly before the start position is dropped here. Video frames are queued even so, and
    // TakeRecord or DoPreview passes over them.
    if (!isVideo && record.start < 0 && record.stop < 0) return timed;
    if (isVideo) {
      if (videoStream == -1 || !CopyFrame(sample, &record)) return 0;
    } else {
      if (audioStream == -1) return 0;
      const StreamDesc& d = streams[size_t(audioStream)];
      // word2 holds the channels in its low byte and the bits per sample in the next: 0x1002 is
      // 16-bit stereo, 4 bytes a frame. The minimum of 1 guards the division below.
      const uint32_t frameBytes = std::max<uint32_t>((d.word2 >> 8 & 0xFF) / 8 * (d.word2 & 0xFF), 1);
      BYTE* src = nullptr;
      sample->GetPointer(&src);
      uint32_t size = src ? uint32_t(std::max<LONG>(sample->GetActualDataLength(), 0)) : 0;
      const uint8_t* from = src;
      if (record.start < 0) {
        // Only the part from time 0 on is kept.
        const int64_t span = record.stop - record.start;
        // Keeps the share stop / span of the frames, rounded to the nearest. With 1000 frames from
        // -250000 to 750000, 750 are kept; at 4 bytes a frame the copy starts 1000 bytes in.
        const int64_t frames = size / frameBytes;
        const int64_t keep = (2 * frames * record.stop + span) / (2 * span);
        const uint32_t kept = uint32_t(keep) * frameBytes;
        from = src + (size - kept);
        size = kept;
        record.start = 0;
      }
      record.size = size;
      record.data = new (std::nothrow) uint8_t[std::max<uint32_t>(size, 1)];
      if (!record.data) return 0;
      if (size) std::memcpy(record.data, from, size);
    }
    // Samples without usable times count as 0. The figure is stored so that exactly the same
    // amount is subtracted later, even if the start has been moved.
    if (SUCCEEDED(timed) && record.stop != 0 && record.stop != -1) record.counted = uint32_t(record.stop - record.start);
  }
  LockPoll poll(m_lock);
  for (;;) {
    if (!poll.Poll()) continue;
    // The stream may have ended while this thread waited for room. The record was never queued, so
    // it is freed here.
    if (q.ended || (m_video.ended && m_audio.ended)) {
      m_lock.unlock();
      delete[] record.data;
      return 0;
    }
    if (q.queued < kRoomDuration || q.records.size() < kRoomRecords) break;
    m_lock.unlock();
  }
  q.records.push_back(record);
  q.queued += record.counted;
  m_lock.unlock();
  return 0;
}

// For an in point of 2000 ms and an out point of 5000 ms this gives 50000000 - 20000000 =
// 30000000.
int64_t DSSource::StreamEnd() const {
  const int64_t end = ((inPoint || outPoint) && outPoint) ? int64_t(outPoint) * 10000 : m_graphDuration;
  // Sample times count from the start position.
  return end - SegmentStart();
}

bool DSSource::TakeRecord(bool isVideo, bool dropNegative, SampleRecord* out, int64_t* end) {
  Queue& q = isVideo ? m_video : m_audio;
  const Queue& other = isVideo ? m_audio : m_video;
  // A video frame's duration comes from the start of the next record, so a lone frame has to wait
  // for one behind it. Sound needs no such neighbour.
  size_t minLength = isVideo ? 1 : 0;
  DWORD budget = kBudgetMs;
  const DWORD began = timeGetTime();
  LockPoll poll(m_lock);
  for (;;) {
    if (poll.Poll()) {
      bool taken = false;
      // The queue's own `ended` flag is not tested, so records already queued can still be taken.
      // An end marker is taken even when it stands alone.
      while (!q.records.empty() && (q.records.size() > minLength || !q.records.front().data)) {
        SampleRecord& head = q.records.front();
        if (!dropNegative || !head.data || head.start >= 0) {
          taken = true;
        } else if (head.stop >= 0) {
          // A record that straddles the start position is kept and now begins at 0.
          head.start = 0;
          taken = true;
        } else {
          q.queued -= head.counted;
          delete[] head.data;
          q.records.pop_front();
          continue;
        }
        break;
      }
      if (taken) {
        *out = q.records.front();
        q.records.pop_front();
        q.queued -= out->counted;
        if (end) *end = (!q.records.empty() && q.records.front().data) ? q.records.front().start : StreamEnd();
        m_lock.unlock();
        return true;
      }
      if (other.ended) budget = kOtherEndedBudgetMs;
      m_lock.unlock();
    }
    // The unsigned difference stays right when the millisecond counter wraps. `began` is not
    // reset, so after the extra poll for a lone video record the next check here ends the stream.
    if (timeGetTime() - began > budget) {
      if (minLength == 0) {
        std::lock_guard<std::timed_mutex> lock(m_lock);
        q.ended = true;
        return false;
      }
      minLength = 0;  // one more poll takes a lone record
    }
  }
}

uint8_t* DSSource::WithSilence(int64_t silence, uint32_t frameBytes, const uint8_t* data, uint32_t size,
                               uint32_t* total) {
  // The caller keeps ownership of `data`. For example, 100 frames of 4 bytes before 1000 bytes of
  // data give a total of 1400.
  const size_t zeros = size_t(silence) * frameBytes;
  *total = uint32_t(zeros + size);
  auto* buffer = new (std::nothrow) uint8_t[std::max<size_t>(zeros + size, 1)];
  if (!buffer) return nullptr;
  std::memset(buffer, 0, zeros);
  if (size) std::memcpy(buffer + zeros, data, size);
  return buffer;
}

int16_t DSSource::GetData(void* p) {
  auto* params = static_cast<plv::media::MovieExportGetDataParams*>(p);
  bool isVideo;
  if (videoTrack && uint32_t(params->trackID) == videoTrack && videoStream != -1)
    isVideo = true;
  else if (audioTrack && uint32_t(params->trackID) == audioTrack && audioStream != -1)
    isVideo = false;
  else
    return kParamErr;
  Queue& q = isVideo ? m_video : m_audio;
  // The buffer handed out by the previous call for this stream is freed now, so its pointer is
  // good only until the next GetData or GetSamples on the same stream.
  delete[] q.lastBuffer;
  q.lastBuffer = nullptr;
  params->descSeed = 1;
  params->sampleFlags = 0;

  if (isVideo) {
    SampleRecord r;
    int64_t end = 0;
    if (!TakeRecord(true, true, &r, &end) || !r.data) return kEndOfData;
    params->desc = m_imageDescription;
    params->descType = plv::media::FourCC("vide");
    params->dataPtr = r.data;
    params->dataSize = int32_t(r.size);
    params->actualSampleCount = 1;
    // 100-ns units become milliseconds, rounded down: a frame from 400000 to 800000 gets time 40
    // and duration 40.
    params->actualTime = int32_t(r.start * 1000 / 10000000);
    params->durationPerSample = int32_t((end - r.start) * 1000 / 10000000);
    q.lastBuffer = r.data;
    return 0;
  }

  const StreamDesc& d = streams[size_t(audioStream)];
  const uint32_t channels = d.word2 & 0xFF, bits = d.word2 >> 8 & 0xFF;
  const uint32_t frameBytes = std::max<uint32_t>(bits / 8 * channels, 1);
  const int64_t rate = d.timeScale;
  uint8_t* data = nullptr;
  uint32_t size = 0;
  if (m_silenceLeft > rate) {
    // A long lead of silence goes out one second at a time.
    data = WithSilence(rate, frameBytes, nullptr, 0, &size);
    m_silenceLeft -= rate;
  } else {
    SampleRecord r = m_heldAudio;
    m_heldAudio = {};
    if (!r.data) {
      if (!TakeRecord(false, true, &r, nullptr) || !r.data) return kEndOfData;
      if (params->requestedTime == 0 && r.start > 0) {
        // A start of 25000000 at 44100 Hz is 110250 frames. Two calls return 44100 zero frames
        // each while the record is held, and the third returns the remaining 22050 followed by the
        // record.
        m_silenceLeft = r.start * rate / 10000000;
        if (m_silenceLeft > rate) {
          m_heldAudio = r;
          data = WithSilence(rate, frameBytes, nullptr, 0, &size);
          m_silenceLeft -= rate;
        }
      }
    }
    if (!data) {
      if (m_silenceLeft > 0) {
        data = WithSilence(m_silenceLeft, frameBytes, r.data, r.size, &size);
        // WithSilence has copied the record, so the original is freed whether or not the
        // allocation succeeded.
        delete[] r.data;
      } else {
        data = r.data;
        size = r.size;
      }
      m_silenceLeft = 0;
    }
  }
  if (!data) return kEndOfData;
  // The requested time is echoed; after the lead-in, the records' own times are not used for
  // sound.
  params->actualTime = params->requestedTime;
  params->desc = m_soundDescription;
  params->descType = plv::media::FourCC("soun");
  params->dataPtr = data;
  params->dataSize = int32_t(size);
  params->durationPerSample = 1;
  params->actualSampleCount = int32_t(uint64_t(size) * 8 / std::max<uint32_t>(channels * bits, 8));
  q.lastBuffer = data;
  return 0;
}

uint32_t DSSource::GetSamples(uint8_t index, Samples* out) {
  if (index >= streams.size() || (streams[index].kind != 0 && streams[index].kind != 1)) return kErrStreamIndex;
  const StreamDesc& d = streams[index];
  const bool isVideo = d.kind == 1;
  Queue& q = isVideo ? m_video : m_audio;
  delete[] q.lastBuffer;
  q.lastBuffer = nullptr;
  SampleRecord r;
  int64_t end = 0;
  // Negative times are not dropped on this path, so frames before the start position are delivered
  // too.
  if (!TakeRecord(isVideo, false, &r, &end) || !r.data) return kErrStreamEnded;
  out->desc = d;
  out->data = r.data;
  q.lastBuffer = r.data;
  if (isVideo) {
    out->startTime = 0;
    out->sampleCount = 1;
    // At least 1, so a frame whose successor starts no later than itself still has a duration.
    out->duration = end > r.start ? uint32_t(end - r.start) : 1;
  } else {
    const uint32_t channels = d.word2 & 0xFF, bits = d.word2 >> 8 & 0xFF;
    out->startTime = uint32_t(r.start);
    out->sampleCount = uint32_t(uint64_t(r.size) * 8 / std::max<uint32_t>(channels * bits, 8));
    out->duration = 1;
  }
  return 0;
}

}  // namespace FLVCore

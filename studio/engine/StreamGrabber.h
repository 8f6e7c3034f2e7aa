// QBStreamGrabber ("Stream Grabber"): a pass-through filter put into one
// connection of a media server's graph. While a take is active every sample
// that passes is appended to the stream's file as one data block (video of
// the 4:2:2 and RGB subtypes compressed by the take frame codec) through the
// grabber's own QBQueueIO; the sample itself goes on unchanged. The recorder
// drives it from the engine's thread: OpenFile, StartTake, SetActive,
// EndTake, CloseFile. Samples arrive on the upstream streaming thread,
// write completions on the queue thread.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "platform/dshow/Transform.h"
#include "studio/engine/QueueIO.h"
#include "studio/engine/TakeFiles.h"
#include "studio/engine/TakeFrameCodec.h"

// {F118A18F-1AC6-41BC-BFDB-F954B6EE6667}
inline constexpr CLSID CLSID_QBStreamGrabber = {0xF118A18F, 0x1AC6, 0x41BC, {0xBF, 0xDB, 0xF9, 0x54, 0xB6, 0xEE, 0x66, 0x67}};

// Bytes queued and not yet written above which samples are dropped from the file.
constexpr int64_t kGrabberMaxQueuedBytes = 4194304;

class QBStreamGrabber final : public CTransInPlaceFilter, public QBAVS1_QueueIO_Notification {
 public:
  QBStreamGrabber();
  ~QBStreamGrabber() override;

  // Opens (appends) or creates the stream file with its index set; E_FAIL
  // when it cannot be opened or an existing file's end is not its size.
  HRESULT OpenFile(const std::u16string& path, IQBPropertySet* index);
  // The next take: number = "TakeCount" (which goes up), start time in
  // reference-clock units; writing becomes active.
  void StartTake(int64_t startTime);
  void SetActive(bool active);
  // Waits for the queued writes and stores the take in the index set; E_FAIL
  // when a write of the take failed (its index then holds the written blocks).
  HRESULT EndTake();
  // Waits for the writes, detaches from the queue and closes the file; an
  // open take's points are dropped.
  void CloseFile();

  bool IsVideo() const { return video_; }
  bool IsAudio() const { return audio_; }
  bool FileOpen() const { return file_ != nullptr; }
  // The stored subtype of the file header (the compressed one for coded video).
  GUID StoredSubtype() const { return kept_.subtype; }

  // CTransInPlaceFilter
  HRESULT CheckInputType(const CMediaType* in) override;
  HRESULT SetMediaType(PIN_DIRECTION dir, const CMediaType* mt) override;
  HRESULT Transform(IMediaSample* sample) override;
  // QBAVS1_QueueIO_Notification
  void OnComplete(const QBAVS1_QueueIO_Request& request) override;

 private:
  void Record(IMediaSample* sample);
  void Drop() { ++dropped_; }

  CCritSec recordLock_;
  HANDLE file_ = nullptr;
  bool newFile_ = false;
  int64_t writePos_ = 0;
  IQBPropertySet* index_ = nullptr;
  IQBAVS1_QueueIO* queue_ = nullptr;
  std::atomic<int64_t> queued_{0};

  CMediaType kept_;  // the file header's type, with its format block
  bool video_ = false, audio_ = false;
  bool raw_ = true;
  std::unique_ptr<TakeFrameCodec> codec_;
  ImageBuffer frame_;  // description of the compressed stream's frames

  bool active_ = false;
  int64_t takeStart_ = 0;
  bool firstPending_ = false;
  TakeRecord record_;
  std::vector<TakeSeekPoint> points_;
  std::atomic<uint32_t> dropped_{0};
  uint32_t takeCount_ = 0;
  uint32_t maxDataBlockSize_ = 0;
  // The first block of the take whose write failed (INT64_MAX: none).
  std::atomic<int64_t> failedAt_{INT64_MAX};
  // The file position after the last confirmed write (queue thread).
  std::atomic<int64_t> confirmedEnd_{0};
};

// DSSource: the source that reads media files through the media graph. It
// builds a graph for the file whose video and audio branches end in two
// grabbers, describes the two streams, and, while the graph runs, queues the
// frames and sound buffers the grabbers receive on the graph's streaming
// threads for the encoding thread, which takes them through the data
// procedure or GetSamples (DSSampleQueue.cpp).
//
// Lifecycle: Factory (InitFromFile) -> [BeginPreview, DoPreview..., EndPreview]
// -> SetInOut, EnableVideo/Audio, ConnectToEncoder -> Prepare (graph runs) ->
// data calls -> Done (graph stopped; Prepare may follow again) -> delete.
// Everything but the grabber callbacks runs on one caller thread.
#pragma once

#include <atomic>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "flvlib/core/MediaGrabber.h"
#include "flvlib/core/api/FLVCore.h"
#include "platform/dshow/ComPtr.h"
#include "platform/dshow/DShowInterfaces.h"

namespace FLVCore {

class DSSource final : public Source {
 public:
  static constexpr uint32_t kInputMask = 545;  // kinds 0, 5, 9

  static uint32_t Factory(Source** out, const Input* input);
  static uint32_t CanOpen(const Input* input, uint8_t* priority);
  static void AddSupportedFormats(std::map<std::string, std::string>& formats);

  explicit DSSource(const Input* input);
  ~DSSource() override;

  uint32_t Initialize() override;
  uint32_t RequestStreamFormat(uint8_t index, StreamDesc* format) override;
  uint32_t Prepare() override;
  uint32_t Abort() override;
  uint32_t Done() override;
  uint32_t GetSamples(uint8_t index, Samples* out) override;
  uint64_t GetDuration() override;
  uint32_t BeginPreview(HWND window, HBITMAP* bitmap) override;
  uint32_t DoPreview(uint64_t time) override;
  uint32_t EndPreview() override;

  uint32_t InitFromFile(const std::u16string& path);
  uint32_t InitFromFilterGraph(IGraphBuilder* graph, IPin* videoPin, IPin* audioPin);

  // The live sources, which the grabber callbacks look their context up in.
  static std::mutex s_DSMutex;
  static std::vector<DSSource*> s_DSSources;

 protected:
  int16_t GetData(void* params) override;
  int16_t GetProperty(uint32_t trackId, uint32_t propertyType, void* value) override;

 private:
  friend class DSSourceTestAccess;
  struct SampleRecord {
    uint8_t* data;  // null: the end of the stream
    uint32_t size;
    int64_t start;
    int64_t stop;
    uint32_t counted;  // what the record added to its queue's duration
  };
  struct Queue {
    std::deque<SampleRecord> records;
    uint32_t queued = 0;  // sum of stop - start, 100-ns units (wrapping)
    bool ended = false;
    uint8_t* lastBuffer = nullptr;
  };
  // One delivery's hold of the queue lock: the first poll takes it at once,
  // later ones sleep 2 ms first; each waits at most 3 ms.
  class LockPoll {
   public:
    explicit LockPoll(std::timed_mutex& lock) : m_lock(lock) {}
    bool Poll();
   private:
    std::timed_mutex& m_lock;
    bool m_first = true;
  };

  static LONG VideoGrabberCallback(void* context, IMediaSample* sample);
  static LONG SoundGrabberCallback(void* context, IMediaSample* sample);
  static LONG CommonGrabberCallback(void* context, IMediaSample* sample, bool isVideo);
  LONG DoSampleGrab(IMediaSample* sample, bool isVideo);
  bool CopyFrame(IMediaSample* sample, SampleRecord* record);
  // The consumer's wait for the head record of a stream (video: only while
  // another record waits behind it, or the end marker). False after the
  // budget: the stream is then marked ended. *end gets the stop of a taken
  // video record: the next record's start or the stream's end.
  bool TakeRecord(bool isVideo, bool dropNegative, SampleRecord* out, int64_t* end);
  // A buffer of `silence` zero frames followed by `size` bytes of `data`.
  static uint8_t* WithSilence(int64_t silence, uint32_t frameBytes, const uint8_t* data, uint32_t size,
                              uint32_t* total);

  void ReleaseGraph();
  void FreeQueue(Queue& q);
  // Marks both streams ended under the lock (producers waiting for room return).
  void EndBothStreams();
  // Stops the graph with both streams ended, waiting for it at most `ms`.
  void StopGraph(LONG ms);
  // The stop of the last video record in the stream's own times (100-ns).
  int64_t StreamEnd() const;
  REFERENCE_TIME SegmentStart() const;

  dshow::ComPtr<IGraphBuilder> m_graph;
  dshow::ComPtr<IMediaControl> m_control;
  dshow::ComPtr<IMediaEvent> m_event;
  dshow::ComPtr<IMediaEventEx> m_eventEx;
  dshow::ComPtr<IVideoWindow> m_window;
  dshow::ComPtr<IMediaSeeking> m_seeking;
  DirectShowMediaGrabber* m_videoGrabber = nullptr;
  DirectShowMediaGrabber* m_soundGrabber = nullptr;

  uint32_t m_rowBytes = 0;
  bool m_topDown = false;
  int64_t m_graphDuration = 0;
  uint8_t* m_previewBits = nullptr;
  uint32_t m_previewRowBytes = 0;
  std::atomic<bool> m_swapChannels{false};
  char** m_soundDescription = nullptr;
  char** m_imageDescription = nullptr;

  std::timed_mutex m_lock;
  Queue m_video;
  Queue m_audio;
  // Leading silence of a sound stream that starts late: the frames still to
  // deliver, and the first record held back meanwhile (data null when none).
  int64_t m_silenceLeft = 0;
  SampleRecord m_heldAudio{};
};

}  // namespace FLVCore

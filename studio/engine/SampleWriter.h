// The sample writer (IQBSampleWriter): after each rendered frame it reads
// the render target back, converts it into the sink's pixel format and
// takes the sound up to that frame from the engine's audio ring, converted
// to the sink's audio format, and pushes both with their sample indexes and
// one marker record into its sink (IQBPushSample).
//
// Lifecycle: factory (count 1) -> Initialize(device, ring) -> SetSink ->
// formats (GetVideoFormat/SetVideoFormat, GetAudioFormat/SetAudioFormat) ->
// Start -> Process per frame -> Stop (or SetSink, which stops first) ->
// EndOfStream -> the next job, or the last Release.
#pragma once

#include <cstdint>

#include "studio/engine/AudioBuffer.h"
#include "studio/engine/EngineIds.h"
#include "studio/engine/GraphicDevice.h"

struct IQBPropertySet;

// What the writer hands the sink for audio, video and markers.
struct QBSampleRecord {
  int64_t start;    // first sample: audio frames delivered before, or the frame index
  int64_t stop;     // after the last sample
  uint32_t flags;   // 0
  void* data;       // the sink's buffer, or the marker's set (null without one)
  uint32_t length;  // bytes wanted (buffer request) or written (delivery)
};

// The frame layout the sink asks for: picture fields as in ImageBuffer
// (flag 2 = bottom-up rows), the frame period and two trailing words.
struct QBVideoDescriptor {
  uint32_t width;
  uint32_t height;
  int32_t stride;
  uint16_t bytesPerPixel;
  uint16_t flags;
  uint32_t format;  // 20 R8G8B8, 22 X8R8G8B8, 23 R5G6B5
  uint8_t* pixels;  // null
  float aspect;
  int64_t framePeriod;  // 100 ns
  uint32_t trailing[2];  // 0 and 3
};

constexpr uint16_t kVideoBottomUp = 2;

// The sample-sink contract.
struct IQBPushSample : IUnknown {
  virtual HRESULT GetAudioBuffer(QBSampleRecord* record) = 0;
  virtual HRESULT DeliverAudio(QBSampleRecord* record) = 0;
  virtual HRESULT GetVideoBuffer(QBSampleRecord* record) = 0;
  virtual HRESULT DeliverVideo(QBSampleRecord* record) = 0;
  virtual HRESULT Marker(QBSampleRecord* record) = 0;
  virtual HRESULT EndOfStream() = 0;

 protected:
  ~IQBPushSample() = default;
};

enum IQBPushSampleOperation : int32_t {
  kPushQueryInterface, kPushAddRef, kPushRelease, kPushGetAudioBuffer, kPushDeliverAudio, kPushGetVideoBuffer,
  kPushDeliverVideo, kPushMarker, kPushEndOfStream,
};

// Told when the writer starts and stops (not reference counted).
struct QBAVS1Notification {
  virtual void OnStarted() = 0;
  virtual void OnStopped() = 0;

 protected:
  ~QBAVS1Notification() = default;
};

struct IQBSampleWriter : IUnknown {
  virtual HRESULT Initialize(IQBGraphicDevice* device, IQBAudioBuffer* ring) = 0;
  virtual HRESULT SetNotification(QBAVS1Notification* notification, void* unused) = 0;
  // The set is kept until the next Process; the time is not used.
  virtual HRESULT PostMarker(int64_t time, IQBPropertySet* marker) = 0;
  virtual HRESULT Process(int64_t time) = 0;
  virtual HRESULT EndOfStream() = 0;
  virtual HRESULT GetAudioFormatCount(uint32_t* count) = 0;
  virtual HRESULT GetVideoFormatCount(uint32_t* count) = 0;
  virtual HRESULT GetAudioFormat(uint32_t index, QBAudioFormat* format) = 0;
  virtual HRESULT GetVideoFormat(uint32_t index, QBVideoDescriptor* descriptor) = 0;
  virtual HRESULT SetAudioFormat(const QBAudioFormat* format) = 0;
  virtual HRESULT SetVideoFormat(const QBVideoDescriptor* descriptor) = 0;
  virtual HRESULT SetSink(IQBPushSample* sink) = 0;
  virtual HRESULT Start(int64_t startTime) = 0;
  virtual HRESULT Stop() = 0;

 protected:
  ~IQBSampleWriter() = default;
};

enum IQBSampleWriterOperation : int32_t {
  kSwQueryInterface, kSwAddRef, kSwRelease, kSwInitialize, kSwSetNotification, kSwPostMarker, kSwProcess,
  kSwEndOfStream, kSwGetAudioFormatCount, kSwGetVideoFormatCount, kSwGetAudioFormat, kSwGetVideoFormat,
  kSwSetAudioFormat, kSwSetVideoFormat, kSwSetSink, kSwStart, kSwStop,
};

// Frames before the first one processed after a start that the writer
// fills with its picture at most (a start's own frame is often made
// before the start).
constexpr int64_t kWriterMaxLeadFrames = 4;

// Audio frames of the ring's format taken per Process at most; the rest
// stays in the ring for the next calls.
constexpr int64_t kWriterMaxAudioFrames = 8192;

// Row stride of a frame of `width` pixels in descriptor format 20, 22 or
// 23 (0 for another format).
int32_t WriterVideoStride(uint32_t format, uint32_t width);

IQBSampleWriter* NewSampleWriter();

// The engine's DirectShow source filter "AVS Source Filter": the sample
// writer's sink while a show is published. It offers the writer's formats
// on its "Video" (pin 0) and "Audio" (pin 1) output pins, stamps the frames
// and sound blocks the writer pushes into it (IQBPushSample) and delivers
// them downstream; one buffer per pin makes the render loop wait for the
// downstream filters.
//
// Lifecycle: made stopped by the publisher -> SetSampleWriter,
// SetFrameCount -> added to a graph and connected (the writer gets its
// formats) -> Run (the filter becomes the writer's sink, the writer starts)
// -> samples pushed on the draw thread -> EndOfStream -> Stop -> the
// graph's last release.
#pragma once

#include "platform/dshow/BaseFilter.h"
#include "studio/engine/SampleWriter.h"

// {CA3406E6-2F6E-430A-9C1B-E709DEE81076}
inline constexpr CLSID CLSID_QBFSource = {0xCA3406E6, 0x2F6E, 0x430A, {0x9C, 0x1B, 0xE7, 0x09, 0xDE, 0xE8, 0x10, 0x76}};

class CQBFSource;

// The media type of a writer descriptor of format 20, 22 or 23 (bottom-up
// RGB, VIDEOINFOHEADER) and of a writer sound format (PCM); false for
// another format or when out of memory.
bool BuildVideoType(const QBVideoDescriptor& descriptor, CMediaType* mt);
bool BuildAudioType(const QBAudioFormat& format, CMediaType* mt);

class CQBFSourceVideo final : public CBaseOutputPin {
 public:
  CQBFSourceVideo(CQBFSource* filter, CCritSec* lock);
  HRESULT GetMediaType(int position, CMediaType* mt) override;
  HRESULT CheckMediaType(const CMediaType* mt) override;
  HRESULT SetMediaType(const CMediaType* mt) override;
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;

  IMediaSample* m_sample = nullptr;  // between the buffer request and the delivery
  CCritSec m_sampleLock;

 private:
  CQBFSource* m_source;
};

class CQBFSourceAudio final : public CBaseOutputPin {
 public:
  CQBFSourceAudio(CQBFSource* filter, CCritSec* lock);
  HRESULT GetMediaType(int position, CMediaType* mt) override;
  HRESULT CheckMediaType(const CMediaType* mt) override;
  HRESULT SetMediaType(const CMediaType* mt) override;
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;

  IMediaSample* m_sample = nullptr;
  CCritSec m_sampleLock;

 private:
  CQBFSource* m_source;
};

class CQBFSource final : public CBaseFilter, public IAMFilterMiscFlags, public IMediaSeeking, public IQBPushSample {
 public:
  static constexpr uint32_t kAudioBufferBytes = 65536;

  // `outer` must be null; *result is E_OUTOFMEMORY when a pin could not be
  // made, else 0.
  CQBFSource(const std::u16string& name, IUnknown* outer, HRESULT* result);
  ~CQBFSource() override;
  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** object) override;

  // The writer is not reference counted: its owner outlives the filter.
  HRESULT SetSampleWriter(IQBSampleWriter* writer);
  HRESULT SetFrameCount(int64_t count);

  int GetPinCount() override { return 2; }
  CBasePin* GetPin(int index) override;
  HRESULT Run(REFERENCE_TIME start) override;
  HRESULT Stop() override;
  ULONG GetMiscFlags() override { return AM_FILTER_MISC_FLAGS_IS_SOURCE; }

  // IMediaSeeking
  HRESULT GetCapabilities(DWORD* caps) override;
  HRESULT CheckCapabilities(DWORD* caps) override;
  HRESULT IsFormatSupported(const GUID* format) override;
  HRESULT QueryPreferredFormat(GUID* format) override;
  HRESULT GetTimeFormat(GUID* format) override;
  HRESULT IsUsingTimeFormat(const GUID* format) override;
  HRESULT SetTimeFormat(const GUID* format) override;
  HRESULT GetDuration(LONGLONG* duration) override;
  HRESULT GetStopPosition(LONGLONG*) override { return E_NOTIMPL; }
  HRESULT GetCurrentPosition(LONGLONG*) override { return E_NOTIMPL; }
  HRESULT ConvertTimeFormat(LONGLONG*, const GUID*, LONGLONG, const GUID*) override { return E_NOTIMPL; }
  HRESULT SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop, DWORD stopFlags) override;
  HRESULT GetPositions(LONGLONG*, LONGLONG*) override { return E_NOTIMPL; }
  HRESULT GetAvailable(LONGLONG*, LONGLONG*) override { return E_NOTIMPL; }
  HRESULT SetRate(double) override { return E_NOTIMPL; }
  HRESULT GetRate(double*) override { return E_NOTIMPL; }
  HRESULT GetPreroll(LONGLONG*) override { return E_NOTIMPL; }

  // IQBPushSample: the engine's draw thread, through the writer.
  HRESULT GetAudioBuffer(QBSampleRecord* record) override;
  HRESULT DeliverAudio(QBSampleRecord* record) override;
  HRESULT GetVideoBuffer(QBSampleRecord* record) override;
  HRESULT DeliverVideo(QBSampleRecord* record) override;
  HRESULT Marker(QBSampleRecord* record) override;
  HRESULT EndOfStream() override;

 private:
  friend class CQBFSourceVideo;
  friend class CQBFSourceAudio;

  template <typename Pin>
  HRESULT TakeBuffer(Pin* pin, QBSampleRecord* record);
  template <typename Pin>
  HRESULT DeliverTaken(Pin* pin, QBSampleRecord* record, REFERENCE_TIME start, REFERENCE_TIME stop,
                       LONGLONG mediaStart, LONGLONG mediaStop);
  bool Running() const { return m_state.load() == State_Running; }

  CCritSec m_filterLock;
  CCritSec m_stampLock;
  CQBFSourceVideo* m_video = nullptr;
  CQBFSourceAudio* m_audio = nullptr;
  IQBSampleWriter* m_writer = nullptr;
  CMediaType m_videoType;
  CMediaType m_audioType;
  LONG m_width = 0;
  LONG m_height = 0;
  REFERENCE_TIME m_period = 0;
  GUID m_subtypes[3] = {};
  int m_subtypeCount = 0;
  int64_t m_videoStop = 0;
  int64_t m_audioBytes = 0;
  LONGLONG m_audioMediaStart = 0;
  LONGLONG m_audioMediaStop = 0;
  LONGLONG m_stopPosition = 0;
  LONGLONG m_frameCount = 0;
  DWORD m_seekingCaps = AM_SEEKING_CanGetDuration;
};

// A new filter named "AVS Source Filter" with one reference, or null.
CQBFSource* NewEngineSourceFilter();

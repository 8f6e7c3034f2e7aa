// The take recorder of a media server (IQBAVS1_StreamRecorder2, id 12): one
// "Stream Grabber" in front of each connected renderer input (or on a DV
// splitter's outputs) writes what passes into a take set. A member of its
// media server: QueryInterface, AddRef and Release go to the server, which
// makes it with NewStreamRecorder and deletes it with DeleteStreamRecorder
// before the graph goes. Driven from the engine's thread: Initialize once
// after the graph is built, Setup, StartTake / Pause / Resume / EndTake,
// Close, Setup again.
#pragma once

#include "platform/dshow/DShowInterfaces.h"
#include "studio/engine/EngineIds.h"
#include "studio/properties/PropertySet.h"

constexpr HRESULT QBAVS_E_INIT_FAILED_BEFORE = MakeHResult(0xC67000C9);
constexpr HRESULT QBAVS_E_NOT_INITIALIZED = MakeHResult(0xC67000CE);

// Stream selectors of PauseStreams and ResumeStreams (>= 0: that stream).
constexpr int32_t kRecorderAllStreams = -1;
constexpr int32_t kRecorderVideoStreams = -2;
constexpr int32_t kRecorderAudioStreams = -3;

struct IQBAVS1_StreamRecorder2 : IUnknown {
  virtual HRESULT Initialize(BOOL useDvSplitter) = 0;
  // The recorder's set (child "recording": the descriptor) with a reference.
  virtual HRESULT GetPropertySet(IQBPropertySet** set) = 0;
  virtual HRESULT Setup(const WCHAR* basePath) = 0;
  // `startTime` in reference-clock units; `index` the "StartTime" entry.
  virtual HRESULT StartTake(int64_t startTime, uint32_t index) = 0;
  virtual HRESULT PauseStreams(int32_t selector) = 0;
  virtual HRESULT ResumeStreams(int32_t selector) = 0;
  // Stores every stream's take and saves the descriptor: the save's result,
  // or E_FAIL when a stream's write failed.
  virtual HRESULT EndTake() = 0;
  // Ends an open take first; closes the files and saves the descriptor.
  virtual HRESULT Close() = 0;

 protected:
  ~IQBAVS1_StreamRecorder2() = default;
};

enum IQBAVS1_StreamRecorder2Operation : int32_t {
  kSrQueryInterface, kSrAddRef, kSrRelease, kSrInitialize, kSrGetPropertySet, kSrSetup, kSrStartTake,
  kSrPauseStreams, kSrResumeStreams, kSrEndTake, kSrClose,
};

// What the recorder needs of its media server.
struct QBStreamRecorderSite {
  virtual IUnknown* RecorderOwner() = 0;       // QueryInterface, AddRef, Release go here
  virtual IGraphBuilder* RecorderGraph() = 0;  // null before the graph exists
  virtual IBaseFilter* RecorderRenderer() = 0; // null before an assignment
  virtual bool RecorderSourceIsLive() = 0;

 protected:
  ~QBStreamRecorderSite() = default;
};

IQBAVS1_StreamRecorder2* NewStreamRecorder(QBStreamRecorderSite* site);
void DeleteStreamRecorder(IQBAVS1_StreamRecorder2* recorder);

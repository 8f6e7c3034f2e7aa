// What the engine manager asks of the controller that owns it: settings,
// windows, the director's state and the inputs' microphones. The controller
// implements it; tests give a manager a host of their own.
#pragma once

#include <cstdint>
#include <string>

#include "platform/win32/Types.h"
#include "platform/win32/Window.h"
#include "studio/show/ShowEngine.h"

class CQBAvsMgr;
class CQBContent;
class CQBEffect;
class CQBShow;
struct IQBTavUIMgr;
struct IQBLiveStreaming;

// The "SecondMonOutput" record: 16 bytes as stored.
#pragma pack(push, 1)
struct QBSecondMonOutput {
  uint8_t enabled;
  uint8_t padding[3];
  int32_t width;
  int32_t height;
  int32_t adapter;
};
#pragma pack(pop)
static_assert(sizeof(QBSecondMonOutput) == 16);


class IQBAvsHost {
 public:
  virtual ~IQBAvsHost() = default;
  virtual int32_t RenderFramerate() = 0;
  virtual bool EnableHiResPrev() = 0;
  virtual bool EnableVSync() = 0;
  virtual int32_t EnableSWVertexProcessing() = 0;
  virtual void SetEnableSWVertexProcessing(int32_t value) = 0;
  virtual QBSecondMonOutput SecondMonOutput() = 0;
  virtual bool ShowAudioClipLight() = 0;
  // "AudioOutputId%i" of the "Devices" group (0 when absent).
  virtual int32_t AudioOutputId() = 0;
  // The window the real-time loop presents into.
  virtual HWND OutputWindow() = 0;
  // The main view's window: messages 1124 and 1125 go there.
  virtual HWND ViewWindow() = 0;
  virtual std::u16string ContentFolder() = 0;
  virtual void CheckSecondMonitorAdapter() = 0;
  // No second-monitor output and no live stream: overlays may be shown.
  virtual bool IsOutputFree() = 0;
  virtual int32_t DirectorMode() { return kDirectorIdle; }
  virtual bool DirectorVanityShown() { return false; }
  // The director's part of a frame (executes due actions); `noRunningEffects`
  // tells an idle director it may seek to the script position.
  virtual void DirectorStep(int64_t /*renderTime*/, bool /*noRunningEffects*/) {}
  // The director's preparing thread has a pass due at the clock's time (its
  // sleep ended, or it runs): on a stepped clock a frame waits for it.
  virtual bool DirectorPassDue() { return false; }
  virtual void OnEffectCompleted(CQBEffect*) {}
  // The show's start time in 100 ns (0 without a show).
  virtual int64_t ShowStartTime() { return 0; }
  virtual CQBContent* GetActiveMic(int32_t) { return nullptr; }

  // Contents and live streaming: whether a content waits to be shown (a
  // removed registered content is then not queued), the live streamer (no
  // reference), "EnableLiveStreaming" and "LiveStreamingOn", and the inputs'
  // outputs un-muted when engine audio goes to the stream.
  virtual bool HasPendingContent() { return false; }
  virtual IQBLiveStreaming* LiveStreamer() { return nullptr; }
  virtual bool EnableLiveStreaming() { return false; }
  virtual int32_t LiveStreamingOn() { return 0; }
  virtual void UnmuteInputOutputs() {}

  // Publishing: what the manager's Publish and stepped loop need of their owner.
  virtual CQBShow* PublishedShow() { return nullptr; }
  virtual IQBTavUIMgr* PublishingView() { return nullptr; }
  // The director's start of a publication: seeks the takes and gives the
  // manager its frame count (SetFrameCount).
  virtual void DirectorBeginPublishing(CQBAvsMgr*) {}
  virtual void DirectorStopByMode() {}
  // After the director's part of a published frame: a failure ends the publication.
  virtual HRESULT DirectorStepResult() { return 0; }
  // A second pass: the take players stop and the first frame is run again.
  virtual void PrepareSecondPass() {}
  // After a publication: inputs restarted, players rewound, the controller idle.
  virtual void AfterPublishing() {}
};

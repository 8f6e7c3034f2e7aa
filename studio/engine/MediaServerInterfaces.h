// The media server (IQBAVS1_MediaServer): one media file, take or capture
// device played through a media graph that ends in the server's own
// renderer; frames go to QBVideoNotification listeners, PCM to one
// IQBAVS_AudioNotification. Created uninitialised; Initialize makes the
// property set and the graph, AssignAVStream builds the graph once, then the
// owner drives Run/Pause/Stop/Seek and calls Update regularly.
#pragma once

#include "studio/engine/AudioBuffer.h"
#include "studio/engine/EngineIds.h"
#include "studio/engine/VideoSourceInterfaces.h"
#include "studio/properties/PropertySet.h"

// The volume-envelope notification: told the played fraction of the clip,
// it writes the level pair (the server reads the second float).
struct QBEnvelopeNotification : IUnknown {
  virtual HRESULT OnPlayedFraction(double fraction, float* levels) = 0;

 protected:
  ~QBEnvelopeNotification() = default;
};

struct IQBAVS1_MediaServer : IUnknown {
  // QBAVS_S_ALREADY_INITIALIZED (nothing changed) the second time.
  virtual HRESULT Initialize() = 0;
  virtual HRESULT GetPropertySet(IQBPropertySet** set) = 0;
  // Not reference counted; waits for a delivery in flight.
  virtual HRESULT SetAudioNotification(IQBAVS_AudioNotification* notification) = 0;
  virtual HRESULT AddVideoNotification(QBVideoNotification* listener, uint32_t cookie) = 0;
  // Removes the first pair with the listener; waits for a delivery in flight.
  virtual HRESULT RemoveVideoNotification(QBVideoNotification* listener) = 0;
  // Any object answering IReferenceClock, or null.
  virtual HRESULT SetReferenceClock(IUnknown* clock) = 0;
  virtual HRESULT AssignAVStream(const WCHAR* path, BOOL device) = 0;
  virtual HRESULT Pause() = 0;
  virtual HRESULT Update() = 0;
  virtual HRESULT GetState(uint32_t msTimeout, int32_t* state) = 0;
  virtual HRESULT RunAt(int64_t referenceTime) = 0;
  virtual HRESULT Run() = 0;
  virtual HRESULT Stop() = 0;
  virtual HRESULT Freeze() = 0;
  virtual HRESULT Seek(int64_t position) = 0;
  virtual HRESULT SetEnvelopeNotification(QBEnvelopeNotification* notification) = 0;

 protected:
  ~IQBAVS1_MediaServer() = default;
};

enum IQBAVS1_MediaServerOperation : int32_t {
  kMsQueryInterface, kMsAddRef, kMsRelease, kMsInitialize, kMsGetPropertySet, kMsSetAudioNotification,
  kMsAddVideoNotification, kMsRemoveVideoNotification, kMsSetReferenceClock, kMsAssignAVStream, kMsPause,
  kMsUpdate, kMsGetState, kMsRunAt, kMsRun, kMsStop, kMsFreeze, kMsSeek, kMsSetEnvelopeNotification,
};

// The take recorder's interface id (StreamRecorder.h).
inline constexpr IID IID_IQBAVS1_StreamRecorder2 = MakeEngineId(0x12);

// {06E0E637-48BD-404A-B523-42F4B1C23F42}
inline constexpr CLSID CLSID_QBRenderFilter = {0x06E0E637, 0x48BD, 0x404A, {0xB5, 0x23, 0x42, 0xF4, 0xB1, 0xC2, 0x3F, 0x42}};
// {E8AC42C0-0810-11D5-8062-00001C0B1B7F}: another maker's DV decoder.
inline constexpr CLSID CLSID_MainConceptDVDecoder = {0xE8AC42C0, 0x0810, 0x11D5, {0x80, 0x62, 0x00, 0x00, 0x1C, 0x0B, 0x1B, 0x7F}};

#pragma pack(push, 1)
// "mediaInfo": what the server knows of its source.
struct QBMediaInfo {
  int64_t duration;
  int64_t position;
  double rate;
  GUID timeFormat;
  GUID preferredTimeFormat;
  uint8_t hasVideo, hasAudio, canDoSegments, reserved0;
  uint8_t videoFormat[84];  // the ImageBuffer record (ImageBufferToRecord)
  int32_t frameDuration;
  uint8_t started, paused, reserved1[2];
};
static_assert(sizeof(QBMediaInfo) == 152);

// "resourceTime": stream times of the last samples and the active flags.
struct QBResourceTime {
  int64_t videoTime;
  int64_t audioTime;
  uint8_t videoActive, audioActive, reserved[6];
};
static_assert(sizeof(QBResourceTime) == 24);

// "mediaServerSetting": the fields the server reads of the 112-byte block.
struct QBMediaServerSetting {
  uint8_t loop, flag1, keepRunning, reserved0;
  int32_t frameRate;
  int32_t width;
  int32_t height;
  int32_t field16;
  uint8_t reserved1[32];
  int32_t field52;
  uint8_t reserved2[40];
  int64_t startTime;
  int64_t stopTime;  // kNoStopTime: none
};
static_assert(sizeof(QBMediaServerSetting) == 112);
#pragma pack(pop)

constexpr int64_t kNoStopTime = -1;

// The defaults Initialize writes.
QBMediaServerSetting DefaultMediaServerSetting();

// The 84-byte record form of a picture description: width, height, strides
// (8 x int32 from 8), bytes per pixel at 40, flags at 42, format at 44, the
// pixel pointers as 4-byte zero slots from 48, aspect at 80.
void ImageBufferToRecord(const ImageBuffer& image, uint8_t record[84]);

IQBAVS1_MediaServer* NewMediaServer();

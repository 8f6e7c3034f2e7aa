// IQBLiveStreaming: the live streamer the controller owns, which sends the
// engine's output as a live stream; its kind is a class id kept in the
// live-streaming settings ("LiveStreamingGUID%g").
#pragma once

#include <string>

#include "platform/com/Unknown.h"
#include "platform/dshow/DShowInterfaces.h"

struct IQBPropertySet;
struct IQBSampleWriter;

// {1A404F10-0E60-475C-8270-11EB685A738B}
inline constexpr IID IID_IQBLiveStreaming = {
    0x1A404F10, 0x0E60, 0x475C, {0x82, 0x70, 0x11, 0xEB, 0x68, 0x5A, 0x73, 0x8B}};
// The streamer kinds: RTMP, RealMedia, network client, Windows Media.
inline constexpr CLSID CLSID_QBRtmpStreamer = {
    0xDC0FCE2D, 0x2A46, 0x4530, {0x87, 0x35, 0xAC, 0xE7, 0xE4, 0x26, 0x69, 0x2B}};
inline constexpr CLSID CLSID_QBRealStreamer = {
    0xAC591414, 0xF109, 0x4E9F, {0xAD, 0x3C, 0x16, 0xD9, 0xC2, 0x62, 0x7C, 0xE2}};
inline constexpr CLSID CLSID_QBNetworkStreamer = {
    0xE2B2A075, 0x0568, 0x40AA, {0x9E, 0x77, 0xDF, 0x14, 0xDE, 0x12, 0xA5, 0x30}};
inline constexpr CLSID CLSID_QBWindowsMediaStreamer = {
    0xFB70F666, 0x12F0, 0x493E, {0x95, 0x2A, 0x02, 0xAC, 0x5A, 0xF1, 0x5E, 0x1C}};

struct IStream;

struct IQBLiveStreaming : IUnknown {
  virtual HRESULT Initialize(IQBSampleWriter* writer, IQBPropertySet* settings, IReferenceClock* clock) = 0;
  // The status set the streamer writes "LiveStatus%i" into.
  virtual HRESULT SetSink(IQBPropertySet* status) = 0;
  // Disconnects first, then opens the output; publishes the new state.
  virtual HRESULT Prepare() = 0;
  virtual HRESULT Disconnect() = 0;
  virtual HRESULT ApplyProfile() = 0;
  // Null: GetProfilePath.
  virtual HRESULT SaveProfile(const WCHAR* file) = 0;
  virtual HRESULT LoadProfile(const WCHAR* file, bool deleteAfter) = 0;
  virtual HRESULT GetProfilePath(std::u16string* path) = 0;
  virtual HRESULT GetStatusText(std::u16string* profile, std::u16string* connection) = 0;
  // The stream is rewound and carries a reference for the caller.
  virtual HRESULT GetProfileInfoHtml(IStream** html) = 0;
  virtual HRESULT Start(REFERENCE_TIME time) = 0;
  virtual HRESULT Stop() = 0;
  // No reference added.
  virtual IQBPropertySet* GetPropertySet() = 0;
  virtual HRESULT IsEnabled() = 0;
  virtual HRESULT IsConfigured() = 0;
  // S_OK while connected and not streaming (state 4).
  virtual HRESULT IsConnected() = 0;
  // S_OK while streaming (state 2).
  virtual HRESULT IsStreaming() = 0;
  // The kind's settings dialog, modal; S_OK when confirmed.
  virtual HRESULT EditProfile() = 0;

 protected:
  ~IQBLiveStreaming() = default;
};

enum IQBLiveStreamingOperation : int32_t {
  kLsQueryInterface, kLsAddRef, kLsRelease, kLsInitialize, kLsSetSink, kLsPrepare, kLsDisconnect, kLsApplyProfile,
  kLsSaveProfile, kLsLoadProfile, kLsGetProfilePath, kLsGetStatusText, kLsGetProfileInfoHtml, kLsStart, kLsStop,
  kLsGetPropertySet, kLsIsEnabled, kLsIsConfigured, kLsIsConnected, kLsIsStreaming, kLsEditProfile,
};

// The published states ("LiveStatus%i").
enum QBLiveStatus : int32_t {
  kLiveDisconnected = 0,
  kLiveStreaming = 2,
  kLiveFailed = 3,
  kLiveConnected = 4,
  kLiveNew = 5,
  kLiveAuthRefused = 6,
};

// The streamer kind of the settings; a missing key is written with the RTMP kind.
GUID GetLiveStreamingKind(IQBPropertySet* settings);
// The streamer kind a profile file asks for, by its extension (without case).
GUID LiveStreamingKindFromProfile(const std::u16string& profile);

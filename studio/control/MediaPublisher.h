// IQBMediaPublisher: the media publisher the engine manager runs for a
// publication. Publish returns once the publication has finished, failed or
// been aborted; on the publish set it asks for the format ("Prepare%i" 0,
// the engine answers 1), for a second pass (2, answered 3), aborts
// ("AbortGraph%b" true) and reads "Progress%i".
#pragma once

#include "platform/com/Unknown.h"
#include "platform/win32/Window.h"

struct IQBPropertySet;
struct IQBSampleWriter;

// {161DB583-4ACC-4DFC-9B29-3BB51946CCB7}
inline constexpr CLSID CLSID_QBMediaPublisher = {
    0x161DB583, 0x4ACC, 0x4DFC, {0x9B, 0x29, 0x3B, 0xB5, 0x19, 0x46, 0xCC, 0xB7}};
// {4A8A58E5-492B-441B-B268-7BC73AD8B451}
inline constexpr IID IID_IQBMediaPublisher = {
    0x4A8A58E5, 0x492B, 0x441B, {0xB2, 0x68, 0x7B, 0xC7, 0x3A, 0xD8, 0xB4, 0x51}};

struct IQBMediaPublisher : IUnknown {
  virtual HRESULT SetStyle(void* style) = 0;
  // The main view's video-hosting callbacks (the publishing layer's
  // IQBPubVlogCallback; this layer cannot name it); held without a reference.
  virtual HRESULT SetVlogCallback(void* callback) = 0;
  virtual HRESULT Reserved5() = 0;
  virtual HRESULT Publish(HWND frameWindow, HWND previewWindow, IQBSampleWriter* writer, IQBPropertySet* publishSet) = 0;
  // Ends a running writer's pass early; 0.
  virtual HRESULT StopWriters() = 0;
  // The current settings with a reference added.
  virtual HRESULT GetSettings(IQBPropertySet** settings) = 0;

 protected:
  ~IQBMediaPublisher() = default;
};

enum IQBMediaPublisherOperation : int32_t {
  kPubQueryInterface, kPubAddRef, kPubRelease, kPubSetStyle, kPubSetVlogCallback, kPubReserved5, kPubPublish, kPubStopWriters,
  kPubGetSettings,
};

// Values of "Prepare%i".
enum QBPrepareState : int32_t {
  kPrepareAskFormat = 0,
  kPrepareFormatApplied = 1,
  kPrepareAskSecondPass = 2,
  kPrepareSecondPassReady = 3,
};

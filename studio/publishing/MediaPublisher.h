// The media publisher: renders the current show through one file writer
// while the engine steps through it, then delivers the result by the
// publishing type (file only, e-mail, upload, DV tape, web pages, the
// video-hosting service), with the captions, thumbnails and media
// description beside the published file. Publish runs the whole
// job on the user-interface thread; its waits pump through the publish
// host. Registered under CLSID_QBMediaPublisher.
//
// Lifecycle: made by the engine manager per publication -> SetStyle,
// SetVlogCallback -> Publish (a successful video-hosting publication ends
// with the callback's link step) -> released. Its stored settings and abort set
// survive repeated Publish calls.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "platform/dshow/ComPtr.h"
#include "platform/dshow/DShowInterfaces.h"
#include "studio/control/MediaPublisher.h"
#include "studio/core/RefCounted.h"
#include "studio/properties/Notification.h"

class CAsfFormatWriter;
class CAviFilterWriter;
class CDSFlvWriter;
class CRealWriter;
struct IQBRealWrapper;
class CProgressDlg;
class CProfileManager;
class QBDShowDVGraph;
namespace shell {
struct IQBPubVlogCallback;
}

class CQBMediaPublisher final : public RefCounted, public IQBMediaPublisher, public QBPropertyNotification {
 public:
  CQBMediaPublisher();
  ~CQBMediaPublisher() override;

  HRESULT QueryInterface(REFIID iid, void** object) override;
  ULONG AddRef() override { return static_cast<ULONG>(RefCounted::AddRef()); }
  ULONG Release() override { return static_cast<ULONG>(RefCounted::Release()); }
  HRESULT SetStyle(void* style) override;
  HRESULT SetVlogCallback(void* callback) override;
  HRESULT Reserved5() override { return 0; }
  HRESULT Publish(HWND frameWindow, HWND previewWindow, IQBSampleWriter* writer, IQBPropertySet* settings) override;
  HRESULT StopWriters() override;
  HRESULT GetSettings(IQBPropertySet** settings) override;

  HRESULT OnPropertyChanged(IQBPropertySet* set, QBAtom atom, uint32_t cookie) override;

  // The steps of the settings (PublishSettings.h) on this publisher's sets.
  HRESULT LoadSettings(IQBPropertySet* current);
  HRESULT SendToTape();
  // E-mail (2) or upload (3, 6) of the published file (MediaPublisherDelivery.cpp).
  HRESULT Deliver(int32_t publishType);
  // The outputs beside the published file (MediaPublisherWeb.cpp): the web
  // pages (PublishType 5), the caption file (1 when captions are off), the
  // three thumbnails (the first failure stops them) and the media
  // description "<target>.xml".
  HRESULT BuildWebPages();
  HRESULT WriteCaptionFile();
  HRESULT WriteThumbnails();
  HRESULT WriteMediaDescription();
  HRESULT GetCaptionText(std::u16string* text);
  IQBPropertySet* AbortSet() const { return abortSet_; }
  IQBPropertySet* StoredSettings() const { return stored_; }

 private:
  HRESULT Render(CProfileManager* profiles, int32_t whatIndex);
  void StoreSettings();
  void PumpStep();
  // Polls "Prepare%i" until it is non-zero: E_FAIL after 60 s, the abort's
  // code when "AbortGraph" was set meanwhile.
  HRESULT WaitForPrepare();
  int Box(UINT textId, const std::u16string& text, UINT captionId, UINT flags);
  // Writes "Progress%i", pumps what is queued; true when the user aborted.
  bool SetProgress(int percent);

  IQBPropertySet* current_ = nullptr;
  IQBPropertySet* stored_ = nullptr;
  IQBPropertySet* abortSet_ = nullptr;
  IQBSampleWriter* sampleWriter_ = nullptr;
  dshow::ComPtr<IBaseFilter> source_;
  std::unique_ptr<CProgressDlg> progress_;
  std::unique_ptr<CAviFilterWriter> aviWriter_;
  CAsfFormatWriter* asfWriter_ = nullptr;  // referenced while it runs
  std::unique_ptr<CDSFlvWriter> flvWriter_;
  CRealWriter* realWriter_ = nullptr;  // referenced while it runs
  IQBRealWrapper* realWrapper_ = nullptr;  // made once, kept across publications
  std::unique_ptr<QBDShowDVGraph> dvGraph_;
  void* style_ = nullptr;
  shell::IQBPubVlogCallback* vlog_ = nullptr;
  HWND frame_ = nullptr;
  HWND preview_ = nullptr;
  std::u16string settingsPath_;
  std::u16string target_;
  // Files delivered after the published file (caption file, thumbnails).
  std::vector<std::u16string> deliveryList_;
  std::u16string captionText_;
  int32_t whatIndex_ = 0;
  bool noRender_ = false;
  std::atomic<bool> abortRequested_{false};
  std::atomic<bool> tapeRunning_{false};
};

// Registers the publisher's factory under CLSID_QBMediaPublisher (newest
// registration first: the test publisher registered later replaces it).
HRESULT RegisterMediaPublisher();

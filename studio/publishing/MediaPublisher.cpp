/*
 * Runs one publication from settings to finished output. Publish merges the caller's property set
 * with the stored one, readies the engine source and encoder profiles, runs the wizard, has Render
 * produce target_ through one writer unless rendering is switched off, then delivers the file by
 * PublishType and saves the settings. Waits and writers call back into PumpStep, so window
 * messages and the progress dialog keep moving. An abort arrives through abortSet_:
 * OnPropertyChanged turns it into abortRequested_, and the writers are attached to the same set.
 * SetStyle and SetVlogCallback must come before Publish, which uses what they left.
 */
#include "studio/publishing/MediaPublisher.h"
#include "studio/publishing/NoPlayerDlg.h"

#include <filesystem>
#include <utility>
#include <new>

#include "platform/win32/Clock.h"
#include "platform/win32/Threads.h"
#include "platform/win32/WideChar.h"
#include "studio/control/FrameCount.h"
#include "studio/control/MadeObjectFactory.h"
#include "studio/engine/EngineIds.h"
#include "studio/engine/EngineSourceFilter.h"
#include "studio/engine/QBDShowDVGraph.h"
#include "studio/properties/FormattedAccess.h"
#include "studio/properties/PropertySet.h"
#include "studio/publishing/AsfFormatWriter.h"
#include "studio/publishing/AviFilterWriter.h"
#include "studio/publishing/DSFlvWriter.h"
#include "studio/publishing/ProfileManager.h"
#include "studio/publishing/ProgressDlg.h"
#include "studio/publishing/PubPropSheet.h"
#include "studio/publishing/PublishHost.h"
#include "studio/publishing/PublishIds.h"
#include "studio/publishing/PublishSettings.h"
#include "studio/publishing/RealWrapper.h"
#include "studio/publishing/RealWriter.h"
#include "studio/shell/SettingsDialogs.h"

namespace {

constexpr int64_t kPrepareLimitMs = 60000;

void Remove(IQBPropertySet* set, const char* name) {
  if (set) set->RemoveProp(AtomFromName(name), 0, QBPS_DEFAULT_INDEX, true);
}

// Keeps the trailing separator, so "out/clip.wmv" gives "out/" and a file name can be appended
// directly. A bare file name gives an empty string.
std::u16string FolderOf(const std::u16string& path) {
  const size_t slash = path.find_last_of(u"/\\");
  return slash == std::u16string::npos ? std::u16string() : path.substr(0, slash + 1);
}

// A failed allocation yields null here instead of an exception crossing the factory.
QBMadeObjectFactory g_factory([]() -> IUnknown* {
  return static_cast<IQBMediaPublisher*>(new (std::nothrow) CQBMediaPublisher);
});

}  // namespace

HRESULT RegisterMediaPublisher() { return g_factory.RegisterAs(CLSID_QBMediaPublisher); }

CQBMediaPublisher::CQBMediaPublisher() = default;

// The order matters: the writers were handed source_ as a plain pointer, so they go before it. The
// property sets go last. style_ and vlog_ are not released, because no reference was taken on
// them.
CQBMediaPublisher::~CQBMediaPublisher() {
  aviWriter_.reset();
  flvWriter_.reset();
  if (dvGraph_) dvGraph_->Close();
  dvGraph_.reset();
  progress_.reset();
  source_.Reset();
  if (realWrapper_) realWrapper_->Release();
  if (sampleWriter_) sampleWriter_->Release();
  for (IQBPropertySet* set : {current_, stored_, abortSet_})
    if (set) set->Release();
}

HRESULT CQBMediaPublisher::QueryInterface(REFIID iid, void** object) {
  return QueryOneInterface<IQBMediaPublisher>(this, IID_IQBMediaPublisher, iid, object);
}

HRESULT CQBMediaPublisher::SetStyle(void* style) {
  style_ = style;
  return 0;
}

// Only the pointer is kept, with no reference, so the callback must stay alive until Publish has
// returned.
HRESULT CQBMediaPublisher::SetVlogCallback(void* callback) {
  vlog_ = static_cast<shell::IQBPubVlogCallback*>(callback);
  return 0;
}

// Each pointer is set only while its branch of Render is running, so outside a render this does
// nothing and still returns 0. The writer itself is disposed of by Render once its Run returns.
HRESULT CQBMediaPublisher::StopWriters() {
  if (aviWriter_) aviWriter_->Stop();
  if (flvWriter_) flvWriter_->Stop();
  if (asfWriter_) asfWriter_->Stop();
  if (realWriter_) realWriter_->Stop();
  return 0;
}

// On success the caller receives its own reference and must release it. Before the first loaded
// settings the output is set to null and the result is E_FAIL.
HRESULT CQBMediaPublisher::GetSettings(IQBPropertySet** settings) {
  if (!settings) return E_POINTER;
  *settings = current_;
  if (current_) current_->AddRef();
  return current_ ? 0 : E_FAIL;
}

HRESULT CQBMediaPublisher::OnPropertyChanged(IQBPropertySet* set, QBAtom atom, uint32_t) {
  if (set != abortSet_) return 0;
  // A two-pass writer's second pass: its status, without the first pass's prefix.
  static const std::pair<const char*, UINT> kSecondPasses[] = {
      {"FLVSecondPass", kMsgFlvSecondPass}, {"RMSecondPass", kMsgStatusRm}, {"WMSecondPass", kMsgStatusWm}};
  for (const auto& [name, message] : kSecondPasses) {
    if (atom != AtomFromName(name) || !progress_) continue;
    progress_->SetStatus(message, 0);
    progress_->SetPrefix(false, u"");
    return 0;
  }
  // The value is read as well as the name, because writing "AbortGraph" as false must not count as
  // an abort.
  if (atom != AtomFromName("AbortGraph") || !ReadPubFlag(set, "AbortGraph", false)) return 0;
  abortRequested_ = true;
  // The graph is aborted directly only while the tape transfer runs. Before that, SendToTape looks
  // at abortRequested_ itself just before it starts the graph.
  if (tapeRunning_ && dvGraph_) dvGraph_->Abort();
  return 0;
}

int CQBMediaPublisher::Box(UINT textId, const std::u16string& text, UINT captionId, UINT flags) {
  return GetPublishHost().MessageBox(frame_, textId, text, captionId, flags);
}

// Handed to the writers as their pump and called by the waits here. The dialog may not exist yet
// or any more, hence the test.
void CQBMediaPublisher::PumpStep() {
  GetPublishHost().Pump();
  if (progress_) progress_->Tick();
}

// Builds the sets Publish works on. The abort set and the stored set are made once and reused by
// later calls, while current_ is replaced by the caller's set each time.
HRESULT CQBMediaPublisher::LoadSettings(IQBPropertySet* current) {
  if (!current) return E_POINTER;
  Remove(current, "WebDirExists");
  HRESULT hr = 0;
  if (!abortSet_ && (FAILED(hr = CreatePropertySet(&abortSet_)) || !abortSet_)) return FAILED(hr) ? hr : E_FAIL;
  settingsPath_ = PubSettingsPath();
  if (!stored_) {
    if (FAILED(hr = CreatePropertySet(&stored_)) || !stored_) return FAILED(hr) ? hr : E_FAIL;
    // Defaults go in first so that the file's values land on top of them.
    SetDefaultSettings(stored_);
    ReadSettingsFile(settingsPath_, stored_);  // a missing or damaged file leaves the defaults
    ProtectPlainPassword(stored_);
  }
  // The new set is referenced before the old one is released, so passing the same set again cannot
  // destroy it in between.
  current->AddRef();
  if (current_) current_->Release();
  current_ = current;
  IQBPropertySet* wizard = nullptr;
  if (FAILED(pgetf(current_, "ShowWizard%p", &wizard)) || !wizard) {
    if (SUCCEEDED(CreatePropertySet(&wizard)) && wizard) psetf(current_, "ShowWizard%p", wizard);
  }
  // Drops the local reference, whether the set was read from the property or created just above.
  if (wizard) wizard->Release();
  // The first argument is the destination: stored values flow into the current set here, and
  // StoreSettings copies the other way at the end.
  CopySettings(current_, stored_, false);
  ProtectPlainPassword(current_);
  noRender_ = ReadPubFlag(current_, "NoRender", false);
  return 0;
}

// Clears the flag first, so a value left from an earlier run cannot end the wait. Readiness is
// tested before the abort and the deadline, so a flag that is already set wins over both.
HRESULT CQBMediaPublisher::WaitForPrepare() {
  psetf(current_, "Prepare%i", 0);
  const int64_t deadline = GetClock().Now() + kPrepareLimitMs * kClockTicksPerMs;
  for (;;) {
    int32_t prepare = 0;
    if (SUCCEEDED(pgetf(current_, "Prepare%i", &prepare)) && prepare != 0) return 0;
    if (abortRequested_ || ReadPubFlag(abortSet_, "AbortGraph", false)) return kPubAborted;
    if (GetClock().Now() >= deadline) return E_FAIL;
    PumpStep();
  }
}

// Makes target_ with the writer chosen by whatIndex: 0 Windows Media, 1 RealMedia, 2 AVI, 3 and
// above FLV. The steps are folder, preparation, status text, writer, outcome. progress_ must
// already exist.
HRESULT CQBMediaPublisher::Render(CProfileManager* profiles, int32_t whatIndex) {
  // The File Writer replaces the target only once the new file is complete:
  // an existing file is never deleted before the render.
  const std::u16string folder = FolderOf(target_);
  std::error_code ec;
  if (!folder.empty() && folder != u"/" && !std::filesystem::is_directory(Utf16ToUtf8(folder), ec)) {
    std::filesystem::create_directories(Utf16ToUtf8(folder), ec);
    // The directory test decides, not the error code of the creation. A bare file name or "/"
    // skips the whole block.
    if (!std::filesystem::is_directory(Utf16ToUtf8(folder), ec)) {
      Box(kMsgFolderFailed, PubFormat(kMsgFolderFailed, folder), kMsgProfileCaption2, kBoxOk | kBoxIconStop);
      return E_FAIL;
    }
  }
  std::u16string previous;
  // While the render runs, "TargetFilename" must not name the file being replaced. It is written
  // again only after success, so a failed render leaves it removed.
  if (SUCCEEDED(pgetf(current_, "TargetFilename%S", &previous)) && previous == target_)
    Remove(current_, "TargetFilename");
  HRESULT hr = WaitForPrepare();
  if (FAILED(hr)) return hr;
  progress_->FinishRender(true, false);
  EncoderProfile* avi = profiles->AviRecord();
  int32_t twoPassSetting = 0, mime = 0;
  pgetf(current_, "TwoPassEncoding%i", &twoPassSetting);
  pgetf(current_, "GlintraMimeType%i", &mime);
  const bool twoPass = twoPassSetting != 0;
  // Only a two-pass FLV render starts with the first-pass prefix; OnPropertyChanged clears it when
  // the second pass is announced. For example, whatIndex 3 with TwoPassEncoding 1 shows the
  // prefix, and with 0 the plain FLV status.
  if (whatIndex == 2) {
    progress_->SetStatus(avi && avi->videoCompressor ? kMsgStatusAvi : kMsgStatusAviRaw,
                         avi && avi->videoCompressor ? 0 : 1);
  } else if (whatIndex >= 3 && twoPass) {
    progress_->SetPrefix(true, PubString(kMsgFirstPassPrefix));
    progress_->SetStatus(kMsgStatusFlv2, 0);
  } else {
    progress_->SetStatus(whatIndex == 0 ? kMsgStatusWm : whatIndex == 1 ? kMsgStatusRm : kMsgStatusFlv, 0);
  }
  progress_->Show();
  progress_->StartTimer();
  psetf(current_, "AppUpdateProgress%B", true);
  // Each branch also requires its encoder record, so a format without one matches no branch and
  // ends with E_NOTIMPL. For example, whatIndex 2 with a null AVI record falls through to the last
  // else.
  if (whatIndex == 2 && avi) {
    aviWriter_ = std::make_unique<CAviFilterWriter>();
    aviWriter_->Attach(abortSet_);
    aviWriter_->SetPump([this] { PumpStep(); });
    hr = aviWriter_->Run(source_.Get(), target_, *avi);
    aviWriter_.reset();
  } else if (whatIndex >= 3 && mime != 1 && profiles->FlvRecord()) {
    flvWriter_ = std::make_unique<CDSFlvWriter>();
    flvWriter_->Attach(abortSet_, current_);
    flvWriter_->SetPump([this] { PumpStep(); });
    hr = flvWriter_->Run(source_.Get(), target_, *profiles->FlvRecord(), twoPass);
    flvWriter_.reset();
  } else if (whatIndex == 0 && profiles->WMProfileLoaded()) {
    int32_t script = 0;
    pgetf(current_, "EncodeScript%i", &script);
    // The writer is held in the member for the length of Run so that StopWriters can reach it.
    asfWriter_ = new CAsfFormatWriter;
    asfWriter_->SetPump([this] { PumpStep(); });
    hr = asfWriter_->Attach(sampleWriter_, abortSet_, current_);
    if (SUCCEEDED(hr)) hr = asfWriter_->Run(profiles->WMProfileLoaded(), target_, twoPass, script != 0);
    CAsfFormatWriter* writer = asfWriter_;
    // The member is cleared before the release, so StopWriters cannot find a pointer to a writer
    // already given up.
    asfWriter_ = nullptr;
    writer->Release();
  } else if (whatIndex == 1 && profiles->RealRecord() && realWrapper_) {
    int32_t script = 0;
    pgetf(current_, "EncodeScript%i", &script);
    std::u16string title, author, copyright, description;
    pgetf(current_, "Title%S", &title);
    pgetf(current_, "Author%S", &author);
    pgetf(current_, "Copyright%S", &copyright);
    pgetf(current_, "ClipDescription%S", &description);
    // The clip information is set on the wrapper before the writer is attached to it and runs.
    realWrapper_->SetClipInfo(title, author, copyright, description);
    realWriter_ = new CRealWriter;
    realWriter_->SetPump([this] { PumpStep(); });
    hr = realWriter_->Attach(sampleWriter_, realWrapper_, abortSet_, current_);
    if (SUCCEEDED(hr)) hr = realWriter_->Run(*profiles->RealRecord(), target_, twoPass, script != 0);
    CRealWriter* writer = realWriter_;
    realWriter_ = nullptr;
    writer->Release();
  } else {
    // No writer makes SWF (GlintraMimeType 1), so no FLV bytes go under a
    // ".swf" name.
    hr = E_NOTIMPL;
  }
  // An abort was the user's own choice and shows no message. A failed upload has its own text, and
  // other failures share the general one.
  if (FAILED(hr)) {
    progress_->FinishRender(false, false);
    if (hr == kPubUploadFailed) {
      Box(kMsgUploadFailed, PubString(kMsgUploadFailed), kMsgProfileCaption2, kBoxOk);
    } else if (hr != kPubAborted) {
      Box(kMsgRenderFailed, PubString(kMsgRenderFailed), kMsgProfileCaption2, kBoxOk | kBoxIconStop);
    }
    return hr;
  }
  progress_->FinishRender(false, true);
  psetf(current_, "TargetFilename%S", target_.c_str());
  return 0;
}

// Drives the whole job. Exits before the abort notification is registered just return; from there
// on every path runs to the common clean-up at the end, which also saves the settings.
HRESULT CQBMediaPublisher::Publish(HWND frameWindow, HWND previewWindow, IQBSampleWriter* writer,
                                   IQBPropertySet* settings) {
  if (!settings) return E_POINTER;
  int64_t length = 0;
  HRESULT hr = pgetf(settings, "FrameCount%L", &length);
  // A set without "FrameCount" is refused before anything in this object changes.
  if (FAILED(hr)) return hr;
  frame_ = frameWindow;
  preview_ = previewWindow;
  if (FAILED(hr = LoadSettings(settings))) return hr;
  if (!writer) return E_FAIL;
  if (sampleWriter_) sampleWriter_->Release();
  // Cleared so that a failed query does not leave the released pointer behind for the destructor
  // to release again.
  sampleWriter_ = nullptr;
  if (FAILED(hr = writer->QueryInterface(IID_IQBSampleWriter, reinterpret_cast<void**>(&sampleWriter_)))) return hr;
  CQBFSource* source = NewEngineSourceFilter();
  if (!source) return E_OUTOFMEMORY;
  // source_ takes over the new filter's reference. The plain pointer stays usable for as long as
  // source_ holds the filter, and is needed again at the end.
  source_ = dshow::ComPtr<IBaseFilter>::Adopt(static_cast<IBaseFilter*>(source));
  source->SetSampleWriter(sampleWriter_);
  if (!realWrapper_ && (realWrapper_ = CreateRealWrapper()) != nullptr) {
    // A missing runtime only leaves RealMedia unavailable.
    realWrapper_->LoadSdk(PubBinFolder() + u"/RealDLLs");
  }
  CProfileManager profiles;
  bool fellBack = false;
  // If the chosen profile cannot be set up, the settings are switched to type 1 with format 0 and
  // tried once more. Only a second failure ends the publication.
  if (FAILED(hr = profiles.Init(current_, source_.Get(), realWrapper_))) {
    fellBack = true;
    psetf(current_, "PublishType%i WhatIndex%i ProfileIndex%i WMVersion%i", 1, 0, 0, 0);
    if (FAILED(hr = profiles.Init(current_, source_.Get(), realWrapper_))) {
      GetPublishHost().MessageBox(nullptr, kMsgProfileFailed, PubString(kMsgProfileFailed), kMsgProfileCaption2,
                                  kBoxOk | kBoxIconWarning);
      return hr;
    }
  }
  // The wizard (none with "NoWizard"); cancelled, the publication ends with 0.
  bool clearNoRender = false;
  if (FAILED(hr = RunPublishingWizard(current_, &profiles, frame_, style_, vlog_, &clearNoRender))) return hr;
  // Cancelling returns before StoreSettings, so nothing from this call is written to the settings
  // file.
  if (hr == 1) return 0;
  if (clearNoRender) noRender_ = false;
  GetPublishHost().AdjustProfile(current_, profiles.AviRecord());
  int32_t rate = 30;
  pgetf(current_, "FrameRate%i", &rate);
  // A missing, zero or negative rate counts as 30, so the conversion is not given an unusable
  // rate.
  source->SetFrameCount(PublishFrameCount(rate > 0 ? rate : 30, length));
  std::u16string title;
  if (FAILED(pgetf(current_, "Title%S", &title))) {
    std::u16string show;
    // An over-long show name is not used, which leaves the title unset rather than shortened.
    if (SUCCEEDED(pgetf(current_, "ShowName%S", &show)) && show.size() < kPubMaxPath)
      psetf(current_, "Title%S", show.c_str());
  }
  int32_t publishType = 0, whatIndex = 0;
  if (FAILED(hr = pgetf(current_, "PublishType%i", &publishType)) ||
      FAILED(hr = pgetf(current_, "WhatIndex%i", &whatIndex)))
    return hr;
  // Tape output plays a rendered AVI file, so the format is forced whatever "WhatIndex" says.
  if (publishType == 4) whatIndex = 2;
  whatIndex_ = whatIndex;
  target_.clear();
  if (FAILED(pgetf(current_, "TargetFullname%S", &target_))) pgetf(current_, "TargetFilename%S", &target_);
  if (target_.empty()) return E_INVALIDARG;
  // Fallen back to Windows Media, the file is named as one: no Windows Media
  // bytes under another format's extension.
  if (fellBack && whatIndex == 0) {
    // Searching for separators too keeps a dot in a folder name from being cut. "out/clip.flv"
    // becomes "out/clip.wmv", and "show.v2/clip" becomes "show.v2/clip.wmv".
    const size_t dot = target_.find_last_of(u"./\\");
    if (dot != std::u16string::npos && target_[dot] == u'.') target_.resize(dot);
    target_ += u".wmv";
    psetf(current_, "TargetFullname%S", target_.c_str());
  }
  if (target_.size() >= kPubMaxPath) return E_INVALIDARG;  // refused, never cut
  const std::u16string folder = FolderOf(target_);
  psetf(current_, "ShowPath%S", folder.c_str());
  GetPublishHost().OnTarget(target_);
  // Both abort marks are reset before the notification is registered, so an abort from an earlier
  // publication does not stop this one and the reset itself is not reported back.
  abortRequested_ = false;
  if (FAILED(hr = psetf(abortSet_, "AbortGraph%B", false))) return hr;
  // Paired with RemoveNotification below. Keep the code between the two free of returns, or the
  // publisher stays registered and the dialog stays open.
  abortSet_->AddNotification(this, 0, 0, 2);
  progress_ = std::make_unique<CProgressDlg>(publishType != 4 && publishType != 6);
  progress_->SetSettings(current_, frame_);
  progress_->SetAbortSet(abortSet_);
  progress_->Create(frame_);
  if (publishType == 5) progress_->SetLaunchText(PubString(kMsgLaunchWeb));
  // With rendering off, hr is still a success, so delivery goes ahead with the file already at
  // target_.
  if (!noRender_) hr = Render(&profiles, whatIndex);
  int32_t extraMode = 0;
  deliveryList_.clear();
  captionText_.clear();
  const bool rendered = SUCCEEDED(hr);
  if (SUCCEEDED(hr)) {
    // The result of WriteCaptionFile is ignored in each case that calls it, so a caption problem
    // does not fail the publication.
    switch (publishType) {
      case 4:
        progress_->SetStatus(kMsgStatusTape, 0);
        progress_->Show();
        hr = SendToTape();
        if (SUCCEEDED(hr)) {
          extraMode = 2;
        } else if (hr != kTapeCancelled) {
          Box(kMsgTapeFailed, PubString(kMsgTapeFailed), kMsgProfileCaption2, kBoxOk | kBoxIconStop);
        }
        break;
      case 2:
        WriteCaptionFile();
        hr = Deliver(publishType);
        break;
      case 3:
      case 6:
        // The upload's result replaces a thumbnail failure.
        WriteThumbnails();
        WriteCaptionFile();
        hr = Deliver(publishType);
        break;
      case 5:
        WriteCaptionFile();
        progress_->SetStatus(kMsgStatusWeb, 0);
        progress_->Show();
        hr = BuildWebPages();
        break;
      default:
        WriteCaptionFile();
        break;
    }
  }
  if (SUCCEEDED(hr)) {
    GetPublishHost().OnDelivered(target_);
    progress_->SetStatus(kMsgStatusDone, extraMode);
    progress_->WaitForOk(true);
  }
  int32_t launch = 0;
  pgetf(current_, "LaunchPlayer%i", &launch);
  // Every rendered publication is described; a failed delivery stays the result.
  if (rendered) {
    const HRESULT described = WriteMediaDescription();
    if (SUCCEEDED(hr)) hr = described;
  }
  progress_->StopTimer();
  progress_->Destroy();
  progress_.reset();
  abortSet_->RemoveNotification(this, 0, 2);
  // A movie on the video-hosting service: its links and codes.
  if (publishType == 6 && SUCCEEDED(hr) && vlog_) vlog_->RunLinkDialog();
  if (launch != 0) {
    // Web pages are built in the target's folder, so their index page is opened instead of the
    // media file.
    const int opened = GetPublishHost().OpenDocument(publishType == 5 ? folder + u"index.htm" : target_);
    // No program plays the file: where to get a player.
    if (opened == kNoAssociation && whatIndex_ == 1) {
      CNoPlayerRealDlg dialog;
      dialog.DoModal(GetActiveWindow());
    } else if (opened == kNoAssociation && whatIndex_ == 3) {
      CNoPlayerGlintraDlg dialog;
      dialog.DoModal(GetActiveWindow());
    }
  }
  if (SUCCEEDED(hr)) {
    psetf(current_, "Invalidate%i", 1);
    // Removed again at once so that it is gone before StoreSettings copies the set. "Vlogger" goes
    // for the same reason, after delivery and the link dialog have had their use of it.
    Remove(current_, "Invalidate");
  }
  Remove(current_, "Vlogger");
  StoreSettings();
  // The filter lets go of the sample writer before its own reference is dropped.
  source->SetSampleWriter(nullptr);
  source_.Reset();
  return hr;
}

// Never-stored entries are removed and the password protected before the file is written, so this
// order must stay.
void CQBMediaPublisher::StoreSettings() {
  CopySettings(stored_, current_, true);
  RemoveNeverStored(stored_);
  ProtectPlainPassword(stored_);
  WriteSettingsFile(settingsPath_, stored_);
}

// plvtool studio new / open / publish / export / livestream: the producer,
// the stepped publication, the exporter and the live streamer of the
// headless studio. Publishing goes to the test media publisher (one AVI
// file); live streaming to recording streamers that print their calls.
//   studio new --projects DIR [--template FILE --kind 1|2|3]
//   studio open SHOW.tsh
//   studio publish SHOW.tsh OUT.avi [--fps F] [--size WxH] [--script-end X] [--two-pass] [--abort-at N]
//   studio publish SHOW.tsh --out DIR [--settings FILE] [--set KEY VALUE]... [--ftp-password PW] [--answer N]... [--fps F]
//                  [--size WxH] [--abort-at N] [--wizard SCRIPT]   (the media publisher; the wizard's steps
//                  in SCRIPT, PublishWizardDriver.h; the main view's video-hosting
//                  callbacks print "vlog OPERATION")
//   studio export SHOW.tsh DEST [--flags 0xNN] [--measure]
//   studio livestream [--profile FILE | --settings FILE.xml]
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include "platform/com/Guid.h"
#include "studio/control/LiveStreaming.h"
#include "studio/control/Producer.h"
#include "studio/control/RecordingLiveStreamer.h"
#include "studio/control/ShowExporter.h"
#include "studio/control/TestMediaPublisher.h"
#include "studio/properties/PropertySetFile.h"
#include "studio/app/AppProps.h"
#include "studio/publishing/EncoderProfile.h"
#include "studio/publishing/Guts.h"
#include "studio/publishing/MailDelivery.h"
#include "studio/publishing/MediaPublisher.h"
#include "studio/publishing/ProgressDlg.h"
#include "studio/publishing/PublishHost.h"
#include "studio/publishing/PublishIds.h"
#include "studio/publishing/ProfileManager.h"
#include "studio/publishing/RealWrapper.h"
#include "tools/plvtool/ProgramFolder.h"
#include "studio/shell/SettingsDialogs.h"
#include "tools/plvtool/PropsText.h"
#include "studio/properties/FormattedAccess.h"
#include "studio/show/Show.h"
#include "tools/plvtool/Command.h"
#include "tools/plvtool/HeadlessStudio.h"
#include "tools/plvtool/PeerFlvCompressor.h"
#include "tools/plvtool/PublishWizardDriver.h"
#include "platform/ui/PropertySheet.h"

namespace plvtool {
namespace {

// Prints every "Progress%i" written into the publish set, in order.
class ProgressPrinter final : public QBPropertyNotification {
 public:
  HRESULT OnPropertyChanged(IQBPropertySet* set, QBAtom atom, uint32_t) override { return Print(set, atom); }

 private:
  HRESULT Print(IQBPropertySet* set, QBAtom atom) {
    // The notification names only the property that changed, so other properties are passed over
    // here and the value is read back from the set. A value that cannot be read is skipped and
    // still answered with 0.
    if (atom != AtomFromName("Progress")) return 0;
    int32_t value = 0;
    if (FAILED(pgetf(set, "Progress%i", &value))) return 0;
    // Keeps lines whole when notifications come from more than one thread.
    std::lock_guard<std::mutex> guard(mutex_);
    std::printf("progress %d\n", value);
    return 0;
  }
  std::mutex mutex_;
};

// Prints an export's reports and remembers whether one of them was a failure. StudioExport only
// sleeps while the exporter runs, so the calls may come from another thread and the object must
// live until the exporter has stopped.
class ExportPrinter final : public IQBTavCtrl_ExportNotification {
 public:
  void OnExportProgress(int32_t percent, const WCHAR* text) override {
    std::printf("progress %d %s\n", percent, text ? Utf16ToUtf8(text).c_str() : "");
  }
  void OnExportError(HRESULT code) override {
    std::printf("error 0x%08X\n", static_cast<uint32_t>(code));
    // Only negative codes are failures; 0 and positive codes are printed without failing the
    // command.
    if (code < 0) failed_ = true;
  }
  // A failure was reported (0 is the end of a whole export): the command fails.
  bool Failed() const { return failed_; }

 private:
  std::atomic<bool> failed_{false};
};

std::string Absolute(const std::string& path) {
  std::error_code ec;
  // Completes the path from the current folder; the file need not exist, which output paths rely
  // on. If that fails, the path is used as it was given.
  const std::filesystem::path p = std::filesystem::absolute(path, ec);
  return ec ? path : p.string();
}

HRESULT ctrl_OpenShow(Studio* studio, const std::string& show) {
  // Separate from OpenStudioShow because StudioPublishOut starts its studio itself, on a virtual
  // clock.
  return studio->controller->OpenShow(W(Absolute(show)));
}

// "WxH", 16 to 4096 each.
bool ParseFrameSize(const std::string& text, int64_t* width, int64_t* height) {
  // Splits at the first small x: "320x240" gives 320 and 240, while "320x240x2" fails as "240x2"
  // is no number. The outputs may be written even when this returns false.
  const size_t x = text.find('x');
  return x != std::string::npos && ParseI64(text.substr(0, x), width) && ParseI64(text.substr(x + 1), height) &&
         *width >= 16 && *width <= 4096 && *height >= 16 && *height <= 4096;
}

// A studio with a show opened through the controller.
HRESULT OpenStudioShow(Studio* studio, const std::string& show, IQBPropertySet* settings) {
  // Starts on the real clock and without a delay. A failed start is returned as it is, and the
  // show is not tried, since there may be no controller then.
  HRESULT hr = studio->Start(false, 0, settings);
  if (hr) return hr;
  return studio->controller->OpenShow(W(Absolute(show)));
}

int StudioNew(const Args& args) {
  std::string projects, templ;
  int64_t kind = 0;
  for (size_t i = 0; i < args.size(); ++i) {
    const bool more = i + 1 < args.size();
    if (args[i] == "--projects" && more) {
      projects = args[++i];
    } else if (args[i] == "--template" && more) {
      templ = args[++i];
    } else if (args[i] == "--kind" && more) {
      if (!ParseI64(args[++i], &kind) || kind < 1 || kind > 3) return Fail("studio new: --kind takes 1, 2 or 3");
    } else {
      return Fail("studio new: usage: studio new --projects DIR [--template FILE --kind 1|2|3]");
    }
  }
  // Template and kind go together or are both left out. A template without a kind compares false
  // with true, which differ, and so does a kind without a template; both give the usage message.
  if (projects.empty() || templ.empty() != (kind == 0))
    return Fail("studio new: usage: studio new --projects DIR [--template FILE --kind 1|2|3]");
  Studio studio;
  HRESULT hr = studio.Start(false, 0, NewSettings());
  if (hr) return Fail("studio new: start " + Hex(hr));
  CQBTavCtrl* ctrl = studio.controller;
  // The project folder belongs to the controller's settings, so it can be set only after the
  // start, and must be set before NewShow.
  psetf(ctrl->Group(CQBTavCtrl::kApplication), "ProjectPath%S", W(Absolute(projects)));
  if (!templ.empty()) {
    // The wizard's answers: the template and the kind of show.
    studio.view.SetWizardAnswers(W(Absolute(templ)), static_cast<int32_t>(kind));
  }
  // 1 asks for the show by way of the wizard, whose answers were stored above; 0 does without it.
  hr = ctrl->NewShow(templ.empty() ? 0 : 1);
  PrintMessages(*studio.dialogs);
  if (hr) return Fail("studio new: " + Hex(hr));
  CQBShow* show = ctrl->Show();
  std::u16string folder = show->GetPath();
  // Adds a slash only where the folder has no closing separator of either kind. The file name
  // comes without its extension, so ".tsh" is appended for printing.
  if (!folder.empty() && folder.back() != u'/' && folder.back() != u'\\') folder += u'/';
  std::printf("path %s\n", Utf16ToUtf8(folder + show->GetFilename() + u".tsh").c_str());
  return 0;
}

int StudioOpen(const Args& args) {
  if (args.size() != 1) return Fail("studio open: usage: studio open SHOW.tsh");
  Studio studio;
  const HRESULT hr = OpenStudioShow(&studio, args[0], NewSettings());
  PrintMessages(*studio.dialogs);
  std::printf("result 0x%08X\n", static_cast<uint32_t>(hr));
  // The show is touched only after a result of 0; after a failed start there may be no controller
  // to ask.
  if (hr == 0) std::printf("actions %d\n", studio.controller->Show()->Actions().Count());
  return hr == 0 ? 0 : 1;
}

// Shared by the usage errors of both publishing functions and the command's registration, so that
// they agree. The two forms are told apart by --out.
constexpr const char* kPublishUsage =
    "SHOW.tsh OUT.avi [--fps F] [--size WxH] [--script-end X] [--two-pass] [--abort-at N] | "
    "SHOW.tsh --out DIR [--settings FILE] [--set KEY VALUE]... [--ftp-password PW] [--answer N]... [--fps F] [--size WxH] "
    "[--abort-at N] [--peer-video flv1] [--wizard SCRIPT]";

// The media publisher's host in the tool: boxes answered from the list (then
// Cancel), OK pressed at once, Cancel answered Yes once N frames went out,
// and every shown status and percentage printed.
class ToolPublishHost final : public IPublishHost {
 public:
  ToolPublishHost(Studio* studio, std::vector<int> answers, int64_t abortAt, int32_t width, int32_t height)
      : studio_(studio), answers_(std::move(answers)), abortAt_(abortAt), width_(width), height_(height) {}
  // --size: the published size replaces the profile's.
  void AdjustProfile(IQBPropertySet* current, EncoderProfile* record) override {
    // A width of 0 means that --size was not given, and the profile keeps its own size.
    if (width_ <= 0) return;
    // The size is written to every place that carries it here: the surface, the width and height
    // settings, and the record if there is one. Changing only some of them would leave the profile
    // at odds with itself.
    const int32_t surface[4] = {width_, height_, 0, 0};
    current->SetProp(QBATOM_DATA, 0, AtomFromName("renderSurface"), surface, sizeof(surface));
    psetf(current, "Width%i Height%i", width_, height_);
    if (record) {
      record->width = width_;
      record->height = height_;
    }
  }
  // Picks the answer in a fixed order: the running wizard's script, Yes during an abort, the next
  // --answer, and Cancel once the list is used up. With --answer 6 --answer 7, the first box gets
  // 6, the second 7, the third Cancel. A box answered during an abort uses up no entry of the
  // list.
  int MessageBox(HWND, UINT textId, const std::u16string& text, UINT captionId, UINT flags) override {
    // The wizard's boxes take the script's answers.
    if (PublishWizardDriver* driver = PublishWizardDriver::Current(); driver && plvui::WizardSheet::Running())
      return driver->AnswerBox(captionId, flags, text);
    int answer = kAnswerCancel;
    if (aborting_) {
      answer = kAnswerYes;
    } else if (next_ < answers_.size()) {
      answer = answers_[next_++];
    }
    std::printf("box %u %d\n", textId, answer);
    std::fflush(stdout);
    return answer;
  }
  // Called over and over while the publication waits, which makes it the place to carry out engine
  // requests and to watch for the abort frame. Without --abort-at the limit is -1 and the test
  // never holds.
  void Pump() override {
    studio_->PumpMessages();
    CQBAvsMgr* engine = studio_->controller->EngineManager();
    if (abortAt_ >= 0 && !aborted_ && dialog_ && engine->FrameCounter() >= abortAt_) {
      // aborted_ stays set and is set before OnCancel, so a Pump called from inside the cancel box
      // cannot cancel again. aborting_ holds only during OnCancel and makes MessageBox answer Yes.
      aborted_ = aborting_ = true;
      dialog_->OnCancel();
      aborting_ = false;
    }
    // Keeps the caller's wait loop from spinning.
    Sleep(1);
  }
  void WaitForOk(CProgressDlg* dialog) override {
    if (dialog) dialog->OnOk();
  }
  // Nothing is launched; the path is printed and success reported.
  int OpenDocument(const std::u16string& path) override {
    std::printf("launch %s\n", Utf16ToUtf8(path).c_str());
    return 0;
  }
  void OnProgressWindow(CProgressDlg* dialog) override { dialog_ = dialog; }
  void OnStatus(UINT id) override { Print("status %u\n", id); }
  void OnProgress(int percent) override { Print("progress %d\n", percent); }
  void OnTarget(const std::u16string& path) override {
    std::printf("target %s\n", Utf16ToUtf8(path).c_str());
    std::fflush(stdout);
  }
  void OnDelivered(const std::u16string& path) override {
    std::printf("delivered %s\n", Utf16ToUtf8(path).c_str());
    std::fflush(stdout);
  }

 private:
  template <typename T>
  void Print(const char* format, T value) {
    // The format must suit T, as printf cannot check it: %u for the status id, %d for the
    // percentage. Each line is flushed so that a reader of the output can follow the publication
    // as it runs.
    std::printf(format, value);
    std::fflush(stdout);
  }
  Studio* studio_;
  std::vector<int> answers_;
  size_t next_ = 0;
  int64_t abortAt_;
  int32_t width_, height_;
  bool aborted_ = false, aborting_ = false;
  // Not owned. Null until OnProgressWindow reports a window, and until then Pump holds the abort
  // back.
  CProgressDlg* dialog_ = nullptr;
};

// The extension of the format the settings choose.
std::u16string TypeExtension(IQBPropertySet* set) {
  int32_t type = 1, what = 3;
  pgetf(set, "PublishType%i", &type);
  pgetf(set, "WhatIndex%i", &what);
  // PublishType 4 always gives ".avi", whatever WhatIndex says. Otherwise a WhatIndex other than
  // 0, 1 or 2 ends in ".flv", where the starting value 3 also leads.
  if (type == 4) what = 2;
  switch (what) {
    case 0: return u".wmv";
    case 1: {
      // ".rmvb" for a variable bit rate profile, as the format page names it.
      int32_t encoding = 0;
      // Without a wrapper, or if the profiles cannot be set up, encoding stays 0 and the extension
      // is ".rm".
      if (IQBRealWrapper* wrapper = CreateRealWrapper()) {
        wrapper->LoadSdk(ProgramFolder() + u"/RealDLLs");
        {
          // The inner block destroys the profile manager before the wrapper it was given is
          // released.
          CProfileManager profiles;
          if (SUCCEEDED(profiles.Init(set, nullptr, wrapper))) pgetf(set, "EncodingType%i", &encoding);
        }
        wrapper->Release();
      }
      return encoding == 0 ? u".rm" : u".rmvb";
    }
    case 2: return u".avi";
    default: return u".flv";
  }
}

// The main view's video-hosting callbacks in the tool: each call printed
// ("vlog edit-account", "vlog account-page", "vlog show-links"); the account
// is not confirmed, the others succeed.
class PrintingVlogCallback final : public shell::IQBPubVlogCallback {
 public:
  HRESULT EnsureAccount(IQBPropertySet*, HWND, int32_t) override { return Print("edit-account", E_FAIL); }
  HRESULT OpenAccountPage() override { return Print("account-page", 0); }
  HRESULT RunLinkDialog() override { return Print("show-links", 0); }

 private:
  static HRESULT Print(const char* what, HRESULT result) {
    std::printf("vlog %s\n", what);
    std::fflush(stdout);
    return result;
  }
};

// Publishes through the media publisher. The arguments are parsed completely before the studio
// starts; then the show's publishing set is filled from file, --set and password, the target is
// settled, and StartPublishing runs with a ToolPublishHost answering in place of a user. From the
// moment publishSet is obtained, this function holds a reference that has to be released on the
// way out.
int StudioPublishOut(const Args& args) {
  std::string showPath, outDir, settingsFile, ftpPassword, wizardScript;
  bool haveFtpPassword = false;
  std::vector<std::pair<std::string, std::string>> sets;
  std::vector<int> answers;
  double fps = 0;
  int64_t abortAt = -1, width = 0, height = 0;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    const bool more = i + 1 < args.size();
    int64_t n = 0;
    if (a == "--out" && more) {
      outDir = args[++i];
    } else if (a == "--settings" && more) {
      settingsFile = args[++i];
    } else if (a == "--set" && i + 2 < args.size()) {
      sets.emplace_back(args[i + 1], args[i + 2]);
      i += 2;
    } else if (a == "--wizard" && more) {
      wizardScript = args[++i];
    } else if (a == "--ftp-password" && more) {
      ftpPassword = args[++i];
      haveFtpPassword = true;
    } else if (a == "--answer" && more) {
      // Answers are kept in the order given, one for each box; the host returns the number
      // unchanged.
      if (!ParseI64(args[++i], &n) || n < 1 || n > 11) return Fail("studio publish: --answer takes 1 to 11");
      answers.push_back(static_cast<int>(n));
    } else if (a == "--fps" && more) {
      if (!ParseF64(args[++i], &fps) || fps < 1 || fps > 240) return Fail("studio publish: --fps takes 1 to 240");
    } else if (a == "--size" && more) {
      if (!ParseFrameSize(args[++i], &width, &height)) return Fail("studio publish: --size takes WxH, 16 to 4096 each");
    } else if (a == "--abort-at" && more) {
      if (!ParseI64(args[++i], &abortAt) || abortAt < 1) return Fail("studio publish: --abort-at takes a frame count");
    } else if (a == "--peer-video" && more && args[i + 1] == "flv1") {
      // The speed benchmark's peer: libavcodec's flv1 in the VP6 compressor.
      Guts::ReplaceVP6EncoderFilter(CreatePeerFlv1Compressor);
      ++i;
    } else if (showPath.empty() && a.rfind("--", 0) != 0) {
      showPath = a;
    } else {
      return Fail(std::string("studio publish: usage: studio publish ") + kPublishUsage);
    }
  }
  if (showPath.empty() || outDir.empty())
    return Fail(std::string("studio publish: usage: studio publish ") + kPublishUsage);
  IQBPropertySet* settings = NewSettings();
  // The setting holds whole numbers, so 29.97 is stored as 29, while SetFrameRate below gets
  // 29.97.
  if (fps > 0) SetGroupInt(settings, "Controller", "Framerate", static_cast<int32_t>(fps));
  Studio studio;
  PrintingVlogCallback vlog;
  studio.vlogCallback = static_cast<shell::IQBPubVlogCallback*>(&vlog);
  // A virtual clock: the publisher's waits (the tape's retries and preroll)
  // pass at once, as the clock driver moves the clock on while they wait.
  HRESULT hr = studio.Start(true, 0, settings);
  if (hr == 0) hr = ctrl_OpenShow(&studio, showPath);
  if (hr) {
    PrintMessages(*studio.dialogs);
    return Fail("studio publish: " + showPath + ": " + Hex(hr));
  }
  CQBTavCtrl* ctrl = studio.controller;
  CQBAvsMgr* engine = ctrl->EngineManager();
  CQBShow* show = ctrl->Show();
  // Brings the times up to date before the total length is printed and the show is published.
  show->RecalculateTimes(0, -1);
  if (fps > 0) engine->SetFrameRate(fps);
  IQBPropertySet* showSet = show->GetPropertySet();
  IQBPropertySet* publishSet = nullptr;
  // A show without a publishing set gets an empty one, stored in the show itself so that the
  // controller finds the same set the options below are written to.
  if (showSet && (FAILED(pgetf(showSet, "Publisher%p", &publishSet)) || !publishSet)) {
    publishSet = NewSettings();
    psetf(showSet, "Publisher%p", publishSet);
  }
  if (showSet) showSet->Release();
  if (!publishSet) return Fail("studio publish: the show has no publishing settings");
  // The order decides which value wins: the file is loaded first, each --set is applied over it in
  // turn, and the password comes last.
  if (!settingsFile.empty() && (hr = LoadPropertySetFileA(settingsFile.c_str(), publishSet, QBPS_LOAD_ALL |
                                                                                                 QBPS_LOAD_CHILDREN))) {
    publishSet->Release();
    return Fail("studio publish: cannot read " + settingsFile + ": " + Hex(hr));
  }
  for (const auto& [key, value] : sets) {
    std::string error;
    // Any result other than 0 means that the item was not stored, and error says why.
    if (StoreItem(publishSet, key, value, &error)) {
      publishSet->Release();
      return Fail("studio publish: " + error);
    }
  }
  // The account's password is stored sealed, never as plain text.
  if (haveFtpPassword && !ProtectedStringProperty(publishSet, "Password").Set(W(ftpPassword))) {
    publishSet->Release();
    return Fail("studio publish: the password cannot be sealed");
  }
  PublishWizardDriver wizard;
  std::u16string target;
  if (!wizardScript.empty()) {
    std::string error;
    if (!wizard.LoadFile(wizardScript, &error)) {
      publishSet->Release();
      return Fail("studio publish: --wizard: " + error);
    }
    // The wizard names the target; its folder is the output folder unless the settings name one.
    std::u16string path;
    // A folder from the settings wins over --out. The closing slash is added because the wizard
    // appends a name to the folder.
    if (FAILED(pgetf(publishSet, "TargetPath%S", &path)) || path.empty()) {
      path = W(Absolute(outDir));
      if (!path.empty() && path.back() != u'/') path += u'/';
      psetf(publishSet, "TargetPath%S", path.c_str());
    }
    psetf(publishSet, "NoWizard%B", false);
    // The wizard is to be driven by the script, so the driver has to be in place before
    // StartPublishing opens it.
    wizard.Install(studio.dialogs.get(), publishSet, "");
  } else {
    psetf(publishSet, "NoWizard%B", true);
  }
  // Without the wizard, a full target name already in the settings wins over --out. Otherwise it
  // is put together: folder "/tmp/o" and show "Trip" with the .flv format give "/tmp/o/Trip.flv".
  // This comes after all settings are applied, as they choose the extension.
  if (wizardScript.empty() && (FAILED(pgetf(publishSet, "TargetFullname%S", &target)) || target.empty())) {
    std::u16string dir = W(Absolute(outDir));
    if (!dir.empty() && dir.back() != u'/') dir += u'/';
    target = dir + show->GetFilename() + TypeExtension(publishSet);
    psetf(publishSet, "TargetFullname%S", target.c_str());
  }
  // Only negative results are errors here, so a success code other than 0 goes on.
  if ((hr = RegisterMediaPublisher()) < 0) return Fail("studio publish: publisher " + Hex(hr));
  ToolPublishHost host(&studio, answers, abortAt, static_cast<int32_t>(width), static_cast<int32_t>(height));
  // The host is a local object, so the pointer set here has to be taken back before the function
  // returns.
  SetPublishHost(&host);
  // The length counts in units of 100 nanoseconds: 50000000 is five seconds.
  std::printf("length %" PRId64 "\n", show->GetTotalLength());
  std::fflush(stdout);
  hr = ctrl->StartPublishing();
  // The mail thread outlives the publication: its boxes need this thread.
  while (MailThreadsRunning() > 0) host.Pump();
  if (!wizardScript.empty()) wizard.Uninstall();
  // Taken back only after the last mail thread has ended, because its boxes are still answered by
  // the host.
  SetPublishHost(nullptr);
  publishSet->Release();
  PrintMessages(*studio.dialogs);
  // Frames and result are printed for failed and cancelled publications too; only a result of 0
  // gives exit code 0.
  std::printf("frames %" PRId64 "\n", engine->SteppedFrames());
  std::printf("result 0x%08X\n", static_cast<uint32_t>(hr));
  std::fflush(stdout);
  return hr == 0 ? 0 : 1;
}

int StudioPublish(const Args& args) {
  // An --out anywhere in the list chooses the other form, which parses all arguments again from
  // the start. Options known only here, such as --two-pass, are then refused there.
  for (const std::string& a : args)
    if (a == "--out") return StudioPublishOut(args);
  std::string showPath, out;
  // -1 marks a script end that was not given, since 0 is a valid one.
  double fps = 0, scriptEnd = -1;
  int64_t width = 320, height = 240, abortAt = -1;
  bool twoPass = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    const bool more = i + 1 < args.size();
    if (a == "--fps" && more) {
      if (!ParseF64(args[++i], &fps) || fps < 1 || fps > 240) return Fail("studio publish: --fps takes 1 to 240");
    } else if (a == "--size" && more) {
      if (!ParseFrameSize(args[++i], &width, &height)) return Fail("studio publish: --size takes WxH, 16 to 4096 each");
    } else if (a == "--script-end" && more) {
      if (!ParseF64(args[++i], &scriptEnd) || scriptEnd < 0 || scriptEnd > 1e6)
        return Fail("studio publish: --script-end takes 0 to 1000000");
    } else if (a == "--two-pass") {
      twoPass = true;
    } else if (a == "--abort-at" && more) {
      if (!ParseI64(args[++i], &abortAt) || abortAt < 1) return Fail("studio publish: --abort-at takes a frame count");
    } else if (showPath.empty()) {
      showPath = a;
    } else if (out.empty()) {
      out = a;
    } else {
      return Fail(std::string("studio publish: usage: studio publish ") + kPublishUsage);
    }
  }
  if (showPath.empty() || out.empty()) return Fail(std::string("studio publish: usage: studio publish ") + kPublishUsage);
  // The show's rate, in which effect lengths count, is the published rate.
  IQBPropertySet* settings = NewSettings();
  if (fps > 0) SetGroupInt(settings, "Controller", "Framerate", static_cast<int32_t>(fps));
  Studio studio;
  HRESULT hr = OpenStudioShow(&studio, showPath, settings);
  if (hr) {
    PrintMessages(*studio.dialogs);
    return Fail("studio publish: " + showPath + ": " + Hex(hr));
  }
  CQBTavCtrl* ctrl = studio.controller;
  CQBAvsMgr* engine = ctrl->EngineManager();
  CQBShow* show = ctrl->Show();
  if (scriptEnd >= 0) {
    // The script length is a whole number and the script end a fraction: 12.7 sets a length of 12
    // and an end at 12.7. Both have to be set before the times are worked out again below.
    show->SetScriptLength(static_cast<int32_t>(scriptEnd));
    ctrl->SetScriptEnd(static_cast<float>(scriptEnd));
  }
  // Every time as the studio's timeline gives it (the controller's look-ahead).
  show->RecalculateTimes(0, -1);
  if (fps > 0) engine->SetFrameRate(fps);
  QBTestPublisherOptions options;
  options.output = W(Absolute(out));
  // The publisher takes a whole rate, so 29.97 is passed as 29. Without --fps the engine's own
  // rate is used.
  options.frameRate = static_cast<int32_t>(fps > 0 ? fps : engine->FrameRate());
  options.width = static_cast<int32_t>(width);
  options.height = static_cast<int32_t>(height);
  options.twoPass = twoPass;
  options.abortAtFrame = abortAt;
  options.audioTap = engine->PublishAudioNotification();
  // The options, with the engine's audio connection among them, have to be complete here, as the
  // publisher is registered with them before StartPublishing looks for one.
  if ((hr = RegisterTestMediaPublisher(options)) < 0) return Fail("studio publish: publisher " + Hex(hr));
  std::printf("length %" PRId64 "\n", show->GetTotalLength());
  std::fflush(stdout);
  ProgressPrinter progress;
  IQBPropertySet* showSet = show->GetPropertySet();
  IQBPropertySet* publishSet = nullptr;
  // A show without a publishing set is still published, only without progress lines.
  if (showSet && SUCCEEDED(pgetf(showSet, "Publisher%p", &publishSet)) && publishSet)
    publishSet->AddNotification(&progress, 0, 0, 0);
  hr = ctrl->StartPublishing();
  if (publishSet) {
    // The printer is a local object, so it is taken off the set before the set is released; the
    // show may keep the set alive longer than this function runs.
    publishSet->RemoveNotification(&progress, 0, 0);
    publishSet->Release();
  }
  if (showSet) showSet->Release();
  PrintMessages(*studio.dialogs);
  std::printf("frames %" PRId64 "\n", engine->SteppedFrames());
  std::fflush(stdout);
  // An abort that was asked for is the expected end and counts as success. E_ABORT without
  // --abort-at falls to the next line and fails.
  if (hr == E_ABORT && abortAt >= 0) return 0;
  if (hr) return Fail("studio publish: " + Hex(hr));
  // A publication the controller refused (a missing medium) has written no
  // frame of a show that has some: that is no success.
  const double rate = fps > 0 ? fps : engine->FrameRate();
  // Lengths count 10000000 units a second: 50000000 units at 25 frames a second make 125 frames
  // due. A show of 300000 units comes to 0.75, cut to 0, so writing no frame is right for it.
  const int64_t due = static_cast<int64_t>(static_cast<double>(show->GetTotalLength()) * rate / 1e7);
  if (engine->SteppedFrames() == 0 && due > 0) return Fail("studio publish: nothing was published");
  return 0;
}

int StudioExport(const Args& args) {
  std::string showPath, dest;
  int64_t flags = 0;
  bool measure = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--flags" && i + 1 < args.size()) {
      char* end = nullptr;
      const std::string v = args[++i];
      // Base 0 takes decimal, hexadecimal and octal alike: "31", "0x1F" and "037" all give 31. The
      // test of *end refuses anything left over after the number.
      flags = std::strtoll(v.c_str(), &end, 0);
      if (v.empty() || !end || *end || flags < 0 || flags > 0x1F) return Fail("studio export: --flags takes 0x00 to 0x1F");
    } else if (a == "--measure") {
      measure = true;
    } else if (showPath.empty()) {
      showPath = a;
    } else if (dest.empty()) {
      dest = a;
    } else {
      return Fail("studio export: usage: studio export SHOW.tsh DEST [--flags 0xNN] [--measure]");
    }
  }
  if (showPath.empty() || dest.empty())
    return Fail("studio export: usage: studio export SHOW.tsh DEST [--flags 0xNN] [--measure]");
  Studio studio;
  HRESULT hr = OpenStudioShow(&studio, showPath, NewSettings());
  if (hr) return Fail("studio export: " + showPath + ": " + Hex(hr));
  CQBTavCtrl* ctrl = studio.controller;
  const std::u16string destination = W(Absolute(dest));
  // Measuring only fills in the sizes and returns; no exporter is waited for.
  if (measure) {
    QBExportSizes sizes{};
    hr = ctrl->ExportProjectAlt(destination, static_cast<int32_t>(flags), &sizes);
    std::printf("sizes stock %" PRIu64 " video %" PRIu64 " images %" PRIu64 " audio %" PRIu64 " recordings %" PRIu64
                " other %" PRIu64 "\n",
                sizes.stock, sizes.video, sizes.images, sizes.audio, sizes.recordings, sizes.other);
    return hr == 0 ? 0 : 1;
  }
  // Declared after the studio and used until the exporter stops, so the function must not return
  // while the export runs.
  ExportPrinter printer;
  hr = ctrl->ExportProject(destination, static_cast<int32_t>(flags), &printer);
  // A result other than 0 means the export did not get going, so there is nothing to wait for.
  // Later failures arrive through the printer instead.
  if (hr) {
    std::printf("error 0x%08X\n", static_cast<uint32_t>(hr));
    return 1;
  }
  CQBShowExporter* exporter = ctrl->Producer()->Exporter();
  while (exporter->Running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // Called only once the exporter no longer runs.
  ctrl->EndExport();
  // The list is read after EndExport, so the exporter and its list have to outlast that call.
  for (const std::u16string& skipped : exporter->Skipped()) std::printf("skipped %s\n", Utf16ToUtf8(skipped).c_str());
  // ExportProject's own result covers only the start; what went wrong during the export is known
  // to the printer alone.
  return printer.Failed() ? 1 : 0;
}

int StudioLivestream(const Args& args) {
  std::string profile, settingsFile;
  for (size_t i = 0; i < args.size(); ++i) {
    // Each option is taken only while the other is empty, so giving both ends in the usage
    // message.
    if (args[i] == "--profile" && i + 1 < args.size() && settingsFile.empty()) {
      profile = args[++i];
    } else if (args[i] == "--settings" && i + 1 < args.size() && profile.empty()) {
      settingsFile = args[++i];
    } else {
      return Fail("studio livestream: usage: studio livestream [--profile FILE | --settings FILE.xml]");
    }
  }
  // Registered before the studio starts, so that a streamer the controller creates later is a
  // recording one.
  RegisterRecordingLiveStreamers();
  Studio studio;
  HRESULT hr = studio.Start(false, 0, NewSettings());
  if (hr) return Fail("studio livestream: start " + Hex(hr));
  CQBTavCtrl* ctrl = studio.controller;
  // The two files go in by different parameters, the profile as the second and the settings as the
  // first, with null for the one not given. With neither, a streamer is created straight away.
  if (!profile.empty()) {
    hr = ctrl->LoadLiveStreamingSettings(nullptr, W(Absolute(profile)).c_str());
  } else if (!settingsFile.empty()) {
    hr = ctrl->LoadLiveStreamingSettings(W(Absolute(settingsFile)).c_str(), nullptr);
  } else {
    IQBLiveStreaming* made = nullptr;
    hr = ctrl->CreateLiveStreamer(&made);
  }
  // Room for a GUID in braces, 38 characters, and the closing zero.
  char kind[39] = {};
  GuidToString(GetLiveStreamingKind(ctrl->LiveStreamingSettings()), kind);
  std::printf("kind %s\n", kind);
  // The calls are printed even when hr is a failure, which shows how far the streamer was driven.
  for (const std::string& call : RecordedStreamerCalls()) std::printf("call %s\n", call.c_str());
  std::printf("result 0x%08X\n", static_cast<uint32_t>(hr));
  return hr == 0 ? 0 : 1;
}

}  // namespace

// Each function gets the arguments that follow its command's name: StudioOpen, for one, expects a
// single entry, the show.
PLV_COMMAND("studio new", "--projects DIR [--template FILE --kind 1|2|3]", StudioNew);
PLV_COMMAND("studio open", "SHOW.tsh", StudioOpen);
PLV_COMMAND("studio publish", kPublishUsage, StudioPublish);
PLV_COMMAND("studio export", "SHOW.tsh DEST [--flags 0xNN] [--measure]", StudioExport);
PLV_COMMAND("studio livestream", "[--profile FILE | --settings FILE.xml]", StudioLivestream);

}  // namespace plvtool

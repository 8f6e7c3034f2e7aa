// The publishing dialogs of `plvtool ui shot NAME` (NamedDialogShots.h),
// each opened as its wizard page or streamer opens it.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "platform/ui/UserWindows.h"
#include "platform/win32/WideChar.h"
#include "studio/control/Controller.h"
#include "studio/properties/FormattedAccess.h"
#include "studio/properties/PropertySet.h"
#include "studio/properties/PropertySetFile.h"
#include "studio/publishing/AccInfoDlg.h"
#include "studio/publishing/ClipAttributesDlg.h"
#include "studio/publishing/CustomCodecsDlg.h"
#include "studio/publishing/CustomProfileDlg.h"
#include "studio/publishing/CustomRMDlg.h"
#include "studio/control/LiveStreaming.h"
#include "studio/publishing/LiveStreamingFlvDlg.h"
#include "studio/publishing/LiveStreamingGlintra.h"
#include "studio/publishing/LiveStreamingWM.h"
#include "studio/publishing/LiveStreamingWMDlg.h"
#include "studio/core/ClassRegistry.h"
#include "studio/publishing/NoPlayerDlg.h"
#include "studio/publishing/VlogAccount.h"
#include "studio/publishing/VlogCallback.h"
#include "studio/publishing/VlogLinks.h"
#include "platform/ui/OleDragDrop.h"
#include "platform/win32/Clipboard.h"
#include "studio/publishing/FlvEncodeSettingsDlg.h"
#include "studio/publishing/ProfileManager.h"
#include "studio/publishing/PubModalDlg.h"
#include "studio/publishing/PubPages.h"
#include "studio/shell/ControllerCalls.h"
#include "tools/plvtool/Command.h"
#include "tools/plvtool/HeadlessStudio.h"
#include "tools/plvtool/NamedDialogShots.h"
#include "tools/plvtool/PropsText.h"

namespace plvtool {
namespace {

// Runs one publishing dialog by name and prints what it did as text lines. FindNamedDialogShot
// gives the table row, whose opener wraps the show's publishing set or the controller's
// live-streaming set in a RunSettings, sets *opened just before the dialog starts and returns the
// dialog's result. RunSettings loads the settings before the dialog and saves them after it, so it
// has to outlive the dialog. The call tracer, the beep recorder and the drag hook are shared by
// the whole process, so they are installed for one run and withdrawn after it.
void PrintCall(const char* name, HRESULT result) {
  std::printf("call %s 0x%08X\n", name, static_cast<unsigned>(result));
  std::fflush(stdout);
}

// The files of a folder whose bytes a run changed or made: "written PATH".
class WrittenFiles {
 public:
  // The folder is read here, so the object has to be made before the dialog runs; Print compares
  // against this state.
  explicit WrittenFiles(std::u16string folder) : folder_(Utf16ToUtf8(folder)) { before_ = Snapshot(); }
  void Print() const {
    // Contents are compared, not times: a file rewritten with the same bytes is not printed, and
    // neither is a deleted one. The map gives the lines in path order.
    for (const auto& [path, bytes] : Snapshot()) {
      auto old = before_.find(path);
      if (old == before_.end() || old->second != bytes) std::printf("written %s\n", path.c_str());
    }
    std::fflush(stdout);
  }

 private:
  std::map<std::string, std::string> Snapshot() const {
    std::map<std::string, std::string> files;
    // With an error code, a folder that does not exist gives an empty map instead of an exception.
    // Subfolders are not entered.
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder_, ec)) {
      if (!entry.is_regular_file(ec)) continue;
      std::ifstream in(entry.path(), std::ios::binary);
      files[entry.path().string()] = std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return files;
  }
  std::string folder_;
  std::map<std::string, std::string> before_;
};

void PrintBeep(UINT) {
  std::printf("beep\n");
  std::fflush(stdout);
}

// The run's settings set: FILE.xml loaded into it and the --set items
// stored before the dialog, the set saved back after it.
class RunSettings {
 public:
  // Takes over the caller's reference to the set, which the destructor releases. run is kept by
  // reference and has to outlive this object. The file is loaded first and the --set items are
  // stored after it, so an item wins over the file's value for the same key.
  RunSettings(IQBPropertySet* set, const NamedDialogRun& run) : set_(set), run_(run) {
    if (!set_) return;
    // A file that does not exist is no error: the run starts from the set as it is, and the
    // destructor creates the file.
    if (!run.settingsFile.empty() && std::filesystem::exists(run.settingsFile)) {
      // The file's values alone, in the file's order.
      IQBPropertySet* loaded = NewSettings();
      const HRESULT hr = loaded ? LoadPropertySetFileA(run.settingsFile.c_str(), loaded, QBPS_LOAD_ALL | QBPS_LOAD_CHILDREN)
                                : E_OUTOFMEMORY;
      if (FAILED(hr)) std::printf("cannot read %s: %s\n", run.settingsFile.c_str(), Hex(hr).c_str());
      else set_->CopyFrom(loaded, 2);
      if (loaded) loaded->Release();
    }
    for (const auto& [key, value] : run.sets) {
      // An item that cannot be stored is printed with its reason, and the following ones are still
      // tried.
      std::string error;
      if (FAILED(StoreItem(set_, key, value, &error))) std::printf("--set %s: %s\n", key.c_str(), error.c_str());
    }
    // Taken after the file and the --set items are in, so the destructor sees only later changes.
    // With an existing file, --set values alone do not cause a save.
    before_ = Serialized();
    // The earlier recorder is kept so that the destructor can put it back.
    previous_ = SetMessageBeepRecorder(&PrintBeep);
    SetPubCallTracer(&PrintCall);
  }
  ~RunSettings() {
    SetPubCallTracer(nullptr);
    SetMessageBeepRecorder(previous_);
    if (!set_) return;
    // A set the dialog left as it was (Cancel) leaves the file alone.
    if (!run_.settingsFile.empty() && (!std::filesystem::exists(run_.settingsFile) || Serialized() != before_)) {
      // Also reached when the file did not exist before, even if the dialog changed nothing.
      const HRESULT hr = SavePropertySetFile(W(run_.settingsFile).c_str(), set_);
      if (FAILED(hr)) std::printf("cannot save %s: %s\n", run_.settingsFile.c_str(), Hex(hr).c_str());
    }
    set_->Release();
  }
  // A copy would release the same set twice.
  RunSettings(const RunSettings&) = delete;
  RunSettings& operator=(const RunSettings&) = delete;
  IQBPropertySet* get() const { return set_; }
  // What the set holds now counts as unchanged (after a streamer filled in its defaults).
  void Mark() { before_ = Serialized(); }

 private:
  // The set's XML form, as the settings file would hold it.
  std::string Serialized() const {
    // Without a settings file nothing is saved, so there is nothing to compare and no temporary
    // file is needed.
    if (run_.settingsFile.empty()) return {};
    // The set is written out and read back, so the comparison uses the same form as the saved
    // file. For a.xml the temporary file is a.xml.compare.xml in the same folder, removed again
    // below. If it cannot be written, the result is an empty string.
    const std::string temporary = run_.settingsFile + ".compare.xml";
    std::string bytes;
    if (SUCCEEDED(SavePropertySetFile(W(temporary).c_str(), set_))) {
      std::ifstream in(temporary, std::ios::binary);
      bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::error_code ec;
    std::filesystem::remove(temporary, ec);
    return bytes;
  }
  std::string before_;
  IQBPropertySet* set_;
  const NamedDialogRun& run_;
  MessageBeepRecorder previous_ = nullptr;
};

// The current show's publishing settings ("Publisher%p" of the show set), made when missing.
IQBPropertySet* PublishingSet() {
  // The result carries a reference that RunSettings releases. Without a controller or a show the
  // dialog works on a free-standing set.
  CQBTavCtrl* controller = shell::GetControllerCalls().Controller();
  IQBPropertySet* show = controller ? controller->GetShowSet() : nullptr;
  IQBPropertySet* publishing = nullptr;
  // A failed read and a stored null are treated alike: a new set is made and attached to the show,
  // so the dialog's changes land in the show's own settings.
  if (show && (FAILED(pgetf(show, "Publisher%p", &publishing)) || !publishing)) {
    publishing = NewSettings();
    if (publishing) psetf(show, "Publisher%p", publishing);
  }
  if (show) show->Release();
  return publishing ? publishing : NewSettings();
}

INT_PTR OpenClipAttributes(const NamedDialogRun& run, bool* opened) {
  // Declared before the dialog and so destroyed after it: the set is saved and released once the
  // dialog is gone.
  RunSettings settings(PublishingSet(), run);
  CClipAttributesDlg dialog;
  dialog.SetSettings(settings.get());
  *opened = true;
  return dialog.DoModal(run.frame);
}

INT_PTR OpenFtpAccount(const NamedDialogRun& run, bool* opened) {
  RunSettings settings(PublishingSet(), run);
  CAccInfoDlg dialog;
  dialog.SetSettings(settings.get());
  *opened = true;
  return dialog.DoModal(run.frame);
}

// As the FLV encoding page's customise button: the profile manager on the publishing set.
INT_PTR OpenCustomFlv(const NamedDialogRun& run, bool* opened) {
  RunSettings settings(PublishingSet(), run);
  CProfileManager profiles;
  // Init comes first, because the manager is then asked for the folder that WrittenFiles reads.
  profiles.Init(settings.get(), nullptr, nullptr);
  WrittenFiles written(profiles.ProfileFolder());
  *opened = true;
  const INT_PTR result = PubEditCustomFlvProfile(run.frame, &profiles);
  written.Print();
  return result;
}

// The controller's live-streaming settings, made when missing.
IQBPropertySet* LiveStreamingSet() {
  CQBTavCtrl* controller = shell::GetControllerCalls().Controller();
  IQBPropertySet* set = controller ? controller->LiveStreamingSettings() : nullptr;
  if (set) {
    // The controller keeps its own reference, so one is added for RunSettings to release. A set
    // from NewSettings already brings the caller's reference.
    set->AddRef();
    return set;
  }
  return NewSettings();
}

// As the live controls' settings button: the RTMP streamer's EditProfile.
INT_PTR OpenRtmpSettings(const NamedDialogRun& run, bool* opened) {
  RunSettings settings(LiveStreamingSet(), run);
  IQBLiveStreaming* streamer = NewLiveStreamingGlintra();
  // *opened is still untouched here, so the caller can tell a streamer that was not made from a
  // dialog that was closed.
  if (!streamer) return -1;
  streamer->Initialize(nullptr, settings.get(), nullptr);
  settings.Mark();
  *opened = true;
  const HRESULT hr = streamer->EditProfile();
  PrintCall("EditProfile", hr);
  streamer->Release();
  // Only S_OK counts as OK. Other success codes, such as S_FALSE, are reported as Cancel, like
  // failures.
  return hr == S_OK ? IDOK : IDCANCEL;
}

// As the publisher after the shell found no player for the published file.
template <class Dialog>
INT_PTR OpenNoPlayer(const NamedDialogRun& run, bool* opened) {
  // The dialog is not given the set. The object still loads and saves the settings and records
  // beeps and calls during the run.
  RunSettings settings(PublishingSet(), run);
  Dialog dialog;
  *opened = true;
  return dialog.DoModal(run.frame);
}

// As the format page's account button: the main view's edit-account callback, forced.
INT_PTR OpenVlogAccount(const NamedDialogRun& run, bool* opened) {
  RunSettings settings(PublishingSet(), run);
  CQBPubVlogCallback callback(run.frame);
  *opened = true;
  const HRESULT hr = callback.EnsureAccount(settings.get(), run.frame, 1);
  PrintCall("EnsureAccount", hr);
  return hr == 0 ? IDOK : IDCANCEL;
}

// Keeps a text on one output line: a"b followed by a line break becomes "a\"b\n" in quotes.
// Working on UTF-8 bytes is fine, since the bytes of a multi-byte character never equal one of the
// escaped ASCII characters.
std::string Quoted(const std::u16string& text) {
  std::string out;
  for (char c : Utf16ToUtf8(text)) {
    if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else if (c == '\t') out += "\\t";
    else if (c == '"' || c == '\\') out += std::string("\\") + c;
    else out += c;
  }
  return "\"" + out + "\"";
}

std::u16string ClipboardText() {
  std::u16string text;
  // A clipboard that cannot be opened gives an empty text, the same as one without text.
  if (!OpenClipboard(nullptr)) return text;
  if (HGLOBAL block = GetClipboardData(CF_UNICODETEXT)) {
    if (const auto* p = static_cast<const char16_t*>(GlobalLock(block))) {
      // GlobalSize counts bytes, and a block can be larger than its text. A 16-byte block holding
      // "abc" gives 8 units, and the scan stops at n = 3; the limit also ends it when there is no
      // terminator.
      const size_t units = GlobalSize(block) / 2;
      size_t n = 0;
      while (n < units && p[n]) ++n;
      text.assign(p, n);
      GlobalUnlock(block);
    }
  }
  CloseClipboard();
  return text;
}

// A drag's offer as the desktop sees it: each type once, with its text.
HRESULT PrintDrag(IDataObject* data, IDropSource*, DWORD, DWORD* effect) {
  // Takes the place of the real drag loop: it walks the formats in the order the data object lists
  // them and prints the first readable one of each type.
  IEnumFORMATETC* formats = nullptr;
  std::vector<std::string> printed;
  if (data && SUCCEEDED(data->EnumFormatEtc(DATADIR_GET, &formats)) && formats) {
    FORMATETC f{};
    ULONG got = 0;
    while (formats->Next(1, &f, &got) == S_OK && got == 1) {
      WCHAR name[128] = {};
      std::string type;
      // Both text formats map to one type, so whichever is listed first is printed and the other
      // is skipped. A format with an unknown name leaves type empty and is skipped too.
      if (f.cfFormat == CF_UNICODETEXT || f.cfFormat == CF_TEXT) {
        type = "text/plain";
      } else if (GetClipboardFormatNameW(f.cfFormat, name, 128) > 0) {
        const std::u16string n = name;
        if (n == u"text/html" || n == u"HTML Format" || n == u"text/_moz_htmlcontext" || n == u"text/_moz_htmlinfo")
          type = "text/html";
        else if (n == u"UniformResourceLocator") type = "text/uri-list";
      }
      if (type.empty() || std::find(printed.begin(), printed.end(), type) != printed.end()) continue;
      STGMEDIUM m{};
      // The type is not yet in printed, so a later format of the same type can still supply the
      // text.
      if (FAILED(data->GetData(&f, &m))) continue;
      std::u16string text;
      if (const void* p = GlobalLock(m.hGlobal)) {
        const size_t size = GlobalSize(m.hGlobal);
        if (f.cfFormat == CF_UNICODETEXT) {
          // size is in bytes and a UTF-16 unit takes two; the other formats are read as UTF-8.
          text.assign(static_cast<const char16_t*>(p), size / 2);
        } else {
          text = Utf8ToUtf16(std::string(static_cast<const char*>(p), size));
        }
        // Cuts the terminator and whatever follows it in the block.
        if (const size_t end = text.find(u'\0'); end != std::u16string::npos) text.resize(end);
        GlobalUnlock(m.hGlobal);
      }
      ReleaseStgMedium(&m);
      printed.push_back(type);
      std::printf("drag %s %s\n", type.c_str(), Quoted(text).c_str());
    }
    formats->Release();
  }
  std::fflush(stdout);
  // The source is told that the drop took place as a copy, so it goes on as after a successful
  // drag.
  if (effect) *effect = DROPEFFECT_COPY;
  return DRAGDROP_S_DROP;
}

// As the main view's show-links operation, after a video-hosting publication.
INT_PTR OpenVlogLinks(const NamedDialogRun& run, bool* opened) {
  RunSettings settings(PublishingSet(), run);
  // Emptied first, so that text found after the dialog was put there during the run and is not
  // left over from earlier.
  if (OpenClipboard(nullptr)) {
    EmptyClipboard();
    CloseClipboard();
  }
  plvui::SetDoDragDropHook(&PrintDrag);
  CQBPubVlogCallback callback(run.frame);
  *opened = true;
  const HRESULT hr = callback.RunLinkDialog();
  // The hook is withdrawn as soon as the dialog returns, so later drags do not reach PrintDrag.
  plvui::SetDoDragDropHook(nullptr);
  PrintCall("RunLinkDialog", hr);
  const std::u16string copied = ClipboardText();
  if (!copied.empty()) std::printf("clipboard %s\n", Quoted(copied).c_str());
  // The dialog's own result is returned; hr appears only in the printed call line.
  return callback.LastLinkDialogResult();
}




// As the live controls' settings button: the Windows Media streamer's EditProfile.
INT_PTR OpenWmStreaming(const NamedDialogRun& run, bool* opened) {
  RunSettings settings(LiveStreamingSet(), run);
  IQBLiveStreaming* streamer = NewLiveStreamingWM();
  // As with the RTMP streamer, -1 comes back with *opened unset.
  if (!streamer) return -1;
  streamer->Initialize(nullptr, settings.get(), nullptr);
  settings.Mark();
  *opened = true;
  const HRESULT hr = streamer->EditProfile();
  PrintCall("EditProfile", hr);
  streamer->Release();
  return hr == S_OK ? IDOK : IDCANCEL;
}

// As the encoding pages' customise buttons (AVI, RealMedia, Windows Media):
// the dialog on the publishing set and a profile manager over it.
template <class Dialog>
INT_PTR OpenCustomProfile(const NamedDialogRun& run, bool* opened) {
  // The order of these locals matters: they are destroyed in reverse, so the dialog goes first,
  // then the profile manager it points to, and last the settings, which are saved at that moment.
  RunSettings settings(PublishingSet(), run);
  CProfileManager profiles;
  profiles.Init(settings.get(), nullptr, nullptr);
  WrittenFiles written(profiles.ProfileFolder());
  Dialog dialog;
  dialog.SetContext(settings.get(), &profiles);
  *opened = true;
  const INT_PTR result = dialog.DoModal(run.frame);
  // Printed after the dialog has closed, so profile files it wrote on closing are included. The
  // settings file is saved later and is reported here only if it was already changed in that
  // folder.
  written.Print();
  return result;
}

// Each row joins a name, a dialog template and an opener. The template openers are instantiated
// here, so a new dialog class for OpenCustomProfile needs SetContext and DoModal, and one for
// OpenNoPlayer needs only DoModal.
constexpr NamedDialogShot kShots[] = {
    {"clip-attributes", CClipAttributesDlg::kTemplate, &OpenClipAttributes},
    {"ftp-account", CAccInfoDlg::kTemplate, &OpenFtpAccount},
    {"custom-avi", CCustomCodecsDlg::kTemplate, &OpenCustomProfile<CCustomCodecsDlg>},
    {"custom-flv", CCustomFlvDlg::kTemplate, &OpenCustomFlv},
    {"custom-wm", CCustomProfileDlg::kTemplate, &OpenCustomProfile<CCustomProfileDlg>},
    {"custom-rm", CCustomRMDlg::kTemplate, &OpenCustomProfile<CCustomRMDlg>},
    {"rtmp-settings", CQBLiveStreamingFlvDlg::kTemplate, &OpenRtmpSettings},
    {"wm-streaming", CQBLiveStreamingWMDlg::kTemplate, &OpenWmStreaming},
    {"vlog-account", CVlogAccInfoDlg::kTemplate, &OpenVlogAccount},
    {"vlog-links", CVlogLinkDlg::kTemplate, &OpenVlogLinks},
    {"no-player-real", 19806, &OpenNoPlayer<CNoPlayerRealDlg>},
    {"no-player-flv", 19804, &OpenNoPlayer<CNoPlayerGlintraDlg>},
};

}  // namespace

// The name has to match exactly, including case; an unknown one gives null. The pointer leads into
// the constant table, so it stays valid and is not to be freed.
const NamedDialogShot* FindNamedDialogShot(const std::string& name) {
  for (const NamedDialogShot& shot : kShots)
    if (name == shot.name) return &shot;
  return nullptr;
}

}  // namespace plvtool

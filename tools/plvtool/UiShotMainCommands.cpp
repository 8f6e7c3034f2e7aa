// plvtool ui shot main / ui shot NAME / ui drive: the studio's start-up
// in-process with its main window, driven by steps through the window
// layer's input path.
//   ui shot main OUT.png [--screen WxH[@DPI]] [--virtual-clock] [--answer N]... [--dialog ID=N]... [--trace] [--runtime DIR] [STEP...] [-- ARG...]
//   ui shot NAME OUT.png [--show SHOW.tsh] [--tile I[:effect|:sound]] [ui drive's options and steps]
//   ui shot browser OUT.png [ui drive's options and steps] (the file browser alone; its steps: BrowserSteps.h)
//   ui shot chroma-key|chroma-key2|keyer-wizard[:PAGE] OUT.png [...] (the virtual-set page's editor or setup
//   wizard, opened by the run; with PAGE the wizard goes on with Next to that page first; the steps then run in
//   its window, and the picture, frame and all, is the window as the steps leave it)
//   ui drive SCRIPT [--screen WxH[@DPI]] [--virtual-clock] [--trace] [--answer N]... [--program DIR] [-- ARG...]
// (--displays N, either form: the graphics adapters, 1 by default)
// (--dialog: the answer of a modal dialog, IDCANCEL when not given; --runtime: the instance lock's folder, else
// one of the run's own.)
// Steps: click:ID tab:N key:NAME type:TEXT command:ID tick:N resize:DXxDY wait:MS shot:FILE close
// (type:TEXT types into the teleprompter), tile:I[:effect|:sound|:sync] focus:ID type:ID=TEXT select:ID=N
// slide:ID=P,P... scroll:ID=CODE wheel:ID=N drag:ID=X,Y,X,Y[,shift|ctrl|alt] rclick:ID drop:ID=PATH[|PATH...]
// answer:BUTTON answer-file:PATH answer-folder:PATH answer-print:FILE.pdf answer-color:0xBBGGRR answer-menu:ID
// answer-cancel. Probes:
// state rects coach engine prompter show (the file page's show) control:ID controls page undo setting:GROUP.KEY
// (GROUP input or mic: the current video or audio input's content)
// input:KEY (the current camera input content's property; the keyer wizard's page is "dialog ID" under page)
// mixer (the mixer devices and controls, as plvtool audio mixer prints them)
// editor (the property editor page's chosen editor: "editor IDD type T hint H value TEXT", "editor -" without one). Message
// boxes are answered from the --answer list and the answer steps (then cancelled) and printed; OUT.png (the
// frame with its menu bar, or the named window) is written before the window closes. Controls are found in
// the front modal dialog, then the visible page, then the main view.
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/gdi/Gdi.h"
#include "platform/present/D3dWindowSink.h"
#include "platform/resources/Resources.h"
#include "platform/sysinfo/SysInfo.h"
#include "platform/ui/DialogService.h"
#include "platform/ui/MessageLoop.h"
#include "platform/ui/ModalDialogHook.h"
#include "platform/ui/ScreenMetrics.h"
#include "platform/ui/ShellApi.h"
#include "platform/ui/TabControl.h"
#include "platform/ui/User.h"
#include "platform/ui/UserInput.h"
#include "platform/win32/Clock.h"
#include "platform/win32/WideChar.h"
#include "studio/app/AppProps.h"
#include "studio/app/TeleprompterSpeed.h"
#include "studio/control/Controller.h"
#include "studio/control/Director.h"
#include "studio/control/RecordingLiveStreamer.h"
#include "studio/shell/ControllerCalls.h"
#include "studio/shell/MainFrame.h"
#include "studio/shell/StartUp.h"
#include "studio/shell/SettingsAccess.h"
#include "studio/shell/SettingsDialogs.h"
#include "studio/authoring/dialogs/DvCaptureDialog.h"
#include "studio/authoring/dialogs/ExportDialog.h"
#include "studio/engine/QBDShowDVGraph.h"
#include "studio/publishing/LiveStreamingGlintra.h"
#include "studio/publishing/NetLiveStreamingClient.h"
#include "studio/publishing/VlogCallback.h"
#include "studio/properties/FormattedAccess.h"
#include "studio/properties/Property.h"
#include "studio/shell/Coach.h"
#include "studio/core/Undo.h"
#include "studio/show/Actions.h"
#include "studio/show/Show.h"
#include "studio/prompter/ActionTile.h"
#include "platform/ui/ComboBoxEx.h"
#include "platform/ui/ListView.h"
#include "studio/authoring/pages/VideoPage.h"
#include "studio/authoring/pages/VScreenPage.h"
#include "studio/authoring/propedit/KeyerEditors.h"
#include "studio/authoring/wizards/KeyerPropSheet.h"
#include "platform/ui/PropertySheet.h"
#include "studio/authoring/propedit/ColorCorrectionEditor.h"
#include "studio/authoring/propedit/PropEditorPage.h"
#include "studio/shell/TabFrame.h"
#include "platform/ui/Controls.h"
#include "studio/app/AppEnvironment.h"
#include "studio/authoring/thumbnails/IconCache.h"
#include "platform/d3d9/CapsProfile.h"
#include "tools/plvtool/BrowserSteps.h"
#include "tools/plvtool/ShowWizardSteps.h"
#include "studio/authoring/wizards/ShowWizardView.h"
#include "tools/plvtool/HeadlessStudio.h"
#include "tools/plvtool/Command.h"
#include "tools/plvtool/MixerText.h"
#include "tools/plvtool/NamedDialogShots.h"
#include "tools/plvtool/PrivateRuntime.h"
#include "tools/plvtool/WindowShot.h"

namespace plvtool {
namespace {

bool ParseInt(const std::string& text, int64_t low, int64_t high, int64_t* out) {
  int64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || v < low || v > high) return false;
  *out = v;
  return true;
}

struct KeyName {
  const char* name;
  UINT vk;
  char16_t typed;
};
constexpr KeyName kKeys[] = {
    {"Return", VK_RETURN, u'\r'}, {"Enter", VK_RETURN, u'\r'}, {"Space", VK_SPACE, u' '},
    {"Escape", VK_ESCAPE, 0},     {"Tab", VK_TAB, u'\t'},       {"Up", VK_UP, 0},
    {"Down", VK_DOWN, 0},         {"Left", VK_LEFT, 0},         {"Right", VK_RIGHT, 0},
    {"F1", VK_F1, 0},             {"F2", VK_F1 + 1, 0},             {"F12", VK_F12, 0},
};

bool LookUpKey(const std::string& name, UINT* vk, char16_t* typed) {
  for (const KeyName& k : kKeys) {
    if (name == k.name) {
      *vk = k.vk;
      *typed = k.typed;
      return true;
    }
  }
  if (name.size() == 1 && ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= '0' && name[0] <= '9'))) {
    *vk = static_cast<UINT>(name[0]);
    *typed = static_cast<char16_t>(name[0]);
    return true;
  }
  return false;
}

struct Step {
  std::string kind;
  std::string value;
  int line = 0;  // the script line; 0 for a step from the arguments
};

// "ID=REST": the control id and the text after the first "=".
bool SplitIdValue(const std::string& value, int64_t* id, std::string* rest) {
  const size_t eq = value.find('=');
  if (eq == std::string::npos || !ParseInt(value.substr(0, eq), 1, 65535, id)) return false;
  *rest = value.substr(eq + 1);
  return true;
}

bool ParseIntList(const std::string& text, std::vector<int64_t>* out) {
  out->clear();
  size_t start = 0;
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    if (comma == std::string::npos) comma = text.size();
    int64_t v = 0;
    if (!ParseInt(text.substr(start, comma - start), -100000, 100000, &v)) return false;
    out->push_back(v);
    start = comma + 1;
  }
  return !out->empty();
}

constexpr const char* kScrollCodes[] = {"line-up", "line-down", "page-up", "page-down", "", "", "top", "bottom"};

bool ParseStep(const std::string& text, Step* out) {
  if (IsBrowserStep(text, "", true)) {
    *out = {text, ""};
    return true;
  }
  if (const size_t at = text.find(':'); at != std::string::npos && at + 1 < text.size() &&
                                         IsBrowserStep(text.substr(0, at), text.substr(at + 1), false)) {
    *out = {text.substr(0, at), text.substr(at + 1)};
    return true;
  }
  if (text == "close" || text == "state" || text == "rects" || text == "coach" || text == "engine" ||
      text == "show" || text == "prompter" || text == "controls" || text == "page" || text == "undo" || text == "editor" ||
      text == "mixer" || text == "answer-cancel" || text == "ok" || text == "cancel" || text == "wizard") {
    *out = {text, ""};
    return true;
  }
  const size_t colon = text.find(':');
  if (colon == std::string::npos || colon + 1 >= text.size()) return false;
  const std::string kind = text.substr(0, colon), value = text.substr(colon + 1);
  int64_t n = 0;
  if (kind == "click" || kind == "command") {
    if (!ParseInt(value, 1, 65535, &n)) return false;
  } else if (kind == "choose") {
  } else if (kind == "tab") {
    if (!ParseInt(value, 0, 4, &n)) return false;
  } else if (kind == "tick") {
    if (!ParseInt(value, 1, 100000, &n)) return false;
  } else if (kind == "wait") {
    if (!ParseInt(value, 0, 600000, &n)) return false;
  } else if (kind == "resize") {
    const size_t x = value.find('x', 1);
    int64_t a = 0, b = 0;
    if (x == std::string::npos || !ParseInt(value.substr(0, x), -4096, 4096, &a) ||
        !ParseInt(value.substr(x + 1), -4096, 4096, &b))
      return false;
  } else if (kind == "key") {
    UINT vk = 0;
    char16_t typed = 0;
    if (!LookUpKey(value, &vk, &typed)) return false;
  } else if (kind == "tile") {
    const size_t colon2 = value.find(':');
    if (!ParseInt(value.substr(0, colon2), 0, 100000, &n)) return false;
    if (colon2 != std::string::npos && value.substr(colon2 + 1) != "effect" && value.substr(colon2 + 1) != "sound" &&
        value.substr(colon2 + 1) != "sync")
      return false;
  } else if (kind == "focus" || kind == "rclick" || kind == "control") {
    if (!ParseInt(value, 1, 65535, &n)) return false;
  } else if (kind == "select" || kind == "wheel") {
    std::string rest;
    int64_t v = 0;
    if (!SplitIdValue(value, &n, &rest) || !ParseInt(rest, -1000, 100000, &v)) return false;
  } else if (kind == "slide") {
    std::string rest;
    std::vector<int64_t> list;
    if (!SplitIdValue(value, &n, &rest) || !ParseIntList(rest, &list)) return false;
  } else if (kind == "scroll") {
    std::string rest;
    if (!SplitIdValue(value, &n, &rest)) return false;
    bool known = false;
    for (const char* code : kScrollCodes) known = known || (*code && rest == code);
    if (!known) return false;
  } else if (kind == "drag") {
    std::string rest;
    if (!SplitIdValue(value, &n, &rest)) return false;
    std::string points = rest, mod;
    const size_t last = rest.rfind(',');
    if (last != std::string::npos && (rest.substr(last + 1) == "shift" || rest.substr(last + 1) == "ctrl" ||
                                      rest.substr(last + 1) == "alt"))
      points = rest.substr(0, last);
    std::vector<int64_t> list;
    if (!ParseIntList(points, &list) || list.size() != 4) return false;
  } else if (kind == "drop") {
    std::string rest;
    if (!SplitIdValue(value, &n, &rest) || rest.empty()) return false;
  } else if (kind == "answer") {
    if (!ParseInt(value, 1, 11, &n)) return false;
  } else if (kind == "answer-menu") {
    if (!ParseInt(value, 1, 65535, &n)) return false;
  } else if (kind == "answer-color") {
    if (value.size() < 3 || value.rfind("0x", 0) != 0) return false;
    char* end = nullptr;
    const unsigned long long v = std::strtoull(value.c_str() + 2, &end, 16);
    if (!end || *end || v > 0xFFFFFF) return false;
  } else if (kind == "input") {
  } else if (kind == "setting") {
    const size_t dot = value.find('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 >= value.size()) return false;
  } else if (kind == "set") {
    // set:GROUP.KEY%T=VALUE (T: i, ui, f, S, or P for a protected text), applied once start-up has loaded the settings.
    const size_t dot = value.find('.'), pct = value.find('%'), eq = value.find('=');
    if (dot == std::string::npos || dot == 0 || pct == std::string::npos || pct < dot + 2 ||
        eq == std::string::npos || eq < pct + 2)
      return false;
    const std::string type = value.substr(pct + 1, eq - pct - 1);
    if (type != "i" && type != "ui" && type != "f" && type != "S" && type != "P") return false;
  } else if (kind == "type") {
    // type:ID=TEXT types into a control; any other text into the teleprompter.
  } else if (kind != "shot" && kind != "answer-file" && kind != "answer-folder" && kind != "answer-print") {
    return false;
  }
  *out = {kind, value};
  return true;
}

std::string Escape(const std::u16string& text) {
  std::string out;
  for (char c : Utf16ToUtf8(text)) {
    if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else if (c == '"' || c == '\\') out += std::string("\\") + c;
    else out += c;
  }
  return out;
}

// The string id of a caption: the ones the shell and the controller use
// first, then any string of the pack; -1 when none has the text.
int CaptionId(HMODULE pack, const std::u16string& caption) {
  static constexpr UINT kCaptions[] = {12326, 12877, 12792, 12006, 13402, 13890, 11016, 11017, 11042, 11057};
  if (!pack || caption.empty()) return -1;
  for (UINT id : kCaptions) {
    WCHAR text[256] = {};
    LoadStringW(pack, id, text, 256);
    if (text[0] && caption == text) return static_cast<int>(id);
  }
  for (UINT id = 1; id < 65536; ++id) {
    WCHAR text[256] = {};
    if (LoadStringW(pack, id, text, 256) > 0 && caption == text) return static_cast<int>(id);
  }
  return -1;
}

class Driver;
// The driver whose steps run in the named dialog once it is shown.
Driver* gDialogDriver = nullptr;
// The driver running a step of the main window (a show wizard it opens takes the steps that follow).
Driver* gStepDriver = nullptr;

// The template of a dialog `ui shot` names, or 0.
int DialogTemplate(const std::string& name) {
  if (name == "performance") return 12068;
  if (name == "advvideo") return 12096;
  if (name == "projtype") return 12116;
  if (name == "export") return 15073;
  if (name == "preferences") return 12043;
  if (name == "liveout") return 12031;
  if (name == "dvcapture") return 12064;
  if (name == "show-wizard") return wizard::kShowWizardDialogId;
  if (const NamedDialogShot* shot = FindNamedDialogShot(name)) return shot->templateId;
  return 0;
}

// A set:GROUP.KEY%T=VALUE step into the program's settings.
void ApplySetting(const std::string& value) {
  const size_t dot = value.find('.'), eq = value.find('=');
  const std::string group = value.substr(0, dot), item = value.substr(dot + 1, eq - dot - 1),
                    text = value.substr(eq + 1);
  shell::SettingsGroup set(group.c_str());
  if (!set.get()) return;
  const std::string type = item.substr(item.find('%') + 1);
  HRESULT hr = E_FAIL;
  if (type == "S") hr = psetf(set.get(), item.c_str(), Utf8ToUtf16(text).c_str());
  // %P: a text kept protected (passwords, keys), as the program stores them.
  else if (type == "P") hr = ProtectedStringProperty(set.get(), item.substr(0, item.find('%')).c_str()).Set(Utf8ToUtf16(text)) ? S_OK : E_FAIL;
  else if (type == "f") hr = psetf(set.get(), item.c_str(), static_cast<float>(std::strtod(text.c_str(), nullptr)));
  else if (type == "ui") hr = psetf(set.get(), item.c_str(), static_cast<uint32_t>(std::strtoul(text.c_str(), nullptr, 10)));
  else hr = psetf(set.get(), item.c_str(), static_cast<int32_t>(std::strtol(text.c_str(), nullptr, 10)));
  if (FAILED(hr)) std::printf("step set:%s failed\n", value.c_str());
}

class Driver {
 public:
  void ApplySettings() {
    for (const Step& step : steps_)
      if (step.kind == "set") ApplySetting(step.value);
  }

  // Opens the named dialog as its command would; its steps run once it is shown.
  void RunDialog() {
    gDialogDriver = this;
    const shell::SettingsDialogs& dialogs = shell::GetSettingsDialogs();
    INT_PTR result = -1;
    bool opened = false;
    if (const NamedDialogShot* shot = FindNamedDialogShot(target_)) {
      NamedDialogRun run;
      run.frame = frame_->m_hWnd;
      run.settingsFile = settingsFile_;
      run.sets = sets_;
      result = shot->open(run, &opened);
    } else if (target_ == "performance" && dialogs.performance) {
      shell::SettingsGroup performance("Performance");
      result = dialogs.performance(frame_->m_hWnd, performance), opened = true;
    } else if (target_ == "projtype" && dialogs.projectType) {
      CQBTavCtrl* controller = shell::GetControllerCalls().Controller();
      IQBPropertySet* application = controller ? controller->GetApplicationSet() : nullptr;
      result = dialogs.projectType(frame_->m_hWnd, application), opened = true;
      if (application) application->Release();
    } else if (target_ == "export" && dialogs.exportProject) {
      // As the frame's command: the show is closed with its save prompt first.
      CQBTavCtrl* controller = shell::GetControllerCalls().Controller();
      if (controller && SUCCEEDED(shell::GetControllerCalls().CloseShow(0, 1))) {
        authoring::CExportProjectDlg::SetTickTrace([](int32_t percent, const std::u16string& text) {
          std::printf("progress %d \"%s\"\n", percent, Escape(text).c_str());
          std::fflush(stdout);
        });
        IQBPropertySet* application = controller->GetApplicationSet();
        result = dialogs.exportProject(frame_->m_hWnd, application), opened = true;
        if (application) application->Release();
        authoring::CExportProjectDlg::SetTickTrace(nullptr);
      }
    } else if (target_ == "preferences" && dialogs.preferences) {
      // Through the frame's command, its result kept on the way.
      static INT_PTR (*original)(HWND, IQBPropertySet*, IQBPropertySet*) = nullptr;
      static INT_PTR kept = -1;
      original = dialogs.preferences;
      shell::SettingsDialogs wrapped = dialogs;
      wrapped.preferences = [](HWND owner, IQBPropertySet* application, IQBPropertySet* timeline) -> INT_PTR {
        return kept = original(owner, application, timeline);
      };
      const shell::SettingsDialogs saved = dialogs;
      shell::SetSettingsDialogs(wrapped);
      SendMessageW(frame_->m_hWnd, WM_COMMAND, MAKEWPARAM(12164, 0), 0);
      shell::SetSettingsDialogs(saved);
      result = kept, opened = true;
      if (shell::CTavishView* view = View())
        std::printf("teleprompter reverse %d\n", view->Teleprompter()->IsReverse() ? 1 : 0);
    } else if (target_ == "liveout" && dialogs.liveOutput) {
      // Through the frame's command (the view refuses it while a second monitor takes the output).
      static INT_PTR (*original)(HWND) = nullptr;
      static INT_PTR kept = -1;
      original = dialogs.liveOutput;
      kept = -1;
      shell::SettingsDialogs wrapped = dialogs;
      wrapped.liveOutput = [](HWND owner) -> INT_PTR { return kept = original(owner); };
      const shell::SettingsDialogs saved = dialogs;
      shell::SetSettingsDialogs(wrapped);
      ClearRecordedStreamerCalls();
      SendMessageW(frame_->m_hWnd, WM_COMMAND, MAKEWPARAM(13054, 0), 0);
      shell::SetSettingsDialogs(saved);
      for (const std::string& call : RecordedStreamerCalls()) std::printf("streamer %s\n", call.c_str());
      result = kept, opened = true;
    } else if (target_ == "dvcapture") {
      // As the file page opens it: a child over the page, started with the first DV device.
      QBDShowDVGraph devices;
      devices.EnumDVDevices(false);
      IBaseFilter* device = devices.Devices().empty() ? nullptr : devices.Devices()[0].filter.Get();
      HWND page = VisiblePage() ? VisiblePage() : View()->m_hWnd;
      authoring::CDVCaptureDlg capture(page, 0, page);
      authoring::CDVCaptureDlg::SetTrace([](const std::string& line) {
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
      });
      bool closed = false;
      capture.SetClosedCallback([&closed] { closed = true; });
      if (capture.Create(page) && device) {
        capture.Start(device, nullptr);
        ShowWindow(capture.Window(), SW_SHOW);
        const std::optional<int> end = DriveDialog(capture.Window());
        if (end) SendMessageW(capture.Window(), WM_COMMAND, MAKEWPARAM(*end, BN_CLICKED), 0);
        Pump(30);
        result = closed ? (end ? *end : IDCANCEL) : -1, opened = true;
      }
      authoring::CDVCaptureDlg::SetTrace(nullptr);
    } else if (target_ == "show-wizard") {
      // As the file page's New show with wizard: the producer runs the wizard, then builds the show.
      HWND button = View() ? FindIn(View()->m_hWnd, 12189) : nullptr;
      if (button) {
        SendMessageW(GetParent(button), WM_COMMAND, MAKEWPARAM(12189, BN_CLICKED), reinterpret_cast<LPARAM>(button));
        Pump(30);
        result = wizardEnd_, opened = wizardShown_;
      }
    } else if (target_ == "advvideo" && dialogs.advancedVideo) {
      // The input content's set: the run's own, printed after the dialog.
      IQBPropertySet* input = nullptr;
      CreateRegisteredPropertySet(&input);
      result = dialogs.advancedVideo(frame_->m_hWnd, input, frame_->m_hWnd), opened = true;
      for (const char* key : {"AudioVideoSyncOffset", "PauseVideoInput", "PauseVideoOverride"}) {
        const std::optional<int32_t> v = shell::ReadInt(input, key);
        std::printf("input %s %s\n", key, v ? std::to_string(*v).c_str() : "-");
      }
      if (input) input->Release();
    }
    gDialogDriver = nullptr;
    if (!opened) {
      notShown_ = true;
      return;
    }
    std::printf("result %lld\n", static_cast<long long>(result));
    std::fflush(stdout);
    // Probes after the end: the settings as the dialog left them.
    for (size_t i = endIndex_ + 1; afterEnd_ && i < steps_.size(); ++i)
      if (steps_[i].kind == "setting") PrintSetting(steps_[i].value);
  }

  bool WantsDialog(int templateId) const { return templateId == DialogTemplate(target_); }

  // The steps from `from` that the running show wizard takes, up to the first
  // that is not one of its own or its end; *stop is where the others go on.
  // In a shot of the wizard, OUT.png is written before each step that may
  // end it and as the steps end. Cancels a wizard the steps leave open.
  std::optional<int> DriveWizard(HWND dialog, size_t from, size_t* stop, bool shot) {
    wizardShown_ = true;
    Pump(30);
    auto running = [dialog] {
      wizard::ShowWizardView* view = wizard::ShowWizardView::FromWindow(dialog);
      return view && !view->Ended() ? view : nullptr;
    };
    size_t i = from;
    for (; i < steps_.size() && running(); ++i) {
      const Step& step = steps_[i];
      if (step.kind == "set") continue;
      if (step.kind == "shot") {
        if (!SaveShowWizardShot(dialog, step.value)) shotFailed_ = true;
        continue;
      }
      if (step.kind == "wait") {
        int64_t ms = 0;
        ParseInt(step.value, 0, 600000, &ms);
        Pump(static_cast<int>(ms));
        continue;
      }
      if (!IsShowWizardStep(step.kind)) break;
      if (shot && !out_.empty() && (step.kind == "click" || step.kind == "cancel") &&
          !SaveShowWizardShot(dialog, out_))
        shotFailed_ = true;
      std::string error;
      if (!RunShowWizardStep(dialog, step.kind, step.value, &error)) {
        if (step.line > 0) failure_ = "step " + std::to_string(step.line) + ": " + error;
        else std::printf("step %s:%s %s\n", step.kind.c_str(), step.value.c_str(), error.c_str());
      }
      std::fflush(stdout);
      if (!failure_.empty()) {
        ++i;
        break;
      }
      Pump(20);
    }
    *stop = i;
    wizard::ShowWizardView* view = running();
    if (shot && !out_.empty() && view && !SaveShowWizardShot(dialog, out_)) shotFailed_ = true;
    if (shot) written_ = true;
    if (view) {
      wizardEnd_ = IDCANCEL;
      return IDCANCEL;
    }
    if (wizard::ShowWizardView* ended = wizard::ShowWizardView::FromWindow(dialog)) wizardEnd_ = ended->EndCode();
    return std::nullopt;
  }

  // The wizard opened by a step of the main window's run.
  std::optional<int> DriveWizardFromSteps(HWND dialog) {
    size_t stop = nextStep_;
    std::optional<int> end = DriveWizard(dialog, nextStep_, &stop, false);
    nextStep_ = stop;
    std::printf("wizard result %d\n", wizardEnd_);
    std::fflush(stdout);
    return end;
  }

  // A modal window a step opened (the second keyer editor, the keyer setup
  // wizard): the steps that follow run in it up to ok, cancel or close, or
  // until it ends. When the run's picture is of it, the picture is written
  // after each step (for keyer-wizard:PAGE while that page is in front,
  // after Next has led there). One the steps leave open is cancelled.
  std::optional<int> DriveModalFromSteps(HWND dialog, int id) {
    const HWND outer = modal_;
    modal_ = dialog;
    const bool wizard = id == plvui::WizardSheet::kHookTemplateId;
    const bool shot = wizard ? target_.rfind("keyer-wizard", 0) == 0 : target_ == "chroma-key2";
    auto open = [dialog] { return IsWindow(dialog) && IsWindowVisible(dialog); };
    Pump(30);
    plvui::WizardSheet* sheet = wizard ? plvui::WizardSheet::Running() : nullptr;
    if (shot && sheet && shotPage_ > 0)
      for (int i = 0; i < 12 && open() && sheet->CurrentTemplateId() != shotPage_; ++i) {
        if (!sheet->Press(PSBTN_NEXT)) break;
        Pump(30);
      }
    auto picture = [&] {
      if (!shot || out_.empty() || !open()) return;
      if (sheet && shotPage_ > 0 && sheet->CurrentTemplateId() != shotPage_) return;
      Pump(30);
      if (!SaveWindowShot(dialog, out_)) shotFailed_ = true;
      modalShot_ = true;
    };
    picture();
    std::optional<int> end;
    bool ended = false;
    while (nextStep_ < steps_.size() && open()) {
      const Step& step = steps_[nextStep_++];
      if (step.kind == "set") continue;
      if (step.kind == "ok" || step.kind == "cancel" || step.kind == "close") {
        if (step.kind == "close") {
          SendMessageW(dialog, WM_CLOSE, 0, 0);
          if (open()) end = IDCANCEL;
        } else {
          end = step.kind == "ok" ? IDOK : IDCANCEL;
        }
        ended = true;
        break;
      }
      DoStep(step);
      std::fflush(stdout);
      if (!failure_.empty()) break;
      picture();
    }
    modal_ = outer;
    if (!ended && open()) end = IDCANCEL;
    return end;
  }

  std::optional<int> DriveShotWizard(HWND dialog) {
    size_t stop = 0;
    std::optional<int> end = DriveWizard(dialog, 0, &stop, true);
    afterEnd_ = true;
    endIndex_ = stop == 0 ? 0 : stop - 1;
    return end;
  }

  // The dialog's steps up to ok, cancel or close; the picture is taken before it ends.
  std::optional<int> DriveDialog(HWND dialog) {
    Pump(30);
    std::optional<int> end;
    for (size_t i = 0; i < steps_.size(); ++i) {
      const Step& step = steps_[i];
      if (step.kind == "set") continue;
      if ((step.kind == "ok" || step.kind == "cancel") && FindNamedDialogShot(target_)) {
        // The button as the user presses it; a dialog that stays open takes the next steps.
        ShotDialog(dialog);
        const int button = step.kind == "ok" ? IDOK : IDCANCEL;
        SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(dialog, button)));
        Pump(30);
        if (!IsWindow(dialog) || !IsWindowVisible(dialog)) {
          afterEnd_ = true;
          endIndex_ = i;
          return std::nullopt;
        }
        continue;
      }
      if (step.kind == "ok" || step.kind == "cancel" || step.kind == "close") {
        ShotDialog(dialog);
        if (step.kind == "close") {
          SendMessageW(dialog, WM_CLOSE, 0, 0);
          if (IsWindow(dialog) && IsWindowVisible(dialog)) end = IDCANCEL;
        } else {
          end = step.kind == "ok" ? IDOK : IDCANCEL;
        }
        afterEnd_ = true;
        endIndex_ = i;
        break;
      }
      // A publishing dialog that a step's button ended ends the run's steps.
      // (the picture as it stands before a click that may end it; a later one replaces it).
      if (FindNamedDialogShot(target_) && step.kind == "click" && !written_ && !out_.empty()) {
        Pump(30);
        if (!SaveWindowShot(dialog, out_)) shotFailed_ = true;
      }
      DoStep(step);
      std::fflush(stdout);
      if (!failure_.empty()) break;
      if (FindNamedDialogShot(target_) && (!IsWindow(dialog) || !IsWindowVisible(dialog))) {
        afterEnd_ = true;
        endIndex_ = i;
        return std::nullopt;
      }
    }
    if (!afterEnd_) {
      ShotDialog(dialog);
      end = IDCANCEL;
    }
    return end;
  }

  void ShotDialog(HWND dialog) {
    Pump(30);
    if (written_) return;
    written_ = true;
    if (!out_.empty() && !SaveWindowShot(dialog, out_)) shotFailed_ = true;
  }

  Driver(std::vector<Step> steps, std::string out, VirtualClock* clock)
      : steps_(std::move(steps)), out_(std::move(out)), clock_(clock) {}
  void SetDialogs(plvui::ScriptedDialogService* dialogs, HMODULE pack) { dialogs_ = dialogs, pack_ = pack; }
  // The window the picture shows: "" or "main" the frame, else a page's name.
  void SetShotTarget(const std::string& name) { target_ = name; }
  // --settings FILE.xml and --set KEY VALUE of a publishing dialog's shot.
  void SetDialogSettings(std::string file, std::vector<std::pair<std::string, std::string>> sets) {
    settingsFile_ = std::move(file);
    sets_ = std::move(sets);
  }
  // The first step that failed ("step LINE: no control ID"), or empty.
  const std::string& Failure() const { return failure_; }
  bool NotShown() const { return notShown_; }

  // The virtual clock holds still while a tick step steps a performance
  // frame by frame (as plvtool perform does); otherwise it runs free.
  // Called on the clock driver's thread. The end of the show and its stop
  // sequence wait on the clock, so do window messages that take longer than
  // a frame's handling: the clock is let go for the rest of the step.
  bool HoldsClock() {
    if (!lockstep_) return false;
    CQBDirector* director = director_.load();
    const int64_t since = pumpingSince_.load();
    if ((director && director->EndArmed()) ||
        (since != 0 && SteadyNs() - since > kLongestMessagesNs))
      freed_ = true;
    return !freed_;
  }

  // The virtual-set page's editor or wizard a shot names, opened as its button would.
  void OpenShotTarget() {
    const bool wizard = target_.rfind("keyer-wizard", 0) == 0;
    if (target_ != "chroma-key" && target_ != "chroma-key2" && !wizard) return;
    if (wizard && target_.size() > 13 && target_[12] == ':') {
      int64_t page = 0;
      if (ParseInt(target_.substr(13), 1, 65535, &page)) shotPage_ = static_cast<int>(page);
    }
    DoStep(Step{"tab", "3"});
    authoring::CTabDlgVScreen* page = VScreenPage();
    if (!page) return;
    gStepDriver = this;
    if (wizard) page->RunKeyerWizard();
    else page->OpenKeyerEditor(target_ == "chroma-key" ? 0 : 1);
    gStepDriver = nullptr;
    Pump(30);
  }

  void Run(shell::CMainFrame& frame) {
    frame_ = &frame;
    Pump(50);
    OpenShotTarget();
    if (DialogTemplate(target_) != 0) {
      // Again as the dialog opens: start-up resets some settings (live streaming) after loading them.
      ApplySettings();
      RunDialog();
      Close();
      return;
    }
    bool closed = false;
    for (size_t i = nextStep_; i < steps_.size(); i = nextStep_) {
      const Step& step = steps_[i];
      nextStep_ = i + 1;
      if (step.kind == "set") continue;
      if (step.kind == "close") {
        WriteOut();
        Close();
        closed = true;
        break;
      }
      // Exit closes the frame: its picture is taken first.
      if (step.kind == "command" && step.value == "57665" && !written_) WriteOut();
      gStepDriver = this;
      DoStep(step);
      gStepDriver = nullptr;
      std::fflush(stdout);
      if (!failure_.empty()) break;
      if (!frame.m_hWnd || !IsWindow(frame.m_hWnd)) {
        closed = true;
        break;
      }
    }
    if (!closed) {
      WriteOut();
      Close();
    }
  }
  bool ShotFailed() const { return shotFailed_; }

 private:
  shell::CTavishView* View() const { return frame_->View(); }

  authoring::CTabDlgVScreen* VScreenPage() const {
    shell::CTavishView* view = View();
    shell::CTabWnd* frame = view ? view->PageFrame(shell::kPageVScreen) : nullptr;
    return frame ? dynamic_cast<authoring::CTabDlgVScreen*>(frame->Page()) : nullptr;
  }

  // Messages go through the loop's filters as the program's own loop sends them.
  void Pump(int ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    do {
      if (!PumpQueued()) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    } while (std::chrono::steady_clock::now() < until);
  }

  // The frame closes as from the window manager; when the save question was
  // cancelled the run ends anyway, without the engine's reset.
  void Close() {
    frame_->PostMessage(WM_CLOSE);
    Pump(50);
    if (!frame_->m_hWnd || !IsWindow(frame_->m_hWnd)) return;
    std::printf("close cancelled\n");
    std::fflush(stdout);
    DestroyWindow(frame_->m_hWnd);
  }

  void Click(HWND target, int x, int y) {
    SendUserMouse(target, WM_LBUTTONDOWN, x, y);
    SendUserMouse(target, WM_LBUTTONUP, x, y);
    Pump(30);
  }

  static HWND FindIn(HWND root, int id) {
    if (!root) return nullptr;
    struct Search {
      int id;
      HWND found;
      HWND hidden;
    } search{id, nullptr, nullptr};
    EnumChildWindows(
        root,
        [](HWND child, LPARAM param) -> BOOL {
          auto* s = reinterpret_cast<Search*>(param);
          if (GetDlgCtrlID(child) != s->id) return TRUE;
          if (IsWindowVisible(child)) {
            s->found = child;
            return FALSE;
          }
          if (!s->hidden) s->hidden = child;
          return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found ? search.found : search.hidden;
  }

  // The page in front (its dialog window), or null.
  HWND VisiblePage() const {
    shell::CTavishView* view = View();
    if (!view) return nullptr;
    shell::CTabWnd* frame = view->PageFrame(view->State().page);
    if (shell::PageDialog* editor = PropertiesPage(); editor && editor->Window() && IsWindowVisible(editor->Window()))
      return editor->Window();
    shell::PageDialog* page = frame ? frame->Page() : nullptr;
    return page && page->Window() && IsWindowVisible(page->Window()) ? page->Window() : nullptr;
  }

  // The effect frame's property editor page.
  shell::PageDialog* PropertiesPage() const {
    shell::CTavishView* view = View();
    auto* effect = view ? dynamic_cast<shell::CTabWndActionsVfx*>(view->PageFrame(shell::kPageEffect)) : nullptr;
    return effect ? &effect->Editor() : nullptr;
  }

  authoring::CTabDlgPropEditor* PropertyEditor() const {
    return dynamic_cast<authoring::CTabDlgPropEditor*>(PropertiesPage());
  }

  void PrintEditor() {
    authoring::CTabDlgPropEditor* page = PropertyEditor();
    authoring::WndPropEditBase* editor = page ? page->SelectedEditor() : nullptr;
    authoring::QBEditableProperty* property = editor ? editor->Property() : nullptr;
    if (!property) {
      std::printf("editor -\n");
      return;
    }
    std::vector<uint8_t> value(authoring::CEditBase::kValueBytes, 0);
    property->GetValue(value.data());
    const authoring::QBPropertyDefinition& d = property->Definition();
    std::printf("editor %d type %d hint %d value \"%s\"\n", editor->DialogId(), d.typeCode, d.hint,
                Escape(property->FormatValue(value.data())).c_str());
  }

  // The front modal dialog, the visible page, then the main view.
  HWND FindControl(int id) const {
    shell::CTavishView* view = View();
    if (!view) return nullptr;
    if (modal_ && IsWindow(modal_))
      if (HWND found = FindIn(modal_, id)) return found;
    HWND active = GetActiveWindow();
    if (active && active != frame_->m_hWnd && IsWindowVisible(active))
      if (HWND found = FindIn(active, id)) return found;
    if (HWND found = FindIn(VisiblePage(), id)) return found;
    if (HWND direct = GetDlgItem(view->m_hWnd, id)) return direct;
    return FindIn(view->m_hWnd, id);
  }

  // A control a step names; a script's missing one ends the run.
  HWND StepControl(const Step& step, int64_t id) {
    HWND control = FindControl(static_cast<int>(id));
    if (!control) {
      if (step.line > 0) failure_ = "step " + std::to_string(step.line) + ": no control " + std::to_string(id);
      else std::printf("step %s:%s no such control\n", step.kind.c_str(), step.value.c_str());
    }
    return control;
  }

  static std::string ClassOf(HWND hwnd) {
    WCHAR name[64] = {};
    GetClassNameW(hwnd, name, 64);
    return Utf16ToUtf8(name);
  }

  static bool IsClass(HWND hwnd, const char* name) {
    const std::string cls = ClassOf(hwnd);
    if (cls.size() != std::strlen(name)) return false;
    for (size_t i = 0; i < cls.size(); ++i)
      if (std::tolower(static_cast<unsigned char>(cls[i])) != std::tolower(static_cast<unsigned char>(name[i])))
        return false;
    return true;
  }

  void PrintControl(HWND c) {
    const int id = GetDlgCtrlID(c);
    std::string line = "control " + std::to_string(id) + " class " + ClassOf(c);
    line += std::string(" visible ") + (IsWindowVisible(c) ? "1" : "0");
    line += std::string(" enabled ") + (IsWindowEnabled(c) ? "1" : "0");
    const LONG_PTR style = GetWindowLongPtrW(c, GWL_STYLE);
    const LONG_PTR type = style & 0x0F;
    const bool checkable = IsClass(c, "Button") && (type == BS_CHECKBOX || type == BS_AUTOCHECKBOX ||
                                                   type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON ||
                                                   type == 5 || type == 6);
    line += " checked " + (checkable ? std::to_string(SendMessageW(c, BM_GETCHECK, 0, 0)) : std::string("-"));
    const bool slider = IsClass(c, "msctls_trackbar32");
    line += " pos " + (slider ? std::to_string(SendMessageW(c, TBM_GETPOS, 0, 0)) : std::string("-"));
    line += " range " + (slider ? std::to_string(SendMessageW(c, TBM_GETRANGEMIN, 0, 0)) + " " +
                                      std::to_string(SendMessageW(c, TBM_GETRANGEMAX, 0, 0))
                                : std::string("-"));
    const bool combo = IsClass(c, "ComboBox") || IsClass(c, "ComboBoxEx32");
    line += " count " + (combo ? std::to_string(SendMessageW(c, CB_GETCOUNT, 0, 0)) : std::string("-"));
    line += " sel " + (combo ? std::to_string(SendMessageW(c, CB_GETCURSEL, 0, 0)) : std::string("-"));
    WCHAR text[1024] = {};
    GetWindowTextW(c, text, 1024);
    line += " text \"" + Escape(text) + "\"";
    std::printf("%s\n", line.c_str());
  }

  // The string id of an undo step's name (15000-15028, 12643, 12647, 12718), or "-".
  std::string UndoId(const Quelbrook::String& name) const {
    const std::u16string text(name.GetString() ? name.GetString() : u"");
    if (text.empty()) return "-";
    std::vector<UINT> ids = {12643, 12647, 12718};
    for (UINT id = 15000; id <= 15028; ++id) ids.push_back(id);
    for (UINT id : ids) {
      WCHAR loaded[256] = {};
      if (pack_ && LoadStringW(pack_, id, loaded, 256) > 0 && text == loaded) return std::to_string(id);
    }
    return "\"" + Escape(text) + "\"";
  }

  // A property's first entry as the probes print it: a number, a quoted text, else its bytes in hex; "-" without one.
  static std::string PropertyText(IQBPropertySet* set, const std::string& key) {
    std::string value = "-";
    int32_t type = 0;
    uint32_t length = 0;
    const QBAtom atom = AtomFromName(key.c_str());
    if (set && set->GetProp(&type, 0, atom, nullptr, &length) == 0) {
      std::vector<uint8_t> bytes(length + 2, 0);
      uint32_t size = length;
      set->GetProp(&type, 0, atom, bytes.data(), &size);
      if ((type == QBATOM_INT32 || type == QBATOM_UINT32) && size == 4) {
        int32_t v = 0;
        std::memcpy(&v, bytes.data(), 4);
        value = std::to_string(v);
      } else if (type == QBATOM_FLOAT32 && size == 4) {
        float v = 0;
        std::memcpy(&v, bytes.data(), 4);
        char b[32];
        std::snprintf(b, sizeof b, "%g", v);
        value = b;
      } else if (type == QBATOM_WCSTRING) {
        std::u16string text(reinterpret_cast<const char16_t*>(bytes.data()), size / 2);
        if (const size_t end = text.find(u'\0'); end != std::u16string::npos) text.resize(end);
        value = "\"" + Escape(text) + "\"";
      } else {
        value.clear();
        char b[4];
        for (uint32_t i = 0; i < size; ++i) std::snprintf(b, sizeof b, "%02X", bytes[i]), value += b;
      }
    }
    return value;
  }

  void PrintSetting(const std::string& what) {
    const size_t dot = what.find('.');
    const std::string group = what.substr(0, dot), key = what.substr(dot + 1);
    // "input" and "mic": the current camera input's and audio input's content sets (held with a reference).
    if (group == "input" || group == "mic") {
      CQBTavCtrl* controller = shell::GetControllerCalls().Controller();
      int32_t mic = 0;
      shell::SettingsGroup devices("Devices");
      if (devices) pgetf(devices.get(), "CurrentAudioInputId%i", &mic);
      IQBPropertySet* set =
          !controller ? nullptr : group == "input" ? controller->GetCurrentCameraSet() : controller->GetMicSet(mic);
      std::printf("setting %s %s\n", what.c_str(), PropertyText(set, key).c_str());
      if (set) set->Release();
      return;
    }
    shell::SettingsGroup set(group.c_str());
    std::printf("setting %s %s\n", what.c_str(), PropertyText(set.get(), key).c_str());
  }

  // input:KEY: the current camera input content's property.
  void PrintInput(const std::string& key) {
    CQBTavCtrl* controller = View() ? View()->Controller() : nullptr;
    IQBPropertySet* input = controller ? controller->GetCurrentCameraSet() : nullptr;
    std::printf("input %s %s\n", key.c_str(), PropertyText(input, key).c_str());
    if (input) input->Release();
  }

  void ClickTile(const Step& step) {
    shell::CTavishView* view = View();
    const size_t colon = step.value.find(':');
    int64_t index = 0;
    ParseInt(step.value.substr(0, colon), 0, 100000, &index);
    const std::string zone = colon == std::string::npos ? std::string() : step.value.substr(colon + 1);
    CQBTavCtrl* controller = view ? view->Controller() : nullptr;
    CQBShow* show = controller ? controller->Show() : nullptr;
    CQBAction* action = show ? show->Actions().GetAction(static_cast<int32_t>(index)) : nullptr;
    Quelbrook::CQBTPDirWnd* prompter = view ? view->Teleprompter() : nullptr;
    Quelbrook::Action* tile = action && prompter ? prompter->FindTile(action) : nullptr;
    if (!action) {
      if (step.line > 0) failure_ = "step " + std::to_string(step.line) + ": no action " + std::to_string(index);
      else std::printf("step tile:%s no such action\n", step.value.c_str());
      return;
    }
    if (!tile) {
      // The teleprompter shows no tile for the action (yet): what a press on
      // the zone does, the controller's selection.
      if (zone == "effect") controller->SelectActionEffect(action);
      else if (zone == "sound") controller->SelectActionSound(action);
      else if (zone == "sync") controller->SelectActionLink(action);
      else controller->SelectAction(action);
      Pump(30);
      return;
    }
    prompter->SetScrollPosition(tile->Anchor() - 40.0f > 0 ? tile->Anchor() - 40.0f : 0.0f, true);
    Pump(30);
    const Quelbrook::TileRect r = zone == "effect" ? tile->GetEffectRect(0)
                                 : zone == "sound" ? tile->GetSoundRect()
                                 : zone == "sync"  ? tile->GetSyncRect()
                                                   : tile->GetContentRect(0);
    const float left = static_cast<float>(prompter->GetTileColumnX()) + tile->X();
    const float top = tile->Anchor() - prompter->ScrollPosition();
    Click(prompter->m_hWnd, static_cast<int>(left + (r.left + r.right) / 2), static_cast<int>(top + (r.top + r.bottom) / 2));
    Pump(30);
  }

  void SendScroll(HWND control, WORD code, int pos) {
    const bool vertical = (GetWindowLongPtrW(control, GWL_STYLE) & TBS_VERT) != 0;
    SendMessageW(GetParent(control), vertical ? WM_VSCROLL : WM_HSCROLL,
                 MAKEWPARAM(code, static_cast<WORD>(pos)), reinterpret_cast<LPARAM>(control));
  }

  void Slide(HWND control, const std::vector<int64_t>& positions) {
    for (int64_t p : positions) {
      SendMessageW(control, TBM_SETPOS, TRUE, static_cast<LPARAM>(p));
      const int pos = static_cast<int>(SendMessageW(control, TBM_GETPOS, 0, 0));
      SendScroll(control, TB_THUMBTRACK, pos);
    }
    const int pos = static_cast<int>(SendMessageW(control, TBM_GETPOS, 0, 0));
    SendScroll(control, TB_THUMBPOSITION, pos);
    SendScroll(control, TB_ENDTRACK, pos);
    Pump(30);
  }

  void ScrollBy(HWND control, const std::string& name) {
    WORD code = 0;
    for (WORD i = 0; i < 8; ++i)
      if (*kScrollCodes[i] && name == kScrollCodes[i]) code = i;
    const int low = static_cast<int>(SendMessageW(control, TBM_GETRANGEMIN, 0, 0));
    const int high = static_cast<int>(SendMessageW(control, TBM_GETRANGEMAX, 0, 0));
    int pos = static_cast<int>(SendMessageW(control, TBM_GETPOS, 0, 0));
    const int page = std::max(1, (high - low) / 5);
    switch (code) {
      case 0: pos -= 1; break;
      case 1: pos += 1; break;
      case 2: pos -= page; break;
      case 3: pos += page; break;
      case 6: pos = low; break;
      case 7: pos = high; break;
      default: break;
    }
    pos = std::clamp(pos, low, high);
    SendMessageW(control, TBM_SETPOS, TRUE, pos);
    SendScroll(control, code, pos);
    SendScroll(control, TB_ENDTRACK, pos);
    Pump(30);
  }

  void TypeInto(HWND control, const std::string& text) {
    SetFocus(control);
    Pump(10);
    HWND target = GetFocus() ? GetFocus() : control;
    SendMessageW(target, EM_SETSEL, 0, -1);
    // Through the loop's filters, as a keyboard gives them.
    // Each character as an injected key (VK_PACKET, which the loop does not
    // translate again) and its WM_CHAR.
    constexpr UINT kPacket = 0xE7;
    for (char16_t c : Utf8ToUtf16(text)) {
      PostMessageW(target, WM_KEYDOWN, kPacket, 1);
      PostMessageW(target, WM_CHAR, c, 1);
      PostMessageW(target, WM_KEYUP, kPacket, static_cast<LPARAM>(0xC0000001u));
    }
    Pump(30);
  }

  void Select(HWND control, int index) {
    if (IsClass(control, "SysListView32")) {
      LVITEMW state{};
      state.state = state.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
      SendMessageW(control, LVM_SETITEMSTATE, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&state));
      Pump(30);
      return;
    }
    if (IsClass(control, "ComboBoxEx32")) {
      HWND inner = reinterpret_cast<HWND>(SendMessageW(control, CBEM_GETCOMBOCONTROL, 0, 0));
      SendMessageW(inner, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
      for (WORD code : {CBN_SELCHANGE, CBN_SELENDOK})
        SendMessageW(control, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(inner), code), reinterpret_cast<LPARAM>(inner));
    } else {
      SendMessageW(control, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
      for (WORD code : {CBN_SELCHANGE, CBN_SELENDOK})
        SendMessageW(GetParent(control), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(control), code),
                     reinterpret_cast<LPARAM>(control));
    }
    Pump(30);
  }

  bool DoDriveStep(const Step& step) {
    int64_t id = 0;
    std::string rest;
    if (step.kind == "tile") {
      ClickTile(step);
    } else if (step.kind == "focus") {
      ParseInt(step.value, 1, 65535, &id);
      if (HWND c = StepControl(step, id)) SetFocus(c), Pump(30);
    } else if (step.kind == "type" && SplitIdValue(step.value, &id, &rest)) {
      if (HWND c = StepControl(step, id)) TypeInto(c, rest);
    } else if (step.kind == "select") {
      SplitIdValue(step.value, &id, &rest);
      int64_t n = 0;
      ParseInt(rest, -1000, 100000, &n);
      if (HWND c = StepControl(step, id)) Select(c, static_cast<int>(n));
    } else if (step.kind == "slide") {
      SplitIdValue(step.value, &id, &rest);
      std::vector<int64_t> list;
      ParseIntList(rest, &list);
      if (HWND c = StepControl(step, id)) Slide(c, list);
    } else if (step.kind == "scroll") {
      SplitIdValue(step.value, &id, &rest);
      if (HWND c = StepControl(step, id)) ScrollBy(c, rest);
    } else if (step.kind == "wheel") {
      SplitIdValue(step.value, &id, &rest);
      int64_t n = 0;
      ParseInt(rest, -1000, 1000, &n);
      if (HWND c = StepControl(step, id)) {
        // One posted message per notch, so the loop's filters see each.
        for (int64_t i = 0; i < (n < 0 ? -n : n); ++i)
          PostMessageW(c, WM_MOUSEWHEEL, MAKEWPARAM(0, static_cast<WORD>(n < 0 ? -WHEEL_DELTA : WHEEL_DELTA)), 0);
        Pump(30);
      }
    } else if (step.kind == "drag") {
      SplitIdValue(step.value, &id, &rest);
      std::string points = rest;
      WPARAM keys = 0;
      const size_t last = rest.rfind(',');
      const std::string mod = last == std::string::npos ? std::string() : rest.substr(last + 1);
      if (mod == "shift" || mod == "ctrl" || mod == "alt") {
        points = rest.substr(0, last);
        keys = mod == "shift" ? MK_SHIFT : mod == "ctrl" ? MK_CONTROL : 0;
      }
      std::vector<int64_t> p;
      ParseIntList(points, &p);
      if (HWND c = StepControl(step, id)) {
        if (mod.empty()) {
          SendUserMouse(c, WM_LBUTTONDOWN, static_cast<int>(p[0]), static_cast<int>(p[1]));
          SendUserMouse(c, WM_MOUSEMOVE, static_cast<int>(p[2]), static_cast<int>(p[3]));
          SendUserMouse(c, WM_LBUTTONUP, static_cast<int>(p[2]), static_cast<int>(p[3]));
        } else {
          // Held keys: Shift and Ctrl in the mouse messages' key flags, Alt as a key down before.
          if (mod == "alt") PostMessageW(c, WM_KEYDOWN, VK_MENU, 1), Pump(10);
          const LPARAM from = MAKELPARAM(static_cast<WORD>(p[0]), static_cast<WORD>(p[1]));
          const LPARAM to = MAKELPARAM(static_cast<WORD>(p[2]), static_cast<WORD>(p[3]));
          SendMessageW(c, WM_LBUTTONDOWN, MK_LBUTTON | keys, from);
          SendMessageW(c, WM_MOUSEMOVE, MK_LBUTTON | keys, to);
          SendMessageW(c, WM_LBUTTONUP, keys, to);
          if (mod == "alt") PostMessageW(c, WM_KEYUP, VK_MENU, static_cast<LPARAM>(0xC0000001u));
        }
        Pump(30);
      }
    } else if (step.kind == "rclick") {
      ParseInt(step.value, 1, 65535, &id);
      if (HWND c = StepControl(step, id)) {
        RECT r{};
        GetWindowRect(c, &r);
        // A static that lets the mouse through: the click lands on its parent.
        HWND target = IsClass(c, "Static") && !(GetWindowLongPtrW(c, GWL_STYLE) & SS_NOTIFY) ? GetParent(c) : c;
        POINT at{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
        ScreenToClient(target, &at);
        SendUserMouse(target, WM_RBUTTONDOWN, at.x, at.y);
        SendUserMouse(target, WM_RBUTTONUP, at.x, at.y);
        Pump(30);
      }
    } else if (step.kind == "drop") {
      SplitIdValue(step.value, &id, &rest);
      std::vector<std::u16string> files;
      for (size_t start = 0; start <= rest.size();) {
        size_t bar = rest.find('|', start);
        if (bar == std::string::npos) bar = rest.size();
        if (bar > start) files.push_back(Utf8ToUtf16(rest.substr(start, bar - start)));
        start = bar + 1;
      }
      if (HWND c = StepControl(step, id)) {
        RECT r{};
        GetWindowRect(c, &r);
        POINT at{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
        // The drop lands where the files are taken: the control or the nearest window above it that accepts them.
        HWND target = c;
        while (target && !(GetWindowLongPtrW(target, GWL_EXSTYLE) & WS_EX_ACCEPTFILES)) target = GetParent(target);
        if (!target) target = c;
        ScreenToClient(target, &at);
        SendUserDrop(target, files, at.x, at.y);
        Pump(30);
      }
    } else if (step.kind == "answer") {
      int64_t n = 0;
      ParseInt(step.value, 1, 11, &n);
      if (dialogs_) dialogs_->AnswerMessageBox(static_cast<int>(n));
    } else if (step.kind == "answer-file") {
      if (dialogs_) dialogs_->AnswerFile(Utf8ToUtf16(step.value));
    } else if (step.kind == "answer-folder") {
      if (dialogs_) dialogs_->AnswerFolder(Utf8ToUtf16(step.value));
    } else if (step.kind == "answer-print") {
      if (dialogs_) dialogs_->AnswerPrintToFile(Utf8ToUtf16(step.value));
    } else if (step.kind == "answer-color") {
      if (dialogs_) dialogs_->AnswerColor(static_cast<COLORREF>(std::strtoull(step.value.c_str() + 2, nullptr, 16)));
    } else if (step.kind == "answer-menu") {
      int64_t n = 0;
      ParseInt(step.value, 1, 65535, &n);
      if (dialogs_) dialogs_->AnswerMenu(static_cast<UINT>(n));
    } else if (step.kind == "answer-cancel") {
      if (dialogs_) dialogs_->AnswerCancel(plvui::ScriptedDialogService::Kind::OpenFile);
    } else if (step.kind == "control") {
      ParseInt(step.value, 1, 65535, &id);
      Pump(10);
      if (HWND c = StepControl(step, id)) PrintControl(c);
    } else if (step.kind == "controls") {
      Pump(10);
      HWND active = GetActiveWindow();
      HWND root = active && active != frame_->m_hWnd && IsWindowVisible(active) ? active : VisiblePage();
      struct Collect {
        std::vector<HWND> list;
      } collect;
      EnumChildWindows(
          root,
          [](HWND child, LPARAM param) -> BOOL {
            if (GetDlgCtrlID(child) > 0) reinterpret_cast<Collect*>(param)->list.push_back(child);
            return TRUE;
          },
          reinterpret_cast<LPARAM>(&collect));
      for (HWND c : collect.list) PrintControl(c);
    } else if (step.kind == "page" && modal_ && plvui::WizardSheet::Running() &&
               authoring::CKeyerPropSheet::Running()) {
      // The wizard's page in front.
      Pump(10);
      std::printf("dialog %d\n", plvui::WizardSheet::Running()->CurrentTemplateId());
    } else if (step.kind == "page") {
      Pump(10);
      shell::CTavishView* view = View();
      const int32_t page = view ? view->State().page : -1;
      shell::CTabWnd* frame = view ? view->PageFrame(page) : nullptr;
      std::printf("page %d dialog %d\n", page, frame && frame->Page() ? frame->Page()->DialogId() : 0);
    } else if (step.kind == "editor") {
      Pump(10);
      PrintEditor();
    } else if (step.kind == "mixer") {
      Pump(10);
      PrintMixers();
    } else if (step.kind == "undo") {
      Pump(10);
      TAVISHUTILS::UndoRedoMgr* undo = TAVISHUTILS::UndoRedoMgr::Get();
      std::printf("undo %zu %s redo %zu %s\n", undo->GetUndoCount(), UndoId(undo->GetUndoName()).c_str(),
                  undo->GetRedoCount(), UndoId(undo->GetRedoName()).c_str());
    } else if (step.kind == "setting") {
      Pump(10);
      PrintSetting(step.value);
    } else if (step.kind == "input") {
      Pump(10);
      PrintInput(step.value);
    } else {
      return false;
    }
    return true;
  }

  // The named window's picture: the frame for "" and "main", else the page.
  HWND ShotWindow() {
    static constexpr const char* kPages[] = {"file-page", "show-page", "nil-page", "title-page", "audio-page",
                                             "effect-page", "video-page", "sync-page", "vscreen-page", "audio-setup",
                                             "video-setup"};
    if (target_.empty() || target_ == "main") return frame_->m_hWnd;
    shell::CTavishView* view = View();
    if (target_ == "properties-page" || target_ == "properties-editor") {
      shell::PageDialog* page = PropertiesPage();
      if (!page || !page->Window() || !IsWindowVisible(page->Window())) return nullptr;
      if (target_ == "properties-page") return page->Window();
      authoring::CTabDlgPropEditor* editor = PropertyEditor();
      authoring::WndPropEditBase* chosen = editor ? editor->SelectedEditor() : nullptr;
      return chosen && chosen->Window() && IsWindowVisible(chosen->Window()) ? chosen->Window() : nullptr;
    }
    if (target_ == "browser") return view ? view->FileBrowser() : nullptr;
    if (target_ == "chroma-key") {
      authoring::CTabDlgVScreen* page = VScreenPage();
      authoring::CEditorPropChromaKey* editor = page ? page->KeyerEditor() : nullptr;
      return editor && editor->Window() && IsWindowVisible(editor->Window()) ? editor->Window() : nullptr;
    }
    if (target_ == "color-correction") {
      // The video page's editor, frame and all, once a step has opened it.
      shell::CTabWnd* frame = view ? view->PageFrame(shell::kPageVideo) : nullptr;
      auto* video = frame ? dynamic_cast<authoring::CTabDlgActionsVid*>(frame->Page()) : nullptr;
      authoring::CEditorPropColorCorr* editor = video ? video->ColorEditor() : nullptr;
      return editor && editor->Window() && IsWindowVisible(editor->Window()) ? editor->Window() : nullptr;
    }
    for (int32_t i = 0; i < 11; ++i) {
      if (target_ != kPages[i]) continue;
      shell::CTabWnd* frame = view ? view->PageFrame(i) : nullptr;
      shell::PageDialog* page = frame ? frame->Page() : nullptr;
      HWND w = page ? page->Window() : nullptr;
      return w && IsWindowVisible(w) ? w : nullptr;
    }
    return nullptr;
  }

  void DoStep(const Step& step) {
    shell::CTavishView* view = View();
    int64_t n = 0;
    if (RunBrowserStep(step.kind, step.value, view ? view->FileBrowser() : nullptr)) return;
    if (DoDriveStep(step)) return;
    if (step.kind == "click") {
      ParseInt(step.value, 1, 65535, &n);
      HWND control = StepControl(step, n);
      if (!control) return;
      RECT r{};
      GetClientRect(control, &r);
      // A check box or radio button is picked on its box, as the mouse does.
      const LONG_PTR type = GetWindowLongPtrW(control, GWL_STYLE) & 0x0F;
      const bool checkable = IsClass(control, "Button") && (type == BS_CHECKBOX || type == BS_AUTOCHECKBOX ||
                                                           type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON);
      Click(control, checkable ? std::min<int>(8, r.right / 2) : r.right / 2, r.bottom / 2);
    } else if (step.kind == "tab") {
      ParseInt(step.value, 0, 4, &n);
      HWND tabs = view ? GetDlgItem(view->m_hWnd, shell::kIdcTabs) : nullptr;
      RECT item{};
      if (!tabs || !SendMessageW(tabs, TCM_GETITEMRECT, static_cast<WPARAM>(n), reinterpret_cast<LPARAM>(&item)))
        return;
      Click(tabs, (item.left + item.right) / 2, (item.top + item.bottom) / 2);
    } else if (step.kind == "key") {
      UINT vk = 0;
      char16_t typed = 0;
      LookUpKey(step.value, &vk, &typed);
      HWND target = GetFocus() ? GetFocus() : frame_->m_hWnd;
      // Queued as a keyboard gives them, so the loop's filters see them first.
      PostMessageW(target, WM_KEYDOWN, vk, 1);
      if (typed) PostMessageW(target, WM_CHAR, typed, 1);
      PostMessageW(target, WM_KEYUP, vk, static_cast<LPARAM>(0xC0000001u));
      Pump(30);
    } else if (step.kind == "type") {
      HWND prompter = view ? view->TeleprompterWindow() : nullptr;
      if (!prompter) return;
      SetFocus(prompter);
      for (char16_t c : Utf8ToUtf16(step.value)) PostMessageW(prompter, WM_CHAR, c, 1);
      Pump(30);
    } else if (step.kind == "prompter") {
      std::printf("prompter speed %u bar %d\n", Quelbrook::TeleprompterSpeed(), view ? view->ShowPage().ScrollSpeed() : 0);
    } else if (step.kind == "engine") {
      CQBTavCtrl* controller = view ? view->Controller() : nullptr;
      CQBAvsMgr* engine = controller ? controller->EngineManager() : nullptr;
      std::printf("engine fullscreen %d\n", engine && engine->FullScreen() ? 1 : 0);
    } else if (step.kind == "command") {
      ParseInt(step.value, 1, 65535, &n);
      frame_->PostMessage(WM_COMMAND, static_cast<WPARAM>(n), 0);
      Pump(30);
    } else if (step.kind == "tick") {
      ParseInt(step.value, 1, 100000, &n);
      WaitTicks(n);
    } else if (step.kind == "resize") {
      const size_t x = step.value.find('x', 1);
      int64_t dx = 0, dy = 0;
      ParseInt(step.value.substr(0, x), -4096, 4096, &dx);
      ParseInt(step.value.substr(x + 1), -4096, 4096, &dy);
      RECT r{};
      GetWindowRect(frame_->m_hWnd, &r);
      SetWindowPos(frame_->m_hWnd, nullptr, 0, 0, r.right - r.left + static_cast<int>(dx),
                   r.bottom - r.top + static_cast<int>(dy), SWP_NOMOVE | SWP_NOZORDER);
      Pump(50);
    } else if (step.kind == "wait") {
      ParseInt(step.value, 0, 600000, &n);
      Pump(static_cast<int>(n));
    } else if (step.kind == "shot") {
      Pump(30);
      if (!SaveWindowShot(frame_->m_hWnd, step.value)) shotFailed_ = true;
    } else if (step.kind == "state") {
      PrintState();
    } else if (step.kind == "show") {
      std::printf("show \"%s\"\n", view ? Utf16ToUtf8(view->FilePage().FileName()).c_str() : "");
    } else if (step.kind == "rects") {
      PrintRects();
    } else if (step.kind == "coach") {
      std::string line = "coach";
      for (int32_t m : QBCOACH::GetCoach()->TakeRequested())
        line += m == QBCOACH::kCoachBlankPage ? std::string(" blank") : std::string(1, ' ').append(std::to_string(m));
      std::printf("%s\n", line.c_str());
    }
  }

  static int64_t SteadyNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }

  // One pass over the queued messages, as Pump does.
  void PumpOnce() {
    pumpingSince_ = SteadyNs();
    PumpQueued();
    pumpingSince_ = 0;
  }

  // The queued messages; false when the quit message came (it is queued again).
  static bool PumpQueued() {
    CMessageLoop* loop = AppModule().GetMessageLoop();
    MSG msg{};
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) {
        PostQuitMessage(static_cast<int>(msg.wParam));
        return false;
      }
      if (loop && loop->PreTranslateMessage(&msg)) continue;
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    return true;
  }

  void WaitTicks(int64_t n) {
    shell::CTavishView* view = View();
    if (!view) return;
    const int64_t target = view->FrameTicks() + n;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    CQBTavCtrl* controller = view->Controller();
    CQBAvsMgr* engine = controller ? controller->EngineManager() : nullptr;
    CQBDirector* director = controller ? controller->Director() : nullptr;
    director_ = director;
    freed_ = false;
    int64_t lastTick = -1;
    while (view->FrameTicks() < target && std::chrono::steady_clock::now() < limit) {
      // A performance on the virtual clock: one engine frame at a time, once
      // the draw thread waits for it and the director thread sleeps, with
      // the window's messages handled in between.
      // The end of the show and its stop sequence wait on the clock: it runs free.
      lockstep_ = clock_ && engine && director && engine->RenderRequested() && !freed_;
      if (!lockstep_) {
        Pump(2);
        continue;
      }
      const int64_t waiting = engine->WaitingForTick();
      const int64_t now = clock_->Now();
      const int64_t since = director->ThreadSleepingSince();
      const bool directorIdle = !director->ThreadRunning() ||
                                (since >= 0 && (since == now || since + CQBDirector::kTickPeriodMs * 10000 > now));
      if (waiting < 0 || waiting == lastTick || !directorIdle) {
        std::this_thread::sleep_for(std::chrono::microseconds(20));
        continue;
      }
      lastTick = waiting;
      PumpOnce();
      clock_->Advance(engine->TickPeriod());
    }
    lockstep_ = false;
    director_ = nullptr;
    if (view->FrameTicks() < target) std::printf("step tick:%lld timed out\n", static_cast<long long>(n));
  }

  void PrintState() {
    shell::CTavishView* view = View();
    if (!view) return;
    const shell::ViewState s = view->State();
    std::printf("state editing %d show-mode %d performing %d reviewing %d fullscreen %d tab %d page %d action-page %d "
                "setup-page %d\n",
                s.editing, s.showMode, s.performing, s.reviewing, s.fullScreen, s.tab, s.page, s.actionPage,
                s.setupPage);
  }

  static void PrintRect(const char* name, const RECT& r) {
    std::printf("rect %s %d %d %d %d\n", name, r.left, r.top, r.right - r.left, r.bottom - r.top);
  }

  void PrintRects() {
    shell::CTavishView* view = View();
    if (!view) return;
    RECT frame{};
    GetWindowRect(frame_->m_hWnd, &frame);
    PrintRect("frame", frame);
    HWND v = view->m_hWnd;
    auto inView = [v](HWND w) {
      RECT r{};
      if (!w) return r;
      GetWindowRect(w, &r);
      MapWindowPoints(nullptr, v, reinterpret_cast<POINT*>(&r), 2);
      return r;
    };
    RECT client{};
    GetClientRect(v, &client);
    PrintRect("view", client);
    PrintRect("12127", inView(GetDlgItem(v, shell::kIdcPreview)));
    PrintRect("preview-frame", inView(view->PreviewFrame()));
    PrintRect("12124", inView(GetDlgItem(v, shell::kIdcTabs)));
    PrintRect("12140", inView(GetDlgItem(v, shell::kIdcArea)));
    PrintRect("teleprompter", inView(view->TeleprompterWindow()));
    PrintRect("browser", inView(view->FileBrowser()));
    PrintRect("coach", IsWindowVisible(view->CoachPane()) ? inView(view->CoachPane()) : RECT{});
    for (int id : {shell::kIdcRehearse, shell::kIdcRecord, shell::kIdcReview, shell::kIdcPublish, shell::kIdcStop})
      PrintRect(std::to_string(id).c_str(), inView(GetDlgItem(v, id)));
    RECT bar{};
    if (view->SplitterBarRect(&bar)) {
      MapWindowPoints(view->SplitterWindow(), v, reinterpret_cast<POINT*>(&bar), 2);
    }
    PrintRect("splitter-bar", bar);
  }

  void WriteOut() {
    Pump(30);
    // A modal window's picture was written while it was open.
    if (modalShot_) return;
    written_ = true;
    if (out_.empty()) return;
    HWND w = ShotWindow();
    if (!w) {
      notShown_ = true;
      return;
    }
    if (!SaveWindowShot(w, out_)) shotFailed_ = true;
  }

  std::vector<Step> steps_;
  size_t nextStep_ = 0;
  int wizardEnd_ = -1;
  bool wizardShown_ = false;
  HWND modal_ = nullptr;
  int shotPage_ = 0;
  bool modalShot_ = false;
  std::string out_;
  VirtualClock* clock_;
  std::atomic<bool> lockstep_{false};
  std::atomic<CQBDirector*> director_{nullptr};
  std::atomic<bool> freed_{false};
  std::atomic<int64_t> pumpingSince_{0};
  static constexpr int64_t kLongestMessagesNs = 2000000000;
  shell::CMainFrame* frame_ = nullptr;
  bool shotFailed_ = false;
  bool written_ = false;
  bool notShown_ = false;
  plvui::ScriptedDialogService* dialogs_ = nullptr;
  HMODULE pack_ = nullptr;
  std::string target_;
  std::string settingsFile_;
  std::vector<std::pair<std::string, std::string>> sets_;
  std::string failure_;
  bool afterEnd_ = false;
  size_t endIndex_ = 0;
};

// Modal dialogs (message boxes apart) are answered so that a run never waits:
// IDCANCEL unless --dialog ID=N names the answer.
std::map<int, int> gDialogAnswers;

std::optional<int> AnswerDialog(HWND dialog, int id) {
  if (gDialogDriver && gDialogDriver->WantsDialog(id)) {
    if (id == wizard::kShowWizardDialogId) return gDialogDriver->DriveShotWizard(dialog);
    return gDialogDriver->DriveDialog(dialog);
  }
  if (gStepDriver && id == wizard::kShowWizardDialogId) return gStepDriver->DriveWizardFromSteps(dialog);
  // The second-generation keyer editor and the keyer setup wizard take the steps that follow.
  if (gStepDriver && (id == authoring::CEditorPropChromaKey2::kDialogId ||
                      (id == plvui::WizardSheet::kHookTemplateId && authoring::CKeyerPropSheet::Running())))
    return gStepDriver->DriveModalFromSteps(dialog, id);
  const auto found = gDialogAnswers.find(id);
  const int answer = found == gDialogAnswers.end() ? IDCANCEL : found->second;
  std::printf("dialog %d -> %d\n", id, answer);
  std::fflush(stdout);
  return answer;
}

plvui::ScreenMetrics gScreen;

// The start-up checks and the settings' defaults see the same screen.
plv::sysinfo::DisplayFacts ScreenFacts() {
  plv::sysinfo::DisplayFacts facts;
  facts.width = gScreen.width;
  facts.height = gScreen.height;
  facts.dpi = gScreen.dpi;
  return facts;
}

enum class RunMode { kShotMain, kShotNamed, kDrive };

// Steps of a script, one a line: "#" lines and blank lines are skipped.
bool ReadScript(const std::string& path, std::vector<Step>* steps, int* badLine, std::string* badText) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  std::string text;
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) text.append(buffer, n);
  std::fclose(f);
  int line = 0;
  for (size_t start = 0; start < text.size() || (start == text.size() && false);) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string row = text.substr(start, end - start);
    start = end + 1;
    ++line;
    if (!row.empty() && row.back() == '\r') row.pop_back();
    // Leading white space is no part of a step; after a step's first "=" the rest is verbatim.
    size_t lead = 0;
    while (lead < row.size() && (row[lead] == ' ' || row[lead] == '\t')) ++lead;
    row.erase(0, lead);
    if (row.empty() || row[0] == '#') continue;
    if (row.find('=') == std::string::npos)
      while (!row.empty() && (row.back() == ' ' || row.back() == '\t')) row.pop_back();
    Step step;
    if (!ParseStep(row, &step)) {
      *badLine = line;
      *badText = row;
      return false;
    }
    step.line = line;
    steps->push_back(step);
  }
  return true;
}

int RunUi(const Args& args, RunMode mode) {
  const char* usage =
      mode == RunMode::kDrive
          ? "usage: plvtool ui drive SCRIPT [--screen WxH[@DPI]] [--virtual-clock] [--trace] [--answer N]... "
            "[--program DIR] [-- ARG...]"
          : "usage: plvtool ui shot NAME OUT.png [--show SHOW.tsh] [--tile I[:effect|:sound]] [--screen WxH[@DPI]] "
            "[--virtual-clock] [--answer N]... [--trace] [--program DIR] [STEP...] [-- ARG...]";
  const char* name = mode == RunMode::kDrive ? "ui drive" : "ui shot";
  std::string out, target, script, program, show;
  size_t first = 0;
  if (mode == RunMode::kShotNamed) {
    if (args.empty()) return Fail(usage);
    target = args[0];
    first = 1;
  } else if (mode == RunMode::kShotMain) {
    target = "main";
  }
  plvui::ScreenMetrics screen;
  bool screenGiven = false, virtualClock = false, trace = false;
  std::string runtime;
  std::vector<int> answers;
  std::vector<Step> steps;
  shell::StudioOptions options;
  std::string settingsFile;
  std::vector<std::pair<std::string, std::string>> sets;
  const bool publishingDialog = mode == RunMode::kShotNamed && FindNamedDialogShot(target) != nullptr;
  for (size_t i = first; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (publishingDialog && a == "--settings" && i + 1 < args.size()) {
      settingsFile = args[++i];
      continue;
    }
    if (publishingDialog && a == "--set" && i + 2 < args.size()) {
      sets.emplace_back(args[i + 1], args[i + 2]);
      i += 2;
      continue;
    }
    if (a == "--") {
      for (size_t j = i + 1; j < args.size(); ++j) options.args.push_back(Utf8ToUtf16(args[j]));
      break;
    }
    if (a == "--screen" && i + 1 < args.size()) {
      if (!plvui::ParseScreenMetrics(args[++i].c_str(), &screen)) return Fail(std::string(name) + ": bad --screen");
      screenGiven = true;
    } else if (a == "--virtual-clock") {
      virtualClock = true;
    } else if (a == "--trace") {
      trace = true;
    } else if (a == "--dialog" && i + 1 < args.size()) {
      const std::string& v = args[++i];
      const size_t eq = v.find('=');
      int64_t id = 0, answer = 0;
      if (eq == std::string::npos || !ParseInt(v.substr(0, eq), 1, 65535, &id) ||
          !ParseInt(v.substr(eq + 1), 0, 65535, &answer))
        return Fail("ui shot main: --dialog takes ID=N");
      gDialogAnswers[static_cast<int>(id)] = static_cast<int>(answer);
    } else if (a == "--runtime" && i + 1 < args.size()) {
      runtime = args[++i];
    } else if (a == "--displays" && i + 1 < args.size()) {
      // The graphics stand-in's adapters: the displays a second-monitor output may take.
      int64_t n = 0;
      if (!ParseInt(args[++i], 1, 8, &n)) return Fail(std::string(name) + ": --displays takes 1-8");
      D3dCapsProfile profile = GetD3dCapsProfile();
      profile.adapterCount = static_cast<uint32_t>(n);
      SetD3dCapsProfile(profile);
    } else if (a == "--answer" && i + 1 < args.size()) {
      int64_t n = 0;
      if (!ParseInt(args[++i], 1, 11, &n)) return Fail(std::string(name) + ": --answer takes a button id 1-11");
      answers.push_back(static_cast<int>(n));
    } else if (a == "--program" && i + 1 < args.size()) {
      program = args[++i];
    } else if (a == "--show" && i + 1 < args.size() && mode != RunMode::kDrive) {
      show = args[++i];
    } else if (a == "--tile" && i + 1 < args.size() && mode != RunMode::kDrive) {
      Step step;
      if (!ParseStep("tile:" + args[++i], &step)) return Fail(std::string(name) + ": bad --tile");
      steps.insert(steps.begin(), step);
    } else if (mode == RunMode::kDrive && script.empty() && a.rfind("--", 0) != 0) {
      script = a;
    } else if (mode != RunMode::kDrive && out.empty() && a.rfind("--", 0) != 0) {
      out = a;
    } else {
      Step step;
      if (!ParseStep(a, &step)) return Fail(std::string(name) + (mode == RunMode::kShotMain ? " main" : "") +
                                            ": unknown step " + a);
      steps.push_back(step);
    }
  }
  if (mode == RunMode::kDrive) {
    if (script.empty()) return Fail(usage);
    int badLine = 0;
    std::string badText;
    if (!ReadScript(script, &steps, &badLine, &badText)) {
      if (badLine == 0) return Fail("ui drive: cannot read " + script);
      std::fprintf(stderr, "script %d: bad step \"%s\"\n", badLine, badText.c_str());
      return 2;
    }
  } else if (out.empty()) {
    return Fail(usage);
  }
  if (!show.empty()) options.args.insert(options.args.begin(), Utf8ToUtf16(show));
  bool browserSteps = target == "browser";
  for (const Step& step : steps) browserSteps = browserSteps || IsBrowserStep(step.kind, step.value, step.value.empty());
  if (browserSteps) InstallBrowserSeams();
  // The program's thumbnail cache, as its main registers it: the browser's thumbnails, the show page's
  // camera buttons (effect thumbnails) and the virtual-set page's background picture.
  if (browserSteps || target == "show-page" || target == "vscreen-page") RegisterIconCacheFactory();
  if (!program.empty()) {
    const std::u16string dir = Utf8ToUtf16(program);
    options.folders = [dir]() -> AppFolders* {
      AppFolders user(u"/Tamrin Plovora 3", u"/Tamrin/Tamrin Plovora 3");
      return new AppFolders(dir.c_str(), (dir + u"/Bin").c_str(), user[AppFolders::kDocuments].GetString(),
                            user[AppFolders::kUserData].GetString());
    };
  }
  // The instance lock and hand-over socket of this run alone, unless --runtime names the folder.
  PrivateRuntime privateRuntime(runtime);
  // As the program's main: the engine's frames go to the windows they name.
  InstallWindowPresentSink();
  setenv("PLOVORA_CARD", "sim", 0);
  if (!std::getenv("DISPLAY")) setenv("QT_QPA_PLATFORM", "offscreen", 0);
  // Offscreen screens are small; the default is a 1280 x 1024 screen at 96 DPI.
  if (!screenGiven && !std::getenv("DISPLAY")) screen = {1280, 1024, 96}, screenGiven = true;
  if (screenGiven) {
    SetScreenMetricsForTesting(screen.width, screen.height, screen.dpi);
    gScreen = screen;
    plv::sysinfo::SetDisplayFactsProvider(&ScreenFacts);
  }
  // The captions are named by their ids from a pack of our own, which the run does not free.
  HMODULE pack = nullptr;
  if (const char* file = std::getenv("PLOVORA_PACK_FILE")) pack = LoadResourcePackFile(file);
  if (!pack) pack = LoadLibraryW(u"Plovora30en_US.pack");
  plvui::ScriptedDialogService dialogs;
  for (int answer : answers) dialogs.AnswerMessageBox(answer);
  std::unique_ptr<VirtualClock> clock;
  std::unique_ptr<ScopedClock> scoped;
  std::unique_ptr<ClockDriver> driver;
  if (virtualClock) {
    clock = std::make_unique<VirtualClock>(0);
    scoped = std::make_unique<ScopedClock>(clock.get());
  }
  Driver drive(steps, out, clock.get());
  drive.SetDialogs(&dialogs, pack);
  drive.SetShotTarget(target);
  drive.SetDialogSettings(settingsFile, sets);
  if (clock) {
    driver = std::make_unique<ClockDriver>(clock.get());
    driver->SetHold([&drive] { return drive.HoldsClock(); });
    driver->Start();
  }
  if (trace)
    shell::SetShellTrace([](const std::string& line) {
      std::printf("%s\n", line.c_str());
      std::fflush(stdout);
    });
  options.onShown = [&drive](shell::CMainFrame& frame) { drive.Run(frame); };
  options.onStep = [&drive](shell::StartupStep step) {
    if (step == shell::StartupStep::kSettings) drive.ApplySettings();
  };
  // The program's live streamers, as its main registers them; the live output dialog's run
  // registers recording ones over them (the newest registration answers).
  RegisterLiveStreamingGlintra();
  RegisterNetLiveStreamingClient();
  if (target == "liveout") RegisterRecordingLiveStreamers();
  // The main view's video-hosting callbacks, as the program has them.
  RegisterVlogCallback();
  plvui::SetModalDialogHook(&AnswerDialog);
  // Programs and pages the run would open are printed, not started.
  plvui::SetProgramStarterForTesting([publishingDialog](const std::vector<std::string>& argv, const std::string&) {
    // A publishing dialog's run names what the desktop would open.
    std::string line = publishingDialog ? "open" : "exec";
    for (size_t i = publishingDialog && !argv.empty() && argv[0] == "xdg-open" ? 1 : 0; i < argv.size(); ++i)
      line += " " + argv[i];
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
    return true;
  });
  const int code = shell::RunStudio(options);
  if (driver) driver->Stop();
  plvui::SetModalDialogHook(nullptr);
  plvui::SetProgramStarterForTesting(nullptr);
  shell::SetShellTrace(nullptr);
  for (const plvui::ScriptedDialogService::Question& q : dialogs.Asked()) {
    using Kind = plvui::ScriptedDialogService::Kind;
    if (q.kind == Kind::OpenFile || q.kind == Kind::SaveFile || q.kind == Kind::Folder) {
      // The file and folder choosers: their title, first folder and filters.
      std::u16string filters;
      for (const plvui::FileFilter& f : q.file.filters) filters += f.label + u"|" + f.pattern + u"|";
      const bool folder = q.kind == Kind::Folder;
      std::printf("chooser %s title=\"%s\" folder=\"%s\" filters=\"%s\" flags=0x%X\n",
                  folder ? "folder" : q.kind == Kind::SaveFile ? "save" : "open",
                  Escape(folder ? q.text : q.file.title).c_str(),
                  Escape(q.file.initialFolder).c_str(), Escape(filters).c_str(),
                  static_cast<unsigned>(q.file.flags));
      continue;
    }
    if (q.kind != Kind::MessageBox) continue;
    std::printf("message caption=%d flags=0x%X text=\"%s\"\n", CaptionId(pack, q.caption), q.type, Escape(q.text).c_str());
  }
  if (pack) FreeLibrary(pack);
  std::fflush(stdout);
  if (!drive.Failure().empty()) {
    std::fprintf(stderr, "%s\n", drive.Failure().c_str());
    return 1;
  }
  if (code != 0) return 1;
  if (drive.NotShown()) return Fail("shot " + target + ": not shown");
  if (drive.ShotFailed()) return Fail(std::string(name) + (mode == RunMode::kShotMain ? " main" : "") +
                                      ": cannot write the picture");
  return 0;
}

int UiShotMain(const Args& args) { return RunUi(args, RunMode::kShotMain); }
int UiShotNamed(const Args& args) { return RunUi(args, RunMode::kShotNamed); }
int UiDrive(const Args& args) { return RunUi(args, RunMode::kDrive); }

PLV_COMMAND("ui shot main",
            "OUT.png [--screen WxH[@DPI]] [--virtual-clock] [--answer N]... [--dialog ID=N]... [--trace] [--runtime DIR] "
            "[STEP...] [-- ARG...]",
            UiShotMain);
PLV_COMMAND("ui shot",
            "NAME OUT.png [--show SHOW.tsh] [--tile I[:effect|:sound]] [--screen WxH[@DPI]] [--virtual-clock] "
            "[--answer N]... [--trace] [--program DIR] [STEP...] [-- ARG...]",
            UiShotNamed);
PLV_COMMAND("ui drive",
            "SCRIPT [--screen WxH[@DPI]] [--virtual-clock] [--trace] [--answer N]... [--program DIR] [-- ARG...]",
            UiDrive);

}  // namespace
}  // namespace plvtool

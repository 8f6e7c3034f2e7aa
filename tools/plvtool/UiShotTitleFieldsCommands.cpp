// plvtool ui shot title-fields OUT.png SHOW.tsh --action N [--mode 0|1] [--answer-file PATH] [STEP...]
//   [--save OUT.tsh]: the studio in-process (as ui shot main runs it) with SHOW opened, action N
//   current and the title page editor opened by the page's button (mode 0 the title page's
//   "Edit text", mode 1 the effect page's). OUT.png is the frame with the dialog over it
//   when the dialog first shows.
//   Steps: text:TEXT (the edit box set, "\n" a line break), next, custom (the save dialog
//   answered with --answer-file), done, close (the close box), undo, redo (frame commands
//   57643 and 57644), shot:FILE.png (the dialog), preview:FILE.png (the preview area as
//   painted). Probes: fields, content, state, undo-top. --save saves the show after the steps.
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "platform/resources/Resources.h"
#include "platform/ui/DialogService.h"
#include "platform/ui/ModalDialogHook.h"
#include "platform/ui/ScreenMetrics.h"
#include "platform/ui/UiApplication.h"
#include "platform/ui/User.h"
#include "platform/win32/WideChar.h"
#include "platform/present/D3dWindowSink.h"
#include "platform/sysinfo/SysInfo.h"
#include "studio/control/Controller.h"
#include "studio/core/Undo.h"
#include "studio/properties/FormattedAccess.h"
#include "studio/prompter/TitleEngineLock.h"
#include "studio/prompter/ZebEditDlg.h"
#include "studio/prompter/ZebEditor.h"
#include "studio/shell/ControllerCalls.h"
#include "studio/shell/MainFrame.h"
#include "studio/shell/MainView.h"
#include "studio/shell/StartUp.h"
#include "studio/shell/TabFrame.h"
#include "studio/show/Action.h"
#include "studio/show/Actions.h"
#include "studio/show/Content.h"
#include "studio/show/Show.h"
#include "tools/plvtool/Command.h"
#include "tools/plvtool/PngOut.h"
#include "tools/plvtool/PrivateRuntime.h"
#include "tools/plvtool/TextEscapes.h"
#include "tools/plvtool/WindowShot.h"
#include "studio/imaging/PixelFormats.h"

namespace plvtool {
namespace {

// Runs the studio in-process on one show, opens the title editor through the page's own button and
// plays steps against it. TitleFields parses the arguments into a Run, publishes it as gRun and
// enters RunStudio. OnShown then selects the action and clicks the button, and the modal dialog
// hook leads to AnswerDialog, which takes the picture and hands over to RunSteps. These callbacks
// carry no context of their own, so gRun must be set before RunStudio and stay valid until it
// returns. Problems are noted in the Run and become an exit code after the studio has ended.
constexpr const char* kUsage =
    "usage: plvtool ui shot title-fields OUT.png SHOW.tsh --action N [--mode 0|1] [--answer-file PATH] [STEP...] "
    "[--save OUT.tsh]";

// Keeps a printed value on one line: a"b followed by a line break comes out as "a\"b\n". Working
// byte by byte on UTF-8 is sound, because the bytes of a multi-byte character are 0x80 or above
// and cannot equal the ASCII characters tested here.
std::string Quoted(const std::u16string& text) {
  std::string out = "\"";
  for (char c : Utf16ToUtf8(text)) {
    if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else if (c == '"' || c == '\\') out += std::string("\\") + c;
    else out += c;
  }
  return out + "\"";
}

std::u16string Unescape(const std::string& text) { return Utf8ToUtf16(UnescapeLineBreaks(text)); }

// value stays empty for the bare steps; for the others it is what follows the first colon.
struct Step {
  std::string kind, value;
};

// Leaves *out alone when it returns false.
bool ParseStep(const std::string& a, Step* out) {
  for (const char* bare : {"next", "custom", "done", "close", "undo", "redo", "fields", "content", "state", "undo-top"})
    if (a == bare) {
      *out = {a, ""};
      return true;
    }
  // Splitting at the first colon keeps later ones in the value, so text:a:b sets "a:b". An empty
  // text: is accepted and clears the box, while shot: and preview: need a file name.
  const size_t colon = a.find(':');
  if (colon == std::string::npos) return false;
  const std::string kind = a.substr(0, colon), value = a.substr(colon + 1);
  if (kind == "text" || ((kind == "shot" || kind == "preview") && !value.empty())) {
    *out = {kind, value};
    return true;
  }
  return false;
}

// An action of -1 means that none was given. closed records that a done or close step was played;
// it does not watch the window itself.
struct Run {
  std::string out, show, save;
  int32_t action = -1, mode = 0;
  std::vector<Step> steps;
  shell::CMainFrame* frame = nullptr;
  bool shown = false, shotFailed = false, closed = false;
  std::string failure;
};
Run* gRun = nullptr;

void Pump(int ms) { PumpMessagesFor(ms); }

shell::CTavishView* View() { return gRun && gRun->frame ? gRun->frame->View() : nullptr; }

// The dialog object hangs on its window as a property; a window without that property gives null.
CZebEditDlg* DialogOf(HWND dialog) {
  return static_cast<CZebEditDlg*>(::GetPropW(dialog, plvwindowlib::ObjectKey<CZebEditDlg>()));
}

// Looks the action up afresh through the controller on each call and gives null while there is no
// show yet, which is what OnShown polls for. gRun must be set.
CQBAction* RunAction() {
  CQBTavCtrl* controller = GetController();
  CQBShow* show = controller ? controller->Show() : nullptr;
  return show ? show->Actions().GetAction(gRun->action) : nullptr;
}

// The frame with the dialog drawn over it at its place.
bool SaveComposite(HWND frame, HWND dialog, const std::string& path) {
  std::vector<uint32_t> base, top;
  uint32_t bw = 0, bh = 0, tw = 0, th = 0;
  if (!CaptureWindowPixels(frame, &base, &bw, &bh)) return false;
  RECT fr{}, dr{};
  // The dialog is an extra layer: if it cannot be captured or placed, the picture is the frame
  // alone.
  if (dialog && CaptureWindowPixels(dialog, &top, &tw, &th) && GetWindowRect(frame, &fr) && GetWindowRect(dialog, &dr)) {
    // Both rectangles are in screen coordinates, so their difference is the dialog's place within
    // the frame's picture. It may be negative: a dialog at 100 over a frame at 120 gives ox = -20,
    // and its columns 0 to 19 are skipped below. The signed 64-bit type keeps those sums from
    // wrapping.
    const int64_t ox = dr.left - fr.left, oy = dr.top - fr.top;
    for (uint32_t y = 0; y < th; ++y) {
      const int64_t by = oy + y;
      if (by < 0 || by >= bh) continue;
      for (uint32_t x = 0; x < tw; ++x) {
        const int64_t bx = ox + x;
        if (bx < 0 || bx >= bw) continue;
        base[static_cast<size_t>(by) * bw + static_cast<size_t>(bx)] = top[static_cast<size_t>(y) * tw + x];
      }
    }
  }
  return WritePngPicture(path, base.data(), bw, bh, static_cast<int32_t>(bw * 4), PixelFormat::X8R8G8B8);
}

// The engine is read between lock and unlock, so a return added inside the loop would have to
// unlock first.
void PrintFields(CZebEditDlg* dlg) {
  CZebEditor* editor = dlg ? dlg->Editor() : nullptr;
  if (!editor) return;
  IZebTitleEngine* engine = LockZebTitleEngine();
  if (!engine) return;
  const std::vector<ZebFieldSpot>& spots = editor->Spots();
  for (size_t i = 0; i < spots.size(); ++i) {
    ZebFieldInfo info;
    // The tag tells the engine which field to describe. It comes from the spot and need not equal
    // i, so the output prints both.
    info.tag = spots[i].index;
    TitleEngineFieldGetInfo(engine, &info);
    std::u16string text;
    // The whole text is preferred; the text in the field info is the fallback when that call
    // fails.
    if (FAILED(TitleEngineFieldGetWholeText(engine, spots[i].index, &text))) text = info.text;
    std::printf("field %zu index %u label %s text %s box %d %d %d %d\n", i, spots[i].index,
                Quoted(info.label).c_str(), Quoted(text).c_str(), static_cast<int32_t>(info.left),
                static_cast<int32_t>(info.top), static_cast<int32_t>(info.width), static_cast<int32_t>(info.height));
  }
  UnlockTitleEngine();
}

void PrintContent() {
  CQBContent* title = FindTitleContent(RunAction(), gRun->mode);
  IQBPropertySet* set = title ? title->GetPropertySet() : nullptr;
  if (!set) return;
  for (const char* key : {"CGLabel", "CGText"}) {
    // The star takes its index from the argument i, so "CGText[*]%S" with i = 2 reads the third
    // entry. The loop has no count to go by and ends at the first index that cannot be read.
    const std::string format = std::string(key) + "[*]%S";
    std::u16string value;
    for (int32_t i = 0; SUCCEEDED(pgetf(set, format.c_str(), i, &value)); ++i)
      std::printf("%s %d %s\n", key, i, Quoted(value).c_str());
  }
  set->Release();
}

// Runs inside the modal hook, while the editor's DoModal is still on the stack. After done or
// close, text and button steps are skipped, but undo, redo and the probes still work, so a run can
// look at what the editor left behind.
void RunSteps(HWND dialog) {
  CZebEditDlg* dlg = DialogOf(dialog);
  // SendMessageW returns after the dialog has handled the click; the short pump then lets posted
  // messages and painting through.
  auto click = [dialog](int id) {
    if (gRun->closed || !IsWindow(dialog)) return;
    SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(dialog, id)));
    Pump(20);
  };
  for (const Step& step : gRun->steps) {
    if (step.kind == "text") {
      if (gRun->closed) continue;
      HWND edit = GetDlgItem(dialog, CZebEditDlg::kIdcText);
      SetWindowTextW(edit, FieldTextToBox(Unescape(step.value)).c_str());
      // The change notice is sent by hand, since a Win32 multi-line edit box does not send one
      // when its text is set by program.
      SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(CZebEditDlg::kIdcText, EN_CHANGE), reinterpret_cast<LPARAM>(edit));
      Pump(20);
    } else if (step.kind == "next") {
      click(CZebEditDlg::kIdcNext);
    } else if (step.kind == "custom") {
      click(CZebEditDlg::kIdcCustom);
    } else if (step.kind == "done") {
      click(CZebEditDlg::kIdcDone);
      gRun->closed = true;
    } else if (step.kind == "close") {
      if (!gRun->closed) SendMessageW(dialog, WM_CLOSE, 0, 0);
      Pump(20);
      gRun->closed = true;
    } else if (step.kind == "undo" || step.kind == "redo") {
      // Goes to the main frame rather than the dialog, so it also works once the dialog has
      // closed.
      SendMessageW(gRun->frame->m_hWnd, WM_COMMAND, MAKEWPARAM(step.kind == "undo" ? 57643 : 57644, 0), 0);
      Pump(20);
    } else if (step.kind == "shot") {
      Pump(20);
      if (!SaveWindowShot(dialog, step.value)) gRun->shotFailed = true;
    } else if (step.kind == "preview") {
      Pump(20);
      // The preview belongs to the main view, not to the dialog; a missing view counts as a failed
      // picture.
      shell::CTavishView* view = View();
      if (!view || !SaveWindowShot(view->PreviewWindow(), step.value)) gRun->shotFailed = true;
    } else if (step.kind == "fields") {
      PrintFields(dlg);
    } else if (step.kind == "content") {
      PrintContent();
    } else if (step.kind == "state") {
      const bool open = !gRun->closed && IsWindow(dialog) && IsWindowVisible(dialog);
      std::printf("dialog %s changed %d field %d of %d\n", open ? "open" : "closed", dlg && dlg->HasChanges() ? 1 : 0,
                  dlg ? dlg->CurrentField() : 0, dlg ? dlg->FieldCount() : 0);
    } else if (step.kind == "undo-top") {
      TAVISHUTILS::UndoRedoMgr* undo = TAVISHUTILS::UndoRedoMgr::Get();
      if (undo->CanUndo()) std::printf("undo-top %s\n", Quoted(undo->GetUndoName().GetString()).c_str());
      else std::printf("undo-top none\n");
    }
    // Flushed per step so that the output up to here survives if a later step brings the process
    // down.
    std::fflush(stdout);
  }
}

// Called for modal dialogs while RunStudio runs. One with another template is logged and
// cancelled, as "modal N -> 2", so that it cannot hold up an unattended run.
std::optional<int> AnswerDialog(HWND dialog, int templateId) {
  if (!gRun || templateId != CZebEditDlg::IDD) {
    std::printf("modal %d -> %d\n", templateId, IDCANCEL);
    return IDCANCEL;
  }
  gRun->shown = true;
  Pump(50);
  // Taken before the first step, so OUT.png shows the editor as it opened; later states need a
  // shot step.
  if (!gRun->out.empty() && !SaveComposite(gRun->frame->m_hWnd, dialog, gRun->out)) gRun->shotFailed = true;
  RunSteps(dialog);
  // A dialog the steps left open ends without Done: nothing is written.
  if (!gRun->closed && IsWindow(dialog)) EndDialog(dialog, IDCANCEL);
  // No answer is forced here: the result is the one the dialog was ended with, by a step or by the
  // line above.
  return std::nullopt;
}

void OnShown(shell::CMainFrame& frame) {
  gRun->frame = &frame;
  CQBTavCtrl* controller = GetController();
  CQBAction* action = nullptr;
  // The show may still be loading when the frame appears. The loop pumps messages for up to 200
  // times 10 ms, about two seconds, and stops as soon as the action is found.
  for (int i = 0; i < 200 && !(action = RunAction()); ++i) Pump(10);
  shell::CTavishView* view = frame.View();
  if (!controller || !action || !view) {
    gRun->failure = "ui shot title-fields: no action " + std::to_string(gRun->action) + " in the show";
  } else {
    // The page and the button id go together: 12442 is looked up on the effect page, 12380 on the
    // title page. Changing one means changing the other.
    const int32_t page = gRun->mode == 1 ? shell::kPageEffect : shell::kPageTitle;
    const int button = gRun->mode == 1 ? 12442 : 12380;
    if (gRun->mode == 1) controller->SelectActionEffect(action);
    else controller->SelectAction(action);
    // Lets the messages caused by the selection run before the page and its button are looked up.
    Pump(50);
    shell::CTabWnd* tab = view->PageFrame(page);
    shell::PageDialog* dialog = tab ? tab->Page() : nullptr;
    HWND window = dialog ? dialog->Window() : nullptr;
    HWND control = window ? GetDlgItem(window, button) : nullptr;
    if (!control) {
      gRun->failure = "ui shot title-fields: the page has no button " + std::to_string(button);
    } else {
      // The editor is modal, so this call comes back after AnswerDialog has played the steps and
      // the dialog has ended. That is why the save below contains their result.
      SendMessageW(window, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED), reinterpret_cast<LPARAM>(control));
      Pump(30);
      if (!gRun->save.empty() && FAILED(controller->SaveShow(Utf8ToUtf16(gRun->save).c_str())))
        gRun->failure = "ui shot title-fields: cannot save " + gRun->save;
    }
  }
  // Asks the frame to close first; if it is still there after the pump, it is destroyed so that
  // the run can end.
  frame.PostMessage(WM_CLOSE);
  Pump(50);
  if (frame.m_hWnd && IsWindow(frame.m_hWnd)) DestroyWindow(frame.m_hWnd);
}

int TitleFields(const Args& args) {
  Run run;
  std::string answerFile;
  // The first two plain words are OUT.png and SHOW.tsh, so steps have to follow both. An option
  // without its value, or an unknown one, falls through to ParseStep and is reported as an unknown
  // step.
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--action" && i + 1 < args.size()) {
      const std::string& v = args[++i];
      int32_t n = -1;
      const auto r = std::from_chars(v.data(), v.data() + v.size(), n);
      // The whole word must be a number: for "12x" parsing stops at the x, r.ptr is short of the
      // end and the value is refused.
      if (r.ec != std::errc() || r.ptr != v.data() + v.size() || n < 0) return Fail("ui shot title-fields: bad --action");
      run.action = n;
    } else if (a == "--mode" && i + 1 < args.size()) {
      const std::string& m = args[++i];
      if (m != "0" && m != "1") return Fail("ui shot title-fields: --mode takes 0 or 1");
      run.mode = m == "1" ? 1 : 0;
    } else if (a == "--answer-file" && i + 1 < args.size()) {
      answerFile = args[++i];
    } else if (a == "--save" && i + 1 < args.size()) {
      run.save = args[++i];
    } else if (a.rfind("--", 0) != 0 && run.out.empty()) {
      run.out = a;
    } else if (a.rfind("--", 0) != 0 && run.show.empty()) {
      run.show = a;
    } else {
      Step step;
      if (!ParseStep(a, &step)) return Fail("ui shot title-fields: unknown step " + a);
      run.steps.push_back(step);
    }
  }
  if (run.out.empty() || run.show.empty() || run.action < 0) return Fail(kUsage);
  // run is a local variable, so the pointer is cleared again once RunStudio has returned.
  gRun = &run;
  // The instance lock of this run alone, so that runs side by side stay apart.
  PrivateRuntime runtime("");
  shell::StudioOptions options;
  options.args.push_back(Utf8ToUtf16(run.show));
  options.onShown = &OnShown;
  InstallWindowPresentSink();
  // The last argument 0 keeps a value the caller has already set.
  setenv("PLOVORA_CARD", "sim", 0);
  // With no display, Qt draws offscreen and the screen is fixed at 1280 by 1024 at 96 dpi, so that
  // layout does not depend on the machine.
  if (!std::getenv("DISPLAY")) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    SetScreenMetricsForTesting(1280, 1024, 96);
  }
  // Must outlive RunStudio: it answers the file dialogs during the run and keeps the questions,
  // which are printed afterwards.
  plvui::ScriptedDialogService dialogs;
  if (!answerFile.empty()) dialogs.AnswerFile(Utf8ToUtf16(answerFile));
  plvui::SetModalDialogHook(&AnswerDialog);
  const int code = shell::RunStudio(options);
  plvui::SetModalDialogHook(nullptr);
  gRun = nullptr;
  for (const plvui::ScriptedDialogService::Question& q : dialogs.Asked()) {
    using Kind = plvui::ScriptedDialogService::Kind;
    if (q.kind == Kind::SaveFile) {
      std::u16string filters;
      // Label and pattern are each followed by a bar, so one filter reads like Text|*.txt| in the
      // output.
      for (const plvui::FileFilter& f : q.file.filters) filters += f.label + u"|" + f.pattern + u"|";
      std::printf("chooser save folder=%s name=%s extension=%s filters=%s flags=0x%X\n",
                  Quoted(q.file.initialFolder).c_str(), Quoted(q.file.fileName).c_str(),
                  Quoted(q.file.defaultExtension).c_str(), Quoted(filters).c_str(),
                  static_cast<unsigned>(q.file.flags));
    } else if (q.kind == Kind::MessageBox) {
      std::printf("message %s\n", Quoted(q.text).c_str());
    }
  }
  std::fflush(stdout);
  // The most precise reason goes first. A missing button, for example, also leaves shown false,
  // and would otherwise be reported as an editor that did not open.
  if (!run.failure.empty()) return Fail(run.failure);
  if (code != 0) return 1;
  if (!run.shown) return Fail("ui shot title-fields: the editor did not open");
  if (run.shotFailed) return Fail("ui shot title-fields: cannot write a picture");
  return 0;
}

PLV_COMMAND("ui shot title-fields",
            "OUT.png SHOW.tsh --action N [--mode 0|1] [--answer-file PATH] [STEP...] [--save OUT.tsh]", TitleFields);

}  // namespace
}  // namespace plvtool

/*
 * Shared ground for the prompter commands: it parses their options, loads a script and builds a
 * live teleprompter window around it. ParseRender fills a RenderOptions, reading the script on the
 * way, and SetUp turns that into a Stage holding the actions, a parent window, the teleprompter
 * and a controller. What the teleprompter asks of its controller arrives at RecordingController,
 * which gives fixed answers and can print the calls as "hook" lines. The teleprompter gets plain
 * pointers to the actions and the controller, so the Stage has to outlive its use of them.
 */
#include "tools/plvtool/PrompterStage.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "platform/gdi/Gdi.h"
#include "platform/resources/Resources.h"
#include "platform/present/D3dWindowSink.h"
#include "platform/ui/UiApplication.h"
#include "platform/ui/UserMessaging.h"
#include "platform/ui/UserWindows.h"
#include "platform/win32/InputFile.h"
#include "platform/win32/WideChar.h"
#include "studio/app/TeleprompterSpeed.h"
#include "studio/prompter/ActionTile.h"
#include "studio/prompter/ScriptLoad.h"
#include "studio/show/Effect.h"
#include "studio/show/EffectSet.h"
#include "studio/show/Show.h"
#include "studio/show/ShowNames.h"
#include "studio/show/StoredContent.h"

namespace plvtool::prompter {

using namespace Quelbrook;

// The whole text must be a number: "12x", " 12", "+12" and "" all fail. For "12x" the 12 has
// already been written to out, so callers must go by the result and not by the value.
bool ParseInt(const std::string& text, int64_t* out) {
  auto r = std::from_chars(text.data(), text.data() + text.size(), *out);
  return r.ec == std::errc() && r.ptr == text.data() + text.size();
}

// Gives the shortest text that reads back as the same double, with no influence from the locale.
// Infinities and NaN print as 0. A float argument is widened first, so 0.1f prints as
// 0.10000000149011612.
std::string Num(double v) {
  if (!std::isfinite(v)) v = 0;
  char text[64];
  auto r = std::to_chars(text, text + sizeof text, v);
  return std::string(text, r.ptr);
}

std::string Escape(std::u16string_view text) {
  std::string out;
  for (char16_t c : text) {
    if (c == u'"') out += "\\\"";
    else if (c == u'\\') out += "\\\\";
    else if (c == u'\n') out += "\\n";
    else if (c == u'\t') out += "\\t";
    else if (c >= 0x20 && c < 0x7F) out += static_cast<char>(c);
    else {
      // Six characters and the terminator need seven bytes.
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04X", static_cast<unsigned>(c));
      out += buf;
    }
  }
  return out;
}

// The show's script and its font keys, as the show hands them to the view.
class ScriptHost : public HeadlessShowHost {
 public:
  void SetTeleprompterText(const std::u16string& text, int32_t fontHeight, const std::u16string& fontName,
                           int32_t fontFlags) override {
    // The base class still gets the call; the copies below are only for ReadScript to pick up
    // after the show has opened.
    HeadlessShowHost::SetTeleprompterText(text, fontHeight, fontName, fontFlags);
    script = text;
    height = fontHeight;
    face = fontName;
    flags = fontFlags;
  }
  std::u16string script, face;
  // Zero height and an empty face stand for "the show gave none", and ReadScript then leaves the
  // Script's own values alone.
  int32_t height = 0, flags = 0;
};



// Only s is lowered, so tail must be given in lower case: "Talk.TSH" matches ".tsh", but nothing
// would match ".TSH".
bool EndsWith(const std::string& s, const std::string& tail) {
  if (s.size() < tail.size()) return false;
  for (size_t i = 0; i < tail.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(s[s.size() - tail.size() + i])) != tail[i]) return false;
  return true;
}

// The name decides how the file is read. A .tsh file is opened as a show and can supply font,
// flags and speed as well as text; any other file is taken as UTF-8 text and changes only the
// text, leaving the other fields as the caller had them.
bool ReadScript(const std::string& path, Script* out, std::string* error) {
  if (EndsWith(path, ".tsh")) {
    RegisterShowPropertyNames();
    // Declared before the show, which holds its address, so that it is destroyed after it.
    ScriptHost host;
    CQBShow show(&host);
    const HRESULT hr = show.Open(Utf8ToUtf16(path));
    // Any nonzero result counts as failure, even one that COM would class as a success code.
    if (hr) return *error = path + ": " + Hex(hr), false;
    out->text = show.Script();
    if (!host.face.empty()) out->face = host.face;
    if (host.height > 0) out->height = host.height;
    // Keeps the two low bits, the same 0 to 3 that ParseFont accepts; 6 would become 2.
    out->flags = static_cast<uint32_t>(host.flags) & 3;
    out->speed = show.ScrollSpeed();
    return true;
  }
  std::string bytes;
  if (!plv::win32::ReadInputFile(path, kMaxScriptFileBytes, &bytes, error)) return false;
  out->text = ScriptTextFromUtf8(bytes);
  return true;
}

// FACE:HEIGHT[:FLAGS]
bool ParseFont(const std::string& font, Script* out) {
  // For "Arial:40:1" the colons are at 5 and 8, which gives the height "40" and the flags "1". The
  // face may not be empty and cannot contain a colon. Flags left out count as 0 and replace those
  // of the show. Nothing is written to out until every part has passed.
  const size_t a = font.find(':');
  if (a == std::string::npos || a == 0) return false;
  const size_t b = font.find(':', a + 1);
  int64_t height = 0, flags = 0;
  if (!ParseInt(font.substr(a + 1, b == std::string::npos ? std::string::npos : b - a - 1), &height)) return false;
  if (b != std::string::npos && !ParseInt(font.substr(b + 1), &flags)) return false;
  if (height < 1 || height > 500 || flags < 0 || flags > 3) return false;
  out->face = Utf8ToUtf16(font.substr(0, a));
  out->height = static_cast<int32_t>(height);
  out->flags = static_cast<uint32_t>(flags);
  return true;
}

// The width must be 300 to 8192 and the height 1 to 8192. Both are stored before they are checked,
// so they mean something only when this returns true.
bool ParseSize(const std::string& text, int* w, int* h) {
  return std::sscanf(text.c_str(), "%dx%d", w, h) == 2 && *w >= 300 && *h > 0 && *w <= 8192 && *h <= 8192;
}

// from_chars also accepts "inf" and "nan", which is why the finite test is needed.
bool ParseNumber(const std::string& text, double* out) {
  auto r = std::from_chars(text.data(), text.data() + text.size(), *out);
  return r.ec == std::errc() && r.ptr == text.data() + text.size() && std::isfinite(*out);
}

// Sorts known options into o and puts everything else, unknown options included, into rest in the
// order given. The first leftover is the script; what remains after it is for the calling command
// to interpret. The script is read only once all arguments are sorted, so a bad option is reported
// before any file is touched.
bool ParseRender(const Args& args, RenderOptions* o, std::string* error) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // A known option at the very end has no value, matches no branch that needs one and lands in
    // rest.
    const bool more = i + 1 < args.size();
    if (a == "--at" && more) {
      if (!ParseNumber(args[++i], &o->at)) return *error = "bad --at", false;
    } else if (a == "--from" && more) {
      if (!ParseNumber(args[++i], &o->from)) return *error = "bad --from", false;
    } else if (a == "--size" && more) {
      if (!ParseSize(args[++i], &o->width, &o->height)) return *error = "bad --size", false;
    } else if (a == "--full-screen" && more) {
      if (!ParseSize(args[++i], &o->fullWidth, &o->fullHeight)) return *error = "bad --full-screen", false;
    } else if (a == "--speed" && more) {
      if (!ParseInt(args[++i], &o->speed) || o->speed < 1 || o->speed > 20) return *error = "bad --speed", false;
    } else if (a == "--font" && more) {
      o->font = args[++i];
    } else if (a == "--action" && more) {
      o->actions.push_back(args[++i]);
    } else if (a == "--select" && more) {
      const std::string v = args[++i];
      const size_t c = v.find(':');
      // "3:10" selects from 3 to 10. Both sides must be whole integers; a negative start passes
      // here, but SetUp then makes no selection.
      if (c == std::string::npos || !ParseInt(v.substr(0, c), &o->selectFrom) || !ParseInt(v.substr(c + 1), &o->selectTo))
        return *error = "bad --select", false;
    } else if (a == "--reverse") {
      o->reverse = true;
    } else {
      o->rest.push_back(a);
    }
  }
  if (o->rest.empty()) return *error = "no SCRIPT", false;
  o->script = o->rest[0];
  o->rest.erase(o->rest.begin());
  if (!ReadScript(o->script, &o->text, error)) return false;
  if (!o->font.empty() && !ParseFont(o->font, &o->text)) return *error = "bad --font " + o->font, false;
  // The option accepts only 1 to 20, so a negative speed here means it was not given. The script's
  // speed is used if it lies in that range, otherwise 10: a show with speed 25 runs at 10.
  if (o->speed < 0) o->speed = o->text.speed >= 1 && o->text.speed <= 20 ? o->text.speed : 10;
  return true;
}


// A controller that answers the window's calls and, when asked, prints them.
class RecordingController final : public IQBTavCtrl {
 public:
  // The stage pointer is only stored here, because the Stage is still being constructed at this
  // point. The property set created here is held until the destructor releases it.
  explicit RecordingController(Stage* stage) : stage_(stage) { CreatePropertySet(&show_); }
  ~RecordingController() {
    if (show_) show_->Release();
  }
  // Off at first, so calls made during SetUp stay silent unless RecordHooks was used before it.
  bool print = false;
  // The answer GetGapToNextAction gives (seconds; -1 for none).
  double gap = -1;

  HRESULT QueryInterface(REFIID, void** object) override {
    if (object) *object = nullptr;
    return E_NOINTERFACE;
  }
  // The counts are constant because the Stage owns this object through a unique_ptr; a Release
  // from the window must not delete it.
  ULONG AddRef() override { return 1; }
  ULONG Release() override { return 1; }
  HRESULT Initialize(IQBTavUIMgr*, IQBPropertySet*, HWND, HWND, HMODULE, void*, void*) override { return 0; }
  IQBPropertySet* GetApplicationSet() override { return nullptr; }
  IQBPropertySet* GetShowSet() override {
    // The caller receives its own reference and has to release it.
    if (show_) show_->AddRef();
    return show_;
  }
  IQBPropertySet* GetDeviceManagerSet() override { return nullptr; }
  IQBPropertySet* GetSysConfigSet() override { return nullptr; }
  HRESULT SetSysConfigSet(IQBPropertySet*) override { return 0; }
  HRESULT StopRendering() override { return 0; }
  HRESULT StartRendering() override { return 0; }
  HRESULT GetScene(IQBAVS1** out) override { return Null(out); }
  HRESULT GetAudioDevice(IQBAudioDevice** out) override { return Null(out); }
  HRESULT PlayTestClip() override { return 0; }
  HRESULT StopTestClip() override { return 0; }
  int32_t IsNotPaused() override { return 1; }
  int32_t SetLookAhead(float) override { return 0; }
  int32_t SetTileHeight(int32_t) override { return 0; }
  // Methods that go through Hook can appear in the output; those that simply return a constant
  // leave no trace.
  HRESULT SetScriptEnd(float end) override { return Hook(kCtrlSetScriptEnd, "SetScriptEnd", Num(end)); }
  HRESULT SetAdvanceAmount(int32_t) override { return 0; }
  HRESULT NotImplemented41() override { return E_NOTIMPL; }
  HRESULT NotImplemented42() override { return E_NOTIMPL; }
  HRESULT NotImplemented43() override { return E_NOTIMPL; }
  HRESULT NotImplemented57() override { return E_NOTIMPL; }
  HRESULT NotImplemented65() override { return E_NOTIMPL; }
  HRESULT NotImplemented66() override { return E_NOTIMPL; }
  HRESULT NoOperation71() override { return 0; }
  HRESULT EngineKeyDown(uint32_t) override { return 0; }
  HRESULT EngineKeyDown2(uint32_t) override { return 0; }
  HRESULT NoOperation88() override { return 0; }
  HRESULT NotImplemented89() override { return E_NOTIMPL; }
  HRESULT NotImplemented91() override { return E_NOTIMPL; }
  HRESULT NotImplemented101() override { return E_NOTIMPL; }
  HRESULT NotImplemented102() override { return E_NOTIMPL; }
  HRESULT NotImplemented115() override { return E_NOTIMPL; }
  bool IsOutputFree() override { return true; }
  bool IsClipLoadedManual() override { return false; }
  HRESULT ApplyAction(CQBAction*) override { return E_NOTIMPL; }
  int32_t HasCurrentAction() override { return 0; }
  HRESULT StopPreview() override { return 0; }

  HRESULT GetCurrentAction(CQBAction** out) override { return Null(out); }
  HRESULT SetStartOffset(float position) override { return Hook(kCtrlSetStartOffset, "SetStartOffset", Num(position)); }
  HRESULT CopyAction(IQBPropertySet* set, int32_t, float y, int32_t) override {
    // The pasted action's FXId tells which tile it was.
    int32_t fx = -1, type = 0;
    uint32_t size = sizeof(fx);
    IQBPropertySet* effect = nullptr;
    uint32_t psize = sizeof(effect);
    if (set && set->GetProp(&type, 0, AtomFromName("Effect"), &effect, &psize) == 0 && effect) {
      if (effect->GetProp(&type, 0, AtomFromName("FXId"), &fx, &size) != 0) fx = -1;
    }
    return Hook(kCtrlCopyAction, "CopyAction", (set ? "set fx " + std::to_string(fx) : std::string("none")) + " " + Num(y));
  }
  HRESULT AddFileAtPosition(const char16_t* path, CQBAction** inOut, float x, float y, int32_t dropFlag,
                            int32_t index) override {
    // The call reports success but creates no action, and the cleared pointer tells the caller so.
    if (inOut) *inOut = nullptr;
    return Hook(kCtrlAddFileAtPosition, "AddFileAtPosition",
                Utf16ToUtf8(path ? path : u"") + " " + Num(x) + " " + Num(y) + " " + std::to_string(dropFlag) + " " +
                    std::to_string(index));
  }
  HRESULT AddActionFromFile(const char16_t* path, CQBAction** inOut, IUnknown*, int32_t kind, float x,
                            float y) override {
    if (inOut) *inOut = nullptr;
    return Hook(kCtrlAddActionFromFile, "AddActionFromFile",
                Utf16ToUtf8(path ? path : u"") + " " + std::to_string(kind) + " " + Num(x) + " " + Num(y));
  }
  int32_t GetActionContentValue(CQBAction* a) override {
    Hook(kCtrlGetActionContentValue, "GetActionContentValue", Name(a));
    return 0;
  }
  // Only recorded: the action stays in the Stage, so the indexes printed for later calls do not
  // shift.
  HRESULT DeleteAction(CQBAction* a) override { return Hook(kCtrlDeleteAction, "DeleteAction", Name(a)); }
  HRESULT ClearAllItems() override { return Hook(kCtrlClearAllItems, "ClearAllItems", ""); }
  HRESULT RemoveActionMedia(CQBAction* a) override { return Hook(kCtrlRemoveActionMedia, "RemoveActionMedia", Name(a)); }
  HRESULT ClearSelection() override { return Hook(kCtrlClearSelection, "ClearSelection", ""); }
  HRESULT SelectAction(CQBAction* a) override { return Hook(kCtrlSelectAction, "SelectAction", Name(a)); }
  HRESULT PreviewAction(CQBAction* a) override { return Hook(kCtrlPreviewAction, "PreviewAction", Name(a)); }
  HRESULT PreviewActionStill(CQBAction* a) override {
    return Hook(kCtrlPreviewActionStill, "PreviewActionStill", Name(a));
  }
  HRESULT SetPreviewPosition(CQBAction* a, int64_t t) override {
    return Hook(kCtrlSetPreviewPosition, "SetPreviewPosition", Name(a) + " " + std::to_string(t));
  }
  HRESULT ResetSelection() override { return Hook(kCtrlResetSelection, "ResetSelection", ""); }
  HRESULT SelectActionEffect(CQBAction* a) override {
    return Hook(kCtrlSelectActionEffect, "SelectActionEffect", Name(a));
  }
  HRESULT PerformActionNow(CQBAction* a) override { return Hook(kCtrlPerformActionNow, "PerformActionNow", Name(a)); }
  HRESULT ClearActionAudio(CQBAction* a) override { return Hook(kCtrlClearActionAudio, "ClearActionAudio", Name(a)); }
  HRESULT ClearSoundSelection() override { return Hook(kCtrlClearSoundSelection, "ClearSoundSelection", ""); }
  HRESULT SelectActionSound(CQBAction* a) override {
    return Hook(kCtrlSelectActionSound, "SelectActionSound", Name(a));
  }
  HRESULT PreviewActionSound(CQBAction* a) override {
    return Hook(kCtrlPreviewActionSound, "PreviewActionSound", Name(a));
  }
  HRESULT RemoveActionLink(CQBAction* a) override { return Hook(kCtrlRemoveActionLink, "RemoveActionLink", Name(a)); }
  HRESULT AddAllTimeMarkers() override { return Hook(kCtrlAddAllTimeMarkers, "AddAllTimeMarkers", ""); }
  HRESULT DeleteAllTimeMarkers() override { return Hook(kCtrlDeleteAllTimeMarkers, "DeleteAllTimeMarkers", ""); }
  HRESULT GetGapToNextAction(CQBAction* a, double* out) override {
    // The gap is written even when the call then fails, so a caller sees -1 together with E_FAIL.
    // A gap of 0 counts as a success.
    if (out) *out = gap;
    Hook(kCtrlGetGapToNextAction, "GetGapToNextAction", Name(a));
    return gap < 0 ? E_FAIL : 0;
  }
  HRESULT RequestShowIcon(int32_t kind) override {
    return Hook(kCtrlRequestShowIcon, "RequestShowIcon", std::to_string(kind));
  }
  HRESULT ClearLinkSelection() override { return Hook(kCtrlClearLinkSelection, "ClearLinkSelection", ""); }
  HRESULT SelectActionLink(CQBAction* a) override { return Hook(kCtrlSelectActionLink, "SelectActionLink", Name(a)); }
  HRESULT MoveAction(CQBAction* a, float position, bool flag) override {
    // Unlike the other edits, this one is really carried out, so the action holds its new position
    // afterwards.
    if (a) a->SetActOffset(position);
    return Hook(kCtrlMoveAction, "MoveAction", Name(a) + " " + Num(position) + " " + (flag ? "1" : "0"));
  }
  HRESULT SetStartMark(CQBAction* a, int32_t f) override {
    return Hook(kCtrlSetStartMark, "SetStartMark", Name(a) + " " + std::to_string(f));
  }
  HRESULT SetEndMark(CQBAction* a, int32_t f) override {
    return Hook(kCtrlSetEndMark, "SetEndMark", Name(a) + " " + std::to_string(f));
  }
  HRESULT RebuildTimelineToEnd() override { return Hook(kCtrlRebuildTimelineToEnd, "RebuildTimelineToEnd", ""); }
  HRESULT GetMainSourceIndex(CQBAction* a, int32_t* flag) override {
    if (flag) *flag = 1;
    Hook(kCtrlGetMainSourceIndex, "GetMainSourceIndex", Name(a));
    // The result 1 is nonzero yet not an error for the SUCCEEDED test, so it differs from the 0
    // that Hook returns.
    return 1;
  }
  HRESULT BeginBatch() override { return Hook(kCtrlBeginBatch, "BeginBatch", ""); }
  HRESULT EndBatch() override { return Hook(kCtrlEndBatch, "EndBatch", ""); }
  HRESULT BeginBulkEdit() override { return Hook(kCtrlBeginBulkEdit, "BeginBulkEdit", ""); }
  HRESULT EndBulkEdit() override { return Hook(kCtrlEndBulkEdit, "EndBulkEdit", ""); }

 private:
  template <typename T>
  static HRESULT Null(T** out) {
    // Clears the caller's pointer as well as failing, so that no stale value is left to be used.
    if (out) *out = nullptr;
    return E_FAIL;
  }
  std::string Name(const CQBAction* a) const {
    // Actions are named by their place among the --action options, counted from 0, which keeps the
    // output free of addresses. One that is not on the Stage prints as "action -1".
    return a ? "action " + std::to_string(stage_->IndexOf(a)) : std::string("none");
  }
  // Prints slot, name and arguments on one line, without a trailing space when there are no
  // arguments. It returns 0 whether or not it prints, so switching the recording on does not
  // change what the window is told.
  HRESULT Hook(int32_t slot, const char* name, const std::string& args) {
    if (print) std::printf("hook %d %s%s%s\n", slot, name, args.empty() ? "" : " ", args.c_str());
    return 0;
  }
  Stage* stage_;
  IQBPropertySet* show_ = nullptr;
};

// The controller keeps this address, so a Stage must stay where it was built.
Stage::Stage() : controller(std::make_unique<RecordingController>(this)) {}

Stage::~Stage() {
  // The order matters. The windows go first, while the teleprompter object still exists to receive
  // their closing messages; then the object itself goes, and last the actions it was given
  // pointers to.
  if (prompter && prompter->m_hWnd) DestroyWindow(prompter->m_hWnd);
  if (host) DestroyWindow(host);
  prompter.reset();
  actions.clear();
}

HWND MakeHostWindow(int width, int height) {
  // The class is registered once per process, on the first call. If that fails, the zero atom is
  // kept and later calls return null too.
  static const ATOM atom = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = DefWindowProcW;
    wc.lpszClassName = u"PlvPrompterHost";
    return RegisterClassExW(&wc);
  }();
  if (!atom) return nullptr;
  // A popup without border or caption has no frame, so its client area is the full size asked for.
  return CreateWindowExW(0, u"PlvPrompterHost", u"Teleprompter host", WS_POPUP | WS_VISIBLE, 0, 0, width, height,
                         nullptr, nullptr, nullptr, nullptr);
}

// Compares addresses, not contents, and gives -1 for an action the Stage does not hold.
int32_t Stage::IndexOf(const CQBAction* action) const {
  for (size_t i = 0; i < actions.size(); ++i)
    if (actions[i].get() == action) return static_cast<int32_t>(i);
  return -1;
}

void RecordHooks(Stage* s, bool on) { s->controller->print = on; }

// Passes on the reference that GetShowSet added, which the caller must release.
IQBPropertySet* ShowSetOf(Stage& s) { return s.controller->GetShowSet(); }

// Handles what is queued, including messages posted along the way, and returns once the queue is
// empty; it does not wait for more.
void Pump() {
  MSG msg{};
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

namespace {

// OFFSET[:TYPE[:SECONDS]]: an action at that script position whose main
// content is of TYPE (5) and lasts SECONDS.
std::unique_ptr<CQBAction> MakeAction(HeadlessShowHost* host, const std::string& spec, std::string* error) {
  double offset = 0, seconds = 0;
  int64_t type = 5;
  const size_t a = spec.find(':');
  // With no first colon there is no second either. "12.5:5:3" has its colons at 4 and 6: offset
  // 12.5, type 5, 3 seconds. A bare "12.5" keeps type 5 and length 0.
  const size_t b = a == std::string::npos ? a : spec.find(':', a + 1);
  if (!ParseNumber(spec.substr(0, a), &offset) ||
      (a != std::string::npos && !ParseInt(spec.substr(a + 1, b == std::string::npos ? b : b - a - 1), &type)) ||
      (b != std::string::npos && !ParseNumber(spec.substr(b + 1), &seconds)) || type < 0 || type > 100 ||
      seconds < 0 || seconds > 36000) {
    *error = "bad --action " + spec;
    return nullptr;
  }
  auto action = std::make_unique<CQBAction>(host);
  auto effect = std::make_unique<CQBEffect>(host);
  QBEffectSet* entry = effect->AddEntry(effect->IncomingLayer(), effect->GetSourceVidIndex());
  if (!entry) {
    *error = "cannot make the action's effect";
    return nullptr;
  }
  auto* content = new CQBContentStored(host, nullptr, static_cast<int32_t>(type));
  entry->SetContent(content);
  IQBPropertySet* set = content->GetPropertySet();
  if (set) {
    // The length is in units of 100 nanoseconds: 2.5 seconds become 25000000. The limit of 36000
    // seconds keeps the product far inside 64 bits.
    const int64_t length = static_cast<int64_t>(seconds * 1e7);
    set->SetProp(QBATOM_INT64, 0, AtomFromName("Length"), &length, sizeof(length));
    // Gives back the reference taken by GetPropertySet.
    set->Release();
  }
  action->SetEffect(std::move(effect));
  action->SetActOffset(static_cast<float>(offset));
  return action;
}

}  // namespace

// Builds the Stage step by step and stops at the first failure with a message in error. Whatever
// was made by then stays in the Stage, and its destructor takes it down.
bool SetUp(const RenderOptions& o, Stage* s, std::string* error) {
  if (!InitUiApplication()) return *error = "the window layer could not start Qt", false;
  // The menu texts come from the language pack when it is there.
  if (!GetResourcePackModule()) {
    HMODULE pack = nullptr;
    // A path in the environment variable replaces the default pack; if it fails to load, the
    // default is not tried. Having no pack at all does not stop the setup.
    if (const char* path = std::getenv("PLOVORA_PACK_FILE")) pack = LoadResourcePackFile(path);
    else pack = LoadLibraryW(u"Plovora30en_US.pack");
    if (pack) SetResourceModule(pack);
  }
  InstallWindowPresentSink();
  RegisterShowPropertyNames();
  for (const std::string& spec : o.actions) {
    std::unique_ptr<CQBAction> action = MakeAction(&s->showHost, spec, error);
    if (!action) return false;
    // The Stage takes ownership before the teleprompter is handed the plain pointer further down.
    s->actions.push_back(std::move(action));
  }
  // The screen a full-screen teleprompter fills.
  if (o.fullWidth > 0) SetScreenMetricsForTesting(o.fullWidth, o.fullHeight, 96);
  // A parent window holding the teleprompter: its client area of the asked
  // size with its own scroll bar beside it.
  const int bar = GetSystemMetrics(SM_CXVSCROLL);
  // With a bar 17 wide and a requested width of 640, both the parent and the child are made 657
  // wide, which leaves 640 for the text.
  s->host = MakeHostWindow(o.width + bar, o.height);
  if (!s->host) return *error = "cannot make the parent window", false;
  s->prompter = std::make_unique<CQBTPDirWnd>();
  // After the teleprompter's construction, which starts the process at speed 10.
  StoreTeleprompterSpeed(static_cast<uint32_t>(o.speed));
  CQBTPDirWnd& p = *s->prompter;
  p.SetReverse(o.reverse);
  // Set before the window is created, so that a call made during creation already finds a
  // controller.
  p.SetController(s->controller.get());
  if (!p.CreateTeleprompter(s->host, o.width + bar, o.height, WS_CHILD | WS_VISIBLE | WS_VSCROLL))
    return *error = "cannot make the window", false;
  if (!p.Device()) return *error = "cannot make the device", false;
  SetTeleprompterText(p, &o.text.text, o.text.height, o.text.face, o.text.flags);
  for (const auto& action : s->actions) p.AddAction(action.get(), false);
  if (o.fullWidth > 0) {
    p.SetFullScreen(true);
    // The device is checked a second time because the earlier check says nothing about the state
    // after the switch.
    if (!p.IsFullScreen() || !p.Device()) return *error = "cannot go full screen", false;
  }
  // Comes after the text is set, since the indexes refer to it. A negative start means no
  // selection was asked for.
  if (o.selectFrom >= 0) p.SetSelectionByIndex(static_cast<int32_t>(o.selectFrom), static_cast<int32_t>(o.selectTo));
  // Lets messages queued during the setup take effect before the caller looks at the window.
  Pump();
  return true;
}

// Writes the scroll and size figures of the current frame on one line. The line index holds one
// entry more than is counted as lines, so five entries print as 4; it must not be empty, as the
// subtraction is unsigned.
void PrintFrame(CD3DTeleprompter& p) {
  std::printf("scroll %s lines %zu line-height %d back-buffer %ux%u factors %s %s\n", Num(p.ScrollPosition()).c_str(),
              p.LineIndex().size() - 1, p.LineHeight(), p.BackBufferWidth(), p.BackBufferHeight(),
              Num(p.FactorX()).c_str(), Num(p.FactorY()).c_str());
}

}  // namespace plvtool::prompter

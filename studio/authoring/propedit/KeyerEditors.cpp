/*
 * Runs two dialogs that edit keyer parameter blocks, the properties "CKS2" and "CKS", through
 * sliders and number boxes. Tables tie each control to a float at a byte offset; an edit changes
 * that float in block_.live, then DragStep or Step writes the block under an undo id.
 * OnPropertyChanged reloads the controls when the bound set reports a change. Close ends a drag,
 * on cancel writes the snapshot back as a further step, stops listening, and only then takes the
 * window down and posts the closing message to the host.
 */
#include "studio/authoring/propedit/KeyerEditors.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "platform/ui/Controls.h"
#include "platform/ui/MessageLoop.h"
#include "platform/ui/UserDialogs.h"
#include "platform/ui/WindowLib.h"
#include "studio/core/Undo.h"
#include "studio/properties/UndoSetProp.h"
#include "studio/shell/ShellText.h"

namespace authoring {
namespace {

constexpr UINT kUndoKeyer = 15001;
constexpr UINT kUndoKeyerRestored = 12718;
constexpr UINT kUndoKeyerDefaults = 15025;
constexpr int kIdcReset2 = 614, kIdcRefocus = 18736, kIdcReset1 = 12433;
constexpr UINT kOffString = 12717, kInvalidText = 12715, kInvalidCaption = 12716;

// Copies bytes instead of casting the pointer, so alignment does not matter. There is no bounds
// check: the offset has to lie inside the block, and the callers take it from the field tables.
float FieldAt(const void* block, uint32_t offset) {
  float v;
  std::memcpy(&v, static_cast<const uint8_t*>(block) + offset, sizeof v);
  return v;
}

void SetFieldAt(void* block, uint32_t offset, float v) {
  std::memcpy(static_cast<uint8_t*>(block) + offset, &v, sizeof v);
}

// Folds A to Z only; any other letter, accented ones included, has to match exactly when the "off"
// text is compared.
char16_t Lower(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; }

bool SameIgnoringCase(const std::u16string& a, const std::u16string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

std::u16string Narrowed(const char* text) {
  std::u16string out;
  for (const char* p = text; *p; ++p) out.push_back(static_cast<char16_t>(*p));
  return out;
}

using F2 = ChromaKey2Field;
using CF = ColorCorrectionField;

}  // namespace

// A row's index is what ShowField and CommitBox take, and the loops below count to a literal 14,
// so a new row means changing them too. The offsets are part of the stored block's layout.
const ChromaKey2Field kChromaKey2Fields[14] = {
    {12, 12221, 13928, F2::kHalf, F2::kNoOff},   {16, 13947, 13935, F2::kHalf, F2::kNoOff},
    {20, 12263, 13929, F2::kPlain, F2::kNoOff},  {24, 12264, 13930, F2::kPlain, F2::kNoOff},
    {28, 13945, 13937, F2::kPlain, F2::kOff},    {32, 13942, 13931, F2::kAffine, F2::kNoOff},
    {36, 13948, 13936, F2::kAffine, F2::kNoOff}, {40, 13943, 13932, F2::kPlain, F2::kOff},
    {44, 13944, 13933, F2::kPlain, F2::kOff},    {48, 13946, 13934, F2::kPlain, F2::kOff},
    {92, 13949, 13938, F2::kPlain, F2::kOff},    {96, 13950, 13939, F2::kPlain, F2::kNoOff},
    {100, 13951, 13940, F2::kPlain, F2::kOffAfterChange}, {104, 13952, 13941, F2::kPlain, F2::kOffAfterChange}};

const ChromaKeyField kChromaKeyFields[6] = {
    {8, {12221, 12196, 1, 256, CF::kScaled, 0, 1}},   {12, {12263, 12197, 1, 1024, CF::kScaled, 0, 4}},
    {16, {12264, 12198, 1, 2048, CF::kScaled, 0, 8}}, {24, {12265, 12199, 1, 1024, CF::kScaled, 0, 4}},
    {28, {12267, 12201, 1, 1024, CF::kScaled, 0, 4}}, {32, {12266, 12200, 1, 1024, CF::kScaled, 0, 4}}};

// Maps a stored float to the 0 to 1 scale of the controls: kHalf turns 0.25 into 0.5, kAffine
// turns 0.4 to 0.6 into 0 to 1, so 0.45 becomes 0.25. ChromaKey2Stored has to stay its exact
// inverse, or a value would drift with each edit.
float ChromaKey2Shown(const ChromaKey2Field& field, float stored) {
  switch (field.mapping) {
    case F2::kHalf: return stored * 2;
    case F2::kAffine: return (stored - 0.4f) / 0.2f;
    case F2::kPlain: break;
  }
  return stored;
}

float ChromaKey2Stored(const ChromaKey2Field& field, float shown) {
  switch (field.mapping) {
    case F2::kHalf: return shown * 0.5f;
    case F2::kAffine: return 0.4f + 0.2f * shown;
    case F2::kPlain: break;
  }
  return shown;
}

bool ParseChromaKey2Box(const std::u16string& text, const std::u16string& offText, float* value) {
  // An empty "off" text is ruled out first, because it would make an empty box count as 0 instead
  // of being refused.
  if (!offText.empty() && SameIgnoringCase(text, offText)) {
    *value = 0;
    return true;
  }
  size_t i = 0;
  while (i < text.size() && (text[i] == u' ' || (text[i] >= u'\t' && text[i] <= u'\r'))) ++i;
  std::string narrow;
  for (; i < text.size(); ++i) {
    if (text[i] > 0x7F) return false;
    narrow.push_back(static_cast<char>(text[i]));
  }
  const char* begin = narrow.c_str();
  const char* end = begin + narrow.size();
  bool negative = false;
  // from_chars takes no leading plus, so the sign is read here. A second sign is refused below,
  // since from_chars would itself accept the minus in "+-0.5".
  if (begin != end && (*begin == '+' || *begin == '-')) negative = *begin++ == '-';
  if (begin == end || *begin == '+' || *begin == '-') return false;
  double v = 0;
  const auto [stop, error] = std::from_chars(begin, end, v, std::chars_format::general);
  // The number has to use up the whole text: "0.5x" and even "0.5 " with a trailing space are
  // refused.
  if (stop == begin || stop != end) return false;
  // A value wcstod reads as NaN or infinity counts as 0; beyond range it is no value.
  if (error == std::errc::result_out_of_range) return false;
  if (!std::isfinite(v)) v = 0;
  if (negative) v = -v;
  if (!(v >= 0 && v <= 1)) return false;
  *value = static_cast<float>(v);
  return true;
}

// The second generation.

CEditorPropChromaKey2::CEditorPropChromaKey2() = default;

CEditorPropChromaKey2::~CEditorPropChromaKey2() {
  if (hwnd_) {
    HWND w = hwnd_;
    // Both links are cut before DestroyWindow, so messages sent while the window goes down find no
    // object in Proc; a box losing the focus then cannot start a commit on an editor being
    // destroyed.
    hwnd_ = nullptr;
    SetWindowLongPtrW(w, DWLP_USER, 0);
    DestroyWindow(w);
  }
  block_.StopListening();
}

INT_PTR CEditorPropChromaKey2::DoModal(HWND owner, HWND notify) {
  owner_ = owner;
  notify_ = notify ? notify : owner;
  // Close reads this to choose between EndDialog and DestroyWindow; a DialogBoxParamW dialog has
  // to end through EndDialog.
  modal_ = true;
  return DialogBoxParamW(AppModule().GetResourceInstance(), MAKEINTRESOURCEW(kDialogId), owner, &Proc,
                         reinterpret_cast<LPARAM>(this));
}

HWND CEditorPropChromaKey2::CreateEditor(HWND owner) {
  owner_ = owner;
  notify_ = owner;
  modal_ = false;
  return CreateDialogParamW(AppModule().GetResourceInstance(), MAKEINTRESOURCEW(kDialogId), owner, &Proc,
                            reinterpret_cast<LPARAM>(this));
}

void CEditorPropChromaKey2::SetObject(IQBPropertySet* set) {
  block_.Bind(this, set);
  if (hwnd_) Refresh();
}

void CEditorPropChromaKey2::ShowField(int i, bool changed) {
  const ChromaKey2Field& field = kChromaKey2Fields[i];
  const float shown = ChromaKey2Shown(field, FieldAt(&block_.live.Get(), field.offset));
  // kOff fields read "off" at zero at any time, kOffAfterChange fields only after an edit in this
  // dialog; a plain Refresh shows those as 0.000.
  const bool off = shown < 0.001f && (field.off == F2::kOff || (field.off == F2::kOffAfterChange && changed));
  char text[64] = {};
  std::snprintf(text, sizeof text, "%2.3f", std::isfinite(shown) ? static_cast<double>(shown) : 0.0);
  SetDlgItemTextW(hwnd_, field.box, off ? offText_.c_str() : Narrowed(text).c_str());
  // Rounded: (0.5 - 0.4) / 0.2 comes out a hair below 0.5 in floats.
  const double position = std::isfinite(shown) ? std::round(shown * 256.0) : 0.0;
  // Only the slider is clamped: a shown value of 1.5 gives 384 and rests at 256 while the box
  // still reads 1.500.
  SendMessageW(GetDlgItem(hwnd_, field.slider), TBM_SETPOS, TRUE,
               position < 0 ? 0 : position > 256 ? 256 : static_cast<LPARAM>(position));
}

void CEditorPropChromaKey2::Refresh() {
  block_.Reload();
  if (!hwnd_) return;
  for (int i = 0; i < 14; ++i) ShowField(i, false);
}

void CEditorPropChromaKey2::OnInit() {
  offText_ = shell::LoadShellText(kOffString);
  for (const ChromaKey2Field& field : kChromaKey2Fields)
    SendMessageW(GetDlgItem(hwnd_, field.slider), TBM_SETRANGE, TRUE, MAKELPARAM(0, 256));
  // The dialog's own handle stands for "no box to return to"; the refocus command tests for it.
  lastEdited_ = hwnd_;
  Refresh();
}

void CEditorPropChromaKey2::OnSlider(HWND slider, WORD code) {
  int i = 0;
  while (i < 14 && GetDlgItem(hwnd_, kChromaKey2Fields[i].slider) != slider) ++i;
  if (i == 14) return;
  const ChromaKey2Field& field = kChromaKey2Fields[i];
  const int position = static_cast<int>(SendMessageW(slider, TBM_GETPOS, 0, 0));
  // Position 128 is 0.5 on the shown scale and is stored as 0.25 for a kHalf field, as 0.5 for a
  // kAffine one.
  SetFieldAt(&block_.live.Edit(), field.offset, ChromaKey2Stored(field, static_cast<float>(position) / 256.0f));
  ShowField(i, true);
  lastEdited_ = hwnd_;
  // The controls already show the edit ("off" after a change included); the write's notice is not a change from elsewhere.
  writing_ = true;
  block_.DragStep(code, kUndoKeyer);
  writing_ = false;
}

void CEditorPropChromaKey2::CommitBox(int i) {
  const ChromaKey2Field& field = kChromaKey2Fields[i];
  HWND box = GetDlgItem(hwnd_, field.box);
  WCHAR text[261] = {};
  GetWindowTextW(box, text, 261);
  float value = 0;
  // A refused text leaves the block untouched and no undo step is made; the box gets the focus
  // back with its text selected for retyping.
  if (!ParseChromaKey2Box(text, offText_, &value)) {
    MessageBoxW(hwnd_, shell::LoadShellText(kInvalidText).c_str(), shell::LoadShellText(kInvalidCaption).c_str(),
                MB_ICONERROR | MB_TOPMOST);
    SetFocus(box);
    SendMessageW(box, EM_SETSEL, 0, -1);
    return;
  }
  SetFieldAt(&block_.live.Edit(), field.offset, ChromaKey2Stored(field, value));
  ShowField(i, true);
  lastEdited_ = box;
  // Without the flag, the notice of this write would run Refresh, which draws with changed = false
  // and turns a fresh "off" of a kOffAfterChange field into 0.000.
  writing_ = true;
  block_.Step(kUndoKeyer);
  writing_ = false;
}

void CEditorPropChromaKey2::Close(INT_PTR code) {
  // An open drag is ended first, so that the restoring step below stands as an undo step of its
  // own.
  block_.EndDrag();
  if (code == IDCANCEL && block_.Set()) {
    block_.live.SetData(block_.snapshot);
    block_.Step(kUndoKeyerRestored);
  }
  block_.StopListening();
  HWND notify = notify_;
  HWND w = hwnd_;
  if (modal_) EndDialog(w, code);
  else DestroyWindow(w);
  // Posted, not sent: the host handles it after this method has returned, so a host that deletes
  // the editor in response does not do so under running code. The local copy of the handle avoids
  // reading members after the window is gone.
  if (notify && IsWindow(notify)) PostMessageW(notify, kMsgChromaKey2Closed, 0, 0);
}

bool CEditorPropChromaKey2::OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_HSCROLL:
      if (!lParam) return false;
      OnSlider(reinterpret_cast<HWND>(lParam), LOWORD(wParam));
      return true;
    case WM_COMMAND: {
      const int id = LOWORD(wParam);
      const int code = static_cast<int16_t>(HIWORD(wParam));
      for (int i = 0; i < 14; ++i) {
        if (kChromaKey2Fields[i].box != id) continue;
        if (code == EN_KILLFOCUS || code == kBoxEnterCode) CommitBox(i);
        return true;
      }
      if (id == IDOK) Close(IDOK);
      else if (id == IDCANCEL) Close(IDCANCEL);
      else if (id == kIdcReset2) {
        block_.ResetStep(kUndoKeyerDefaults);
        Refresh();
      } else if (id == kIdcRefocus) {
        // Taking the focus from a box commits it, and CommitBox records it in lastEdited_, so the
        // next line can hand the focus back to that box.
        SetFocus(hwnd_);
        if (lastEdited_ && lastEdited_ != hwnd_) SetFocus(lastEdited_);
      } else {
        return false;
      }
      return true;
    }
    case WM_DESTROY: return true;
    default: return false;
  }
}

INT_PTR CEditorPropChromaKey2::Proc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto* self = reinterpret_cast<CEditorPropChromaKey2*>(GetWindowLongPtrW(dialog, DWLP_USER));
  if (msg == WM_INITDIALOG) {
    self = reinterpret_cast<CEditorPropChromaKey2*>(lParam);
    SetWindowLongPtrW(dialog, DWLP_USER, lParam);
    self->hwnd_ = dialog;
    self->OnInit();
    return TRUE;
  }
  // Messages that arrive before WM_INITDIALOG has stored the pointer get the default handling.
  if (!self) return FALSE;
  if (msg == WM_NCDESTROY) {
    // The window's last message: with the handle cleared, the destructor will not destroy the
    // window a second time.
    self->hwnd_ = nullptr;
    return FALSE;
  }
  // Enter in a box commits it (the dialog's default button would close it).
  if (msg == WM_COMMAND && LOWORD(wParam) == IDOK) {
    HWND focus = GetFocus();
    for (int i = 0; i < 14; ++i)
      if (focus && focus == GetDlgItem(dialog, kChromaKey2Fields[i].box)) {
        self->CommitBox(i);
        return TRUE;
      }
  }
  return self->OnMessage(msg, wParam, lParam) ? TRUE : FALSE;
}

HRESULT CEditorPropChromaKey2::OnPropertyChanged(IQBPropertySet* set, QBAtom atom, uint32_t) {
  if (set && set == block_.Set() && atom == AtomFromName("CKS2") && !writing_) Refresh();
  return 0;
}

// The first generation.

CEditorPropChromaKey::CEditorPropChromaKey() : PageDialog(kDialogId) {}

CEditorPropChromaKey::~CEditorPropChromaKey() {
  // The loop holds a pointer to the member boxes_, so the filter has to go before the object does.
  // The flag makes the call harmless when WM_DESTROY has already removed it.
  RemoveFilter();
  if (Window()) DestroyWindow(Window());
  block_.StopListening();
}

HWND CEditorPropChromaKey::CreateEditor(HWND owner) {
  owner_ = owner;
  return Create(owner, nullptr);
}

void CEditorPropChromaKey::RemoveFilter() {
  if (!filterAdded_) return;
  if (CMessageLoop* loop = AppModule().GetMessageLoop()) loop->RemoveMessageFilter(&boxes_);
  filterAdded_ = false;
}

void CEditorPropChromaKey::SetObject(IQBPropertySet* set) {
  block_.Bind(this, set);
  if (Window()) Refresh();
}

void CEditorPropChromaKey::Refresh() {
  block_.Reload();
  if (!Window()) return;
  for (int i = 0; i < 6; ++i) {
    const ChromaKeyField& field = kChromaKeyFields[i];
    const float value = FieldAt(&block_.live.Get(), field.offset);
    boxes_.SetValue(field.control.box, value, false);
    SendMessageW(sliders_[i], TBM_SETPOS, TRUE, ColorSliderPosition(field.control, value));
  }
}

void CEditorPropChromaKey::OnInit() {
  for (int i = 0; i < 6; ++i) {
    const ColorCorrectionField& control = kChromaKeyFields[i].control;
    sliders_[i] = GetDlgItem(Window(), control.slider);
    SendMessageW(sliders_[i], TBM_SETRANGE, TRUE, MAKELPARAM(control.sliderMin, control.sliderMax));
  }
  boxes_.Init(Window());
  Refresh();
  if (CMessageLoop* loop = AppModule().GetMessageLoop()) filterAdded_ = loop->AddMessageFilter(&boxes_) != FALSE;
  // Set last, so that filling the boxes in Refresh cannot come back through the callback as edits.
  boxes_.SetCallback(this);
}

void CEditorPropChromaKey::OnSlider(HWND slider, WORD code) {
  int i = 0;
  while (i < 6 && sliders_[i] != slider) ++i;
  if (i == 6) return;
  const int position = static_cast<int>(SendMessageW(slider, TBM_GETPOS, 0, 0));
  SetFieldAt(&block_.live.Edit(), kChromaKeyFields[i].offset,
             ColorSliderValue(kChromaKeyFields[i].control, position));
  // The box is not rewritten here: the notice of the write reaches OnPropertyChanged, whose
  // Refresh updates boxes and sliders alike.
  block_.DragStep(code, kUndoKeyer);
}

void CEditorPropChromaKey::OnEditNotify(int code, int boxId, HWND, bool* handled) {
  if (code != EN_KILLFOCUS && code != kBoxEnterCode) return;
  int i = 0;
  while (i < 6 && kChromaKeyFields[i].control.box != boxId) ++i;
  if (i == 6) return;
  if (handled) *handled = true;
  // An out-of-range number is clamped to the field's limits, not refused with a message as in the
  // second dialog.
  SetFieldAt(&block_.live.Edit(), kChromaKeyFields[i].offset,
             ClampColorBoxValue(kChromaKeyFields[i].control, boxes_.GetValue(boxId)));
  // With no set bound there is no write and thus no notice to redraw the controls, so Refresh is
  // called directly; the reset command does the same.
  if (!block_.Set()) {
    Refresh();
    return;
  }
  block_.Step(kUndoKeyer);
}

void CEditorPropChromaKey::Close(bool cancel) {
  block_.EndDrag();
  if (cancel && block_.Set()) {
    block_.live.SetValues(block_.snapshot);
    block_.Step(kUndoKeyerRestored);
  }
  block_.StopListening();
  HWND notify = owner_;
  DestroyWindow(Window());
  if (notify && IsWindow(notify)) PostMessageW(notify, kMsgChromaKeyClosed, 0, 0);
}

bool CEditorPropChromaKey::OnMessage(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result) {
  switch (msg) {
    case WM_HSCROLL:
      if (!lParam) return false;
      OnSlider(reinterpret_cast<HWND>(lParam), LOWORD(wParam));
      *result = 0;
      return true;
    case WM_COMMAND: {
      const int id = LOWORD(wParam);
      // The range test relies on the six box ids being consecutive. Returning false lets the
      // notification go on to the default handling even after a commit.
      if (id >= kFirstNumberBox && id < kFirstNumberBox + 6) {
        bool handled = false;
        OnEditNotify(static_cast<int16_t>(HIWORD(wParam)), id, reinterpret_cast<HWND>(lParam), &handled);
        return false;
      }
      if (id == IDOK) Close(false);
      else if (id == IDCANCEL) Close(true);
      else if (id == kIdcReset1) {
        block_.ResetStep(kUndoKeyerDefaults);
        if (!block_.Set()) Refresh();
      } else {
        return false;
      }
      *result = 0;
      return true;
    }
    case WM_DESTROY: RemoveFilter(); return false;
    default: return false;
  }
}

HRESULT CEditorPropChromaKey::OnPropertyChanged(IQBPropertySet* set, QBAtom atom, uint32_t) {
  if (set && set == block_.Set() && atom == AtomFromName("CKS")) Refresh();
  return 0;
}

}  // namespace authoring

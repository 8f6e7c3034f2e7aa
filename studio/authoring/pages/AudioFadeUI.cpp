/*
 * Keeps two check boxes and two seconds boxes in step with a pair of records in a property set.
 * SetSet subscribes to the records, and each notice about them leads to Refresh, which rebuilds
 * the controls from what is stored. User input goes the other way: OnCheck writes a record
 * directly, while CommitDuration hands its write to the undo manager.
 */
#include "studio/authoring/pages/AudioFadeUI.h"

#include <cstdio>
#include <cstring>

#include "platform/ui/Controls.h"
#include "platform/win32/WideChar.h"
#include "studio/authoring/pages/PageFormat.h"
#include "studio/authoring/pages/TabDlgActions.h"
#include "studio/core/Undo.h"
#include "studio/properties/UndoSetProp.h"
#include "studio/shell/controls/Tooltip.h"

namespace authoring {
namespace {
QBAtom AudioControlAtom() { return AtomFromName("AudioControl"); }

// Two decimals are shown, so 1.5 becomes "1.50".
std::u16string SecondsText(double seconds) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%02.2lf", seconds);
  return Utf8ToUtf16(buffer);
}
}  // namespace

// The float is copied out of the byte array, since reading it through a cast pointer would break
// the aliasing rules and might be misaligned.
float AudioControlRecord::Seconds() const {
  float value = 0;
  std::memcpy(&value, bytes + 16, sizeof value);
  return value;
}

void AudioControlRecord::SetSeconds(float seconds) { std::memcpy(bytes + 16, &seconds, sizeof seconds); }

AudioFadeUI::~AudioFadeUI() { SetSet(nullptr); }

void AudioFadeUI::Attach(HWND dialog, CQBTooltip* tooltip, int checkIn, int labelIn, int editIn, int checkOut,
                         int labelOut, int editOut) {
  dialog_ = dialog;
  checkIn_ = checkIn, labelIn_ = labelIn, editIn_ = editIn;
  checkOut_ = checkOut, labelOut_ = labelOut, editOut_ = editOut;
  EnableWindow(Item(checkIn_), TRUE);
  EnableWindow(Item(checkOut_), TRUE);
  if (tooltip)
    for (int id : {checkIn_, checkOut_, editIn_, editOut_})
      if (HWND control = Item(id)) tooltip->AddControl(dialog_, control, true);
}

// The subscription ends before the reference is given up, so the old set cannot send notices here
// once it is no longer held.
void AudioFadeUI::SetSet(IQBPropertySet* set) {
  if (set_) {
    set_->RemoveNotification(this, AudioControlAtom(), 0);
    set_->Release();
    set_ = nullptr;
  }
  if (!set) return;
  set->AddRef();
  set_ = set;
  set_->AddNotification(this, 0, AudioControlAtom(), 0);
}

bool AudioFadeUI::Read(int which, AudioControlRecord* out) const {
  return ReadBlock(set_, "AudioControl", static_cast<uint32_t>(which), out->bytes, AudioControlRecord::kSize);
}

void AudioFadeUI::Refresh() {
  if (!dialog_) return;
  for (int which = 0; which < 2; ++which) {
    AudioControlRecord record;
    const bool present = Read(which, &record);
    const WPARAM check = present && record.Enabled() ? BST_CHECKED : BST_UNCHECKED;
    HWND box = Item(CheckId(which));
    if (SendMessageW(box, BM_GETCHECK, 0, 0) != static_cast<LRESULT>(check)) SendMessageW(box, BM_SETCHECK, check, 0);
    SetWindowTextW(Item(EditId(which)), SecondsText(present ? record.Seconds() : 0.0).c_str());
    // A label and its seconds box show only beside a ticked box, and then with the command last
    // given to Show. A notice that arrives while the page has hidden the group thus cannot bring
    // them back.
    const int shown = check == BST_CHECKED ? show_ : SW_HIDE;
    ShowWindow(Item(which ? labelOut_ : labelIn_), shown);
    ShowWindow(Item(EditId(which)), shown);
  }
}

void AudioFadeUI::Show(int command) {
  show_ = command;
  ShowWindow(Item(checkIn_), command);
  ShowWindow(Item(checkOut_), command);
  Refresh();
}

void AudioFadeUI::OnCheck(int which) {
  AudioControlRecord record;
  if (!Read(which, &record)) {
    Refresh();  // nothing to write into: the box shows what is stored
    return;
  }
  const bool on = SendMessageW(Item(CheckId(which)), BM_GETCHECK, 0, 0) == BST_CHECKED;
  // A box that already agrees with the record causes no write.
  if (on == record.Enabled()) return;
  record.SetEnabled(on);
  // The whole record read above goes back, so only byte 0 changes and the duration survives
  // switching a fade off and on.
  set_->SetProp(QBATOM_DATA, static_cast<uint32_t>(which), AudioControlAtom(), record.bytes, AudioControlRecord::kSize);
}

void AudioFadeUI::CommitDuration(int which) {
  WCHAR text[260] = {};
  GetWindowTextW(Item(EditId(which)), text, 260);
  AudioControlRecord record;
  const bool present = Read(which, &record);
  double seconds = 0;
  // Pasted text passes no character filter: only a whole usable number counts.
  if (!present || !ParseFadeSeconds(text, &seconds)) {
    SetWindowTextW(Item(EditId(which)), SecondsText(present ? record.Seconds() : 0.0).c_str());
    return;
  }
  // Brings the accepted text into the standard form, so "1.5" turns into "1.50" even when the
  // value is unchanged.
  SetWindowTextW(Item(EditId(which)), SecondsText(seconds).c_str());
  // The comparison is made as float because the record stores one. As a double, a typed 0.1 would
  // differ from the stored 0.1f and add an undo step for no change.
  if (static_cast<float>(seconds) == record.Seconds()) return;
  record.SetSeconds(static_cast<float>(seconds));
  UndoRedoable* undo = TAVISHUTILS::UndoRedoMgr::Get();
  undo->Begin(static_cast<UINT>(which ? 15004 : 15003));
  undo->Add(new UndoRedoSetProp(set_, QBATOM_DATA, static_cast<uint32_t>(which), AudioControlAtom(), record.bytes,
                                AudioControlRecord::kSize));
  undo->End();
}

// True means that a seconds box had the focus, even if its text was refused and replaced.
bool AudioFadeUI::CommitFocusedEdit() {
  HWND focus = GetFocus();
  for (int which = 0; which < 2; ++which) {
    if (focus && focus == Item(EditId(which))) {
      CommitDuration(which);
      return true;
    }
  }
  return false;
}

// Returns true to have the message dropped. Messages for other windows and anything but WM_CHAR
// pass through.
bool AudioFadeUI::FilterChar(const MSG* msg) {
  if (!msg || msg->message != WM_CHAR || !dialog_) return false;
  if (msg->hwnd != Item(editIn_) && msg->hwnd != Item(editOut_)) return false;
  const WPARAM c = msg->wParam;
  if (c == 8 || (c >= '0' && c <= '9') || c == '.') return false;
  MessageBeep(MB_ICONINFORMATION);
  return true;
}

HRESULT AudioFadeUI::OnPropertyChanged(IQBPropertySet* set, QBAtom atom, uint32_t) {
  if (set == set_ && atom == AudioControlAtom()) Refresh();
  return 0;
}

// A record can first appear after the set was bound, so an addition is treated like a change.
HRESULT AudioFadeUI::OnPropertyAdded(IQBPropertySet* set, QBAtom atom, uint32_t cookie) {
  return OnPropertyChanged(set, atom, cookie);
}

}  // namespace authoring

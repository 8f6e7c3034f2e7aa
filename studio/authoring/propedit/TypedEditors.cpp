/*
 * Shows property values in dialog controls and reads them back, with one editor for each kind of
 * control. Setup fits the controls to a property definition, ShowValue goes from the value's bytes
 * to the controls, and ReadValue goes back, in several editors writing the accepted value to the
 * control again. User actions arrive through OnMessage and end in CommitEdit, while the sliders
 * bracket a whole drag between BeginEdit and EndEdit. Which control ReadValue trusts differs
 * between editors, so code that changes a control must update that one before it commits.
 */
#include "studio/authoring/propedit/TypedEditors.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/ui/Controls.h"
#include "platform/ui/DialogService.h"
#include "platform/ui/ShellDrop.h"
#include "studio/app/AppEnvironment.h"
#include "studio/app/ContentFolderMap.h"
#include "studio/authoring/pages/TabDlgActions.h"

namespace authoring {
namespace {

enum : int {
  kTextCaption = 12547, kTextValue = 12548,
  kSliderCaption = 12562, kSliderMinLabel = 12559, kSliderMaxLabel = 12561, kSlider = 12341, kSliderBox = 12563,
  kFileCaption = 12564, kFileBox = 12565, kFileBrowse = 12155, kFileThumb = 12599, kFileThumbFrame = 12600,
  kBoolCaption = 12588, kChoiceCaption = 12590, kFirstChoice = 12591, kSecondChoice = 12592
};

// A float to an integer of the range, NaN as 0.
int64_t ToInt64(double v) {
  // Infinities give 0 as well. The limits lie just inside the 64-bit range, which keeps the cast
  // defined; -3.7 becomes -3.
  if (!std::isfinite(v)) return 0;
  return static_cast<int64_t>(std::clamp(std::trunc(v), -9.2e18, 9.2e18));
}

std::u16string ContentFolder() {
  AppEnvironment* env = AppEnvironment::Get();
  // Without an environment the result is empty, and Browse then keeps the chosen path in full.
  if (!env || !env->folders) return std::u16string();
  return std::u16string(env->folders->Get(2).GetString());
}

void SetChecked(HWND box, bool on) { SendMessageW(box, BM_SETCHECK, on ? BST_CHECKED : BST_UNCHECKED, 0); }
bool IsChecked(HWND box) { return SendMessageW(box, BM_GETCHECK, 0, 0) == BST_CHECKED; }

}  // namespace

// ---- PropEditText

void PropEditText::OnInitDialog() {
  WndPropEditBase::OnInitDialog();
  CreateTooltip({kTextCaption, kTextValue});
  ready_ = true;
}

void PropEditText::Setup(const QBPropertyDefinition& definition) { SetCaption(kTextCaption, definition); }

void PropEditText::ShowValue(const uint8_t* value) {
  if (property_) SetWindowTextW(Item(kTextValue), property_->FormatValue(value).c_str());
}

// Parses the box by the property's type, writes the bytes, then shows them again so that the box
// holds what was really stored.
void PropEditText::ReadValue(uint8_t* value) {
  if (!property_) return;
  const std::u16string text = WindowText(Item(kTextValue), 1024);
  const int32_t type = TypeCode();
  switch (type) {
    case QBATOM_INT8:
    case QBATOM_INT16:
    case QBATOM_INT32:
    case QBATOM_UINT8:
    case QBATOM_UINT16:
    case QBATOM_UINT32: {
      const int64_t v = ToInt64(ParseTypedNumber(text));
      // The low 32 bits are kept, so an unsigned 3000000000 travels as -1294967296 with the same
      // bits.
      SetIntValue(value, static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v))));
      break;
    }
    case QBATOM_FLOAT32: {
      const float v = ParseTypedNumber(text);
      // The value is a plain byte buffer, so it is filled by memcpy and not through a float
      // pointer.
      std::memcpy(value, &v, 4);
      break;
    }
    case QBATOM_FLOAT64: {
      const double v = ParseTypedNumber(text);
      std::memcpy(value, &v, 8);
      break;
    }
    default: property_->ParseValue(text, value); break;
  }
  ShowValue(value);
}

bool PropEditText::OnMessage(UINT msg, WPARAM wParam, LPARAM, LRESULT*) {
  // The typed text is taken when the box loses the focus, as one undo step.
  if (msg == WM_COMMAND && LOWORD(wParam) == kTextValue && HIWORD(wParam) == EN_KILLFOCUS) {
    // The edit control sets this flag when the user types, so merely passing through the box makes
    // no undo step.
    if (SendMessageW(Item(kTextValue), EM_GETMODIFY, 0, 0)) {
      // Clearing the flag before the commit means that another focus loss during CommitEdit finds
      // nothing left to take.
      SendMessageW(Item(kTextValue), EM_SETMODIFY, FALSE, 0);
      CommitEdit();
    }
    return true;
  }
  return false;
}

// ---- sliders

void SliderEditor::OnInitDialog() {
  WndPropEditBase::OnInitDialog();
  CreateTooltip({kSliderCaption, kSliderMinLabel, kSliderMaxLabel, kSlider, kSliderBox});
}

bool SliderEditor::OnMessage(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT*) {
  // The trackbar sends its own handle in lParam, which tells it from other sources of WM_HSCROLL.
  if (msg == WM_HSCROLL && reinterpret_cast<HWND>(lParam) == Item(kSlider)) {
    OnScroll(LOWORD(wParam));
    return true;
  }
  return false;
}

// A drag sends many codes and then SB_ENDSCROLL. The first one opens an edit, later ones apply
// within it and the last closes it, so the whole drag is one edit.
void SliderEditor::OnScroll(WORD code) {
  if (!property_) return;
  if (code == SB_ENDSCROLL) {
    ApplyIfReady();
    // The end code can come with no edit open, for instance after a wheel step that closed its
    // own.
    if (editOpen_) EndEdit();
    editOpen_ = false;
    return;
  }
  const int position = static_cast<int>(SendMessageW(Item(kSlider), TBM_GETPOS, 0, 0));
  // The box must be updated before the value is applied, because PropEditFloatSlider::ReadValue
  // reads the box and not the thumb.
  SetWindowTextW(Item(kSliderBox), PositionText(position).c_str());
  // A wheel step is a complete edit of its own and doesn't depend on SB_ENDSCROLL to close it.
  // PreTranslateMessage sets the flag just before the trackbar handles the message.
  if (wheel_) {
    wheel_ = false;
    BeginEdit();
    ApplyIfReady();
    EndEdit();
    return;
  }
  if (!editOpen_) {
    BeginEdit();
    editOpen_ = true;
  }
  ApplyIfReady();
}

// Starts from the range of the integer type and narrows it by the limits the definition declares.
void PropEditIntSlider::Setup(const QBPropertyDefinition& definition) {
  SetCaption(kSliderCaption, definition);
  int64_t low = 0, high = 0;
  IntTypeRange(definition.typeCode, &low, &high);
  // Trackbar positions are signed 32-bit: an unsigned 32-bit value's slider ends there.
  high = std::min<int64_t>(high, INT32_MAX);
  min_ = low;
  max_ = high;
  auto fieldValue = [&](const uint8_t* field) -> int64_t {
    // An unsigned 32-bit limit is read as such, or 3000000000 would come out negative.
    if (definition.typeCode == QBATOM_UINT32) {
      uint32_t v;
      std::memcpy(&v, field, 4);
      return v;
    }
    return GetIntValue(field);
  };
  // A declared limit can't go beyond the range above: an unsigned maximum of 3000000000 ends at
  // 2147483647.
  if (definition.flags & QBPropertyDefinition::kHasMinimum) min_ = std::clamp(fieldValue(definition.minimum), low, high);
  if (definition.flags & QBPropertyDefinition::kHasMaximum) max_ = std::clamp(fieldValue(definition.maximum), low, high);
  // std::clamp needs its limits in order, and both ShowValue and OnEditCommitted pass these two.
  if (max_ < min_) max_ = min_;
  // A limit that comes just from the type is still in force, but its label stays hidden.
  ShowWindow(Item(kSliderMinLabel), (definition.flags & QBPropertyDefinition::kHasMinimum) ? SW_SHOW : SW_HIDE);
  ShowWindow(Item(kSliderMaxLabel), (definition.flags & QBPropertyDefinition::kHasMaximum) ? SW_SHOW : SW_HIDE);
  SetWindowTextW(Item(kSliderMinLabel), FormatInt(min_).c_str());
  SetWindowTextW(Item(kSliderMaxLabel), FormatInt(max_).c_str());
  SendMessageW(Item(kSlider), TBM_SETRANGEMIN, FALSE, static_cast<LPARAM>(min_));
  // TRUE asks for a redraw, left to the second message so that the trackbar draws once with both
  // ends set.
  SendMessageW(Item(kSlider), TBM_SETRANGEMAX, TRUE, static_cast<LPARAM>(max_));
}

// The box shows the true value even when the thumb stops at an end: 3000000000 is written out in
// full with the thumb at 2147483647 or a lower maximum.
void PropEditIntSlider::ShowValue(const uint8_t* value) {
  int64_t v = GetIntValue(value);
  if (TypeCode() == QBATOM_UINT32) {
    uint32_t u;
    std::memcpy(&u, value, 4);
    v = u;
  }
  SendMessageW(Item(kSlider), TBM_SETPOS, TRUE, static_cast<LPARAM>(std::clamp<int64_t>(v, min_, max_)));
  SetWindowTextW(Item(kSliderBox), FormatInt(v).c_str());
}

// The value comes from the thumb and not from the box, so typed text counts only after
// OnEditCommitted has moved the thumb.
void PropEditIntSlider::ReadValue(uint8_t* value) {
  const LRESULT position = SendMessageW(Item(kSlider), TBM_GETPOS, 0, 0);
  SetIntValue(value, static_cast<int32_t>(position));
}

void PropEditIntSlider::OnEditCommitted(int, HWND edit) {
  // In a range of 0 to 100, a typed 12.7 becomes 12 and 250 becomes 100.
  const int64_t v = std::clamp(ToInt64(ReadTypedBox(edit)), min_, max_);
  SetWindowTextW(edit, FormatInt(v).c_str());
  SendMessageW(Item(kSlider), TBM_SETPOS, TRUE, static_cast<LPARAM>(v));
}

std::u16string PropEditIntSlider::PositionText(int position) const { return FormatInt(position); }

PropEditFloatSlider::~PropEditFloatSlider() {
  // OnDestroy clears filterAdded_, so this runs only if the dialog didn't go through it. Otherwise
  // the message loop would be left with a pointer to a destroyed editor.
  if (filterAdded_)
    if (CMessageLoop* loop = AppModule().GetMessageLoop()) loop->RemoveMessageFilter(this);
}

void PropEditFloatSlider::OnInitDialog() {
  SliderEditor::OnInitDialog();
  if (CMessageLoop* loop = AppModule().GetMessageLoop()) filterAdded_ = loop->AddMessageFilter(this) != FALSE;
}

void PropEditFloatSlider::OnDestroy() {
  if (filterAdded_)
    if (CMessageLoop* loop = AppModule().GetMessageLoop()) loop->RemoveMessageFilter(this);
  filterAdded_ = false;
  SliderEditor::OnDestroy();
}

BOOL PropEditFloatSlider::PreTranslateMessage(MSG* msg) {
  // The wheel is just noted here, and returning FALSE lets the message go on to the trackbar. The
  // test for a null window keeps a thread message from matching when the slider item doesn't
  // exist.
  if (msg->message == WM_MOUSEWHEEL && msg->hwnd && msg->hwnd == Item(kSlider)) wheel_ = true;
  return FALSE;
}

// Both float types are handled as float inside the editor, and Write widens again for the 64-bit
// one.
float PropEditFloatSlider::Read(const uint8_t* value) const {
  if (TypeCode() == QBATOM_FLOAT64) {
    double d;
    std::memcpy(&d, value, 8);
    return static_cast<float>(d);
  }
  float f;
  std::memcpy(&f, value, 4);
  return f;
}

void PropEditFloatSlider::Write(uint8_t* value, float v) const {
  if (TypeCode() == QBATOM_FLOAT64) {
    const double d = v;
    std::memcpy(value, &d, 8);
  } else {
    std::memcpy(value, &v, 4);
  }
}

// Maps a value to one of 256 equal steps, rounding down within the range: 3 in a range of 2 to 6
// gives 0.25 * 256 = 64. Values outside stop at 0 or 256, and an empty range or a value that isn't
// finite gives 0.
int PropEditFloatSlider::Position(float value, float minimum, float maximum) {
  const float span = maximum - minimum;
  if (!std::isfinite(value) || !std::isfinite(span) || span == 0) return 0;
  const float p = std::trunc((value - minimum) / span * 256.0f);
  return static_cast<int>(std::clamp(p, 0.0f, 256.0f));
}

void PropEditFloatSlider::Setup(const QBPropertyDefinition& definition) {
  SetCaption(kSliderCaption, definition);
  auto field = [&](const uint8_t* bytes) {
    float v = 0;
    if (definition.typeCode == QBATOM_FLOAT64) {
      double d;
      std::memcpy(&d, bytes, 8);
      v = static_cast<float>(d);
    } else {
      std::memcpy(&v, bytes, 4);
    }
    // An infinite or NaN limit would spoil the later clamping and the span, so it counts as 0.
    return std::isfinite(v) ? v : 0.0f;
  };
  // A limit that isn't declared defaults to 0 below and 1 above, so the slider always has two
  // ends.
  min_ = (definition.flags & QBPropertyDefinition::kHasMinimum) ? field(definition.minimum) : 0.0f;
  max_ = (definition.flags & QBPropertyDefinition::kHasMaximum) ? field(definition.maximum) : 1.0f;
  // A declared minimum of 5 without a maximum gives 5 and 1, which are swapped to the 1 to 5 that
  // std::clamp needs.
  if (max_ < min_) std::swap(min_, max_);
  SetWindowTextW(Item(kSliderMinLabel), FormatFixed(min_).c_str());
  SetWindowTextW(Item(kSliderMaxLabel), FormatFixed(max_).c_str());
  ShowWindow(Item(kSliderMinLabel), SW_SHOW);
  ShowWindow(Item(kSliderMaxLabel), SW_SHOW);
  // The trackbar runs from 0 to 256 whatever the property's range; Position and PositionText
  // convert.
  SendMessageW(Item(kSlider), TBM_SETRANGEMIN, FALSE, 0);
  SendMessageW(Item(kSlider), TBM_SETRANGEMAX, TRUE, 256);
}

void PropEditFloatSlider::ShowValue(const uint8_t* value) {
  const float v = Read(value);
  SendMessageW(Item(kSlider), TBM_SETPOS, TRUE, Position(v, min_, max_));
  SetWindowTextW(Item(kSliderBox), FormatFixed(v).c_str());
}

void PropEditFloatSlider::ReadValue(uint8_t* value) {
  // The box is the source here, unlike in the integer slider, so a typed value isn't tied to the
  // 256 thumb steps.
  const float v = std::clamp(ReadTypedBox(Item(kSliderBox)), min_, max_);
  const std::u16string shown = FormatFixed(v);
  SetWindowTextW(Item(kSliderBox), shown.c_str());
  // The value stored is the one shown, with two decimals.
  Write(value, ParseTypedNumber(shown));
}

void PropEditFloatSlider::OnEditCommitted(int, HWND edit) {
  const float v = std::clamp(ReadTypedBox(edit), min_, max_);
  SetWindowTextW(edit, FormatFixed(v).c_str());
  // The thumb is placed from the text read back and not from v, so it agrees with the number
  // ReadValue will store.
  SendMessageW(Item(kSlider), TBM_SETPOS, TRUE, Position(ParseTypedNumber(FormatFixed(v)), min_, max_));
}

// The reverse of Position: step 64 in a range of 2 to 6 gives 3. Most steps are then rounded by
// the text, as step 85 of 0 to 1 is 0.332 and shows as 0.33.
std::u16string PropEditFloatSlider::PositionText(int position) const {
  return FormatFixed(min_ + static_cast<float>(position) * (1.0f / 256.0f) * (max_ - min_));
}

// ---- PropEditFileName

void PropEditFileName::OnInitDialog() {
  WndPropEditBase::OnInitDialog();
  if (HWND frame = Item(kFileThumbFrame))
    SetWindowPos(frame, nullptr, 0, 0, 71, 55, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  CreateTooltip({kFileCaption, kFileBox, kFileBrowse, kFileThumb, kFileThumbFrame});
  SetWindowLongPtrW(Window(), GWL_EXSTYLE, GetWindowLongPtrW(Window(), GWL_EXSTYLE) | WS_EX_ACCEPTFILES);
  // From here on the shell sends WM_DROPFILES to this window, which OnMessage handles.
  DragAcceptFiles(Window(), TRUE);
  ready_ = true;
}

void PropEditFileName::Setup(const QBPropertyDefinition& definition) { SetCaption(kFileCaption, definition); }

// The box gets the resolved and localised path for reading, while path_ keeps the stored form. The
// two may differ, so neither can stand in for the other.
void PropEditFileName::ShowValue(const uint8_t* value) {
  if (!property_) return;
  std::u16string text = property_->FormatValue(value);
  if (text.size() > 511) text.resize(511);
  path_ = text;
  SetWindowTextW(Item(kFileBox), LocalizedPath(ResolveContentPath(text)).c_str());
}

// Writes as much of path_ as the property's size and the value buffer hold.
void PropEditFileName::StorePath(uint8_t* value) const {
  const size_t size = property_ ? std::min<size_t>(static_cast<size_t>(property_->Definition().valueSize), kValueBytes) : 0;
  if (size < 2) return;
  // Clearing the whole field first ends the text and leaves nothing of a longer earlier path
  // behind it.
  std::memset(value, 0, size);
  // One character is kept back for the terminator: a field of 520 bytes takes 259 characters.
  const size_t chars = std::min(path_.size(), size / 2 - 1);
  std::memcpy(value, path_.data(), chars * 2);
}

void PropEditFileName::ReadValue(uint8_t* value) {
  if (!property_) return;
  const std::u16string typed = WindowText(Item(kFileBox), 1024);
  // The box shows localised names: map the folder and the name back to the disk's.
  const size_t cut = typed.find_last_of(u"/\\");
  const std::u16string typedName = cut == std::u16string::npos ? typed : typed.substr(cut + 1);
  std::u16string folder;
  // A name typed without a folder stays in the folder of the present path: with D:/media/a.png
  // shown, typing b.png gives D:/media/b.png.
  if (cut == std::u16string::npos) {
    const std::u16string present = ResolveContentPath(path_);
    const size_t at = present.find_last_of(u"/\\");
    folder = at == std::u16string::npos ? std::u16string() : present.substr(0, at);
  } else if (FAILED(ContentFolderMap::GetRealPath(typed.substr(0, cut).c_str(), &folder)) || folder.empty()) {
    folder = typed.substr(0, cut);
  }
  std::u16string name;
  // If there is no folder or the name has no mapping, the typed name is used as it stands.
  if (folder.empty() || FAILED(ContentFolderMap::Delocalize(folder.c_str(), typedName.c_str(), &name)) || name.empty())
    name = typedName;
  path_ = folder.empty() ? name : folder + u"/" + name;
  StorePath(value);
  // Showing the stored bytes again sets path_ and the box to what fitted in the field.
  ShowValue(value);
}

void PropEditFileName::DropFile(const std::u16string& path) {
  path_ = path;
  // The box must hold the path before the commit, since ReadValue rebuilds path_ from its text.
  SetWindowTextW(Item(kFileBox), path.c_str());
  CommitEdit();
}

// For this editor the definition's text is the dialog's file filter and its maximum field holds
// the dialog title.
void PropEditFileName::Browse() {
  if (!property_) return;
  const QBPropertyDefinition& d = property_->Definition();
  std::u16string filter = d.Text();
  // The dialog wants its filter parts separated by zeros and the list closed by two, so
  // "Images|*.png" becomes two zero-ended strings and a final zero.
  for (char16_t& c : filter)
    if (c == u'|') c = 0;
  filter.push_back(0);
  filter.push_back(0);
  WCHAR title[64] = {};
  // At most 63 characters are copied, so the last element stays zero and ends the title.
  std::memcpy(title, d.maximum, 63 * sizeof(WCHAR));
  WCHAR file[260] = {};
  const std::u16string start = path_.substr(0, 259);
  std::memcpy(file, start.data(), start.size() * 2);
  const std::u16string folder = ContentFolder();
  OPENFILENAMEW ofn{};
  ofn.lStructSize = 88;
  ofn.lpstrFilter = filter.c_str();
  ofn.lpstrFile = file;
  ofn.nMaxFile = 260;
  ofn.lpstrInitialDir = folder.c_str();
  ofn.lpstrTitle = title;
  ofn.Flags = OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST | OFN_EXPLORER | 0x00200000 /* OFN_LONGNAMES */;
  // Cancelling returns here, before the path or the box has been touched.
  if (!GetOpenFileNameW(&ofn)) return;
  // The folder must be followed by a separator to count as a prefix. With C:/Media as the folder,
  // C:/Media/a.png is cut to its last part with a leading backslash, but C:/MediaOld/a.png stays
  // whole.
  std::u16string chosen = QBPropertyDefinition::Field(file, 260);
  // A file inside the content folder is stored relative to it.
  if (!folder.empty() && chosen.size() > folder.size() && chosen.compare(0, folder.size(), folder) == 0 &&
      (chosen[folder.size()] == u'/' || chosen[folder.size()] == u'\\'))
    chosen = u"\\" + chosen.substr(folder.size() + 1);
  SetWindowTextW(Item(kFileBox), chosen.c_str());
  path_ = chosen;
  SendMessageW(Item(kFileBox), EM_SETMODIFY, FALSE, 0);
  CommitEdit();
}

bool PropEditFileName::OnMessage(UINT msg, WPARAM wParam, LPARAM, LRESULT*) {
  if (msg == WM_COMMAND && LOWORD(wParam) == kFileBrowse && HIWORD(wParam) == BN_CLICKED) {
    Browse();
    return true;
  }
  if (msg == WM_DROPFILES) {
    HDROP drop = reinterpret_cast<HDROP>(wParam);
    WCHAR name[261] = {};
    // Of several dropped files only the first is taken.
    if (DragQueryFileW(drop, 0, name, 261) > 0) DropFile(QBPropertyDefinition::Field(name, 261));
    // The drop handle is released whether or not a name could be read.
    DragFinish(drop);
    return true;
  }
  return false;
}

// ---- PropEditBool

void PropEditBool::OnInitDialog() {
  WndPropEditBase::OnInitDialog();
  CreateTooltip({kBoolCaption, kBoxes[0], kBoxes[1], kBoxes[2], kBoxes[3], kBoxes[4], kBoxes[5]});
  ready_ = true;
}

// A boolean gets one box. Otherwise the definition's minimum field is a bit mask, and its set bits
// get boxes from the lowest up, six at most: mask 5 gives box 0 bit 0 and box 1 bit 2.
void PropEditBool::Setup(const QBPropertyDefinition& definition) {
  SetCaption(kBoolCaption, definition);
  boxes_ = 0;
  const std::vector<std::u16string> parts = definition.TextParts();
  if (definition.typeCode == QBATOM_BOOLEAN) {
    SetWindowTextW(Item(kBoxes[0]), definition.Text().c_str());
    boxes_ = 1;
  } else {
    const uint32_t mask = static_cast<uint32_t>(GetIntValue(definition.minimum));
    for (int bit = 0; bit < 32 && boxes_ < 6; ++bit) {
      if (!(mask & (1u << bit))) continue;
      const size_t k = static_cast<size_t>(boxes_);
      // A bit without its own text still gets a box, with an empty caption.
      SetWindowTextW(Item(kBoxes[k]), k < parts.size() ? parts[k].c_str() : u"");
      bits_[k] = bit;
      ++boxes_;
    }
  }
  // The dialog has six boxes in any case, so those not needed are hidden.
  for (int k = 0; k < 6; ++k) ShowWindow(Item(kBoxes[static_cast<size_t>(k)]), k < boxes_ ? SW_SHOW : SW_HIDE);
}

void PropEditBool::ShowValue(const uint8_t* value) {
  if (TypeCode() == QBATOM_BOOLEAN) {
    // A boolean is stored as a four-byte atom and not as 0 or 1, so it is compared with
    // QBATOM_TRUE.
    int32_t atom;
    std::memcpy(&atom, value, 4);
    SetChecked(Item(kBoxes[0]), atom == QBATOM_TRUE);
    return;
  }
  const uint32_t v = static_cast<uint32_t>(GetIntValue(value));
  for (int k = 0; k < boxes_; ++k)
    SetChecked(Item(kBoxes[static_cast<size_t>(k)]), (v >> bits_[static_cast<size_t>(k)]) & 1u);
}

void PropEditBool::ReadValue(uint8_t* value) {
  if (TypeCode() == QBATOM_BOOLEAN) {
    const int32_t atom = IsChecked(Item(kBoxes[0])) ? QBATOM_TRUE : QBATOM_FALSE;
    std::memcpy(value, &atom, 4);
    return;
  }
  // Bits without a box keep their stored state.
  uint8_t stored[kValueBytes] = {};
  uint32_t v = 0;
  // If the stored value can't be read, the bits without a box start as 0.
  if (property_ && SUCCEEDED(property_->GetValue(stored))) v = static_cast<uint32_t>(GetIntValue(stored));
  for (int k = 0; k < boxes_; ++k) {
    const uint32_t bit = 1u << bits_[static_cast<size_t>(k)];
    // With boxes for bits 0 and 2 and a stored 12, checking the first and clearing the second
    // gives 9: bit 3 has no box and survives.
    v = IsChecked(Item(kBoxes[static_cast<size_t>(k)])) ? (v | bit) : (v & ~bit);
  }
  SetIntValue(value, static_cast<int32_t>(v));
}

bool PropEditBool::OnMessage(UINT msg, WPARAM wParam, LPARAM, LRESULT*) {
  if (msg != WM_COMMAND || HIWORD(wParam) != BN_CLICKED) return false;
  if (std::find(kBoxes.begin(), kBoxes.end(), static_cast<int>(LOWORD(wParam))) == kBoxes.end()) return false;
  // Nothing here toggles the box, so it must have changed its own state before the click arrives,
  // as automatic check boxes do.
  CommitEdit();
  return true;
}

// ---- PropEditMinOrMax

void PropEditMinOrMax::OnInitDialog() {
  WndPropEditBase::OnInitDialog();
  CreateTooltip({kChoiceCaption, kFirstChoice, kSecondChoice});
  ready_ = true;
}

void PropEditMinOrMax::Setup(const QBPropertyDefinition& definition) {
  SetCaption(kChoiceCaption, definition);
  const std::vector<std::u16string> parts = definition.TextParts();
  SetWindowTextW(Item(kFirstChoice), parts.empty() ? u"" : parts[0].c_str());
  SetWindowTextW(Item(kSecondChoice), parts.size() < 2 ? u"" : parts[1].c_str());
}

// The value is compared by bytes with the definition's two limits. If it equals neither, both
// choices stay clear, and if the limits are equal the first one wins.
void PropEditMinOrMax::ShowValue(const uint8_t* value) {
  if (!property_) return;
  const QBPropertyDefinition& d = property_->Definition();
  const size_t n = d.FieldValueBytes();
  const bool first = std::memcmp(value, d.minimum, n) == 0;
  SetChecked(Item(kFirstChoice), first);
  SetChecked(Item(kSecondChoice), !first && std::memcmp(value, d.maximum, n) == 0);
}

void PropEditMinOrMax::ReadValue(uint8_t* value) {
  if (!property_) return;
  const QBPropertyDefinition& d = property_->Definition();
  // Only the first choice is looked at, so the maximum is also what results when neither is
  // checked.
  std::memcpy(value, IsChecked(Item(kFirstChoice)) ? d.minimum : d.maximum, d.FieldValueBytes());
}

bool PropEditMinOrMax::OnMessage(UINT msg, WPARAM wParam, LPARAM, LRESULT*) {
  if (msg != WM_COMMAND || HIWORD(wParam) != BN_CLICKED) return false;
  const int id = LOWORD(wParam);
  if (id != kFirstChoice && id != kSecondChoice) return false;
  // The pair acts as one group whatever the template's grouping.
  SetChecked(Item(kFirstChoice), id == kFirstChoice);
  SetChecked(Item(kSecondChoice), id == kSecondChoice);
  // Both states must be set before the commit, because ReadValue decides by the first choice's
  // state.
  CommitEdit();
  return true;
}

}  // namespace authoring

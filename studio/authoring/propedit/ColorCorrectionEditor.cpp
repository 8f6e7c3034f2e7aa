/*
 * Maps ten floats of a BCCS block to sliders and number boxes through one table row per field. A
 * slider message or box notification is matched to its row; the converted value goes into
 * block_.live through kMembers, and block_ then takes the undo step. Changes to the bound property
 * come back through OnPropertyChanged into Refresh, which reloads the block and sets each control.
 * The message loop holds a pointer to boxes_ while filterAdded_ is true, so the filter has to go
 * before the object does.
 */
#include "studio/authoring/propedit/ColorCorrectionEditor.h"

#include <cmath>

#include "platform/ui/Controls.h"
#include "platform/ui/WindowLib.h"
#include "studio/core/Undo.h"
#include "studio/properties/UndoSetProp.h"

namespace authoring {
namespace {

constexpr int kIdcReset = 12147;
constexpr UINT kUndoColorChange = 15000;
constexpr UINT kUndoColorReset = 15026;

using F = ColorCorrectionField;
// Index i must name the same field here, in kColorCorrectionFields and in sliders_; reorder them
// only together.
constexpr float BCCS::*kMembers[10] = {&BCCS::luma,       &BCCS::hue,        &BCCS::saturation, &BCCS::contrast,
                                       &BCCS::redscale,   &BCCS::greenscale, &BCCS::bluescale,  &BCCS::redoffset,
                                       &BCCS::greenoffset, &BCCS::blueoffset};

}  // namespace

// The offsets' sliders and boxes are not numbered in block order.
const ColorCorrectionField kColorCorrectionFields[10] = {
    {12223, 12196, 1, 1024, F::kScaled, 0, 4},    {12224, 12197, 1, 360, F::kHue, -179, 180},
    {12225, 12198, 1, 1024, F::kScaled, 0, 4},    {12226, 12199, 1, 1024, F::kContrast, -1, 3},
    {12227, 12200, 1, 1024, F::kScaled, 0, 4},    {12228, 12201, 1, 1024, F::kScaled, 0, 4},
    {12229, 12202, 1, 1024, F::kScaled, 0, 4},    {12230, 12203, 1, 256, F::kScaled, 0, 1},
    {12232, 12205, 1, 256, F::kScaled, 0, 1},     {12231, 12204, 1, 256, F::kScaled, 0, 1}};

// Clamps while the value is still a double, because converting an out-of-range number to int is
// undefined. Scaled 1.5 gives 384, hue -179 gives 1 and contrast 0 gives 256. A scaled 0 gives 0,
// which is raised to sliderMin, so it shows at position 1.
int ColorSliderPosition(const ColorCorrectionField& field, float value) {
  double v = std::isfinite(value) ? value : 0.0;
  switch (field.mapping) {
    case F::kHue: v += 180; break;
    case F::kContrast: v = (v + 1) * 256; break;
    case F::kScaled: v *= 256; break;
  }
  if (v < field.sliderMin) return field.sliderMin;
  if (v > field.sliderMax) return field.sliderMax;
  return static_cast<int>(v);
}

// Inverse of ColorSliderPosition without a range check: scaled 384 gives 1.5, hue 360 gives 180,
// contrast 1024 gives 3. The lowest scaled position, 1, gives 1/256, so an exact 0 can be typed
// but not reached by slider.
float ColorSliderValue(const ColorCorrectionField& field, int position) {
  switch (field.mapping) {
    case F::kHue: return static_cast<float>(position - 180);
    case F::kContrast: return static_cast<float>(position - 256) / 256.0f;
    case F::kScaled: break;
  }
  return static_cast<float>(position) / 256.0f;
}

// Tests the limits on whole steps (degrees for hue, 1/256 otherwise) but returns the value with
// its fraction. Hue 181.2 truncates to 181 and becomes 180, while 90.5 passes unchanged.
float ClampColorBoxValue(const ColorCorrectionField& field, float value) {
  // NaN would pass both comparisons below and be stored.
  if (!std::isfinite(value)) value = 0;
  if (field.mapping == F::kHue) {
    const double whole = std::trunc(static_cast<double>(value));
    if (whole < field.low) return field.low;
    if (whole > field.high) return field.high;
    return value;
  }
  const double steps = std::trunc(static_cast<double>(value) * 256);
  if (steps < field.low * 256) return field.low;
  if (steps > field.high * 256) return field.high;
  return value;
}

CEditorPropColorCorr::CEditorPropColorCorr() : PageDialog(kIddColorCorrection), atom_(AtomFromName("BCCS")) {}

// The filter goes first because the loop points at boxes_, a member about to vanish. If WM_DESTROY
// reaches OnMessage during DestroyWindow, RemoveFilter runs again and filterAdded_ turns it into a
// no-op.
CEditorPropColorCorr::~CEditorPropColorCorr() {
  RemoveFilter();
  if (Window()) DestroyWindow(Window());
  block_.StopListening();
}

HWND CEditorPropColorCorr::CreateEditor(HWND parent) {
  owner_ = parent;
  return Create(parent, nullptr);
}

void CEditorPropColorCorr::RemoveFilter() {
  if (!filterAdded_) return;
  if (CMessageLoop* loop = AppModule().GetMessageLoop()) loop->RemoveMessageFilter(&boxes_);
  filterAdded_ = false;
}

// Works before or after the window exists: without one, the controls are filled later by OnInit.
void CEditorPropColorCorr::SetObject(IQBPropertySet* set) {
  block_.Bind(this, set);
  if (Window()) Refresh();
}

void CEditorPropColorCorr::Refresh() {
  // Reloaded before the window test, so Block() is current even when there is nothing to show.
  block_.Reload();
  if (!Window()) return;
  const BCCS& block = block_.live.Get();
  for (int i = 0; i < 10; ++i) {
    const ColorCorrectionField& field = kColorCorrectionFields[i];
    const float value = block.*kMembers[i];
    boxes_.SetValue(field.box, value, field.mapping == F::kHue);
    // TBM_SETPOS sends no WM_HSCROLL, so showing a value does not come back through OnSlider as an
    // edit.
    SendMessageW(sliders_[i], TBM_SETPOS, TRUE, ColorSliderPosition(field, value));
  }
}

void CEditorPropColorCorr::OnInit() {
  for (int i = 0; i < 10; ++i) {
    const ColorCorrectionField& field = kColorCorrectionFields[i];
    sliders_[i] = GetDlgItem(Window(), field.slider);
    // The range must precede Refresh: a trackbar limits TBM_SETPOS to its current range, and the
    // default of 0 to 100 would cut most positions.
    SendMessageW(sliders_[i], TBM_SETRANGE, TRUE, MAKELPARAM(field.sliderMin, field.sliderMax));
  }
  boxes_.Init(Window());
  Refresh();
  if (CMessageLoop* loop = AppModule().GetMessageLoop()) filterAdded_ = loop->AddMessageFilter(&boxes_) != FALSE;
  // Set last, so nothing boxes_ reports while it is being filled reaches OnEditNotify.
  boxes_.SetCallback(this);
}

void CEditorPropColorCorr::OnSlider(HWND slider, WORD code) {
  int i = 0;
  while (i < 10 && sliders_[i] != slider) ++i;
  if (i == 10) return;
  // Asked from the control because WM_HSCROLL carries a position only with the thumb codes, not
  // with arrow, page or end-of-scroll codes.
  const int position = static_cast<int>(SendMessageW(slider, TBM_GETPOS, 0, 0));
  block_.live.Edit().*kMembers[i] = ColorSliderValue(kColorCorrectionFields[i], position);
  block_.DragStep(code, kUndoColorChange);
}

// Commits a box when it loses focus or reports kBoxEnterCode; other codes are ignored. The value
// is clamped before it enters the live block. With no set bound there is nothing to step, so
// Refresh replaces the typed value with the reloaded block.
void CEditorPropColorCorr::OnEditNotify(int code, int boxId, HWND, bool* handled) {
  if (code != EN_KILLFOCUS && code != kBoxEnterCode) return;
  int i = 0;
  while (i < 10 && kColorCorrectionFields[i].box != boxId) ++i;
  if (i == 10) return;
  if (handled) *handled = true;
  block_.live.Edit().*kMembers[i] = ClampColorBoxValue(kColorCorrectionFields[i], boxes_.GetValue(boxId));
  if (!block_.Set()) {
    Refresh();
    return;
  }
  block_.Step(kUndoColorChange);
}

void CEditorPropColorCorr::Close(bool cancel) {
  // Ends an open slider drag first, so the restore below does not fall inside that drag's step.
  block_.EndDrag();
  if (cancel && block_.Set()) {
    block_.live.SetValues(block_.snapshot);
    block_.live.Save();
  }
  // The window that opened the editor (a popup's parent is its owner).
  HWND notify = owner_;
  block_.StopListening();
  DestroyWindow(Window());
  // The opener may have gone meanwhile.
  if (notify && IsWindow(notify)) PostMessageW(notify, kMsgColorCorrectionClosed, 0, 0);
}

bool CEditorPropColorCorr::OnMessage(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result) {
  switch (msg) {
    case WM_HSCROLL:
      // A null lParam means the window's own scroll bar, not one of the trackbars.
      if (!lParam) return false;
      OnSlider(reinterpret_cast<HWND>(lParam), LOWORD(wParam));
      *result = 0;
      return true;
    case WM_COMMAND: {
      const int id = LOWORD(wParam);
      if (id >= kFirstNumberBox && id < kFirstNumberBox + 10) {
        bool handled = false;
        OnEditNotify(static_cast<int16_t>(HIWORD(wParam)), id, reinterpret_cast<HWND>(lParam), &handled);
        return false;
      }
      if (id == IDOK) Close(false);
      else if (id == IDCANCEL) Close(true);
      else if (id == kIdcReset) {
        block_.ResetStep(kUndoColorReset);
        // OnPropertyChanged ignores calls while no set is bound, so the controls are refreshed
        // directly in that case.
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

// Additions and removals of the property arrive here too. The set is compared by identity, so the
// same atom changing in another set is ignored.
HRESULT CEditorPropColorCorr::OnPropertyChanged(IQBPropertySet* set, QBAtom atom, uint32_t) {
  if (set && set == block_.Set() && atom == atom_) Refresh();
  return 0;
}

}  // namespace authoring

/*
 * Keeps four crop values in step with two ways of entering them: a number typed in an edit and a
 * position picked on a popup slider. Both paths meet in Apply, which clamps the crop, stores it in
 * the settings and refreshes the size label and the preview. The table kEdges ties each slider to
 * its edit and says how a position maps to a crop. Writing an edit runs its change handler, and
 * that loop ends because a clamped value passes through Apply unchanged. The trim fields are
 * display only: they follow the seek slider and are not read back.
 */
#include "flvlib/ui/CropAdjustPane.h"

#include <algorithm>
#include <cstdio>

#include "flvlib/core/ResourceScope.h"
#include "flvlib/ui/FullParametersPane.h"
#include "flvlib/ui/NumberFormats.h"

namespace FLVCore {
namespace {

struct Edge {
  int slider, edit;
  bool vertical;   // the top and bottom edges
  bool fromFar;    // slider value = dimension - crop (top, right)
};
// The order top, left, bottom, right must match the button array in OnInitDialog, which pairs the
// two by index.
constexpr Edge kEdges[] = {{CCropAdjustPane::kTopSlider, CCropAdjustPane::kTopEdit, true, true},
                           {CCropAdjustPane::kLeftSlider, CCropAdjustPane::kLeftEdit, false, false},
                           {CCropAdjustPane::kBottomSlider, CCropAdjustPane::kBottomEdit, true, false},
                           {CCropAdjustPane::kRightSlider, CCropAdjustPane::kRightEdit, false, true}};

// Accepts the slider id or the edit id of an edge; null for any other id.
const Edge* EdgeOf(int id) {
  for (const Edge& e : kEdges)
    if (e.slider == id || e.edit == id) return &e;
  return nullptr;
}

}  // namespace

// Zero stands for no source: Apply then leaves the crop unclamped and a save skips its size check.
// Height follows the same rule.
uint32_t CCropAdjustPane::Width() const {
  Source* s = encoder.GetSource();
  return s ? s->GetWidth() : 0;
}

uint32_t CCropAdjustPane::Height() const {
  Source* s = encoder.GetSource();
  return s ? s->GetHeight() : 0;
}

BOOL CCropAdjustPane::OnInitDialog() {
  ResourceScope scope;
  COptionsPane::OnInitDialog();
  CPopupSliderButton* buttons[] = {&topSlider, &leftSlider, &bottomSlider, &rightSlider};
  for (int i = 0; i < 4; ++i) {
    buttons[i]->SubclassDlgItem(kEdges[i].slider, this);
    buttons[i]->Setup(this, kEdges[i].vertical);
  }
  Source* source = encoder.GetSource();
  if (!source || !SourceHasStream(source, 1)) {
    // The casts give the list one element type; the enumerators and the plain numbers would not
    // deduce together.
    for (int id : {int(kTopEdit), int(kLeftEdit), int(kBottomEdit), int(kRightEdit), int(kTopSlider), int(kLeftSlider),
                   int(kBottomSlider), int(kRightSlider), int(kSizeLabel), 11223, 11224, 11225, int(kLength)})
      ::EnableWindow(GetDlgItem(id), FALSE);
  }
  size.SetWindowText(HostString(kNoSourceSize));
  if (source) ShowSize();
  return TRUE;
}

void CCropAdjustPane::ShowSize() {
  if (!size.m_hWnd) return;
  char text[64];
  // The unsigned differences are shown as signed: 640 wide with 20 cut left and 10 right shows
  // 610, and with no source a left crop of 8 shows -8 instead of a huge number.
  std::snprintf(text, sizeof text, "%d x %d", int32_t(Width() - settings->cropRight - settings->cropLeft),
                int32_t(Height() - settings->cropBottom - settings->cropTop));
  // The text holds only ASCII, so widening it char by char is enough.
  std::u16string wide;
  for (const char* p = text; *p; ++p) wide.push_back(char16_t(*p));
  size.SetWindowText(wide);
}

void CCropAdjustPane::ShowTrim(uint64_t in, uint64_t out) {
  inEdit.SetWindowText(FormatTime(in, 1000, 1000));
  outEdit.SetWindowText(FormatTime(out, 1000, 1000));
  // An out point before the in point shows a zero length, since the unsigned difference would
  // wrap.
  length.SetWindowText(FormatTime(out >= in ? out - in : 0, 1000, 1000));
}

void CCropAdjustPane::DoDataExchange(CDataExchange* dx) {
  DDX_Control(dx, kInEdit, inEdit);
  DDX_Control(dx, kOutEdit, outEdit);
  DDX_Control(dx, kSizeLabel, size);
  DDX_Control(dx, kLength, length);
  // Subclassing happens once; later exchanges find the handles set and keep them.
  if (!top.m_hWnd) {
    top.SubclassDlgItem(kTopEdit, this);
    left.SubclassDlgItem(kLeftEdit, this);
    bottom.SubclassDlgItem(kBottomEdit, this);
    right.SubclassDlgItem(kRightEdit, this);
  }
  EncodingSettings& s = *settings;
  if (dx->m_bSaveAndValidate) {
    ReadNumber(top, s.cropTop, false);
    ReadNumber(left, s.cropLeft, false);
    ReadNumber(bottom, s.cropBottom, false);
    ReadNumber(right, s.cropRight, false);
    const uint32_t w = Width(), h = Height();
    // The crops are already stored when this check runs, so failing only reports the problem. A
    // height of 320 with 150 cut from the top and 140 from the bottom leaves 30 and fails.
    if (h && w && s.encodeVideo && (h - s.cropBottom - s.cropTop < 32 || w - s.cropRight - s.cropLeft < 32)) dx->Fail();
    return;
  }
  // Each write runs the edit's change handler, which clamps what does not fit.
  const uint32_t t = s.cropTop, l = s.cropLeft, b = s.cropBottom, r = s.cropRight;
  // The values come from copies taken before the first write, because the change handlers store
  // into the same settings.
  WriteNumber(top, t, false);
  WriteNumber(left, l, false);
  WriteNumber(bottom, b, false);
  WriteNumber(right, r, false);
  Source* source = encoder.GetSource();
  const uint64_t duration = source ? source->GetDuration() : 0;
  // An out point of 0 stands for the end of the source, so its duration is shown instead.
  ShowTrim(s.inPoint, s.outPoint != 0 ? s.outPoint : duration);
  if (s.outPoint == 0) length.SetWindowText(FormatTime(duration, 1000, 1000));
  // The slider buttons get their windows only after the base OnInitDialog returns, so an exchange
  // before that skips them by their null handles.
  for (CWnd* c : {static_cast<CWnd*>(&top), static_cast<CWnd*>(&left), static_cast<CWnd*>(&bottom),
                  static_cast<CWnd*>(&right), static_cast<CWnd*>(&topSlider), static_cast<CWnd*>(&leftSlider),
                  static_cast<CWnd*>(&bottomSlider), static_cast<CWnd*>(&rightSlider)})
    if (c->m_hWnd) c->EnableWindow(s.encodeVideo != 0);
  initialised = true;
}

// The value is rewritten in place, so the caller gets the position that matches the clamped crop.
uint32_t CCropAdjustPane::Apply(int sliderId, int* value, bool rewrite) {
  const Edge* e = EdgeOf(sliderId);
  if (!e) return 0;
  EncodingSettings& s = *settings;
  const uint32_t dimension = e->vertical ? Height() : Width();
  const uint32_t v = uint32_t(*value);
  // With a height of 480, a top slider at 460 means a crop of 20; a bottom slider at 20 means the
  // same crop.
  uint32_t c = e->fromFar ? dimension - v : v;
  uint32_t& field = sliderId == kTopSlider ? s.cropTop : sliderId == kLeftSlider ? s.cropLeft
                    : sliderId == kBottomSlider ? s.cropBottom : s.cropRight;
  // The limit depends on the other edge of the same axis. With 480 lines and 100 cut opposite, a
  // crop of 400 becomes 379 and one line stays. An opposite crop of 480 or more brings this one
  // down to 0.
  const uint32_t opposite = sliderId == kTopSlider ? s.cropBottom : sliderId == kLeftSlider ? s.cropRight
                            : sliderId == kBottomSlider ? s.cropTop : s.cropLeft;
  // Without a picture there is nothing to keep: the crop stays as given.
  if (dimension != 0 && c >= dimension - std::min(opposite, dimension)) c = dimension - std::min(opposite, dimension - 1) - 1;
  field = c;
  if (rewrite) {
    CWnd& edit = sliderId == kTopSlider ? static_cast<CWnd&>(top) : sliderId == kLeftSlider ? static_cast<CWnd&>(left)
                 : sliderId == kBottomSlider ? static_cast<CWnd&>(bottom) : static_cast<CWnd&>(right);
    // This runs OnEditChanged, which calls Apply again without rewriting; the crop already fits,
    // so nothing more is written.
    WriteNumber(edit, c, false);
  }
  *value = int(e->fromFar ? dimension - c : c);
  ShowSize();
  // The name is qualified because the slider listener base has an owner member as well.
  if (COptionsPane::owner) COptionsPane::owner->ForceUpdatePreview();
  return c;
}

void CCropAdjustPane::OnEditChanged(int editId) {
  const Edge* e = EdgeOf(editId);
  if (!e) return;
  CWnd& edit = editId == kTopEdit ? static_cast<CWnd&>(top) : editId == kLeftEdit ? static_cast<CWnd&>(left)
               : editId == kBottomEdit ? static_cast<CWnd&>(bottom) : static_cast<CWnd&>(right);
  uint32_t t = 0;
  ReadNumber(edit, t, false);
  const uint32_t dimension = e->vertical ? Height() : Width();
  // The typed crop becomes a slider position only so that Apply can turn it back; the wraparound
  // cancels out. A top crop of 500 on 480 lines gives -20, which Apply reads as 500 again and
  // clamps.
  int value = int(e->fromFar ? dimension - t : t);
  const uint32_t c = Apply(e->slider, &value, false);
  // A difference means the number did not fit. Only then is the edit rewritten, so typing a valid
  // number does not disturb the text.
  if (c != t) {
    MessageBeep(MB_OK);
    WriteNumber(edit, c, false);
  }
}

// The flag is ignored, so the fields follow the slider during a drag as well as at its end. The
// settings are not changed here.
void CCropAdjustPane::InPointChanged(bool) {
  if (!COptionsPane::owner) return;
  TrimSliderControl& s = COptionsPane::owner->Slider();
  inEdit.SetWindowText(FormatTime(s.GetInPoint(), 1000, 1000));
  length.SetWindowText(FormatTime(s.GetOutPoint() - s.GetInPoint(), 1000, 1000));
}

void CCropAdjustPane::OutPointChanged(bool) {
  if (!COptionsPane::owner) return;
  TrimSliderControl& s = COptionsPane::owner->Slider();
  outEdit.SetWindowText(FormatTime(s.GetOutPoint(), 1000, 1000));
  length.SetWindowText(FormatTime(s.GetOutPoint() - s.GetInPoint(), 1000, 1000));
}

// The inverse of the mapping in Apply: the far edges, top and right, count down from the
// dimension, so an uncropped top slider stands at its maximum.
void CCropAdjustPane::GetRange(int id, int* min, int* max, int* value) {
  const Edge* e = EdgeOf(id);
  const EncodingSettings& s = *settings;
  *min = 0;
  *max = int(e && e->vertical ? Height() : Width());
  if (id == kTopSlider) *value = int(Height() - s.cropTop);
  else if (id == kLeftSlider) *value = int(s.cropLeft);
  else if (id == kBottomSlider) *value = int(s.cropBottom);
  else *value = int(Width() - s.cropRight);
}

BOOL CCropAdjustPane::OnCommand(WPARAM wParam, LPARAM) {
  const int id = LOWORD(wParam);
  if (HIWORD(wParam) == EN_CHANGE && (id == kTopEdit || id == kLeftEdit || id == kBottomEdit || id == kRightEdit)) {
    // Changes that arrive while the edits are still being subclassed are consumed without action,
    // because the handler needs the bound edit objects.
    if (top.m_hWnd && left.m_hWnd && bottom.m_hWnd && right.m_hWnd) OnEditChanged(id);
    return TRUE;
  }
  return FALSE;
}

BOOL CCropAdjustPane::OnMessage(UINT msg, WPARAM, LPARAM lParam, LRESULT* result) {
  if (msg != WM_DRAWITEM) return FALSE;
  const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
  // The button is matched by window handle; a draw request from any other control is left
  // unhandled.
  for (CPopupSliderButton* b : {&topSlider, &leftSlider, &bottomSlider, &rightSlider})
    if (b->m_hWnd == item->hwndItem) {
      b->DrawItem(item);
      *result = TRUE;
      return TRUE;
    }
  return FALSE;
}

}  // namespace FLVCore

/*
 * Moves settings between the caller's record, the pane's working copy, the pages' controls and the
 * trim slider. The first loading exchange builds the pages, preview and slider; later ones just
 * refresh the pages. A saving exchange gathers slider and pages into the working copy and hands it
 * to the caller if no page refuses. Choosing a preset overwrites the working copy's encoding
 * fields, while a page edit arrives through SettingsChanged, which looks for the preset that now
 * matches. Opening or closing the advanced part resizes the pane, and the host dialog then moves
 * its buttons and its own lower edge.
 */
#include "flvlib/ui/FullParametersPane.h"

#include "flvlib/core/ResourceScope.h"
#include "flvlib/ui/CropAdjustPane.h"
#include "flvlib/ui/CuePointsPane.h"
#include "flvlib/ui/EncodingOptionsPane.h"
#include "flvlib/ui/NumberFormats.h"

namespace FLVCore {
namespace {

// Bits tested in the encoder's mode flags. With a source present, the crop page is left out only
// when kNoSlider and kNoCropPane are both set.
constexpr uint32_t kNoSlider = 0x1, kNoCuePoints = 0x4, kNoCropPane = 0x8, kNoVp6 = 0x10, kNote = 0x80000000u;
constexpr uint32_t kAdvancedOpen = 10080, kAdvancedClosed = 10081, kCustomEntry = 10083, kCustomDescription = 10084,
                   kSaveRefused = 13023, kQuestionCaption = 10087;

// Also the combo index of the custom entry, which sits right behind the presets when it is there.
int PresetCount() { return int(s_Presets.size()); }

}  // namespace

CFullParametersPane::CFullParametersPane(EncodingSettings* settings, Encoder& e, CWnd* parent)
    : CDialog(IDD, parent), working(*settings), caller(settings), encoder(e) {}

CFullParametersPane::~CFullParametersPane() {
  // The slider goes first and detaches its listeners; then the pages.
  slider.UnsubclassWindow();
  // Done while the members that wrap the child controls still exist; they are destroyed after this
  // body.
  if (m_hWnd && ::IsWindow(m_hWnd)) CWnd::DestroyWindow();
}

BOOL CFullParametersPane::OnInitDialog() {
  CDialog::OnInitDialog();
  // The loading exchange has already put the focus on a page; TRUE would let the dialog manager
  // move it to the first control.
  return FALSE;
}

// The pane is a child and does not end itself: it passes OK on as if the parent's own button had
// been clicked.
void CFullParametersPane::OnOK() {
  HWND parent = ::GetParent(m_hWnd);
  if (parent) ::SendMessageW(parent, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
}

void CFullParametersPane::OnCancel() {
  HWND parent = ::GetParent(m_hWnd);
  if (parent) ::SendMessageW(parent, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
}

void CFullParametersPane::DoDataExchange(CDataExchange* dx) {
  ResourceScope scope;
  DDX_Control(dx, kPresetCombo, presets);
  DDX_Control(dx, kDescription, description);
  DDX_Control(dx, kTime, time);
  DDX_Control(dx, kAdvanced, advanced);
  DDX_Control(dx, kPreview, preview);
  DDX_Control(dx, kNoteEdit, note);
  DDX_Control(dx, kNoteLabel, noteLabel);
  // Runs on each exchange, so the tab control is subclassed just once.
  if (!tabs.m_hWnd) tabs.SubclassDlgItem(kTabs, this);
  if (dx->m_bSaveAndValidate) Save(dx);
  else Load(dx);
}

void CFullParametersPane::Load(CDataExchange*) {
  Source* source = encoder.GetSource();
  const uint32_t flags = encoder.GetEncodeModeFlags();
  bool made = false;
  // The tab control owns each page from AddPage on; the pointers kept here are for exchanges and
  // must not be deleted.
  if (!options) {
    options = new CEncodingOptionsPane(&working, encoder, this, this);
    options->Create(CEncodingOptionsPane::IDD, this);
    tabs.AddPage(-1, options, options->GetTitle());
    made = true;
  }
  if (!cuePoints && source && !(flags & kNoCuePoints)) {
    auto* cues = new CCuePointsPane(&working, encoder, this, this);
    cues->Create(CCuePointsPane::IDD, this);
    tabs.AddPage(-1, cues, cues->GetTitle());
    cueListener = cues;
    cuePoints = cues;
    made = true;
  }
  if (!cropTrim && source && (!(flags & kNoSlider) || !(flags & kNoCropPane))) {
    auto* crop = new CCropAdjustPane(&working, encoder, this, this);
    crop->Create(CCropAdjustPane::IDD, this);
    tabs.AddPage(-1, crop, crop->GetTitle());
    cropListener = crop;
    cropTrim = crop;
    made = true;
  }
  // Nothing new was made, so this is a refresh: the pages reread the working copy, and slider,
  // preview and preset list stay as they are.
  if (!made) {
    if (options) options->UpdateData(FALSE);
    if (cuePoints) cuePoints->UpdateData(FALSE);
    if (cropTrim) cropTrim->UpdateData(FALSE);
    return;
  }
  ::SetWindowPos(m_hWnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  RECT client{}, tab{};
  GetClientRect(&client);
  expandedHeight = client.bottom;
  tabs.GetWindowRect(&tab);
  ::ScreenToClient(m_hWnd, reinterpret_cast<POINT*>(&tab));
  // Collapsed, the pane ends where the tab control begins; expanded, it has the full height
  // measured before any resizing.
  collapsedHeight = tab.top;
  // AddPage leaves the page added last as the current one, so the first tab is chosen again. False
  // keeps its page hidden while the tab control itself is hidden.
  tabs.SetCurFocus(0);
  tabs.SelectPage(false);
  presets.ResetContent();
  for (const Preset& p : s_Presets) presets.AddString(p.name);
  if (s_DefaultPreset >= 0 && s_DefaultPreset < PresetCount()) {
    presets.SetCurSel(s_DefaultPreset);
    description.SetWindowText(s_Presets[size_t(s_DefaultPreset)].description);
  }
  time.SetWindowText(FormatTime(0, 1000, 1000));
  if (source) {
    HBITMAP bitmap = nullptr;
    source->BeginPreview(preview.m_hWnd, &bitmap);
    preview.SetBitmap(bitmap);
  }
  slider.SubclassDlgItem(kSlider, this);
  slider.AddListener(this);
  slider.AddListener(cueListener);
  slider.AddListener(cropListener);
  uint64_t start = 0;
  if (!source || (flags & kNoSlider)) {
    slider.ShowWindow(SW_HIDE);
  } else {
    slider.SetDuration(source->GetDuration());
    // Zero means "not trimmed" on both points, the form Save writes for the whole clip, so the
    // slider then keeps its own ends.
    if (working.inPoint != 0) {
      slider.SetInPoint(working.inPoint);
      slider.SetTime(working.inPoint);
      start = working.inPoint;
    }
    if (working.outPoint != 0) slider.SetOutPoint(working.outPoint);
  }
  if (source) {
    if (flags & kNote) {
      noteLabel.ShowWindow(SW_SHOW);
      note.ShowWindow(SW_SHOW);
      note.SetWindowText(encoder.note);
    }
    source->DoPreview(start);
  }
  // The cue page's buttons follow the slider, which it hears from now on.
  if (cuePoints) cuePoints->UpdateData(FALSE);
  // Both need the finished state: the crop comes from the working copy, and the preset match reads
  // the pages' controls.
  ForceUpdatePreview();
  SettingsChanged();
}

void CFullParametersPane::Save(CDataExchange* dx) {
  Source* source = encoder.GetSource();
  if (source) {
    const uint64_t in = slider.GetInPoint(), out = slider.GetOutPoint();
    // The whole clip is stored as 0 and 0. For a duration of 5000, points 0 and 5000 become 0 and
    // 0, while 1000 and 5000 are stored as they are.
    if (in == 0 && out == source->GetDuration()) {
      working.inPoint = 0;
      working.outPoint = 0;
    } else {
      working.inPoint = in;
      working.outPoint = out;
    }
  }
  bool ok = true;
  for (CDialog* page : {static_cast<CDialog*>(options), static_cast<CDialog*>(cuePoints),
                        static_cast<CDialog*>(cropTrim)}) {
    if (!page) continue;
    // The first page that refuses ends the loop. The working copy may already hold new values by
    // then, but the caller's record is still untouched.
    if (!page->UpdateData(TRUE)) {
      ok = false;
      break;
    }
  }
  if (ok) {
    if (source && (encoder.GetEncodeModeFlags() & kNote)) encoder.note = note.GetWindowText();
    *caller = working;
    return;
  }
  ::MessageBoxW(m_hWnd, HostString(kSaveRefused).c_str(), HostString(kQuestionCaption).c_str(), MB_OK);
  dx->Fail();
}

// Runs both for a user's choice and from SettingsChanged. An index past the presets means the
// custom entry: the description changes and the working copy stays as it is.
void CFullParametersPane::OnCbnSelchangeEncodingProfileCombo() {
  ResourceScope scope;
  const int index = presets.GetCurSel();
  if (index >= 0 && index < PresetCount()) {
    const Preset& p = s_Presets[size_t(index)];
    description.SetWindowText(p.description);
    working.CopyEncodingFields(p.settings);
    // The shift makes a 16.16 value, so 30 becomes 1966080. It fills in only for a preset that
    // leaves the rate at 0.
    if (encoder.GetTarvoFrameRate() != 0 && working.frameRate == 0) working.frameRate = encoder.GetTarvoFrameRate() << 16;
    while (presets.GetCount() > PresetCount()) presets.DeleteString(presets.GetCount() - 1);
  } else {
    description.SetWindowText(HostString(kCustomDescription));
  }
  // In this mode the advanced part is available for codec 0 only. An open one is closed before the
  // button is disabled, since the button could not close it afterwards.
  if ((encoder.GetEncodeModeFlags() & kNoVp6) && working.videoCodec != 0) {
    if (AdvancedOpen()) OnBnClickedAdvancedSettingsButton();
    advanced.EnableWindow(FALSE);
  } else {
    advanced.EnableWindow(TRUE);
  }
  // Reloads the pages from the preset. When SettingsChanged is the caller, the pages were the
  // origin of the values, and it refreshes the crop page itself.
  if (!inSettingsChanged) UpdateData(FALSE);
}

// Called after a page edit. It stores the controls into the working copy, finds the first preset
// with equal encoding fields, and selects that or the custom entry.
void CFullParametersPane::SettingsChanged() {
  if (options && options->m_hWnd) options->UpdateData(TRUE);
  if (cropTrim && cropTrim->m_hWnd) cropTrim->UpdateData(TRUE);
  int index = PresetCount();
  for (int i = 0; i < PresetCount(); ++i)
    if (s_Presets[size_t(i)].settings.EncodingFieldsEqual(working)) {
      index = i;
      break;
    }
  inSettingsChanged = true;
  // The custom entry exists only while no preset matches. It is added at most once, so that index
  // PresetCount() is valid for SetCurSel.
  if (index < PresetCount()) {
    while (presets.GetCount() > PresetCount()) presets.DeleteString(presets.GetCount() - 1);
  } else if (presets.GetCount() == PresetCount()) {
    ResourceScope scope;
    presets.AddString(HostString(kCustomEntry));
  }
  presets.SetCurSel(index);
  OnCbnSelchangeEncodingProfileCombo();
  if (cropTrim && cropTrim->m_hWnd) cropTrim->UpdateData(FALSE);
  inSettingsChanged = false;
}

void CFullParametersPane::OnBnClickedAdvancedSettingsButton() {
  ResourceScope scope;
  // Read before anything changes, because AdvancedOpen() asks the tab control's visibility, which
  // this method switches.
  const bool wasOpen = AdvancedOpen();
  if (encoder.GetEncodeModeFlags() & kNoVp6) {
    if (wasOpen) tabs.ShowWindow(SW_HIDE);
    else if (working.videoCodec != 0) return;
  }
  // The tabs are hidden before the pane shrinks and shown after it has grown, so they are never
  // visible in a pane too short for them.
  if (wasOpen) tabs.ShowWindow(SW_HIDE);
  ToggleParentSize(!wasOpen);
  if (!wasOpen) tabs.ShowWindow(SW_SHOW);
  advanced.SetWindowText(HostString(AdvancedOpen() ? kAdvancedOpen : kAdvancedClosed));
}

void CFullParametersPane::ToggleParentSize(bool expanded) {
  RECT r{};
  GetWindowRect(&r);
  // The client height is the window height here (a child pane has no frame).
  ::SetWindowPos(m_hWnd, nullptr, 0, 0, r.right - r.left, expanded ? expandedHeight : collapsedHeight,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  HWND parent = ::GetParent(m_hWnd);
  // Only a CFullParametersDialog parent follows the new height; under another parent just the pane
  // is resized.
  if (auto* dialog = dynamic_cast<CFullParametersDialog*>(CWnd::FromHandlePermanent(parent)))
    dialog->ResizeDialogVertically();
}

void CFullParametersPane::ForceUpdatePreview() {
  Source* source = encoder.GetSource();
  if (source && source->GetWidth() && source->GetHeight()) {
    // The preview takes the crop as fractions of the source size: 54 lines off the top of 1080
    // give 0.05. The size check above keeps the division from a zero.
    const double w = source->GetWidth(), h = source->GetHeight();
    preview.SetCrop(working.cropTop / h, working.cropLeft / w, working.cropBottom / h, working.cropRight / w);
  } else {
    preview.SetCrop(0, 0, 0, 0);
  }
  preview.Invalidate(FALSE);
}

void CFullParametersPane::TimeChanged(bool) {
  time.SetWindowText(FormatTime(slider.GetTime(), 1000, 1000));
  uint64_t t = slider.GetTime();
  // At the out point the preview asks for the moment just before it, for example 4999 when the
  // point is 5000. The time label keeps the real value.
  if (t == slider.GetOutPoint() && t > 0) --t;
  if (Source* source = encoder.GetSource()) {
    source->DoPreview(t);
    // Painted at once rather than with the next WM_PAINT, so the picture keeps up while the slider
    // is dragged.
    preview.RedrawWindow(RDW_INVALIDATE | RDW_UPDATENOW);
  }
}

BOOL CFullParametersPane::OnCommand(WPARAM wParam, LPARAM) {
  const int id = LOWORD(wParam), code = HIWORD(wParam);
  if (id == kPresetCombo && code == CBN_SELCHANGE) {
    OnCbnSelchangeEncodingProfileCombo();
    return TRUE;
  }
  if (id == kAdvanced && code == BN_CLICKED) {
    OnBnClickedAdvancedSettingsButton();
    return TRUE;
  }
  return FALSE;
}

// Owner-draw and tab notifications go to the parent window, so they are handed back here to the
// control they concern.
BOOL CFullParametersPane::OnMessage(UINT msg, WPARAM, LPARAM lParam, LRESULT* result) {
  if (msg == WM_DRAWITEM) {
    const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
    if (item->CtlID == UINT(kPreview)) preview.DrawItem(item);
    else if (item->CtlID == UINT(kSlider)) slider.DrawItem(item);
    else return FALSE;
    *result = TRUE;
    return TRUE;
  }
  if (msg == WM_NOTIFY) {
    const auto* header = reinterpret_cast<const NMHDR*>(lParam);
    if (header->idFrom == UINT_PTR(kTabs) && header->code == TCN_SELCHANGE) {
      tabs.OnSelChange();
      *result = 0;
      return TRUE;
    }
  }
  return FALSE;
}

CFullParametersDialog::CFullParametersDialog(EncodingSettings* s, Encoder& e, CWnd* parent)
    : CDialog(IDD, parent), settings(s), encoder(e) {}

CFullParametersDialog::~CFullParametersDialog() {
  // The pane goes before the dialog's window, so its destructor still finds its own child window
  // alive.
  delete pane;
  pane = nullptr;
  if (m_hWnd && ::IsWindow(m_hWnd)) CWnd::DestroyWindow();
}

void CFullParametersDialog::DoDataExchange(CDataExchange* dx) {
  ResourceScope scope;
  DDX_Control(dx, kPlaceholder, placeholder);
  DDX_Control(dx, IDOK, ok);
  DDX_Control(dx, IDCANCEL, cancel);
  if (!dx->m_bSaveAndValidate) {
    RECT r{};
    placeholder.GetWindowRect(&r);
    ::ScreenToClient(m_hWnd, reinterpret_cast<POINT*>(&r));
    // The pane is made once, at the placeholder's corner, and starts collapsed. The buttons are
    // attached above because that first resize already moves them.
    if (!pane) {
      pane = new CFullParametersPane(settings, encoder, this);
      pane->Create(CFullParametersPane::IDD, this);
      ::SetWindowPos(pane->m_hWnd, HWND_TOP, r.left, r.top, 0, 0, SWP_NOSIZE | SWP_SHOWWINDOW);
      pane->ToggleParentSize(false);
    }
    return;
  }
  // A refusing pane makes this exchange fail too, so the dialog does not treat the settings as
  // saved.
  if (pane && !pane->UpdateData(TRUE)) dx->Fail();
}

void CFullParametersDialog::ResizeDialogVertically() {
  if (!pane || !pane->m_hWnd || !ok.m_hWnd) return;
  RECT p{}, button{}, dialog{};
  pane->GetWindowRect(&p);
  ok.GetWindowRect(&button);
  GetWindowRect(&dialog);
  // One offset serves buttons and dialog. With the pane's bottom at 500 and the buttons at 400 it
  // is 120: the buttons move to 520 and the dialog grows by 120. After collapsing it is negative.
  const int dy = p.bottom - button.top + 20;
  for (CButton* b : {&ok, &cancel}) {
    RECT r{};
    b->GetWindowRect(&r);
    ::ScreenToClient(m_hWnd, reinterpret_cast<POINT*>(&r));
    ::SetWindowPos(b->m_hWnd, nullptr, r.left, r.top + dy, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  ::SetWindowPos(m_hWnd, nullptr, 0, 0, dialog.right - dialog.left, dialog.bottom - dialog.top + dy,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// The slider is offered the keys before the focused control; a key it does not use goes on as
// usual.
BOOL CFullParametersDialog::PreTranslateMessage(MSG* msg) {
  if (pane && msg->message == WM_KEYDOWN && pane->KeyDown(unsigned(msg->wParam))) return TRUE;
  if (pane && msg->message == WM_KEYUP && pane->KeyUp(unsigned(msg->wParam))) return TRUE;
  return FALSE;
}

}  // namespace FLVCore

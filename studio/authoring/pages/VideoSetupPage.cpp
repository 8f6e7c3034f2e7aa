/*
 * Lets the user choose the camera, its input, frame rate and capture size, and the output to a
 * second display. OnInit fills the lists, and the Refresh methods then select what the settings
 * and the current camera set hold. OnCommand receives the choices and stores them in these sets or
 * passes them to the device manager. For rate and size a "Preferred" value is written and the
 * "Actual" one is read back, so the page shows what the camera reports. RefreshCameraName has to
 * run before the size and rate are refreshed, because it sets cameraPresent_.
 */
#include "studio/authoring/pages/VideoSetupPage.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/ui/Controls.h"
#include "platform/win32/Printf.h"
#include "platform/win32/WideChar.h"
#include "studio/authoring/dialogs/AdvancedVideoDialog.h"
#include "studio/authoring/dialogs/DialogCommon.h"
#include "studio/authoring/propedit/ColorCorrectionEditor.h"
#include "studio/control/AvsHost.h"
#include "studio/control/Controller.h"
#include "studio/control/DataValues.h"
#include "studio/engine/QBDShowDevMgr.h"
#include "studio/properties/FormattedAccess.h"
#include "studio/shell/ControllerCalls.h"
#include "studio/shell/MainView.h"
#include "studio/shell/SettingsAccess.h"
#include "studio/shell/ShellText.h"
#include "studio/shell/controls/Tooltip.h"

namespace authoring {
namespace {

enum Control : int {
  kIdcAudioSetup = 12444, kIdcVideoButton = 12445, kIdcTypeLabel = 12446, kIdcType = 12447, kIdcDevice = 12455,
  kIdcSlot = 12999, kIdcRate = 13000, kIdcSize = 13001, kIdcSecond = 13041, kIdcMonitorSize = 13037,
  kIdcDisplay = 13044, kIdcAdvanced = 12296, kIdcColor = 12438, kIdcDriver = 12288,
};
constexpr int32_t kInputTypes = 7;
// The name of input type n is string 12825 + n, so the seven types 0 to 6 use 12825 to 12831.
constexpr UINT kTypeNameBase = 12825;
// A display record of the graphic device manager's "monitor" list; the name
// is a wide string from byte 256 to the record's end.
constexpr uint32_t kMonitorRecord = 536;
// The 280 bytes from here to the end of the record hold at most 140 characters.
constexpr uint32_t kMonitorNameAt = 256;
constexpr uint32_t kMaxMonitors = 64;

LRESULT Send(HWND page, int id, UINT msg, WPARAM wParam = 0, LPARAM lParam = 0) {
  return SendDlgItemMessageW(page, id, msg, wParam, lParam);
}

// The data is attached at the index the box returns, which is right even if the box places the
// text elsewhere. Errors come back negative, and the data is then not set.
void AddItem(HWND page, int id, const std::u16string& text, LPARAM data) {
  const LRESULT at = Send(page, id, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
  if (at >= 0) Send(page, id, CB_SETITEMDATA, static_cast<WPARAM>(at), data);
}

// Gives -1 when nothing is selected, so callers test for a negative value before using it as an
// index.
int32_t Selection(HWND page, int id) { return static_cast<int32_t>(Send(page, id, CB_GETCURSEL)); }

// The number of entries a list property holds (0 when absent).
uint32_t EntryCount(IQBPropertySet* set, const char* name) {
  // Reading the list property without an index yields its count; the entries themselves are read
  // by index.
  uint32_t count = 0, length = sizeof count;
  if (!set || FAILED(set->GetProp(nullptr, 0, AtomFromName(name), &count, &length))) return 0;
  return count;
}

// "SecondMonOutput" of exactly 16 bytes; else the output is off at 640 x 480
// on display 1, and a change writes a fresh record.
QBSecondMonOutput ReadSecondMonitor(IQBPropertySet* controller, bool* read = nullptr) {
  QBSecondMonOutput record{};
  const bool ok = ReadDataValue(controller, "SecondMonOutput", &record, sizeof record);
  // The whole record is replaced after a failed read, so no part of a badly sized value gets
  // through.
  if (!ok) record = QBSecondMonOutput{0, {0, 0, 0}, 640, 480, 1};
  if (read) *read = ok;
  return record;
}

}  // namespace

// The position in the box serves as the index into this table, so the box must keep the order of
// the entries. "29.97" and "30" both store 30, and FrameRateIndex relies on "29.97" being at index
// 5.
const std::array<CTabDlgSetupVid::RateChoice, 9> CTabDlgSetupVid::kFrameRates = {{
    {u"5", 5}, {u"10", 10}, {u"15", 15}, {u"20", 20}, {u"25", 25}, {u"29.97", 30}, {u"30", 30}, {u"50", 50}, {u"60", 60},
}};
// CaptureSizeIndex names indexes 3 and 4 directly for DV cameras, so the two 720 entries must keep
// their places.
const std::array<CTabDlgSetupVid::SizeChoice, 5> CTabDlgSetupVid::kCaptureSizes = {{
    {u"160 x 120", 160, 120}, {u"320 x 240", 320, 240}, {u"640 x 480", 640, 480}, {u"720 x 480", 720, 480},
    {u"720 x 576", 720, 576},
}};
// Entries are found again by width alone, so two sizes of the same width could not be told apart.
const std::array<CTabDlgSetupVid::SizeChoice, 5> CTabDlgSetupVid::kMonitorSizes = {{
    {u"320 x 240", 320, 240}, {u"640 x 480", 640, 480}, {u"800 x 600", 800, 600}, {u"1024 x 768", 1024, 768},
    {u"1280 x 960", 1280, 960},
}};

CTabDlgSetupVid::CTabDlgSetupVid() : VideoSetupPageBase(12086) {}

// The references are null here if WM_DESTROY has already given them up. The editor and the tooltip
// go before the settings groups.
CTabDlgSetupVid::~CTabDlgSetupVid() {
  color_.reset();
  tooltip_.reset();
  if (devices_) devices_->Release();
  if (controller_) controller_->Release();
}

// A rate of 29 means the "29.97" entry. For 30 both index 5 and 6 match, and since the loop does
// not stop at the first match the result is 6, "30". Without a match the caller's previous index
// comes back.
int32_t CTabDlgSetupVid::FrameRateIndex(int32_t rate, int32_t previous) {
  if (rate == 29) return 5;
  int32_t found = previous;
  for (int32_t i = 0; i < 8; ++i)
    if (kFrameRates[static_cast<size_t>(i)].rate == rate) found = i;
  return found;
}

// For DV the height decides: 576 or 288 gives index 4, other heights give 3. Otherwise the width
// decides among the first four entries, so 640 gives 2; an unknown width returns previous.
int32_t CTabDlgSetupVid::CaptureSizeIndex(bool dv, int32_t width, int32_t height, int32_t previous) {
  if (dv) return height == 576 || height == 288 ? 4 : 3;
  for (int32_t i = 0; i < 4; ++i)
    if (kCaptureSizes[static_cast<size_t>(i)].width == width) return i;
  return previous;
}

int32_t CTabDlgSetupVid::MonitorSizeIndex(int32_t width, int32_t previous) {
  for (int32_t i = 0; i < static_cast<int32_t>(kMonitorSizes.size()); ++i)
    if (kMonitorSizes[static_cast<size_t>(i)].width == width) return i;
  return previous;
}

// Pairs each known code with its place in the full list, dropping codes outside 0 to 6. The codes
// {3, -1, 9, 0} give (0, 3) and (3, 0).
std::vector<std::pair<int32_t, int32_t>> CTabDlgSetupVid::ListedInputTypes(const std::vector<int32_t>& codes) {
  std::vector<std::pair<int32_t, int32_t>> out;
  for (size_t i = 0; i < codes.size(); ++i)
    if (codes[i] >= 0 && codes[i] < kInputTypes) out.emplace_back(static_cast<int32_t>(i), codes[i]);
  return out;
}

// The set of the current camera, or null when there is no controller or no camera set, so callers
// have to test it. They use it without releasing it, and fetch it anew because the current camera
// can change.
IQBPropertySet* CTabDlgSetupVid::Input() const {
  if (inputForTesting_) return inputForTesting_;
  CQBTavCtrl* ctrl = shell::GetControllerCalls().Controller();
  return ctrl ? ctrl->GetCurrentCameraSet() : nullptr;
}

void CTabDlgSetupVid::OnInit() {
  HWND page = Window();
  Send(page, kIdcSlot, CB_RESETCONTENT);
  for (UINT id : {12678u, 12679u, 12680u}) AddItem(page, kIdcSlot, shell::LoadShellText(id), 0);
  // The displays of the engine's graphic device manager.
  CQBTavCtrl* ctrl = shell::GetControllerCalls().Controller();
  if (IQBPropertySet* displays = ctrl ? ctrl->GetDeviceManagerSet() : nullptr) {
    const uint32_t count = std::min(EntryCount(displays, "monitor"), kMaxMonitors);
    // A second output needs at least two displays. With one, the flag stays unset, the two lists
    // are left alone and RefreshSecondMonitor disables the controls.
    if (count > 1) {
      secondMonitorPossible_ = true;
      Send(page, kIdcDisplay, CB_RESETCONTENT);
      for (uint32_t i = 0; i < count; ++i) {
        uint8_t record[kMonitorRecord] = {};
        std::u16string name;
        // A record that cannot be read still adds a line, with an empty name. Leaving it out would
        // shift the later lines, and the position in this box is stored as the adapter index.
        if (ReadDataValue(displays, "monitor", record, sizeof record, i)) {
          for (uint32_t at = kMonitorNameAt; at + 1 < kMonitorRecord; at += 2) {
            // Each character is put together from two bytes, low byte first: 0x41, 0x00 gives "A".
            // A zero ends the name early.
            const auto c = static_cast<char16_t>(record[at] | (record[at + 1] << 8));
            if (c == 0) break;
            name.push_back(c);
          }
        }
        WCHAR line[200] = {};
        // The number shown is one above the index, so adapter 1 reads "2: ...". The longest prefix
        // and a name of 140 characters fit into the 200.
        FormatW(line, 200, u"%d: %s", static_cast<int>(i + 1), name.c_str());
        AddItem(page, kIdcDisplay, line, static_cast<LPARAM>(i));
      }
      Send(page, kIdcMonitorSize, CB_RESETCONTENT);
      for (const SizeChoice& s : kMonitorSizes) AddItem(page, kIdcMonitorSize, s.text, s.width);
    }
    displays->Release();
  }
  Send(page, kIdcRate, CB_RESETCONTENT);
  for (const RateChoice& r : kFrameRates) AddItem(page, kIdcRate, r.text, r.rate);
  Send(page, kIdcSize, CB_RESETCONTENT);
  for (const SizeChoice& s : kCaptureSizes) AddItem(page, kIdcSize, s.text, s.width);
  // Shows the button of this page as pressed; OnCommand sets the state again after a click.
  Send(page, kIdcVideoButton, BM_SETSTATE, 1);
  // Both groups are references kept until WM_DESTROY or the destructor, while the root is needed
  // just to reach them.
  if (IQBPropertySet* root = shell::GetSettingsRoot()) {
    devices_ = shell::GetOrMakeGroup(root, "Devices");
    controller_ = shell::GetOrMakeGroup(root, "Controller");
    root->Release();
  }
  if (devices_) {
    UpdateFromSettings();
    RefreshSecondMonitor();
  }
  tooltip_ = MakeDialogTooltips(page, {kIdcAudioSetup, kIdcDevice, kIdcType, kIdcColor, kIdcDriver, kIdcAdvanced,
                                       kIdcSlot, kIdcRate, kIdcSize, kIdcSecond, kIdcMonitorSize, kIdcDisplay});
}

// Selects the stored slot, settles the pause override and refreshes the camera controls. The name
// comes first, since the size and rate refreshes test the cameraPresent_ it sets.
void CTabDlgSetupVid::UpdateFromSettings() {
  HWND page = Window();
  if (!page) return;
  if (devices_) {
    int32_t slot = 0;
    if (SUCCEEDED(pgetf(devices_, "CurrentVideoInputId%i", &slot)) && slot >= 0 && slot <= 2)
      Send(page, kIdcSlot, CB_SETCURSEL, static_cast<WPARAM>(slot));
  }
  if (IQBPropertySet* input = Input()) {
    // Starting at -1 keeps a missing value apart from a stored 0. A stored 0 becomes 1 when the
    // current camera cannot pause; other stored values are left as they are.
    int32_t override = -1;
    if (SUCCEEDED(pgetf(input, "PauseVideoOverride%i", &override)) && override == 0) {
      shell::CTavishView* view = shell::CTavishView::Instance();
      QBDShowDevMgr* devices = view ? view->DeviceManager() : nullptr;
      if (devices) psetf(input, "PauseVideoOverride%i", devices->CanPauseCurrentCamera() ? 0 : 1);
    }
  }
  RefreshCameraName();
  RefreshCaptureSize();
  RefreshFrameRate();
}

// Puts a single line into the box, the current camera or a substitute text when no name can be
// read. The full list is built when the box is dropped down.
void CTabDlgSetupVid::RefreshCameraName() {
  HWND page = Window();
  Send(page, kIdcDevice, CB_RESETCONTENT);
  std::u16string name;
  if (IQBPropertySet* input = Input()) {
    if (FAILED(pgetf(input, "FriendlyName%*S", 256, &name))) name.clear();
  }
  cameraPresent_ = !name.empty();
  AddItem(page, kIdcDevice, cameraPresent_ ? name : shell::LoadShellText(12652), 0);
  Send(page, kIdcDevice, CB_SETCURSEL, 0);
  RefreshInputTypes();
}

void CTabDlgSetupVid::RefreshInputTypes() {
  HWND page = Window();
  Send(page, kIdcType, CB_RESETCONTENT);
  IQBPropertySet* input = Input();
  std::vector<int32_t> codes;
  if (input) {
    const uint32_t count = EntryCount(input, "videoInput");
    for (uint32_t i = 0; i < count; ++i) {
      int32_t code = -1;
      // An unreadable entry is kept as -1 instead of being skipped, so the following entries keep
      // their index, which is the pin number.
      codes.push_back(ReadInt32Value(input, "videoInput", &code, i) ? code : -1);
    }
  }
  // Each item keeps its entry's index in the list: that index is the pin.
  for (const auto& [index, code] : ListedInputTypes(codes))
    AddItem(page, kIdcType, shell::LoadShellText(kTypeNameBase + static_cast<UINT>(code)), index);
  const int32_t items = static_cast<int32_t>(Send(page, kIdcType, CB_GETCOUNT));
  int32_t pin = -1;
  // The pin is looked up in the item data, not by position. With codes {3, -1, 0} the box has two
  // items, and pin 2 selects the second.
  if (input && items > 0 && SUCCEEDED(pgetf(input, "videoInputPin%i", &pin)))
    for (int32_t i = 0; i < items; ++i)
      if (Send(page, kIdcType, CB_GETITEMDATA, static_cast<WPARAM>(i)) == pin) Send(page, kIdcType, CB_SETCURSEL, i);
  inputsListed_ = items > 0;
  EnableWindow(GetDlgItem(page, kIdcType), inputsListed_);
  // Repainting the label makes it ask for its colours again, and the answer in OnMessage depends
  // on inputsListed_, set just above.
  InvalidateRect(GetDlgItem(page, kIdcTypeLabel), nullptr, TRUE);
}

// Without a camera the box is disabled and keeps its last selection. A camera that reports no rate
// is shown as 30.
void CTabDlgSetupVid::RefreshFrameRate() {
  HWND page = Window();
  IQBPropertySet* input = Input();
  if (!cameraPresent_ || !input) {
    EnableWindow(GetDlgItem(page, kIdcRate), FALSE);
    return;
  }
  int32_t rate = 30;
  if (FAILED(pgetf(input, "ActualCameraFramerate%i", &rate))) rate = 30;
  // With -1 as the previous index an unlisted rate yields -1, and the selection is left as it was.
  const int32_t at = FrameRateIndex(rate, -1);
  if (at >= 0) Send(page, kIdcRate, CB_SETCURSEL, static_cast<WPARAM>(at));
  EnableWindow(GetDlgItem(page, kIdcRate), TRUE);
}

// The first two values of the surface are width and height. For a DV camera the size is still
// shown, but the box is disabled so it cannot be changed here.
void CTabDlgSetupVid::RefreshCaptureSize() {
  HWND page = Window();
  IQBPropertySet* input = Input();
  if (!cameraPresent_ || !input) {
    EnableWindow(GetDlgItem(page, kIdcSize), FALSE);
    return;
  }
  shell::CTavishView* view = shell::CTavishView::Instance();
  const bool dv = view && view->IsDVCameraSelected();
  int32_t surface[4] = {};
  if (ReadDataValue(input, "ActualCamRenderSurface", surface, sizeof surface)) {
    const int32_t at = CaptureSizeIndex(dv, surface[0], surface[1], -1);
    if (at >= 0) Send(page, kIdcSize, CB_SETCURSEL, static_cast<WPARAM>(at));
  }
  EnableWindow(GetDlgItem(page, kIdcSize), !dv);
}

// Without a second display all three controls are disabled; without the settings group just the
// display and size boxes are. Otherwise the stored record is shown, and the two boxes can be used
// while the output is on.
void CTabDlgSetupVid::RefreshSecondMonitor() {
  HWND page = Window();
  HWND check = GetDlgItem(page, kIdcSecond), display = GetDlgItem(page, kIdcDisplay),
       size = GetDlgItem(page, kIdcMonitorSize);
  if (!secondMonitorPossible_) {
    for (HWND w : {check, display, size}) EnableWindow(w, FALSE);
    return;
  }
  if (!controller_) {
    EnableWindow(display, FALSE);
    EnableWindow(size, FALSE);
    return;
  }
  const QBSecondMonOutput record = ReadSecondMonitor(controller_);
  CheckDlgButton(page, kIdcSecond, record.enabled ? BST_CHECKED : BST_UNCHECKED);
  // The adapter number serves as the position in the box, which holds because OnInit adds one line
  // per display in order.
  Send(page, kIdcDisplay, CB_SETCURSEL, static_cast<WPARAM>(record.adapter));
  // A width missing from the table keeps the size selected before.
  monitorSize_ = MonitorSizeIndex(record.width, monitorSize_);
  Send(page, kIdcMonitorSize, CB_SETCURSEL, static_cast<WPARAM>(monitorSize_));
  EnableWindow(display, record.enabled != 0);
  EnableWindow(size, record.enabled != 0);
}

void CTabDlgSetupVid::OnSecondMonitor() {
  HWND page = Window();
  int32_t live = 0;
  shell::SettingsGroup application("Application");
  // The second output cannot be switched on while live streaming is enabled: the user gets a
  // message, the box is cleared and the stored record stays untouched.
  if (application && SUCCEEDED(pgetf(application.get(), "EnableLiveStreaming%i", &live)) && live != 0) {
    MessageBoxW(page, shell::LoadShellText(12708).c_str(), shell::LoadShellText(12006).c_str(),
                MB_OK | MB_ICONEXCLAMATION | MB_TOPMOST);
    CheckDlgButton(page, kIdcSecond, BST_UNCHECKED);
    return;
  }
  if (!controller_) return;
  // The record is read, one field changed and the whole written back, so display and size survive
  // switching off and on. The first time this stores the defaults of ReadSecondMonitor, such as
  // 640 x 480 on adapter 1.
  QBSecondMonOutput record = ReadSecondMonitor(controller_);
  record.enabled = IsDlgButtonChecked(page, kIdcSecond) == BST_CHECKED ? 1 : 0;
  WriteDataValue(controller_, "SecondMonOutput", &record, sizeof record);
  RefreshSecondMonitor();
  if (record.enabled)
    if (shell::CTavishView* view = shell::CTavishView::Instance()) view->RefreshClock();
}

// The position in the box indexes kMonitorSizes, hence the bounds test. Enabled state and adapter
// of the record are kept.
void CTabDlgSetupVid::OnMonitorSize() {
  const int32_t at = Selection(Window(), kIdcMonitorSize);
  if (!controller_ || at < 0 || at >= static_cast<int32_t>(kMonitorSizes.size())) return;
  QBSecondMonOutput record = ReadSecondMonitor(controller_);
  record.width = kMonitorSizes[static_cast<size_t>(at)].width;
  record.height = kMonitorSizes[static_cast<size_t>(at)].height;
  monitorSize_ = at;
  WriteDataValue(controller_, "SecondMonOutput", &record, sizeof record);
}

// Stores the chosen position as the adapter. Position 0 is refused: the box goes back to the
// stored display before the message appears, and nothing is written.
void CTabDlgSetupVid::OnDisplay() {
  HWND page = Window();
  const int32_t at = Selection(page, kIdcDisplay);
  if (!controller_ || at < 0) return;
  QBSecondMonOutput record = ReadSecondMonitor(controller_);
  if (at == 0) {
    // The main display cannot take the output.
    Send(page, kIdcDisplay, CB_SETCURSEL, static_cast<WPARAM>(record.adapter));
    MessageBoxW(page, shell::LoadShellText(12684).c_str(), shell::LoadShellText(12685).c_str(),
                MB_OK | MB_ICONSTOP | MB_TOPMOST);
    return;
  }
  record.adapter = at;
  WriteDataValue(controller_, "SecondMonOutput", &record, sizeof record);
}

// Opens one editor on the camera's own set. color_ blocks a second one until the closing message
// clears it, and a failed creation clears it at once so the button works again.
void CTabDlgSetupVid::OnColorCorrection() {
  if (color_) return;
  IQBPropertySet* input = Input();
  if (!input) return;
  color_ = std::make_unique<CEditorPropColorCorr>();
  if (!color_->CreateEditor(Window())) {
    color_.reset();
    return;
  }
  color_->SetObject(input);
  shell::CTavishView* view = shell::CTavishView::Instance();
  CentreOnWindow(color_->Window(), view ? view->m_hWnd : nullptr);
  ShowWindow(color_->Window(), SW_SHOW);
}

void CTabDlgSetupVid::OnAdvanced() {
  IQBPropertySet* input = Input();
  if (!input) return;
  shell::CTavishView* view = shell::CTavishView::Instance();
  CAdvancedVideoSetupDlg dialog(input, view ? view->m_hWnd : nullptr);
  // The active window is preferred as owner, with the page as the fallback when this thread has
  // none.
  HWND owner = GetActiveWindow();
  dialog.DoModal(owner ? owner : Window());
}

// Sends each control's notification to its handler. The view, device manager and camera set may
// all be null, so each case tests those it uses.
void CTabDlgSetupVid::OnCommand(int id, int notification) {
  HWND page = Window();
  shell::CTavishView* view = shell::CTavishView::Instance();
  QBDShowDevMgr* devices = view ? view->DeviceManager() : nullptr;
  IQBPropertySet* input = Input();
  switch (id) {
    case kIdcDevice:
      if (notification == CBN_DROPDOWN) {
        if (!devices) return;
        // Devices are enumerated when the list opens, so one plugged in since then appears. The
        // lines follow the manager's order, which lets the chosen position be passed back as its
        // index.
        devices->EnumVideoDevices();
        Send(page, kIdcDevice, CB_RESETCONTENT);
        for (const QBDeviceEntry& d : devices->VideoDevices()) AddItem(page, kIdcDevice, d.name, 0);
        Send(page, kIdcDevice, CB_SETCURSEL, static_cast<WPARAM>(devices->GetCurrentVideoIndex()));
      } else if (notification == CBN_SELENDOK) {
        const int32_t at = Selection(page, kIdcDevice);
        if (devices && at >= 0) devices->SetCurrentVideoIndex(at);
        // This fetches the camera set anew; the input read at the top may belong to the camera
        // selected before.
        RefreshInputTypes();
        if (view) view->RefreshDeviceTabs();
      }
      return;
    case kIdcType:
      if (notification == CBN_SELENDOK && input) {
        const int32_t at = Selection(page, kIdcType);
        if (at < 0) return;
        // The pin comes from the item data, because positions differ from pins once an entry has
        // been left out of the list.
        const auto pin = static_cast<int32_t>(Send(page, kIdcType, CB_GETITEMDATA, static_cast<WPARAM>(at)));
        input->SetProp(QBATOM_INT32, 0, AtomFromName("videoInputPin"), &pin, sizeof pin);
      }
      return;
    case kIdcSlot:
      if (notification == CBN_SELENDOK && devices_) {
        const int32_t at = Selection(page, kIdcSlot);
        if (at >= 0 && SUCCEEDED(psetf(devices_, "CurrentVideoInputId%i", at)) && view) view->RefreshDeviceTabs();
      }
      return;
    case kIdcRate:
      if (notification == CBN_SELENDOK && input) {
        const int32_t at = Selection(page, kIdcRate);
        if (at < 0 || at >= static_cast<int32_t>(kFrameRates.size())) return;
        if (SUCCEEDED(psetf(input, "PreferredCameraFramerate%i", kFrameRates[static_cast<size_t>(at)].rate))) {
          // Size and rate are both read again after either is changed, so the boxes show what the
          // camera now reports rather than the value asked for.
          RefreshCaptureSize();
          RefreshFrameRate();
        }
      }
      return;
    case kIdcSize:
      if (notification == CBN_SELENDOK && input) {
        const int32_t at = Selection(page, kIdcSize);
        if (at < 0 || at >= static_cast<int32_t>(kCaptureSizes.size())) return;
        const int32_t surface[4] = {kCaptureSizes[static_cast<size_t>(at)].width,
                                    kCaptureSizes[static_cast<size_t>(at)].height, 0, 0};
        if (SUCCEEDED(WriteDataValue(input, "PreferredCamRenderSurface", surface, sizeof surface))) {
          RefreshCaptureSize();
          RefreshFrameRate();
        }
      }
      return;
    case kIdcSecond:
      if (notification == BN_CLICKED) OnSecondMonitor();
      return;
    case kIdcMonitorSize:
      if (notification == CBN_SELENDOK) OnMonitorSize();
      return;
    case kIdcDisplay:
      if (notification == CBN_SELENDOK) OnDisplay();
      return;
    case kIdcAdvanced: OnAdvanced(); return;
    case kIdcColor: OnColorCorrection(); return;
    case kIdcDriver:
      // The device manager was obtained from the view, so a manager that is not null means the
      // view is not null either.
      if (devices) devices->ShowVideoPropertyPages(view->m_hWnd);
      return;
    case kIdcAudioSetup:
      if (view) view->ShowSetupPage(shell::kPageSetupAud);
      return;
    case kIdcVideoButton: Send(page, kIdcVideoButton, BM_SETSTATE, 1); return;
    default: return;
  }
}

// Returns true with an answer in result for messages dealt with here; WM_DESTROY is acted on but
// still returns false so it is passed on.
bool CTabDlgSetupVid::OnMessage(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result) {
  switch (msg) {
    case WM_COMMAND:
      OnCommand(LOWORD(wParam), HIWORD(wParam));
      *result = 0;
      return true;
    case kMsgColorCorrectionClosed:
      *result = color_ ? 1 : 0;
      color_.reset();
      return true;
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSTATIC: {
      // The video input label takes the theme's colours while the camera lists no inputs.
      if (inputsListed_ || reinterpret_cast<HWND>(lParam) != GetDlgItem(Window(), kIdcTypeLabel)) return false;
      const INT_PTR brush = OnCtlColorThemed(reinterpret_cast<HDC>(wParam));
      if (!brush) return false;
      *result = brush;
      return true;
    }
    case WM_NOTIFY: return AnswerTooltipNotify(tooltip_.get(), lParam, result);
    case WM_DESTROY:
      if (devices_) devices_->Release();
      if (controller_) controller_->Release();
      // Nulling both pointers keeps the destructor from releasing the groups a second time.
      devices_ = controller_ = nullptr;
      return false;
    default: return false;
  }
}

}  // namespace authoring

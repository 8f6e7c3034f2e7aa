#include "studio/authoring/wizards/KeyerPages.h"

#include <cmath>
#include <cstring>

#include "platform/ui/Controls.h"
#include "studio/authoring/dialogs/DialogCommon.h"
#include "studio/authoring/wizards/KeyerPropSheet.h"
#include "studio/control/Controller.h"
#include "studio/properties/FormattedAccess.h"
#include "studio/shell/MainView.h"
#include "studio/shell/controls/DialogFonts.h"

namespace authoring {
namespace {

constexpr const char16_t* kPageKey = u"plv.keyerpage";

float FloatAt(const CKS2& block, size_t offset) {
  float v;
  std::memcpy(&v, reinterpret_cast<const uint8_t*>(&block) + offset, sizeof v);
  return v;
}

void SetFloatAt(CKS2* block, size_t offset, float value) {
  std::memcpy(reinterpret_cast<uint8_t*>(block) + offset, &value, sizeof value);
}

class KeyMainDlg : public CKeyerDlg {
 public:
  static constexpr int kIdcTips = 13856;
  KeyMainDlg() : CKeyerDlg(kKeyPageMain, 13711, {}) {}
  bool OnInitPage() override {
    CheckDlgButton(hwnd_, kIdcTips, CheckSetupTips() == 1 ? BST_CHECKED : BST_UNCHECKED);
    return true;
  }
  int32_t GetNextPage() override {
    const bool tips = IsDlgButtonChecked(hwnd_, kIdcTips) == BST_CHECKED;
    SetCheckSetupTips(tips ? 1 : 0);
    return tips ? 0 : kKeyPageAutoSet;
  }
};

// An advice page with its help topic.
class KeyAdviceDlg : public CKeyerDlg {
 public:
  KeyAdviceDlg(int32_t id, int large, const char16_t* topic) : CKeyerDlg(id, large, {}), topic_(topic) {}
  DWORD PageFlags() const override { return PSP_USETITLE | PSP_HASHELP; }
  int32_t GetNextPage() override { return 0; }
  int32_t GetBackPage() override { return 0; }
  void OnHelp() override { ShowHelpTopic(topic_); }

 private:
  const char16_t* topic_;
};

class KeyCamSetupDlg : public KeyAdviceDlg {
 public:
  static constexpr int kIdcCameraPages = 15065;
  KeyCamSetupDlg() : KeyAdviceDlg(kKeyPageCamera, 13741, u"ID_HELP_WIZ_CAMERA") {}
  bool OnCommand(int id, int code) override {
    if (id != kIdcCameraPages || code != BN_CLICKED) return false;
    // The capture devices here bring no property pages of their own: nothing is shown.
    return true;
  }
};

class KeyAutoSetDlg : public CKeyerDlg {
 public:
  static constexpr int kIdcAutoSet = 13717;
  KeyAutoSetDlg() : CKeyerDlg(kKeyPageAutoSet, 13925, {13926, 13927}) {}
  LRESULT OnSetActive() override {
    const LRESULT result = CKeyerDlg::OnSetActive();
    countdown_ = 0;
    SetDlgItemTextW(hwnd_, kIdcAutoSet, u"Auto-Set Key");
    return result;
  }
  int32_t GetNextPage() override { return 0; }
  int32_t GetBackPage() override { return CheckSetupTips() == 1 ? 0 : kKeyPageMain; }
  void OnCancel() override {
    if (hwnd_) KillTimer(hwnd_, kKeyerCountdownTimer);
  }
  bool OnCommand(int id, int code) override {
    if (id != kIdcAutoSet || code != BN_CLICKED) return false;
    // A second press starts the countdown again.
    SetTimer(hwnd_, kKeyerCountdownTimer, 1000, nullptr);
    countdown_ = 3;
    return true;
  }
  bool OnOtherMessage(UINT msg, WPARAM wParam, LPARAM) override {
    if (msg != WM_TIMER || wParam != kKeyerCountdownTimer) return false;
    if (countdown_ >= 3) {
      SetDlgItemTextW(hwnd_, kIdcAutoSet, u"3 Seconds...");
      countdown_ = 2;
    } else if (countdown_ == 2) {
      SetDlgItemTextW(hwnd_, kIdcAutoSet, u"2 Seconds...");
      countdown_ = 1;
    } else if (countdown_ == 1) {
      SetDlgItemTextW(hwnd_, kIdcAutoSet, u"1 Second...");
      countdown_ = 0;
    } else {
      KillTimer(hwnd_, kKeyerCountdownTimer);
      // The controller answers a failure whatever happens (no frame included): the page goes on.
      if (CQBTavCtrl* controller = KeyerWizardController()) controller->CalibrateInput(-1);
      SetDlgItemTextW(hwnd_, kIdcAutoSet, u"Calibrated!");
    }
    return true;
  }

 private:
  int countdown_ = 0;
};

// A page of one slider over one field of the block.
class KeySliderDlg : public CKeyerDlg {
 public:
  KeySliderDlg(int32_t id, int large, std::initializer_list<int> medium, int slider, size_t offset)
      : CKeyerDlg(id, large, medium), slider_(slider), offset_(offset) {}
  int32_t GetNextPage() override { return 0; }
  int32_t GetBackPage() override { return 0; }
  bool OnInitPage() override {
    SendMessageW(Slider(), TBM_SETRANGE, TRUE, MAKELPARAM(1, 256));
    ShowPosition();
    return true;
  }
  bool OnOtherMessage(UINT msg, WPARAM, LPARAM lParam) override {
    if (msg != WM_HSCROLL || reinterpret_cast<HWND>(lParam) != Slider() || !sheet_) return false;
    const int position = static_cast<int>(SendMessageW(Slider(), TBM_GETPOS, 0, 0));
    SetFloatAt(&sheet_->Block().Edit(), offset_, KeyerSliderValue(position, offset_ == 12));
    sheet_->SaveBlock();
    return true;
  }

 protected:
  HWND Slider() const { return GetDlgItem(hwnd_, slider_); }
  void ShowPosition() {
    if (!sheet_) return;
    SendMessageW(Slider(), TBM_SETPOS, TRUE,
                 KeyerSliderPosition(FloatAt(sheet_->Block().Get(), offset_), offset_ == 12));
  }
  int slider_;
  size_t offset_;
};

class KeySpillDlg : public KeySliderDlg {
 public:
  KeySpillDlg() : KeySliderDlg(kKeyPageSpill, 13716, {13750, 13751, 13752}, 13719, 40) {}
  LRESULT OnSetActive() override {
    const LRESULT result = KeySliderDlg::OnSetActive();
    if (CQBTavCtrl* controller = KeyerWizardController()) controller->ShowKeyerBackground(-1);
    if (sheet_) {
      // Spill is judged on the key without the second level and transparency.
      SetFloatAt(&sheet_->Block().Edit(), 16, 0.0f);
      SetFloatAt(&sheet_->Block().Edit(), 24, 0.0f);
      sheet_->SaveBlock();
    }
    return result;
  }
};

class KeyTransparencyDlg : public KeySliderDlg {
 public:
  KeyTransparencyDlg() : KeySliderDlg(kKeyPageTransparency, 13959, {13961, 13962, 13963}, 13968, 24) {}
  LRESULT OnSetActive() override {
    const LRESULT result = KeySliderDlg::OnSetActive();
    if (CQBTavCtrl* controller = KeyerWizardController()) controller->RestoreInputContent();
    if (sheet_) {
      CKS2& block = sheet_->Block().Edit();
      SetFloatAt(&block, 16, FloatAt(block, 12));
      SetFloatAt(&block, 24, FloatAt(block, 20));
      ShowPosition();
      sheet_->SaveBlock();
    }
    return result;
  }
};

class KeyLastDlg : public CKeyerDlg {
 public:
  KeyLastDlg() : CKeyerDlg(kKeyPageLast, 13712, {}) {}
  int32_t GetBackPage() override { return 0; }
};

}  // namespace

float KeyerSliderValue(int position, bool level) {
  float value = static_cast<float>(position) / 256.0f;
  if (value < 0.01f) value = 0.0f;
  return level ? value * 0.5f : value;
}

int KeyerSliderPosition(float stored, bool level) {
  // A stored value that is not a number shows at the low end.
  const double scaled = std::isfinite(stored) ? static_cast<double>(stored) * (level ? 2.0 : 1.0) * 256.0 : 0.0;
  const double position = std::round(scaled);
  return position < 1 ? 1 : position > 256 ? 256 : static_cast<int>(position);
}

std::vector<std::unique_ptr<CKeyerDlg>> MakeKeyerPages() {
  std::vector<std::unique_ptr<CKeyerDlg>> pages;
  pages.push_back(std::make_unique<KeyMainDlg>());
  pages.push_back(std::make_unique<KeyAdviceDlg>(kKeyPageVSetup, 13739, u"ID_HELP_WIZ_VSCREEN"));
  pages.push_back(std::make_unique<KeyAdviceDlg>(kKeyPageLighting, 13739, u"ID_HELP_WIZ_LIGHTING"));
  pages.push_back(std::make_unique<KeyCamSetupDlg>());
  pages.push_back(std::make_unique<KeyAutoSetDlg>());
  pages.push_back(std::make_unique<KeySliderDlg>(kKeyPageLevel, 13714, std::initializer_list<int>{13732, 13733, 13734},
                                                 13778, 12));
  pages.push_back(std::make_unique<KeySliderDlg>(kKeyPageDesaturation, 13715,
                                                 std::initializer_list<int>{13727, 13728, 13729}, 13718, 20));
  pages.push_back(std::make_unique<KeySpillDlg>());
  pages.push_back(std::make_unique<KeyTransparencyDlg>());
  pages.push_back(std::make_unique<KeyLastDlg>());
  return pages;
}

CKeyerDlg::CKeyerDlg(int32_t dialogId, int largeFontId, std::initializer_list<int> mediumFontIds)
    : dialogId_(dialogId), largeFontId_(largeFontId), mediumFontIds_(mediumFontIds) {}

CKeyerDlg::~CKeyerDlg() {
  if (content_) content_->Release();
  if (settings_) settings_->Release();
}

void CKeyerDlg::SetContext(CKeyerPropSheet* sheet, IQBPropertySet* content, IQBPropertySet* settings) {
  sheet_ = sheet;
  if (content) content->AddRef();
  if (content_) content_->Release();
  content_ = content;
  if (settings) settings->AddRef();
  if (settings_) settings_->Release();
  settings_ = settings;
}

int32_t CKeyerDlg::CheckSetupTips() const {
  int32_t value = 0;
  return settings_ && SUCCEEDED(pgetf(settings_, "CheckSetupTips%i", &value)) ? value : 0;
}

void CKeyerDlg::SetCheckSetupTips(int32_t value) {
  if (settings_) psetf(settings_, "CheckSetupTips%i", value);
}

void CKeyerDlg::SetWizardButtons(DWORD flags) {
  if (hwnd_ && GetParent(hwnd_)) PostMessageW(GetParent(hwnd_), PSM_SETWIZBUTTONS, 0, static_cast<LPARAM>(flags));
}

LRESULT CKeyerDlg::OnSetActive() {
  DWORD buttons = GetBackPage() != -1 ? PSWIZB_BACK : 0;
  buttons |= GetNextPage() == -1 ? PSWIZB_FINISH : PSWIZB_NEXT;
  SetWizardButtons(buttons);
  active_ = true;
  return 0;
}

LRESULT CKeyerDlg::OnWizardNext() {
  const int32_t valid = Validate();
  if (valid < 0) return valid;
  if (!CanLeave()) return -1;
  active_ = false;
  return GetNextPage();
}

LRESULT CKeyerDlg::OnWizardBack() {
  const int32_t valid = Validate();
  return valid != 0 ? valid : GetBackPage();
}

INT_PTR CKeyerDlg::DialogProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_INITDIALOG) {
    auto* page = reinterpret_cast<CKeyerDlg*>(lParam);
    SetPropW(hwnd, kPageKey, page);
    page->hwnd_ = hwnd;
  }
  auto* page = static_cast<CKeyerDlg*>(GetPropW(hwnd, kPageKey));
  if (!page) return FALSE;
  const INT_PTR result = page->OnMessage(msg, wParam, lParam);
  if (msg == WM_NCDESTROY) {
    RemovePropW(hwnd, kPageKey);
    page->hwnd_ = nullptr;
  }
  return result;
}

INT_PTR CKeyerDlg::OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_INITDIALOG: {
      CQBDlgFont& fonts = CQBDlgFont::Instance();
      if (HWND large = GetDlgItem(hwnd_, largeFontId_); large && fonts.m_hLargeFont)
        SendMessageW(large, WM_SETFONT, reinterpret_cast<WPARAM>(fonts.m_hLargeFont), FALSE);
      for (int id : mediumFontIds_)
        if (HWND medium = GetDlgItem(hwnd_, id); medium && fonts.m_hMediumFont)
          SendMessageW(medium, WM_SETFONT, reinterpret_cast<WPARAM>(fonts.m_hMediumFont), FALSE);
      return OnInitPage() ? TRUE : FALSE;
    }
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSTATIC:
      return OnCtlColorThemed(reinterpret_cast<HDC>(wParam));
    case WM_NOTIFY: {
      const auto* hdr = reinterpret_cast<const NMHDR*>(lParam);
      LRESULT result = 0;
      switch (hdr->code) {
        case PSN_SETACTIVE: result = OnSetActive(); break;
        case PSN_WIZNEXT: result = OnWizardNext(); break;
        case PSN_WIZBACK: result = OnWizardBack(); break;
        case PSN_WIZFINISH: result = 0; break;
        case PSN_RESET: OnCancel(); break;
        case PSN_HELP: OnHelp(); break;
        default: return FALSE;
      }
      SetWindowLongPtrW(hwnd_, DWLP_MSGRESULT, result);
      return TRUE;
    }
    case WM_COMMAND:
      return OnCommand(LOWORD(wParam), HIWORD(wParam)) ? TRUE : FALSE;
    default:
      return OnOtherMessage(msg, wParam, lParam) ? TRUE : FALSE;
  }
}

}  // namespace authoring

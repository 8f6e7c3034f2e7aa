// The nine pages of the publishing wizard (their base is PubDlg.h): the
// publishing type, the web page options, the format, the Windows Media,
// RealMedia, AVI and FLV encoding pages, the DV tape page and the summary.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "studio/publishing/PubDlg.h"

class QBDShowDVGraph;
class TavishBitmapButton;

// The clip attributes dialog over the page, on the live settings.
void PubOpenClipAttributes(HWND owner, IQBPropertySet* settings);

// The custom FLV profile dialog on the profile manager's custom set; on
// OK the profile is written back. The dialog's result.
INT_PTR PubEditCustomFlvProfile(HWND owner, CProfileManager* profiles);

// A picture of the language pack ("Images/NAME") as a GDI bitmap over
// black; null when it is not there. The caller deletes it.
HBITMAP PubLoadPackImage(const char16_t* name);

class CPubMainDlg final : public CPubDlg {
 public:
  CPubMainDlg() : CPubDlg(kPageMain) {}
  ~CPubMainDlg() override;
  bool OnInitPage() override;
  LRESULT LoadPage() override;
  HRESULT SavePage() override;
  HBRUSH OnCtlColorStatic(HDC dc, HWND control) override;
  int GetNextPage() override;
  bool OnCommand(int id, int code) override;
  void SetPublishType(int32_t type);

 private:
  HBITMAP icons_[6] = {};
};

class CPubWebDlg final : public CPubDlg {
 public:
  CPubWebDlg() : CPubDlg(kPageWeb) {}
  ~CPubWebDlg() override;
  bool OnInitPage() override;
  LRESULT LoadPage() override;
  HRESULT SavePage() override;
  void OnWizardCancel() override { RemoveCreatedWebFolder(); }
  int GetNextPage() override { return kPageWhat; }
  int GetPrevPage() override { return kPageMain; }
  bool OnCommand(int id, int code) override;
  void RemoveCreatedWebFolder();
  void UpdateWebControls();
  void BrowseStartupPicture();

 private:
  uint32_t resolution_ = 1, template_ = 0, movieControls_ = 0, volume_ = 75;
  bool header_ = true, footer_ = false, useStyle_ = true, autoStart_ = true, advanced_ = false;
  IQBPropertySet* showWizard_ = nullptr;
  HBITMAP previews_[5] = {};
};

class CPubWhatDlg final : public CPubDlg {
 public:
  CPubWhatDlg() : CPubDlg(kPageWhat) {}
  bool OnInitPage() override;
  LRESULT LoadPage() override;
  HRESULT SavePage() override;
  bool CanLeavePage() override;
  HBRUSH OnCtlColorStatic(HDC dc, HWND control) override;
  int GetTargetNameControl() override { return 14026; }
  int GetNextPage() override;
  int GetPrevPage() override { return publishType_ == 5 ? kPageWeb : kPageMain; }
  bool OnCommand(int id, int code) override;

 private:
  void FormatChanged();
  void SetFormatRadio();
  void UpdateDescription();
  void UpdateCaptionBox();
  void UpdateRssBox();
  void UpdateGlintraFormat();
  HRESULT GetFtpAccount();
  void OpenAccountSettings();
  void OpenAccountSite();
  bool real_ = false, wm_ = true, avi_ = true, flv_ = true, swf_ = false;
  int32_t mime_ = 0, caption_ = 0, rss_ = 0;
};

class CPubHowDlg final : public CPubDlg {
 public:
  CPubHowDlg() : CPubDlg(kPageHow) {}
  bool OnInitPage() override;
  LRESULT LoadPage() override;
  HRESULT SavePage() override;
  bool CanLeavePage() override { return CheckOverwrite() && CheckDiskSpace(); }
  int GetNextPage() override { return kPageLast; }
  int GetPrevPage() override { return kPageWhat; }
  bool OnCommand(int id, int code) override;

 private:
  void SetProfileAndVersion(int32_t profile, int32_t version);
  void GetTwoPassState(bool* enabled, bool* checked);
  void GetScriptState(bool* enabled, bool* checked);
  void UpdateTwoPassBox();
  void UpdateScriptBox();
  int32_t profile_ = 0, userTwoPass_ = 0, userScript_ = 0, version_ = 0, versions_ = 0;
};

// The three small encoding pages: RealMedia (14009), AVI (14008), FLV (14714).
class CPubProfilePage : public CPubDlg {
 public:
  struct Layout {
    int templateId;
    const char* indexKey;
    int radios[4];
    int customise;
    int twoPass;  // 0: none
    int script;   // 0: none
    int clipAttributes;
    bool initResult;
    const char16_t* customDialog;
  };
  explicit CPubProfilePage(const Layout& layout) : CPubDlg(layout.templateId), layout_(layout) {}
  bool OnInitPage() override;
  LRESULT LoadPage() override;
  HRESULT ValidatePage() override;
  HRESULT SavePage() override;
  bool CanLeavePage() override { return CheckOverwrite() && CheckDiskSpace(); }
  int GetNextPage() override { return kPageLast; }
  int GetPrevPage() override { return kPageWhat; }
  bool OnCommand(int id, int code) override;
  static const Layout kRealMedia, kAvi, kFlv;

 private:
  void ReloadProfile(bool force);
  Layout layout_;
  int32_t index_ = 0;
};

class CPubDVTransmitDlg final : public CPubDlg {
 public:
  static constexpr UINT_PTR kTimerId = 764833;
  static constexpr int kTries = 11;
  CPubDVTransmitDlg();
  ~CPubDVTransmitDlg() override;
  bool OnInitPage() override;
  LRESULT LoadPage() override;
  HRESULT SavePage() override;
  bool CanLeavePage() override { return CheckOverwrite(); }
  int GetTargetNameControl() override { return 14128; }
  int GetNextPage() override { return kPageLast; }
  int GetPrevPage() override { return kPageMain; }
  bool OnCommand(int id, int code) override;
  bool OnOtherMessage(UINT msg, WPARAM wParam, LPARAM lParam, INT_PTR* result) override;
  void Transport(int button);
  void ShowTimecode();
  // The graph's event notification.
  static constexpr UINT kGraphEventMessage = 1025;
  // The device graph while the page is shown (null otherwise).
  QBDShowDVGraph* DeviceGraph() const { return graph_.get(); }
  // The list entry of the device in use, -1 without one.
  int SelectedDevice() const { return selected_; }

 private:
  // Rebuilds the device list; with preview, selects the remembered device,
  // places its video on the placeholder and runs the graph.
  void RefreshDevices(bool preview = true);
  bool SelectDevice(int index);
  void AttachPreview();
  void DeviceChosen();
  void GraphEvents();
  void DeviceArrived(WPARAM event, LPARAM data);
  void WatchDevices();
  void StopDevice();
  std::unique_ptr<QBDShowDVGraph> graph_;
  std::u16string device_;
  int32_t preroll_ = 3;
  int lastButton_ = 0;
  int selected_ = -1;
  bool timer_ = false;
  void* deviceNotify_ = nullptr;
  std::vector<std::unique_ptr<TavishBitmapButton>> buttons_;
};

class CPubLastDlg final : public CPubDlg {
 public:
  CPubLastDlg() : CPubDlg(kPageLast) {}
  ~CPubLastDlg() override;
  bool OnInitPage() override { return false; }
  LRESULT LoadPage() override;
  HBRUSH OnCtlColorStatic(HDC dc, HWND control) override;
  int GetPrevPage() override;
  bool OnCommand(int id, int code) override;

 private:
  void ShowTarget();
  void ShowSizeAndSpace(int64_t size);
  void ShowTitle();
  void ShowVideo();
  void ShowAudio();
  void ShowDownloadTimes(int64_t size);
  void ShowQuota(int64_t size);
  void ShowThumbnail();
  std::u16string summary_;
  HBITMAP thumbnail_ = nullptr;
};

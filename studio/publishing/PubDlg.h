// The base of the publishing wizard's pages: binds a page to the sheet and
// to the live publishing settings, runs the page contract (load on
// activation; validate, save and check on Next and Back; the next and
// previous page by template id; the wizard buttons), keeps TargetPath,
// TargetName, TargetFullname and TargetFilename in step with the settings
// and the page's target-name edit box, and offers the checks the pages run
// before going on: overwriting the target, the estimated size against the
// free space and the 4 GB file limit of FAT volumes.
//
// Lifecycle: made by the sheet -> SetContext -> the sheet makes its window
// on the first activation (DialogProc) -> activations -> the sheet's end.
// Everything runs on the user-interface thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/ui/Controls.h"
#include "platform/ui/PropertySheet.h"
#include "platform/ui/User.h"
#include "platform/win32/Types.h"
#include "studio/shell/controls/Tooltip.h"

class CPubPropSheet;
class CProfileManager;
struct IQBPropertySet;

// Page template ids (also the pages' identities in routing).
enum PubPageId : int {
  kPageMain = 14001,
  kPageWhat = 14002,
  kPageHow = 14003,
  kPageAviHow = 14008,
  kPageRMHow = 14009,
  kPageDVTransmit = 14010,
  kPageLast = 14011,
  kPageWeb = 14326,
  kPageFlvHow = 14714,
};

// What the size checks ask of a volume: bytes available to the user on the
// folder's volume (climbing to parents) and the file-system name ("ext4",
// "vfat"...). Tests install their own.
struct PubVolumeProbe {
  std::function<uint64_t(const std::u16string& folder)> freeBytes;
  std::function<std::string(const std::u16string& folder)> fileSystem;
};
void SetPubVolumeProbeForTesting(const PubVolumeProbe* probe);
// The process's answers (statvfs and statfs; "vfat" for FAT volumes).
uint64_t PubFreeBytes(const std::u16string& folder);
std::string PubFileSystem(const std::u16string& folder);

class CPubDlg : public IQBTooltipTextProvider {
 public:
  explicit CPubDlg(int templateId);
  virtual ~CPubDlg();
  CPubDlg(const CPubDlg&) = delete;
  CPubDlg& operator=(const CPubDlg&) = delete;

  int TemplateId() const { return templateId_; }
  HWND Window() const { return hwnd_; }
  void SetContext(CPubPropSheet* sheet, IQBPropertySet* settings, CProfileManager* profiles, void* style,
                  void* vlog);
  // The page's dialog procedure; the sheet passes the page as its parameter.
  static INT_PTR DialogProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
  // The page whose window this is; null for any other window.
  static CPubDlg* FromWindow(HWND hwnd);

  // The page contract.
  virtual bool OnInitPage() { return true; }
  // Registers the page's controls with its tooltip (made only when
  // OnInitPage answers true).
  virtual void AddTooltips();
  // The target-name control's tip is the full target; others take the
  // string named by their id.
  HRESULT GetTooltipText(UINT controlId, WCHAR* buffer, int size) override;
  virtual LRESULT LoadPage() = 0;
  virtual HBRUSH OnCtlColorStatic(HDC, HWND) { return nullptr; }
  virtual HRESULT ValidatePage() { return 0; }
  virtual HRESULT SavePage() { return 0; }
  virtual bool CanLeavePage() { return true; }
  virtual void OnWizardCancel() {}
  virtual int GetTargetNameControl() { return -1; }
  virtual int GetNextPage() { return -1; }
  virtual int GetPrevPage() { return -1; }
  // BN_CLICKED, CBN_SELCHANGE... of the page's controls; true when handled.
  virtual bool OnCommand(int /*id*/, int /*code*/) { return false; }
  virtual bool OnOtherMessage(UINT /*msg*/, WPARAM, LPARAM, INT_PTR* /*result*/) { return false; }

  LRESULT OnSetActive();
  LRESULT OnWizardNext();
  LRESULT OnWizardBack();
  LRESULT OnWizardFinish();

  void ReadCommonSettings();
  HRESULT SaveTargetNames();
  // Flags: 1 take the edit box, 4 take TargetFullname (after the file
  // dialog), 2 show TargetName in the edit box.
  void UpdateTargetNames(int flags);
  // Index 0 the extension, 1 the file-dialog pattern; *description the row's string id.
  std::u16string GetTargetType(int index, UINT* description) const;
  void BrowseTarget();
  bool CheckOverwrite();
  // -1 when a needed value is missing.
  int64_t EstimateOutputBytes(uint32_t* bitRate, int64_t* duration);
  bool CheckDiskSpace();
  bool NeedsRender() const;

  static void MakeValidFileName(std::u16string* text);
  static std::u16string GetDefaultTargetFolder();
  // The target the user last agreed to overwrite or create; emptied by every page construction.
  static std::u16string& LastConfirmedTarget();

  const std::u16string& TargetPath() const { return targetPath_; }
  const std::u16string& TargetName() const { return targetName_; }
  const std::u16string& TargetFullname() const { return targetFullname_; }
  const std::u16string& TargetFilename() const { return targetFilename_; }
  int32_t PublishType() const { return publishType_; }
  int32_t WhatIndex() const { return whatIndex_; }

 protected:
  // Settings access (absent: the fallback).
  int32_t Int(const char* key, int32_t fallback) const;
  bool Has(const char* key) const;
  std::u16string Text(const char* key, const std::u16string& fallback = {}) const;
  bool TextIfPresent(const char* key, std::u16string* out) const;
  void SetInt(const char* key, int32_t value);
  void SetUInt(const char* key, uint32_t value);
  void SetBool(const char* key, bool value);
  void SetText(const char* key, const std::u16string& value);
  void Remove(const char* name);
  // A box owned by the page: caption string `captionId`, the answer.
  int Box(UINT textId, const std::u16string& text, UINT captionId, UINT flags);
  // Control helpers.
  HWND Item(int id) const { return GetDlgItem(hwnd_, id); }
  void Show(int id, bool shown);
  void Enable(int id, bool enabled);
  void SetItemText(int id, const std::u16string& text);
  std::u16string ItemText(int id, int limit = 1024) const;
  bool Checked(int id) const;
  void Check(int id, bool checked);
  // The template text of `id` used as a format with one string argument.
  void FormatItem(int id, const std::u16string& argument);
  void SetWizardButtons(DWORD flags);

  void AddTooltipControls(std::initializer_list<int> ids);

  CPubPropSheet* sheet_ = nullptr;
  std::unique_ptr<CQBTooltip> tooltip_;
  IQBPropertySet* settings_ = nullptr;
  CProfileManager* profiles_ = nullptr;
  void* style_ = nullptr;
  void* vlog_ = nullptr;
  HWND hwnd_ = nullptr;
  int templateId_;
  std::u16string targetPath_, targetName_, targetFullname_, targetFilename_;
  int32_t publishType_ = 1, whatIndex_ = 1, encodingType_ = 0;
  int32_t active_ = 0;
  bool tooLong_ = false;

 private:
  INT_PTR OnMessage(UINT msg, WPARAM wParam, LPARAM lParam);
  void JoinFullname();
};

// Path parts, both separators parsed: the folder with its separator, the
// name without extension, the extension with its dot.
std::u16string PubFolderOf(const std::u16string& path);
std::u16string PubNameOf(const std::u16string& path);
std::u16string PubExtensionOf(const std::u16string& path);

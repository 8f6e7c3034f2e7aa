// CExportProjectDlg (dialog 15073): exports the current show with its media
// into a folder. The user picks the folder and the kinds of files (five check
// boxes over ExportFlags), sees each kind's size and the total, starts the
// export and follows it. The controller copies on its export thread and
// reports through the notification; the dialog copies the values under its
// lock and shows them on its 200 ms timer 53.
//
// Lifecycle: construct with the controller, SetPropertySet with the
// controller's Application set (one reference held), DoModal, destroy. The
// export is ended (EndExport joins the controller's thread) before the
// dialog ends, so no report arrives after it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/ui/User.h"
#include "studio/control/ShowExporter.h"
#include "studio/properties/PropertySet.h"
#include "studio/shell/controls/Tooltip.h"

class CQBTavCtrl;

namespace authoring {

constexpr int kExportDialogId = 15073;
constexpr UINT_PTR kExportTimer = 53;

class CExportProjectDlg : public IQBTavCtrl_ExportNotification {
 public:
  explicit CExportProjectDlg(CQBTavCtrl* controller);
  ~CExportProjectDlg();
  CExportProjectDlg(const CExportProjectDlg&) = delete;
  CExportProjectDlg& operator=(const CExportProjectDlg&) = delete;

  void SetPropertySet(IQBPropertySet* application);
  INT_PTR DoModal(HWND parent);

  // Called on the controller's export thread.
  void OnExportProgress(int32_t percent, const WCHAR* text) override;
  void OnExportError(HRESULT code) override;

  // Tools: told the percent and the status text at every timer tick.
  static void SetTickTrace(std::function<void(int32_t, const std::u16string&)> trace);
  // The folder as 13918 shows it: relative to the documents folder's parent when inside it.
  static std::u16string ShownFolder(const std::u16string& folder, const std::u16string& documents);

 private:
  static INT_PTR Proc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam);
  void OnInit(HWND dialog);
  int32_t FlagsFromBoxes() const;
  void ComputeSizes();
  void ShowFolder();
  void Browse();
  void StartExport();
  void OnTimer();
  void EndExport();
  void CancelExport();

  CQBTavCtrl* controller_;
  IQBPropertySet* set_ = nullptr;
  int32_t flags_ = 14;
  std::u16string path_;
  HWND dialog_ = nullptr;
  std::unique_ptr<CQBTooltip> tooltip_;
  std::mutex lock_;
  int32_t percent_ = 0;
  std::u16string status_;
  HRESULT result_ = 0;
  bool resultReported_ = false;
  bool exporting_ = false;
};

}  // namespace authoring

// CQBProducer: replaces the controller's current show. It makes new
// projects (from the show wizard's template, as the quick-setup show, or
// blank), opens show files, closes or saves the show with the user's
// consent, and starts and ends exports (CQBShowExporter).
//
// Lifecycle: one per controller, made on first use; main thread only; the
// destructor deletes the exporter (which joins its worker).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/win32/ResultCodes.h"
#include "studio/control/CoachManager.h"
#include "studio/control/ShowExporter.h"

class CQBShow;
class CQBTavCtrl;

// Kinds of a change of project CanChangeProject is asked about.
enum QBProjectChange : int32_t { kChangeNew = 1, kChangeSave = 2, kChangeOpen = 4 };

// Every candidate name of MakeUniqueProjectPath is taken.
constexpr HRESULT QB_E_PROJECT_NAMES_TAKEN = HRESULT_FROM_WIN32(ERROR_FILE_EXISTS);

class CQBProducer : public QBCOACH::CQBCoachManager {
 public:
  static constexpr int32_t kMaxProjectNumber = 9999;
  // What the view's show wizard answers when the user finished it (2: cancelled).
  static constexpr HRESULT kWizardFinished = 1;
  static constexpr size_t kMaxPath = 259;

  explicit CQBProducer(CQBTavCtrl* controller);
  ~CQBProducer() override;
  CQBProducer(const CQBProducer&) = delete;
  CQBProducer& operator=(const CQBProducer&) = delete;

  HRESULT NewProject(bool runWizard);
  // 1 when the change of project is refused.
  HRESULT OpenProject(const std::u16string& path);
  HRESULT CloseShow(bool allowCancel, bool revertOnNo, bool unmodifiedToo);
  HRESULT SaveShow(int32_t flag);
  // With a path, the show takes it first (its folder and name); a failed
  // write is reported (message 11082). Refused (negative) where the
  // controller's state allows no save.
  HRESULT SaveShow(const std::u16string* path);
  bool CanChangeProject(int32_t kind);
  HRESULT ExportProject(const std::u16string& path, int32_t flags, IQBTavCtrl_ExportNotification* notification);
  HRESULT MeasureExport(const std::u16string& path, int32_t flags, QBExportSizes* sizes);
  HRESULT EndExport();
  CQBShowExporter* Exporter() const { return exporter_.get(); }

  // folder/<base><n>.tsh for the first n (1..9999) whose show file does not
  // exist and whose media folder is absent or empty; QB_E_PROJECT_NAMES_TAKEN
  // when none is free.
  static HRESULT MakeUniqueProjectPath(const std::u16string& folder, const std::u16string& baseName,
                                       std::u16string* path);
  // The base name of a template show: its file name without extension,
  // without everything up to its first "_", without "_TV", "_NTSC" or "_PAL".
  static std::u16string TemplateBaseName(const std::u16string& templatePath);
  // Copies a template to a new project path: the name is claimed by an
  // exclusive create, so an existing file is never replaced.
  static HRESULT CopyTemplate(const std::u16string& source, const std::u16string& target);
  // A stored show template: a native absolute path as it is; otherwise
  // ("\Wizard\Shows\A.tsh", as the wizard's definition writes it, or
  // relative) below the Bin folder, empty when it would leave it.
  static std::u16string TemplateInBin(const std::u16string& bin, const std::u16string& stored);

 private:
  // Begins the controller batch that NewProject and OpenProject end.
  HRESULT ClearForNewShow();
  void EndBatch();
  // The application's "ShowWizard" group takes the current show's "ShowWizard" child.
  void TakeShowWizardSettings();
  // The "No" of the close prompt: the layers stop and the show's new files go.
  void DiscardShow(CQBShow* show, int32_t state);
  HRESULT PresentShow();
  HRESULT RunShowWizard();
  HRESULT AddStarterActions();
  std::u16string ProjectFolder() const;

  CQBTavCtrl* controller_;
  std::unique_ptr<CQBShowExporter> exporter_;
  bool batchOpen_ = false;
};

// CQBShowExporter: copies the controller's current show to a destination D
// as D/N/N.tsh, D/N/N_files/ (the media folder; recordings on request) and
// D/N/N_files/Export_files/ (outside content files the show uses, by the
// export flags). Copying runs on the worker thread "show export" and reports
// each file to the export notification; Measure gathers the same list and
// sums the sizes by kind without copying.
//
// Lifecycle: owned by the producer -> Reset -> notification, destination,
// flags -> Start (worker: collect, then one copy per step) or Measure ->
// EndExport (stops and joins the worker); the destructor joins it too.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/win32/ResultCodes.h"
#include "platform/win32/Types.h"

class CQBContent;
class CQBShow;
class CQBTavCtrl;

// Export choices.
enum QBExportFlags : int32_t {
  kExportStock = 0x01,
  kExportVideo = 0x02,
  kExportImages = 0x04,
  kExportAudio = 0x08,
  kExportRecordings = 0x10,
};

constexpr HRESULT QB_E_EXPORT_FOLDER = MakeHResult(0xC66D0006);
constexpr HRESULT QB_E_EXPORT_COPY = MakeHResult(0xC66D0007);
// A destination that does not fit the 260-character path limit.
constexpr HRESULT QB_E_EXPORT_PATH_TOO_LONG = HRESULT_FROM_WIN32(206);

// Byte counts of a measured export, in this order.
struct QBExportSizes {
  uint64_t stock;
  uint64_t video;
  uint64_t images;
  uint64_t audio;
  uint64_t recordings;
  uint64_t other;
};

// The export dialog's callbacks, in slot order.
struct IQBTavCtrl_ExportNotification {
  virtual void OnExportProgress(int32_t percent, const WCHAR* text) = 0;
  virtual void OnExportError(HRESULT code) = 0;

 protected:
  ~IQBTavCtrl_ExportNotification() = default;
};

class CQBShowExporter {
 public:
  static constexpr size_t kMaxPath = 260;

  explicit CQBShowExporter(CQBTavCtrl* controller);
  virtual ~CQBShowExporter();
  CQBShowExporter(const CQBShowExporter&) = delete;
  CQBShowExporter& operator=(const CQBShowExporter&) = delete;

  HRESULT Reset();
  void SetNotification(IQBTavCtrl_ExportNotification* notification) { notification_ = notification; }
  // The destination folder with its trailing separator; false (nothing kept)
  // when it is longer than the path limit.
  bool SetDestination(const std::u16string& folder);
  void SetFlags(int32_t flags) { flags_ = flags; }
  HRESULT Start();
  HRESULT Measure(QBExportSizes* sizes);
  HRESULT EndExport();

  // The steps, public for the worker and for tests.
  HRESULT Collect();
  HRESULT CopyNext();
  bool Active() const { return active_; }
  bool Running() const { return running_; }
  const std::vector<std::u16string>& Sources() const { return sources_; }
  const std::vector<std::u16string>& Destinations() const { return destinations_; }
  // Media-folder entries that are not regular files: left out of the export.
  const std::vector<std::u16string>& Skipped() const { return skipped_; }
  QBExportSizes Sizes() const {
    return {stockBytes_, videoBytes_, imageBytes_, audioBytes_, recordingBytes_, otherBytes_};
  }

 private:
  static DWORD WorkerMain(void* self);
  HRESULT StartWorker();
  void JoinWorker();
  HRESULT CollectShowFiles();
  HRESULT CollectContents();
  HRESULT CollectContent(CQBContent* content);
  void AddCopy(const std::u16string& source);
  CQBShow* Show() const;
  // The show's inputs around an export (ShowExporterInputs.cpp): the inputs
  // restart (in a controller batch) before the files are gathered, the
  // show's actions stop at the end; the inputs' contents are exported too.
  void RestartShowInputs();
  void StopShowActions();
  void CollectInputContents();

  CQBTavCtrl* controller_;
  HANDLE workerThread_ = nullptr;
  std::atomic<bool> active_{false};
  std::atomic<bool> running_{false};
  IQBTavCtrl_ExportNotification* notification_ = nullptr;
  std::u16string destination_;
  int32_t flags_ = 0;
  size_t nextIndex_ = 0;
  uint64_t stockBytes_ = 0, videoBytes_ = 0, imageBytes_ = 0, audioBytes_ = 0, recordingBytes_ = 0, otherBytes_ = 0;
  std::vector<std::u16string> sources_;
  std::vector<std::u16string> destinations_;
  std::vector<std::u16string> skipped_;
  bool inputsRestarted_ = false;
  std::string madeFolder_;  // the last target folder made
};

// Copies `source` over `target` through a temporary file beside the target
// (the old target stays whole when the copy fails); stops early, failing,
// when `keepGoing` turns false.
bool CopyFileReplacing(const std::u16string& source, const std::u16string& target, const std::atomic<bool>* keepGoing);

// The FLV library's progress window for plvtool flv encode --progress-dialog:
// prints what the window shows (its six texts at Starting, the three times
// after every update, each message box it asks), presses its buttons at a
// given update and answers its questions from a script.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "flvlib/core/api/FLVCore.h"
#include "platform/ui/DialogService.h"

namespace plvtool {

// The host string id (10050-10110, 13001-13026) that holds `text`; 0 for none.
uint32_t HostStringId(const std::u16string& text);

// Message boxes print "message TEXTID CAPTIONID" and take the next scripted
// yes or no (No when none is left; OK boxes answer OK). Installed for its life.
class YesNoDialogs final : public plvui::IDialogService {
 public:
  explicit YesNoDialogs(const std::vector<bool>& answers = {});
  ~YesNoDialogs() override;
  void Queue(bool yes) { answers_.push_back(yes); }
  int MessageBox(HWND, const std::u16string& text, const std::u16string& caption, UINT type) override;
  bool ChooseFile(const plvui::FileRequest&, std::u16string*, int*) override { return false; }
  bool ChooseFolder(HWND, const std::u16string&, const std::u16string&, std::u16string*) override { return false; }
  bool ChooseColor(HWND, COLORREF, COLORREF*, COLORREF*) override { return false; }
  bool ChooseFont(HWND, const plvui::FontChoice&, plvui::FontChoice*) override { return false; }
  UINT ChooseMenuItem(HMENU, HWND, POINT) override { return 0; }

 private:
  std::vector<bool> answers_;
  size_t next_ = 0;
  plvui::IDialogService* previous_;
};

struct ProgressWindowOptions {
  bool batch = false;
  bool keepOpen = false;
  // Button pressed before the n-th update (0: none): 2 Cancel, 3 cancel the batch.
  int pressButton = 0;
  uint64_t pressAt = 0;
  std::vector<bool> answers;  // yes / no, in order
};

class ProgressWindowRun {
 public:
  virtual ~ProgressWindowRun() = default;
  virtual FLVCore::Progress* Progress() = 0;
  // After the encoding: with keep-open, presses the close button.
  virtual void Finish() = 0;
};

// Null (with *error set) when the window layer cannot start.
std::unique_ptr<ProgressWindowRun> StartProgressWindow(const ProgressWindowOptions& options, std::string* error);
// Parses "cancel@N" or "batch@N".
bool ParsePress(const std::string& text, ProgressWindowOptions* options);

}  // namespace plvtool

// The publishing wizard driven by script steps (plvtool studio publish
// --wizard SCRIPT, ui shot publish-wizard): once the wizard sheet is shown,
// its steps run in order. Sheet steps: next back finish cancel sheet; ui
// drive's: click:ID type:ID=TEXT select:ID=N slide:ID=P controls control:ID
// answer:N answer-file:PATH answer-cancel wait:MS shot:FILE, and
// setting:KEY (the publishing set's value). A script that ends with the
// sheet open cancels it. Boxes print "message caption=ID flags=0xF
// text=..." and take the next answer:N (else Cancel).
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "platform/ui/DialogService.h"

struct IQBPropertySet;

namespace plvtool {

class PublishWizardDriver {
 public:
  // False (with *error) for a step it does not know.
  bool Load(const std::vector<std::string>& steps, std::string* error);
  bool LoadFile(const std::string& path, std::string* error);
  // Installs the modal-dialog hook for the run; Uninstall removes it.
  void Install(plvui::ScriptedDialogService* dialogs, IQBPropertySet* settings, const std::string& shot);
  void Uninstall();
  // What a box answers: the next answer:N, else Cancel (2); the line is printed.
  int AnswerBox(UINT captionId, UINT flags, const std::u16string& text);
  bool Ran() const { return ran_; }
  bool ShotFailed() const { return shotFailed_; }
  // Whether the last run ended with Finish.
  bool Finished() const { return finished_; }
  static PublishWizardDriver* Current();
  void RunSteps();

 private:
  std::vector<std::string> steps_;
  std::deque<int> answers_;
  plvui::ScriptedDialogService* dialogs_ = nullptr;
  IQBPropertySet* settings_ = nullptr;
  std::string shot_;
  bool ran_ = false, shotFailed_ = false, finished_ = false, finishPressed_ = false;
};

}  // namespace plvtool

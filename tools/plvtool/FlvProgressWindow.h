// The FLV library's progress window for plvtool flv encode --progress-dialog:
// prints what the window shows (its six texts at Starting, the three times
// after every update, each message box it asks), presses its buttons at a
// given update and answers its questions from a script.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "flvlib/core/api/FLVCore.h"

namespace plvtool {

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

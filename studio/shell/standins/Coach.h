// The coach until its own window exists: a queue of the numbered standard
// messages and blank pages asked for, and a pane (dialog 15074) whose text
// shows the last one.
//
// Lifecycle: one process-wide coach (GetCoach), attached to the main
// view's pane after the pane is made and detached before it goes.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/ui/User.h"
#include "studio/control/CoachManager.h"

namespace QBCOACH {

constexpr int32_t kCoachBlankPage = -1;

class CQBCoach final : public IQBCoach {
 public:
  void ShowStandardMessage(int32_t number) override;
  void ShowBlankPage() override;
  void AttachPane(HWND pane);
  void SetFrameSize(int32_t width, int32_t height);
  // Messages queued since the last call (blank pages as kCoachBlankPage).
  std::vector<int32_t> TakeQueued();
  int32_t Last() const;

 private:
  void ShowLast();

  mutable std::mutex mutex_;
  std::vector<int32_t> queued_;
  int32_t last_ = kCoachBlankPage;
  HWND pane_ = nullptr;
};

CQBCoach* GetCoach();
void ReleaseGlobalCoach();

}  // namespace QBCOACH

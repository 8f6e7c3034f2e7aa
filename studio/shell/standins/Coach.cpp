/*
 * Records requested message numbers under a mutex and mirrors the newest one as text in the
 * attached pane. The three methods that change the state do so in an inner block and call ShowLast
 * after it: ShowLast locks the same non-recursive mutex, so calling it with the lock held would
 * deadlock.
 */
#include "studio/shell/standins/Coach.h"

#include <memory>
#include <string>

namespace QBCOACH {
namespace {

constexpr int kCoachTextId = 15075;
std::unique_ptr<CQBCoach> gCoach;

}  // namespace

void CQBCoach::ShowStandardMessage(int32_t number) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queued_.push_back(number);
    last_ = number;
  }
  ShowLast();
}

void CQBCoach::ShowBlankPage() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queued_.push_back(kCoachBlankPage);
    last_ = kCoachBlankPage;
  }
  ShowLast();
}

void CQBCoach::AttachPane(HWND pane) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    pane_ = pane;
  }
  ShowLast();
}

void CQBCoach::SetFrameSize(int32_t, int32_t) {}

std::vector<int32_t> CQBCoach::TakeQueued() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<int32_t> out;
  // The swap empties the queue in the same locked step, so each number is handed out once.
  out.swap(queued_);
  return out;
}

int32_t CQBCoach::Last() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return last_;
}

void CQBCoach::ShowLast() {
  HWND pane = nullptr;
  int32_t last = 0;
  {
    // Copies are taken so that no window call runs while the mutex is held.
    std::lock_guard<std::mutex> lock(mutex_);
    pane = pane_;
    last = last_;
  }
  if (!pane || !IsWindow(pane)) return;
  const std::string text = last == kCoachBlankPage ? std::string() : "Coach topic " + std::to_string(last);
  SetDlgItemTextW(pane, kCoachTextId, std::u16string(text.begin(), text.end()).c_str());
}

CQBCoach* GetCoach() {
  if (!gCoach) gCoach = std::make_unique<CQBCoach>();
  return gCoach.get();
}

void ReleaseGlobalCoach() { gCoach.reset(); }

}  // namespace QBCOACH

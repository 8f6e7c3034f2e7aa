// After a recording with pauses the actions move in the script to where they
// were performed, and the pauses are dropped.
#include <algorithm>
#include <cmath>

#include "platform/ui/User.h"
#include "studio/core/Undo.h"
#include "studio/properties/Property.h"
#include "studio/show/PackText.h"
#include "studio/show/Show.h"
#include "studio/show/ShowHost.h"

namespace {
constexpr UINT kTextAdjusted = 11108;
constexpr UINT kCaptionAdjustments = 11113;
constexpr UINT kInformationTopmost = 0x40040;

// Moves the actions from `first` to the end of the list by `dy` script units.
class ShiftActionsItem : public UndoRedoable::UndoRedoItem {
 public:
  ShiftActionsItem(CQBActions* actions, int32_t first, double dy) : actions_(actions), first_(first), dy_(dy) {}
  HRESULT Do() override {
    Move(dy_);
    return 0;
  }
  void Undo() override { Move(-dy_); }

 private:
  void Move(double dy) {
    for (int32_t i = first_; i < actions_->Count(); ++i) {
      CQBAction* moved = actions_->GetAction(i);
      moved->SetActOffset(static_cast<float>(static_cast<double>(moved->GetActOffset()) + dy));
    }
  }
  CQBActions* actions_;
  int32_t first_;
  double dy_;
};

// Opens one named undo step for the scope (none without a manager).
class UndoStep {
 public:
  UndoStep(UndoRedoable* manager, const WCHAR* name) : manager_(manager) {
    if (manager_) manager_->Begin(name);
  }
  ~UndoStep() {
    if (manager_) manager_->End();
  }
  UndoStep(const UndoStep&) = delete;
  UndoStep& operator=(const UndoStep&) = delete;

 private:
  UndoRedoable* manager_;
};
}  // namespace

void CQBShow::ApplyScriptOffsets() {
  if (actions_.Count() == 0 || pauses_.empty()) return;
  MessageBoxW(nullptr, ShowPackText(kTextAdjusted).c_str(), ShowPackText(kCaptionAdjustments).c_str(),
              kInformationTopmost);
  // The view's script lines, as it had them before the moves.
  IQBPropertySet* lines = nullptr;
  if (host_ && CreateRegisteredPropertySet(&lines) == 0 && lines) host_->ExportTeleprompterLines(lines);
  if (lines) lines->Release();
  const double unit = static_cast<double>(ScrollStep()) * 10000.0;
  UndoRedoable* undo = host_ ? host_->UndoManager() : nullptr;
  {
    // One undo step for every move, the view's included.
    UndoStep step(undo, u"Action Adjustments");
    // From the last pause to the first: the first action after the pause and
    // every later one move by the pause's script length.
    for (auto it = pauses_.rbegin(); it != pauses_.rend(); ++it) {
      const int32_t first = actions_.FindFirstAfter(it->position, 0);
      CQBAction* action = actions_.GetAction(first);
      if (!action) continue;
      double dy = static_cast<double>(it->duration) / unit;
      // A jump never moves an action before the one ahead of it: the list stays sorted.
      if (const CQBAction* ahead = actions_.GetAction(first - 1))
        dy = std::max(dy, static_cast<double>(ahead->GetActOffset()) - static_cast<double>(action->GetActOffset()));
      if (!std::isfinite(dy) || std::fabs(dy) > 1.0e9) continue;
      // The view moves the actions in the teleprompter; a view that does not, leaves it to the show.
      if (host_ && SUCCEEDED(host_->ShiftTeleprompterActions(action, static_cast<float>(dy)))) continue;
      auto* item = new ShiftActionsItem(&actions_, first, dy);
      if (undo) {
        undo->Add(item);
      } else {
        item->Do();
        item->Release();
      }
    }
  }
  ClearPauseRecords();
  RecalculateTimes(0, -1);
}

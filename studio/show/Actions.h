// The show's action list: actions sorted by "ActOffset" (equal anchors keep
// the order they were added in), and the index of the current action.
#pragma once

#include <memory>
#include <vector>

#include "studio/show/Action.h"

class CQBActions {
 public:
  explicit CQBActions(IQBShowHost* host) : host_(host) {}
  ~CQBActions();

  // Builds an action over `set` and inserts it; a failure deletes it.
  HRESULT AddFromSet(IQBPropertySet* set);
  // Inserts in order; returns the index.
  int32_t Add(std::unique_ptr<CQBAction> action);
  std::unique_ptr<CQBAction> RemoveAt(int32_t index);
  // Stores every action's set as child "Action"[i] of `showSet`.
  HRESULT WriteActions(IQBPropertySet* showSet);

  int32_t Count() const { return static_cast<int32_t>(list_.size()); }
  CQBAction* GetAction(int32_t index) const {
    return index >= 0 && index < Count() ? list_[static_cast<size_t>(index)].get() : nullptr;
  }
  int32_t IndexOf(const CQBAction* action) const;
  int32_t FindFirstAfter(float position, int32_t fromIndex) const;
  int32_t FindByActOffset(float position, int32_t fromIndex) const;
  // The index of the action owning `effect` (-1: none), looked for outwards
  // from `nearIndex`: the action of an effect that just ran is near the last.
  int32_t FindByEffect(const CQBEffect* effect, int32_t nearIndex) const;
  // Looking back from the action before the current one (none when the
  // current index is 0 or less): the first effect that is neither an audio
  // effect nor an overlay, or the first overlay.
  CQBEffect* FindPreviousMainEffect() const;
  CQBEffect* FindPreviousOverlayEffect() const;
  int32_t CurrentIndex() const { return current_; }
  void SetCurrentIndex(int32_t index) { current_ = index; }
  void Clear();

 private:
  IQBShowHost* host_;
  std::vector<std::unique_ptr<CQBAction>> list_;
  int32_t current_ = -1;
};

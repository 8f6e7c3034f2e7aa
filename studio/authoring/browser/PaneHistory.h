// The back and forward history of a browser pane. The back history's last
// entry is the folder the pane shows; Back needs two entries, Forward keeps
// the rest of the forward history, and a new folder empties it.
#pragma once

#include <deque>

#include "studio/app/ShellItemInfo.h"

class PaneHistory {
 public:
  // A folder listed: appended unless noHistory; the forward history emptied
  // unless noHistory or keepForward.
  void Listed(const ShellItemInfo& folder, bool noHistory, bool keepForward);
  // The folder to list with noHistory, or false with fewer than two entries.
  bool Back(ShellItemInfo* folder);
  // The folder to list with keepForward, or false without forward entries.
  bool Forward(ShellItemInfo* folder);

  bool CanGoBack() const { return back_.size() > 1; }
  bool CanGoForward() const { return !forward_.empty(); }
  size_t BackCount() const { return back_.size(); }
  size_t ForwardCount() const { return forward_.size(); }
  void Clear();

 private:
  std::deque<ShellItemInfo> back_, forward_;
};

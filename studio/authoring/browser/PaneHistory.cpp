/*
 * Keeps two stacks with their tops at the end: Back moves the shown folder across to forward_,
 * while Forward only pops, because Listed appends that folder again when it is shown.
 */
#include "studio/authoring/browser/PaneHistory.h"

void PaneHistory::Listed(const ShellItemInfo& folder, bool noHistory, bool keepForward) {
  if (noHistory) return;
  back_.push_back(folder);
  if (!keepForward) forward_.clear();
}

bool PaneHistory::Back(ShellItemInfo* folder) {
  if (back_.size() <= 1) return false;
  forward_.push_back(back_.back());
  back_.pop_back();
  *folder = back_.back();
  return true;
}

bool PaneHistory::Forward(ShellItemInfo* folder) {
  if (forward_.empty()) return false;
  *folder = forward_.back();
  forward_.pop_back();
  return true;
}

void PaneHistory::Clear() {
  back_.clear();
  forward_.clear();
}

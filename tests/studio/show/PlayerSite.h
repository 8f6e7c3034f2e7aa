// An input site for tests: the show's side of the input control, owning the
// take players the control makes; every input takes part.
#pragma once

#include <map>
#include <memory>
#include <utility>

#include "studio/show/Content.h"
#include "studio/show/InputControl.h"

namespace showtest {

class PlayerSite : public IQBInputSite {
 public:
  bool EnableSwitcher() override { return true; }
  void SetInputPlayer(bool camera, int32_t input, CQBContent* player) override {
    players_[{camera, input}].reset(player);
  }
  CQBContent* InputPlayer(bool camera, int32_t input) override {
    auto it = players_.find({camera, input});
    return it == players_.end() ? nullptr : it->second.get();
  }

 private:
  std::map<std::pair<bool, int32_t>, std::unique_ptr<CQBContent>> players_;
};

}  // namespace showtest

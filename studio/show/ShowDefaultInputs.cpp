// The show's default input contents: what each input shows when no input
// switch has given it another content (its background).
#include "studio/show/Content.h"
#include "studio/show/Show.h"
#include "studio/show/ShowHost.h"

namespace {
constexpr int32_t kInputs = 3;
}  // namespace

CQBContent* CQBShow::DefaultInputContent(int32_t input) {
  if (input < 0 || input >= kInputs) return nullptr;
  if (!backgrounds_[input] && host_) backgrounds_[input] = host_->CreateDefaultInputContent();
  return backgrounds_[input];
}

CQBContent* CQBShow::GetActiveInput(int32_t input) {
  if (CQBContent* active = ActiveInputContent(input)) return active;
  return DefaultInputContent(input);
}

void CQBShow::ResetActiveInputs() {
  for (int32_t i = 0; i < kInputs; ++i)
    SetActiveInputContent(DefaultInputContent(i), i);
}

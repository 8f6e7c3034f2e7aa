// The show's advance amount: the teleprompter's line height handed to the controller.
#include <cmath>
#include <limits>

#include "studio/show/Show.h"
#include "studio/show/ShowHost.h"

void CQBShow::UpdateAdvanceAmount() {
  if (!host_) return;
  const float height = host_->TeleprompterLineHeight();
  // A height no integer holds leaves the setting as it was.
  if (!std::isfinite(height) || height < 0.0f || height >= static_cast<float>(std::numeric_limits<int32_t>::max()))
    return;
  host_->TakeAdvanceAmount(static_cast<int32_t>(height));
}

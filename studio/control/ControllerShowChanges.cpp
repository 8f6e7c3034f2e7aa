// What the controller takes from changes of the current show's set.
#include "studio/control/Controller.h"
#include "studio/control/Director.h"

void CQBTavCtrl::TakeScrollSpeed(int32_t speed) {
  if (director_) director_->SetScrollSpeed(speed);
}

void CQBTavCtrl::TakeTeleprompterFont(int32_t height, int32_t flags, int32_t useCustom, const std::u16string& name) {
  fontHeight_ = height;
  fontFlags_ = flags;
  fontUseCustom_ = useCustom;
  fontName_ = name;
}

#include "studio/publishing/ProgressDlg.h"

#include <cstdio>

#include "platform/win32/Clock.h"
#include "studio/properties/FormattedAccess.h"
#include "studio/publishing/PublishHost.h"
#include "studio/publishing/PublishIds.h"

namespace {
std::u16string Digits(int32_t value) {
  char text[16];
  std::snprintf(text, sizeof(text), "%d", value);
  return std::u16string(text, text + std::char_traits<char>::length(text));
}
}  // namespace

CProgressDlg::CProgressDlg(bool launchBox) : launchBox_(launchBox) { suffix_ = PubString(kMsgPercentSuffix); }

CProgressDlg::~CProgressDlg() {
  StopTimer();
  if (settings_) settings_->Release();
  if (abortSet_) abortSet_->Release();
}

void CProgressDlg::SetSettings(IQBPropertySet* settings, HWND owner) {
  if (settings) settings->AddRef();
  if (settings_) settings_->Release();
  settings_ = settings;
  owner_ = owner;
}

void CProgressDlg::SetAbortSet(IQBPropertySet* abortSet) {
  if (abortSet) abortSet->AddRef();
  if (abortSet_) abortSet_->Release();
  abortSet_ = abortSet;
}

void CProgressDlg::Create(HWND owner) {
  owner_ = owner;
  created_ = true;
  okShown_ = false;
  okText_ = u"OK";
  cancelText_ = u"Cancel";
  position_ = 0;
  publishType_ = 1;
  if (settings_) pgetf(settings_, "PublishType%i", &publishType_);
  int32_t launch = 0;
  if (settings_) pgetf(settings_, "LaunchPlayer%i", &launch);
  launchChecked_ = launchBox_ && launch != 0;
  launchText_ = PubFormat(kMsgLaunchCheck, PubString(kMsgProduct));
  GetPublishHost().OnProgressWindow(this);
}

void CProgressDlg::Destroy() {
  if (created_) GetPublishHost().OnProgressWindow(nullptr);
  StopTimer();
  visible_ = false;
  created_ = false;
}

void CProgressDlg::Show() {
  if (created_) visible_ = true;
}

void CProgressDlg::SetStatus(UINT messageId, int32_t extraMode) {
  statusId_ = messageId;
  statusText_ = PubFormat(messageId, PubString(kMsgProduct));
  extraMode_ = extraMode;
  extraText_ = extraMode == 1 ? PubString(kMsgExtraWarning) : extraMode == 2 ? PubString(kMsgTapeDone) : u"";
  GetPublishHost().OnStatus(messageId);
}

void CProgressDlg::SetPrefix(bool on, const std::u16string& text) {
  prefixOn_ = on;
  prefix_ = on ? text : u"";
}

void CProgressDlg::StartTimer() {
  last_ = 0;
  if (settings_) psetf(settings_, "Progress%i", 0);
  if (visible_ && !timerOn_) {
    timerOn_ = true;
    nextTick_ = GetClock().Now() + kTimerPeriodMs * kClockTicksPerMs;
  }
}

void CProgressDlg::StopTimer() { timerOn_ = false; }

void CProgressDlg::Tick() {
  if (!timerOn_) return;
  const int64_t now = GetClock().Now();
  if (now < nextTick_) return;
  nextTick_ = now + kTimerPeriodMs * kClockTicksPerMs;
  OnTimer();
}

void CProgressDlg::OnTimer() {
  int32_t value = 0;
  if (!settings_ || FAILED(pgetf(settings_, "Progress%i", &value))) return;
  if (value > 100) value = 100;
  if (value == last_) return;
  last_ = value;
  if (value != 0) percentShown_ = true;
  position_ = value < 0 ? 0 : value;
  const std::u16string percent = Digits(value) + u"% " + suffix_;
  percentText_ = prefixOn_ ? prefix_ + u"  " + percent : percent;
  GetPublishHost().OnProgress(value);
}

void CProgressDlg::FinishRender(bool rendering, bool complete) {
  rendering_ = rendering;
  if (complete && position_ < 100 && settings_) {
    psetf(settings_, "Progress%i", 100);
    OnTimer();
  }
}

void CProgressDlg::WaitForOk(bool complete) {
  if (visible_) {
    if (complete && position_ < 100 && settings_) {
      psetf(settings_, "Progress%i", 100);
      OnTimer();
    }
    okShown_ = true;
    mayClose_ = true;
    if (publishType_ == 6) {
      okText_ = PubString(kMsgOkClose);
      closed_ = true;
    } else {
      GetPublishHost().WaitForOk(this);
    }
  }
  StopTimer();
}

void CProgressDlg::OnCancel() {
  const std::u16string product = PubString(kMsgProduct);
  std::u16string question = PubFormat(kMsgCancelQuestion, product);
  if (rendering_) question += u"\n" + PubFormat(kMsgCancelRendering, product);
  const int answer = GetPublishHost().MessageBox(nullptr, kMsgCancelQuestion, question, kMsgCancelCaption,
                                                 kBoxYesNo | kBoxIconStop);
  if (answer == kAnswerYes && abortSet_) psetf(abortSet_, "AbortGraph%B", true);
}

void CProgressDlg::OnOk() {
  if (settings_) psetf(settings_, "LaunchPlayer%i", launchChecked_ ? 1 : 0);
  closed_ = true;
}

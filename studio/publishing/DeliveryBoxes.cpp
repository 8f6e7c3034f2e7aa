/*
 * Carries a question from a worker thread to the user-interface thread through a notification
 * window and blocks the worker until the answer returns.
 */
#include "studio/publishing/DeliveryBoxes.h"

#include <future>
#include <memory>

#include "studio/control/NotificationWindow.h"
#include "studio/publishing/PublishHost.h"
#include "studio/publishing/PublishIds.h"

namespace {

QBNotificationWindow* Window() {
  static QBNotificationWindow* window = new QBNotificationWindow;  // never destroyed: threads may post late
  return window;
}

bool initialised = false;

}  // namespace

void InitDeliveryBoxes() {
  // When Create yields false the flag stays false, and the next call tries again.
  if (!initialised) initialised = Window()->Create();
}

int AskOnUiThread(UINT textId, const std::u16string& text, UINT captionId, UINT flags) {
  if (initialised && Window()->OnUiThread())
    return GetPublishHost().MessageBox(nullptr, textId, text, captionId, flags);
  if (!initialised) return kAnswerCancel;
  // A promise cannot be copied; the shared pointer lets the posted lambda be copied and keep it
  // alive.
  auto answer = std::make_shared<std::promise<int>>();
  std::future<int> future = answer->get_future();
  Window()->Run([answer, textId, text, captionId, flags] {
    answer->set_value(GetPublishHost().MessageBox(nullptr, textId, text, captionId, flags));
  });
  return future.get();
}

// Message boxes of the delivery threads (mail, upload): posted to the
// user-interface thread, which shows them through the publish host when it
// dispatches its window messages; the asking thread waits for the answer.
//
// Lifecycle: InitDeliveryBoxes on the user-interface thread before a
// delivery thread starts (idempotent; the window lives for the process).
#pragma once

#include <string>

#include "platform/win32/Types.h"

void InitDeliveryBoxes();
// On the user-interface thread the box is shown at once. From another
// thread before InitDeliveryBoxes the answer is Cancel.
int AskOnUiThread(UINT textId, const std::u16string& text, UINT captionId, UINT flags);

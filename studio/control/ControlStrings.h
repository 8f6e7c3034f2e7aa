// Texts of the language resource library as show control uses them, and the
// status lines it writes through the splash object (splash window and log).
// A host may watch the status lines (the headless studio prints them).
#pragma once

#include <functional>
#include <string>

#include "platform/win32/Types.h"

struct IQBPMSplash;

// The text of a string id of the language resource library; empty when absent.
std::u16string ControlString(UINT id);
// AddStatus(text of textId, prefix of prefixId, 3) on the splash object (when
// there is one), and the line to the observer.
void ControlStatusLine(IQBPMSplash* splash, UINT textId, UINT prefixId);
// Installs the observer of status lines (null: none); any thread calls it.
void SetControlStatusObserver(std::function<void(const std::u16string& prefix, const std::u16string& text)> observer);

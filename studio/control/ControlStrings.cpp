/*
 * Reads texts from the resource module and sends status lines to the splash object and to one
 * observer, which a mutex guards.
 */
#include "studio/control/ControlStrings.h"

#include <mutex>

#include "platform/resources/Resources.h"
#include "studio/app/Splash.h"

namespace {
std::mutex g_observerMutex;
std::function<void(const std::u16string&, const std::u16string&)> g_observer;
}  // namespace

std::u16string ControlString(UINT id) {
  const WCHAR* text = nullptr;
  // With a buffer size of 0, LoadStringW stores a pointer to the resource text itself, which need
  // not end in a null; the returned length bounds the copy.
  const int n = LoadStringW(GetResourcePackModule(), id, reinterpret_cast<LPWSTR>(&text), 0);
  if (n <= 0 || !text) return {};
  return std::u16string(text, static_cast<size_t>(n));
}

void ControlStatusLine(IQBPMSplash* splash, UINT textId, UINT prefixId) {
  const std::u16string text = ControlString(textId);
  const std::u16string prefix = ControlString(prefixId);
  if (splash) splash->AddStatus(text.c_str(), prefix.c_str(), kStatusToSplash | kStatusToLog);
  std::lock_guard<std::mutex> lock(g_observerMutex);
  // Runs with the mutex held, so the observer must not write a status line or replace itself.
  if (g_observer) g_observer(prefix, text);
}

void SetControlStatusObserver(std::function<void(const std::u16string&, const std::u16string&)> observer) {
  std::lock_guard<std::mutex> lock(g_observerMutex);
  g_observer = std::move(observer);
}

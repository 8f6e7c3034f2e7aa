// Result codes of the show model.
#pragma once

#include "platform/win32/ResultCodes.h"

constexpr HRESULT QBSHOW_E_UNREADABLE = static_cast<HRESULT>(0xC66D0001);   // the show file cannot be read
constexpr HRESULT QBSHOW_E_NOT_ALLOWED = static_cast<HRESULT>(0xC66D0003);  // an effect kind not allowed here
constexpr HRESULT QBSHOW_E_NO_STORE = static_cast<HRESULT>(0xC66D0004);     // no media-description store
constexpr HRESULT QBSHOW_E_NO_TRACK_ITEM = static_cast<HRESULT>(0xC66D0008);
constexpr HRESULT QBSHOW_E_NO_TRACK = static_cast<HRESULT>(0xC66D0009);
// A save found the show file changed by another program in a way this run's
// changes do not merge with; the file was left as the other program wrote it.
constexpr HRESULT QBSHOW_E_CHANGED = static_cast<HRESULT>(0xC66D0020);
// Another program held the show file's lock for the whole wait.
constexpr HRESULT QBSHOW_E_BUSY = static_cast<HRESULT>(0xC66D0021);

// The words a command or dialog gives for a save's result; null for others.
inline const char* ShowSaveResultText(HRESULT hr) {
  if (hr == QBSHOW_E_CHANGED) return "the show was changed by another program";
  if (hr == QBSHOW_E_BUSY) return "the show is being saved by another program";
  return nullptr;
}

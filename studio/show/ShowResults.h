// Result codes of the show model.
#pragma once

#include "platform/win32/ResultCodes.h"

constexpr HRESULT QBSHOW_E_UNREADABLE = static_cast<HRESULT>(0xC66D0001);   // the show file cannot be read
constexpr HRESULT QBSHOW_E_NOT_ALLOWED = static_cast<HRESULT>(0xC66D0003);  // an effect kind not allowed here
constexpr HRESULT QBSHOW_E_NO_STORE = static_cast<HRESULT>(0xC66D0004);     // no media-description store
constexpr HRESULT QBSHOW_E_NO_TRACK_ITEM = static_cast<HRESULT>(0xC66D0008);
constexpr HRESULT QBSHOW_E_NO_TRACK = static_cast<HRESULT>(0xC66D0009);

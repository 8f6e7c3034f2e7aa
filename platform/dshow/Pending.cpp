/*
 * The smart tee factory: returns E_NOTIMPL without touching its out pointer.
 */
#include "platform/dshow/MediaFile.h"

HRESULT CreateSmartTee(IUnknown**) { return E_NOTIMPL; }


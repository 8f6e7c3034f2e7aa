#include "platform/dshow/MediaFile.h"

HRESULT CreateDVVideoEncoder(IUnknown**) { return E_NOTIMPL; }
HRESULT CreateDVMux(IUnknown**) { return E_NOTIMPL; }
HRESULT CreateDVSplitter(IUnknown**) { return E_NOTIMPL; }
HRESULT CreateSmartTee(IUnknown**) { return E_NOTIMPL; }
bool AcceptsInterleavedDV(const AM_MEDIA_TYPE* mt) { return mt->majortype == MEDIATYPE_Interleaved; }


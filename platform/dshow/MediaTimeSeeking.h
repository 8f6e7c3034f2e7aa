// IMediaSeeking for objects that seek in media time (100-ns units) only: the
// time-format half, the capability check and the getters made of others.
// The object supplies capabilities, duration, positions, seeking and rate.
#pragma once

#include "platform/dshow/DShowInterfaces.h"

class CMediaTimeSeeking : public IMediaSeeking {
 public:
  // The asked capabilities that GetCapabilities has: S_OK all, S_FALSE some, E_FAIL none.
  HRESULT CheckCapabilities(DWORD* caps) override;
  HRESULT IsFormatSupported(const GUID* format) override;
  HRESULT QueryPreferredFormat(GUID* format) override;
  HRESULT GetTimeFormat(GUID* format) override;
  HRESULT IsUsingTimeFormat(const GUID* format) override;
  HRESULT SetTimeFormat(const GUID* format) override;
  HRESULT ConvertTimeFormat(LONGLONG* target, const GUID* targetFormat, LONGLONG source,
                            const GUID* sourceFormat) override;
  // GetCurrentPosition, then GetStopPosition.
  HRESULT GetPositions(LONGLONG* current, LONGLONG* stop) override;
  // From 0 to GetDuration.
  HRESULT GetAvailable(LONGLONG* earliest, LONGLONG* latest) override;
  // None.
  HRESULT GetPreroll(LONGLONG* preroll) override;

 protected:
  ~CMediaTimeSeeking() = default;
};

// A media server for tests that does nothing: every operation succeeds and
// leaves its outputs as they are, no property set, no reference counting.
// Tests derive from it and answer the operations they look at.
#pragma once

#include "studio/engine/MediaServerInterfaces.h"

namespace plvtest {

class NullMediaServer : public IQBAVS1_MediaServer {
 public:
  virtual ~NullMediaServer() = default;
  HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  ULONG AddRef() override { return 1; }
  ULONG Release() override { return 1; }
  HRESULT Initialize() override { return 0; }
  HRESULT GetPropertySet(IQBPropertySet**) override { return E_NOTIMPL; }
  HRESULT SetAudioNotification(IQBAVS_AudioNotification*) override { return 0; }
  HRESULT AddVideoNotification(QBVideoNotification*, uint32_t) override { return 0; }
  HRESULT RemoveVideoNotification(QBVideoNotification*) override { return 0; }
  HRESULT SetReferenceClock(IUnknown*) override { return 0; }
  HRESULT AssignAVStream(const WCHAR*, BOOL) override { return 0; }
  HRESULT Pause() override { return 0; }
  HRESULT Update() override { return 0; }
  HRESULT GetState(uint32_t, int32_t*) override { return 0; }
  HRESULT RunAt(int64_t) override { return 0; }
  HRESULT Run() override { return 0; }
  HRESULT Stop() override { return 0; }
  HRESULT Freeze() override { return 0; }
  HRESULT Seek(int64_t) override { return 0; }
  HRESULT SetEnvelopeNotification(QBEnvelopeNotification*) override { return 0; }
};

}  // namespace plvtest

/*
 * Polls the cameras' DirectShow graphs until they have left the running state, with one time limit
 * shared by all servers.
 */
#include "studio/control/CameraPauseWait.h"

#include "platform/dshow/DShowTypes.h"
#include "platform/win32/Clock.h"
#include "studio/engine/MediaServerInterfaces.h"

bool MediaServerIdle(IQBAVS1_MediaServer* server) {
  if (!server) return true;
  int32_t state = State_Stopped;
  const HRESULT hr = server->GetState(0, &state);
  if (FAILED(hr)) return true;
  // VFW_S_STATE_INTERMEDIATE is a success code, so a graph still on its way to paused passes the
  // FAILED test and must be caught here.
  return state != State_Running && hr != VFW_S_STATE_INTERMEDIATE;
}

DWORD WaitForServersIdle(const std::vector<IQBAVS1_MediaServer*>& servers, DWORD limitMs) {
  DWORD waited = 0;
  for (IQBAVS1_MediaServer* server : servers) {
    while (waited < limitMs && !MediaServerIdle(server)) {
      Sleep(1);
      ++waited;
    }
  }
  return waited;
}

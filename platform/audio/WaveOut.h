// The waveOut calls over the process's card (AudioCard.h): open on the wave
// mapper with an event callback, prepare / write / unprepare headers, reset
// (every queued header comes back done) and close. A header is marked
// WHDR_DONE and the event signalled when it has been played.
#pragma once

#include "platform/dshow/DShowTypes.h"
#include "platform/win32/Types.h"

using MMRESULT = uint32_t;
struct WaveOutHandle;
using HWAVEOUT = WaveOutHandle*;

constexpr uint32_t WAVE_MAPPER = 0xFFFFFFFFu;
constexpr DWORD CALLBACK_EVENT = 0x00050000;
constexpr DWORD WAVE_ALLOWSYNC = 0x0002;
constexpr MMRESULT MMSYSERR_NOERROR = 0;
constexpr MMRESULT MMSYSERR_ERROR = 1;
constexpr MMRESULT MMSYSERR_BADDEVICEID = 2;
constexpr MMRESULT MMSYSERR_INVALHANDLE = 5;
constexpr MMRESULT MMSYSERR_NODRIVER = 6;
constexpr MMRESULT MMSYSERR_NOTSUPPORTED = 8;
constexpr MMRESULT MMSYSERR_INVALFLAG = 10;
constexpr MMRESULT MMSYSERR_INVALPARAM = 11;
constexpr MMRESULT WAVERR_BADFORMAT = 32;
constexpr MMRESULT WAVERR_STILLPLAYING = 33;
constexpr MMRESULT WAVERR_UNPREPARED = 34;

constexpr DWORD WHDR_DONE = 0x01;
constexpr DWORD WHDR_PREPARED = 0x02;
constexpr DWORD WHDR_INQUEUE = 0x10;

struct WAVEHDR {
  char* lpData;
  DWORD dwBufferLength;
  DWORD dwBytesRecorded;
  DWORD_PTR dwUser;
  DWORD dwFlags;
  DWORD dwLoops;
  WAVEHDR* lpNext;
  DWORD_PTR reserved;
};

MMRESULT waveOutOpen(HWAVEOUT* out, uint32_t deviceId, const WAVEFORMATEX* format, DWORD_PTR callback,
                     DWORD_PTR instance, DWORD flags);
MMRESULT waveOutPrepareHeader(HWAVEOUT wave, WAVEHDR* header, uint32_t size);
MMRESULT waveOutUnprepareHeader(HWAVEOUT wave, WAVEHDR* header, uint32_t size);
MMRESULT waveOutWrite(HWAVEOUT wave, WAVEHDR* header, uint32_t size);
MMRESULT waveOutReset(HWAVEOUT wave);
MMRESULT waveOutClose(HWAVEOUT wave);

/*
 * Plays caller-owned buffers through an AudioStream opened on the process's card. A handle owns
 * its stream and remembers the event to signal; waveOutWrite turns a prepared header into a packet
 * whose completion callback updates that header and then signals. The header's dwFlags are the
 * state shared between the caller and the callback, moving from prepared to queued to done. The
 * callback keeps the header's address, so a header must stay alive until it is done.
 */
#include "platform/audio/WaveOut.h"

#include <memory>

#include "platform/audio/AudioCard.h"
#include "platform/win32/Sync.h"

struct WaveOutHandle {
  std::unique_ptr<plv::audio::AudioStream> stream;
  HANDLE event = nullptr;
};

MMRESULT waveOutOpen(HWAVEOUT* out, uint32_t deviceId, const WAVEFORMATEX* format, DWORD_PTR callback,
                     DWORD_PTR, DWORD flags) {
  if (!out || !format) return MMSYSERR_INVALPARAM;
  *out = nullptr;
  if (deviceId != WAVE_MAPPER && deviceId != 0) return MMSYSERR_BADDEVICEID;
  // Only the callback-type bits are compared: 0x00050002, with WAVE_ALLOWSYNC added, passes, while
  // flags of 0 are refused.
  if ((flags & 0x00070000) != CALLBACK_EVENT) return MMSYSERR_INVALFLAG;
  plv::audio::AudioCard* card = plv::audio::GetAudioCard();
  if (!card) return MMSYSERR_NODRIVER;
  if (format->wFormatTag != WAVE_FORMAT_PCM || !card->AcceptsPcm()) return WAVERR_BADFORMAT;
  auto handle = std::make_unique<WaveOutHandle>();
  handle->stream = card->Open(*format);
  if (!handle->stream) return WAVERR_BADFORMAT;
  handle->stream->SetRunning(true);
  handle->event = reinterpret_cast<HANDLE>(callback);
  *out = handle.release();
  return MMSYSERR_NOERROR;
}

MMRESULT waveOutPrepareHeader(HWAVEOUT wave, WAVEHDR* header, uint32_t size) {
  if (!wave) return MMSYSERR_INVALHANDLE;
  if (!header || size < sizeof(WAVEHDR) || !header->lpData) return MMSYSERR_INVALPARAM;
  // Clearing the two state bits lets a header that was played before start afresh.
  header->dwFlags = (header->dwFlags & ~(WHDR_DONE | WHDR_INQUEUE)) | WHDR_PREPARED;
  return MMSYSERR_NOERROR;
}

MMRESULT waveOutUnprepareHeader(HWAVEOUT wave, WAVEHDR* header, uint32_t size) {
  if (!wave) return MMSYSERR_INVALHANDLE;
  if (!header || size < sizeof(WAVEHDR)) return MMSYSERR_INVALPARAM;
  if (__atomic_load_n(&header->dwFlags, __ATOMIC_ACQUIRE) & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
  header->dwFlags &= ~WHDR_PREPARED;
  return MMSYSERR_NOERROR;
}

MMRESULT waveOutWrite(HWAVEOUT wave, WAVEHDR* header, uint32_t size) {
  if (!wave) return MMSYSERR_INVALHANDLE;
  if (!header || size < sizeof(WAVEHDR)) return MMSYSERR_INVALPARAM;
  if (!(header->dwFlags & WHDR_PREPARED)) return WAVERR_UNPREPARED;
  if (header->dwFlags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
  // The queued mark goes on before Write, since a completion that ran first would have its
  // WHDR_DONE overwritten here. A prepared header goes from 0x02 to 0x12, then to 0x03 when done.
  __atomic_store_n(&header->dwFlags, (header->dwFlags & ~WHDR_DONE) | WHDR_INQUEUE, __ATOMIC_RELEASE);
  HANDLE event = wave->event;
  plv::audio::AudioPacket packet{header->lpData, header->dwBufferLength, [header, event] {
                                   DWORD f = __atomic_load_n(&header->dwFlags, __ATOMIC_ACQUIRE);
                                   __atomic_store_n(&header->dwFlags, (f & ~WHDR_INQUEUE) | WHDR_DONE,
                                                    __ATOMIC_RELEASE);
                                   // The event follows the flag store, so a thread woken by it
                                   // finds WHDR_DONE already set.
                                   if (event) SetEvent(event);
                                 }};
  if (!wave->stream->Write(std::move(packet))) {
    header->dwFlags &= ~WHDR_INQUEUE;
    return MMSYSERR_ERROR;
  }
  return MMSYSERR_NOERROR;
}

MMRESULT waveOutReset(HWAVEOUT wave) {
  if (!wave) return MMSYSERR_INVALHANDLE;
  wave->stream->Flush(true);
  return MMSYSERR_NOERROR;
}

MMRESULT waveOutClose(HWAVEOUT wave) {
  if (!wave) return MMSYSERR_INVALHANDLE;
  // Queued packets are flushed while the handle, which owns the stream, still exists.
  wave->stream->Flush(true);
  delete wave;
  return MMSYSERR_NOERROR;
}

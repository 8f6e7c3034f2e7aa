/*
 * Plays client buffers through a stream of the chosen card. EnumFilters wraps the card in a
 * filter, CreateRenderPin opens a stream on it, and the resulting pin turns stream headers into
 * packets. Completion travels back through the packet's callback, which fills the overlapped
 * record and then sets its event. A pin without a stream, as after ClosePin, refuses SetState and
 * WriteData with E_FAIL.
 */
#include "platform/audio/KsAudio.h"

#include <cstring>

#include "platform/win32/Sync.h"

using plv::audio::AudioCard;
using plv::audio::AudioPacket;

HRESULT CKsPin::SetState(KSSTATE state) {
  if (!stream_) return E_FAIL;
  // Flush(false) drops queued packets without running their callbacks, so their overlapped records
  // stay pending and their events are not set.
  if (state == KSSTATE_STOP) stream_->Flush(false);
  stream_->SetRunning(state == KSSTATE_RUN);
  state_ = state;
  return 0;
}

HRESULT CKsPin::WriteData(KSSTREAM_HEADER* header, OVERLAPPED* overlapped) {
  if (!stream_ || !header || !overlapped || !header->Data || header->DataUsed == 0) return E_FAIL;
  overlapped->Internal = STATUS_PENDING;
  HANDLE event = overlapped->hEvent;
  // The byte count is captured by value, so the header itself is not read again at completion. The
  // data and the overlapped record are held by pointer and must outlive the packet.
  AudioPacket packet{header->Data, header->DataUsed, [overlapped, event, used = header->DataUsed] {
                       overlapped->InternalHigh = used;
                       overlapped->Internal = 0;
                       if (event) SetEvent(event);
                     }};
  return stream_->Write(std::move(packet)) ? 0 : E_FAIL;
}

void CKsPin::ClosePin() {
  if (!stream_) return;
  stream_->Flush(false);
  stream_.reset();
}

uint32_t CKsAudRenFilter::RenderPinCount() const {
  return card_ && (card_->AcceptsExtensible() || card_->AcceptsPcm()) ? 1 : 0;
}

CKsPin* CKsAudRenFilter::CreateRenderPin(const WAVEFORMATEX* format, bool looped) {
  if (!card_ || !format || looped) return nullptr;
  if (format->wFormatTag == WAVE_FORMAT_EXTENSIBLE) {
    WAVEFORMATEXTENSIBLE ext;
    std::memcpy(&ext, format, sizeof(ext));
    // Padded samples are refused: 24 valid bits in a 32-bit container fail this test.
    if (ext.Format.cbSize < 22 || ext.SubFormat != KSDATAFORMAT_SUBTYPE_PCM ||
        ext.Samples.wValidBitsPerSample != ext.Format.wBitsPerSample)
      return nullptr;
  }
  std::unique_ptr<plv::audio::AudioStream> stream = card_->Open(*format);
  return stream ? new CKsPin(std::move(stream)) : nullptr;
}

CKsEnumFilters::~CKsEnumFilters() {
  for (CKsFilter* f : m_listFilters) delete f;
}

HRESULT CKsEnumFilters::EnumFilters(ETechnology type, const GUID* categories, uint32_t count, bool, bool,
                                    bool instantiate) {
  if (type != eAudRen || !categories || !instantiate) return E_FAIL;
  bool audio = false, render = false;
  for (uint32_t i = 0; i < count; ++i) {
    audio = audio || categories[i] == KSCATEGORY_AUDIO;
    render = render || categories[i] == KSCATEGORY_RENDER;
  }
  AudioCard* card = plv::audio::GetAudioCard();
  if (!audio || !render || !card) return E_FAIL;
  m_listFilters.push_back(new CKsAudRenFilter(card));
  return 0;
}

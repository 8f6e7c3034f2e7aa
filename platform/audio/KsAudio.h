// Kernel-streaming render access over the process's card (AudioCard.h): an
// enumerator of audio render filters, the filter's render pins and a pin
// that plays stream headers and signals each header's event when played.
// Lifecycle: EnumFilters fills the enumerator's list with opened filters (the
// card's one filter); the caller takes filters out of the list and deletes
// them; CreateRenderPin hands over a pin the caller closes and deletes.
#pragma once

#include <list>
#include <memory>
#include <vector>

#include "platform/audio/AudioCard.h"
#include "platform/win32/Files.h"

// The PCM subformat and the two categories of audio render filters.
inline constexpr GUID KSDATAFORMAT_SUBTYPE_PCM = {
    0x00000001, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
inline constexpr GUID KSCATEGORY_AUDIO = {0x6994AD04, 0x93EF, 0x11D0, {0xA3, 0xCC, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}};
inline constexpr GUID KSCATEGORY_RENDER = {0x65E8773E, 0x8F56, 0x11D0, {0xA3, 0xB9, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}};

enum KSSTATE : int32_t { KSSTATE_STOP = 0, KSSTATE_ACQUIRE = 1, KSSTATE_PAUSE = 2, KSSTATE_RUN = 3 };

enum ETechnology : int32_t { eUnknown = 0, eAudRen = 1, eAudCap = 2 };

struct KSTIME {
  int64_t Time;
  uint32_t Numerator;
  uint32_t Denominator;
};

struct KSSTREAM_HEADER {
  uint32_t Size;
  uint32_t TypeSpecificFlags;
  KSTIME PresentationTime;
  int64_t Duration;
  uint32_t FrameExtent;
  uint32_t DataUsed;
  void* Data;
  uint32_t OptionsFlags;
};

class CKsPin {
 public:
  explicit CKsPin(std::unique_ptr<plv::audio::AudioStream> stream) : stream_(std::move(stream)) {}
  ~CKsPin() { ClosePin(); }
  HRESULT SetState(KSSTATE state);
  // Queues one packet; 0 (pending) or a failure. The overlapped record's
  // event is signalled when the packet has been played.
  HRESULT WriteData(KSSTREAM_HEADER* header, OVERLAPPED* overlapped);
  void ClosePin();

 private:
  std::unique_ptr<plv::audio::AudioStream> stream_;
  KSSTATE state_ = KSSTATE_STOP;
};

class CKsFilter {
 public:
  explicit CKsFilter(plv::audio::AudioCard* card) : card_(card) {}
  virtual ~CKsFilter() = default;
  plv::audio::AudioCard* Card() const { return card_; }

 protected:
  plv::audio::AudioCard* card_;
};

class CKsAudRenFilter final : public CKsFilter {
 public:
  using CKsFilter::CKsFilter;
  // Render pins that take 16-bit PCM in some form (0 or 1).
  uint32_t RenderPinCount() const;
  // An opened pin in `format` (WAVEFORMATEX or WAVEFORMATEXTENSIBLE), or null.
  CKsPin* CreateRenderPin(const WAVEFORMATEX* format, bool looped);
};

class CKsEnumFilters {
 public:
  ~CKsEnumFilters();
  // Fills the list with the opened render filters of the categories given;
  // E_FAIL when none is found.
  HRESULT EnumFilters(ETechnology type, const GUID* categories, uint32_t count, bool enumPins, bool enumNodes,
                      bool instantiate);
  std::list<CKsFilter*> m_listFilters;
};

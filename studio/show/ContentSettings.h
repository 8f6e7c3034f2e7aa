// Content settings blocks: the four fixed-size records every content keeps
// as raw-data properties of its "Content" set ("CKS" 36 bytes, "CKS2" 108,
// "BCCS" 40, "mediaServerSetting" 112), each in a small holder.
//
// A holder is made with an empty set of its own and the defaults saved into
// it; Attach hands it the content's set (taking over the caller's
// reference), Save writes the record there, Load reads it back. A stored
// value of another type or length counts as absent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "studio/engine/ColorSpace.h"
#include "studio/engine/KeyerInterfaces.h"
#include "studio/properties/PropertySet.h"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the records are stored in host order");

// Settings of the two chroma keyers: the engine keyers' own records.
using CKS = QBAVS_CKS;
using CKS2 = QBAVS_CKS2;

// Colour correction: the engine colour space's own record.
using BCCS = QBAVS_BCCS;

// Settings of the media server that plays the content.
struct MediaServerSetting {
  uint8_t Loop;
  uint8_t SecondFlag;
  uint8_t KeepRunning;  // also the content's audio-enabled byte
  uint8_t padding;
  uint32_t FrameRate;
  uint32_t Width;
  uint32_t Height;
  uint8_t further[80];
  int64_t StartTime;
  int64_t StopTime;
};
static_assert(sizeof(MediaServerSetting) == 112 && offsetof(MediaServerSetting, StartTime) == 96);

// What the four holders share: the held set, the name atom and the record.
template <typename Record>
class QBSettingsBlock {
 public:
  static constexpr uint32_t kLength = sizeof(Record);

  QBSettingsBlock(const QBSettingsBlock&) = delete;
  QBSettingsBlock& operator=(const QBSettingsBlock&) = delete;
  virtual ~QBSettingsBlock() {
    if (set_) set_->Release();
  }
  // Writes the record into the held set; nothing without one.
  virtual HRESULT Save() { return set_ ? Write(set_, reinterpret_cast<const uint8_t*>(&record_)) : 0; }
  // Reads the held set's record; a missing or malformed one leaves the values.
  virtual HRESULT Load() { return Read(set_, &record_); }

  // Takes over the caller's reference; with a set the record is read from
  // it, without one Detached decides.
  HRESULT Attach(IQBPropertySet* set) {
    if (set_) set_->Release();
    set_ = set;
    if (!set) {
      Detached();
      return 0;
    }
    HRESULT hr = Load();
    return hr == QBPS_E_NO_PROPERTY || hr == QBPS_E_NO_VALUE || hr == QBPS_E_TYPE_MISMATCH ? 0 : hr;
  }

  const Record& Get() const { return record_; }
  Record& Edit() { return record_; }
  IQBPropertySet* GetSet() const { return set_; }
  QBAtom GetAtom() const { return atom_; }

  // Reads the record stored in `set`: type 42 and exactly kLength bytes.
  HRESULT Read(IQBPropertySet* set, Record* out) const {
    if (!set) return QBPS_E_INVALIDARG;
    int32_t type = 0;
    uint32_t length = 0;
    HRESULT hr = set->GetProp(&type, 0, atom_, nullptr, &length);
    if (hr) return hr;
    if (type != QBATOM_DATA || length != kLength) return QBPS_E_TYPE_MISMATCH;
    Record read;
    length = kLength;
    if ((hr = set->GetProp(&type, 0, atom_, &read, &length))) return hr;
    *out = read;
    return 0;
  }

 protected:
  explicit QBSettingsBlock(const char* name);
  // Attach(null): the keyer and colour blocks reset, the media-server block keeps.
  virtual void Detached() {}
  HRESULT Write(IQBPropertySet* set, const uint8_t* bytes) const {
    return set->SetProp(QBATOM_DATA, 0, atom_, bytes, kLength);
  }
  // Writes the record into `set`, keeping the stored bytes of [first, last).
  HRESULT WriteKeeping(IQBPropertySet* set, uint32_t first, uint32_t last) const {
    if (!set) return QBPS_E_INVALIDARG;
    Record out = record_;
    Record stored;
    if (Read(set, &stored) == 0) {
      std::memcpy(reinterpret_cast<uint8_t*>(&out) + first, reinterpret_cast<const uint8_t*>(&stored) + first,
                  last - first);
    }
    return Write(set, reinterpret_cast<const uint8_t*>(&out));
  }

  IQBPropertySet* set_ = nullptr;
  QBAtom atom_ = 0;
  Record record_{};
};

class CKSProps : public QBSettingsBlock<CKS> {
 public:
  CKSProps();
  // The defaults; Enabled keeps its value.
  void Reset();
  HRESULT ResetAndSave();
  HRESULT SetValues(const CKS& record);
  // Writes the record into `set`; a stored record keeps its padding.
  HRESULT SaveTo(IQBPropertySet* set) const { return WriteKeeping(set, 1, 4); }

 protected:
  void Detached() override { Reset(); }
};

class CKS2Props : public QBSettingsBlock<CKS2> {
 public:
  CKS2Props();
  void Reset();
  HRESULT ResetAndSave();
  HRESULT SetData(const CKS2& record);
  HRESULT SaveTo(IQBPropertySet* set) const { return WriteKeeping(set, 0, 0); }

 protected:
  void Detached() override { Reset(); }
};

class CCSProps : public QBSettingsBlock<BCCS> {
 public:
  CCSProps();
  // All ten values to their defaults.
  void Reset();
  HRESULT ResetAndSave();
  HRESULT SetValues(const BCCS& record);
  HRESULT SaveTo(IQBPropertySet* set) const { return WriteKeeping(set, 0, 0); }

 protected:
  void Detached() override { Reset(); }
};

class MSSProps : public QBSettingsBlock<MediaServerSetting> {
 public:
  MSSProps();
  // Takes Loop, SecondFlag, KeepRunning and FrameRate of `source` and writes
  // just these over the record stored in the held set (the whole record
  // when the set holds none).
  HRESULT CopyFrom(const MediaServerSetting& source);
};

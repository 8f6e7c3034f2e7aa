// The fixed list of at most 16 referenced items that the scene (effect
// layers) and an effect layer (video objects) keep in drawing order.
#pragma once

#include <cstdint>

#include "studio/engine/EngineIds.h"

template <typename T>
class ItemList {
 public:
  static constexpr uint32_t kCapacity = 16;

  ~ItemList() { Clear(); }
  uint32_t Count() const { return count_; }
  T* At(uint32_t i) const { return items_[i]; }

  // E_FAIL when full.
  HRESULT Add(T* item) {
    if (!item) return E_POINTER;
    if (count_ >= kCapacity) return E_FAIL;
    item->AddRef();
    items_[count_++] = item;
    return 0;
  }

  // The last occurrence goes; QBAVS_E_NOT_PRESENT when there is none.
  HRESULT Remove(T* item) {
    int32_t i = Find(item);
    if (i < 0) return QBAVS_E_NOT_PRESENT;
    for (uint32_t k = static_cast<uint32_t>(i); k + 1 < count_; ++k) items_[k] = items_[k + 1];
    items_[--count_] = nullptr;
    item->Release();
    return 0;
  }

  HRESULT Replace(T* old, T* replacement) {
    int32_t i = Find(old);
    if (i < 0 || !replacement) return QBAVS_E_NOT_PRESENT;
    replacement->AddRef();
    items_[i] = replacement;
    return static_cast<HRESULT>(old->Release());
  }

  // Places item directly before (after) reference; both must be present.
  HRESULT Move(T* reference, T* item, bool after) {
    if (count_ < 2) return 0;
    int32_t r = Find(reference), it = Find(item);
    if (r < 0 || it < 0) return QBAVS_E_NOT_PRESENT;
    if (r == it) return 0;
    for (uint32_t k = static_cast<uint32_t>(it); k + 1 < count_; ++k) items_[k] = items_[k + 1];
    if (it < r) --r;
    uint32_t at = static_cast<uint32_t>(r) + (after ? 1 : 0);
    for (uint32_t k = count_ - 1; k > at; --k) items_[k] = items_[k - 1];
    items_[at] = item;
    return 0;
  }

  HRESULT First(T** out) const { return HandOut(count_ ? items_[0] : nullptr, out); }
  HRESULT Last(T** out) const { return HandOut(count_ ? items_[count_ - 1] : nullptr, out); }

  void Clear() {
    while (count_) {
      T* item = items_[--count_];
      items_[count_] = nullptr;
      item->Release();
    }
  }

 private:
  int32_t Find(T* item) const {
    for (uint32_t i = count_; i-- > 0;)
      if (items_[i] == item) return static_cast<int32_t>(i);
    return -1;
  }
  static HRESULT HandOut(T* item, T** out) {
    if (!out) return E_POINTER;
    *out = item;
    if (!item) return E_FAIL;
    item->AddRef();
    return 0;
  }

  T* items_[kCapacity] = {};
  uint32_t count_ = 0;
};

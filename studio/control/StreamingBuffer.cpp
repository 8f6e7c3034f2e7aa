/*
 * Copies each block of device sound into a ring it owns, shaped like the device's own ring.
 * Initialize must succeed first; OnAudioData then advances one running write position, and readers
 * reach the ring through GetBuffer.
 */
#include "studio/control/StreamingBuffer.h"

#include <cstring>

#include "studio/control/EngineObjects.h"

CStreamingBuffer::~CStreamingBuffer() { avsmgr::ReleaseInto(buffer_); }

HRESULT CStreamingBuffer::Initialize(IQBAudioDevice* device) {
  avsmgr::ReleaseInto(buffer_);
  writePosition_ = 0;
  if (!device) return E_POINTER;
  IQBAudioBuffer* made = nullptr;
  HRESULT hr = avsmgr::MakeEngineObject(IID_IQBAudioBuffer, &made);
  if (FAILED(hr) || !made) return FAILED(hr) ? hr : E_FAIL;
  made->Reset();
  IQBAudioBuffer* own = nullptr;
  hr = device->QueryInterface(IID_IQBAudioBuffer, reinterpret_cast<void**>(&own));
  QBAudioFormat format{};
  uint32_t bytes = 0;
  if (SUCCEEDED(hr) && own) hr = own->GetFormat(&format, &bytes);
  if (own) own->Release();
  if (SUCCEEDED(hr)) hr = made->Allocate(&format, bytes);
  // The new ring is stored only after allocation worked, so a failure leaves buffer_ null and
  // OnAudioData answers E_FAIL.
  if (FAILED(hr)) {
    made->Release();
    return hr;
  }
  buffer_ = made;
  ringBytes_ = bytes;
  return 0;
}

IQBAudioBuffer* CStreamingBuffer::GetBuffer() {
  // The added reference belongs to the caller, who must release it.
  if (buffer_) buffer_->AddRef();
  return buffer_;
}

HRESULT CStreamingBuffer::OnAudioData(const void* data, uint32_t length) {
  if (!buffer_) return E_FAIL;
  if (!data || length == 0 || ringBytes_ == 0) return 0;
  // A block longer than the ring keeps its last ring's worth, each byte at its own position.
  const uint32_t skip = length > ringBytes_ ? length - ringBytes_ : 0;
  QBAudioRegion region{};
  // With a ring of 1000 bytes and a block of 1500, skip is 500: the last 1000 bytes go in at
  // position + 500, and the position still moves by 1500. A failed lock drops the block without
  // moving it.
  HRESULT hr = buffer_->Lock(static_cast<int64_t>(writePosition_) + skip, length - skip, &region);
  if (FAILED(hr)) return hr;
  const uint8_t* from = static_cast<const uint8_t*>(data) + skip;
  if (region.first && region.firstBytes) std::memcpy(region.first, from, region.firstBytes);
  if (region.second && region.secondBytes) std::memcpy(region.second, from + region.firstBytes, region.secondBytes);
  buffer_->Unlock(&region);
  writePosition_ += length;
  return 0;
}

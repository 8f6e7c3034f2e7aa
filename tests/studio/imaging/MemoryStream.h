// An IStream over a byte vector for the imaging tests and fuzz targets.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/com/Stream.h"

namespace imgtest {

// An IStream over a byte vector. Reads may be made to fail after a number of
// bytes, and writes to be refused after a number of bytes.
class MemoryStream final : public IStream {
 public:
  // The object starts with one reference (m_refs is 1), which belongs to whoever created it.
  MemoryStream() = default;
  explicit MemoryStream(std::vector<uint8_t> data) : m_data(std::move(data)) {}
  static MemoryStream* Create(std::vector<uint8_t> data = {}) { return new MemoryStream(std::move(data)); }

  HRESULT QueryInterface(REFIID iid, void** object) override;
  ULONG AddRef() override { return ++m_refs; }
  // Deletes the object when the count reaches zero. The destructor is private, so a MemoryStream
  // has to live on the heap and end through this call.
  ULONG Release() override;
  HRESULT Read(void* buffer, ULONG count, ULONG* read) override;
  HRESULT Write(const void* buffer, ULONG count, ULONG* written) override;
  HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) override;
  HRESULT SetSize(ULARGE_INTEGER newSize) override;
  HRESULT CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override { return E_NOTIMPL; }
  HRESULT Commit(DWORD) override { return S_OK; }
  HRESULT Revert() override { return E_NOTIMPL; }
  HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
  HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
  HRESULT Stat(STATSTG* stat, DWORD flags) override;
  HRESULT Clone(IStream**) override { return E_NOTIMPL; }

  std::vector<uint8_t>& Data() { return m_data; }
  uint64_t Position() const { return m_position; }
  // Both limits are compared with m_position, not with a running total of bytes moved. Seeking
  // back below the limit makes reads or writes work again.
  void FailReadsAfter(uint64_t bytes) { m_readLimit = bytes; }
  void RefuseWritesAfter(uint64_t bytes) { m_writeLimit = bytes; }
  ULONG RefCount() const { return m_refs; }

 private:
  ~MemoryStream() = default;
  std::vector<uint8_t> m_data;
  uint64_t m_position = 0;
  uint64_t m_readLimit = UINT64_MAX;
  uint64_t m_writeLimit = UINT64_MAX;
  ULONG m_refs = 1;
};

inline HRESULT MemoryStream::QueryInterface(REFIID iid, void** object) {
  if (iid == IID_IUnknown || iid == IID_ISequentialStream || iid == IID_IStream) {
    *object = this;
    AddRef();
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

inline ULONG MemoryStream::Release() {
  // The new count is kept in a local because m_refs is gone once the object is deleted.
  ULONG n = --m_refs;
  if (n == 0) delete this;
  return n;
}

inline HRESULT MemoryStream::Read(void* buffer, ULONG count, ULONG* read) {
  // A read of zero bytes passes even at the limit. For other counts this check also keeps
  // m_readLimit - m_position below from wrapping.
  if (m_position >= m_readLimit && count > 0) {
    if (read) *read = 0;
    return STG_E_READFAULT;
  }
  // Seek and SetSize can leave the position beyond the end; that counts as nothing available
  // instead of a wrapped difference.
  uint64_t available = m_position < m_data.size() ? m_data.size() - m_position : 0;
  // With 10 bytes of data, a limit of 6 and the position at 4, a read of 8 gives min(8, 6, 2) = 2
  // bytes and S_FALSE; the next read then fails with STG_E_READFAULT.
  uint64_t n = std::min<uint64_t>(std::min<uint64_t>(count, available), m_readLimit - m_position);
  if (n) std::memcpy(buffer, m_data.data() + m_position, static_cast<size_t>(n));
  m_position += n;
  if (read) *read = static_cast<ULONG>(n);
  return n == count ? S_OK : S_FALSE;
}

inline HRESULT MemoryStream::Write(const void* buffer, ULONG count, ULONG* written) {
  // A write that would cross the limit is refused whole: no bytes are stored and the position
  // stays. With a limit of 8 and the position at 6, 2 bytes fit and 3 do not.
  if (m_position + count > m_writeLimit) {
    if (written) *written = 0;
    return STG_E_MEDIUMFULL;
  }
  // Only grows the data, so overwriting in the middle keeps the tail. A gap left by seeking past
  // the end is filled with zeros.
  if (m_position + count > m_data.size()) m_data.resize(static_cast<size_t>(m_position + count));
  if (count) std::memcpy(m_data.data() + m_position, buffer, count);
  m_position += count;
  if (written) *written = count;
  return S_OK;
}

inline HRESULT MemoryStream::Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) {
  int64_t base = origin == STREAM_SEEK_SET ? 0
                 : origin == STREAM_SEEK_CUR ? static_cast<int64_t>(m_position)
                                             : static_cast<int64_t>(m_data.size());
  if (origin > STREAM_SEEK_END) return STG_E_INVALIDFUNCTION;
  int64_t target = base + move.QuadPart;
  // Targets before the start are refused and leave the position alone; targets past the end are
  // accepted.
  if (target < 0) return STG_E_INVALIDFUNCTION;
  m_position = static_cast<uint64_t>(target);
  if (newPosition) newPosition->QuadPart = m_position;
  return S_OK;
}

inline HRESULT MemoryStream::SetSize(ULARGE_INTEGER newSize) {
  // The position does not follow a shrink, so a later Read may start beyond the end and return
  // S_FALSE with no bytes.
  m_data.resize(static_cast<size_t>(newSize.QuadPart));
  return S_OK;
}

inline HRESULT MemoryStream::Stat(STATSTG* stat, DWORD) {
  std::memset(stat, 0, sizeof(*stat));
  stat->type = STGTY_STREAM;
  stat->cbSize.QuadPart = m_data.size();
  return S_OK;
}

}  // namespace imgtest

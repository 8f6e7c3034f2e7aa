// A small in-memory IStream for tests, benchmarks and fuzzing: a byte vector
// with a position. Reads at the end give S_FALSE with fewer bytes; a write
// limit lets tests make the medium fill up.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <vector>

#include "platform/com/Stream.h"

// Lives on the heap only: the destructor is private, so the last Release is what frees it. Just
// the reference count is atomic; bytes and position are not, so calls from several threads need a
// lock outside.
class MemoryStream final : public IStream {
 public:
  MemoryStream() = default;
  explicit MemoryStream(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
  MemoryStream(const uint8_t* data, size_t size) : bytes_(data, data + size) {}

  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (iid == IID_IUnknown || iid == IID_ISequentialStream || iid == IID_IStream) {
      AddRef();
      *object = this;
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }

  HRESULT Read(void* buffer, ULONG count, ULONG* read) override {
    // The position may lie past the end after a Seek, and the check keeps the unsigned subtraction
    // from wrapping. With 10 bytes, position 8 and count 5, n is 2 and the result S_FALSE.
    size_t n = position_ < bytes_.size() ? std::min<size_t>(count, bytes_.size() - position_) : 0;
    if (n) std::memcpy(buffer, bytes_.data() + position_, n);
    position_ += n;
    if (read) *read = static_cast<ULONG>(n);
    return n < count ? S_FALSE : S_OK;
  }
  HRESULT Write(const void* buffer, ULONG count, ULONG* written) override {
    // Runs before the limit is looked at, so a hook that calls SetWriteLimit affects this very
    // write.
    if (onWrite_) onWrite_();
    size_t n = count;
    // The limit is an absolute position, not a size per call. With limit 10, position 8 and count
    // 5, two bytes are stored and STG_E_MEDIUMFULL is returned.
    if (position_ + n > writeLimit_) n = position_ < writeLimit_ ? writeLimit_ - position_ : 0;
    // Only grows. If the position was past the end, the gap is filled with zeros.
    if (position_ + n > bytes_.size()) bytes_.resize(position_ + n);
    if (n) std::memcpy(bytes_.data() + position_, buffer, n);
    position_ += n;
    if (written) *written = static_cast<ULONG>(n);
    return n < count ? STG_E_MEDIUMFULL : S_OK;
  }
  HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) override {
    int64_t base = origin == STREAM_SEEK_SET ? 0 : origin == STREAM_SEEK_CUR ? static_cast<int64_t>(position_)
                                                                               : static_cast<int64_t>(bytes_.size());
    int64_t to = base + move.QuadPart;
    // A refused move leaves the position as it was; a target beyond the end is accepted.
    if (to < 0) return STG_E_INVALIDFUNCTION;
    position_ = static_cast<size_t>(to);
    if (newPosition) newPosition->QuadPart = position_;
    return S_OK;
  }
  HRESULT SetSize(ULARGE_INTEGER size) override {
    // The position stays put, so after shrinking it can be past the end, where Read gives 0 bytes.
    bytes_.resize(static_cast<size_t>(size.QuadPart));
    return S_OK;
  }
  HRESULT CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override { return E_NOTIMPL; }
  HRESULT Commit(DWORD) override { return S_OK; }
  HRESULT Revert() override { return E_NOTIMPL; }
  HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
  HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
  HRESULT Stat(STATSTG*, DWORD) override { return E_NOTIMPL; }
  HRESULT Clone(IStream**) override { return E_NOTIMPL; }

  const std::vector<uint8_t>& Bytes() const { return bytes_; }
  std::vector<uint8_t>& Bytes() { return bytes_; }
  size_t Position() const { return position_; }
  void Rewind() { position_ = 0; }
  void SetWriteLimit(size_t limit) { writeLimit_ = limit; }
  // Called at the start of every Write.
  void OnWrite(std::function<void()> hook) { onWrite_ = std::move(hook); }

 private:
  ~MemoryStream() = default;
  // The creator holds the first reference and must not call AddRef for it.
  std::atomic<ULONG> refs_{1};
  std::vector<uint8_t> bytes_;
  size_t position_ = 0;
  size_t writeLimit_ = SIZE_MAX;
  std::function<void()> onWrite_;
};

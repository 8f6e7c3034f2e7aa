/*
 * Implements a readable, writable and seekable IStream whose contents are a global memory block.
 * The block's size is the stream's size, so it is asked from GlobalSize when needed and only the
 * position is stored. Reads and writes lock the block just for the copy, and size changes go
 * through Grow, which may replace the handle. The creation functions wrap a caller's block, a new
 * empty one or a copy of some bytes, and GetHGlobalFromStream gets the block back through a
 * private interface id.
 */
#include "platform/com/HGlobalStream.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>

namespace {

// Private interface id through which GetHGlobalFromStream recognises its streams.
constexpr IID kIID_HGlobalStream = {0x3E1F2C44, 0x7A0B, 0x4C59, {0x9D, 0x21, 0x5B, 0x60, 0x8E, 0x13, 0xC2, 0x7F}};

class HGlobalStream final : public IStream {
 public:
  HGlobalStream(HGLOBAL block, bool owns) : m_block(block), m_owns(owns) {}

  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (riid == IID_IUnknown || riid == IID_ISequentialStream || riid == IID_IStream || riid == kIID_HGlobalStream) {
      *object = this;
      AddRef();
      return S_OK;
    }
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++m_refs; }
  ULONG Release() override {
    // The new count is kept in a local because m_refs no longer exists once the object has deleted
    // itself.
    const ULONG n = --m_refs;
    if (n == 0) delete this;
    return n;
  }

  HRESULT Read(void* buffer, ULONG count, ULONG* read) override {
    if (read) *read = 0;
    if (count > 0 && !buffer) return STG_E_INVALIDPOINTER;
    const uint64_t size = GlobalSize(m_block);
    // Seek allows positions past the end, so these must give 0 here or the subtraction would wrap.
    // With size 10, position 8 and count 5, n is 2 and the call returns S_FALSE.
    const uint64_t n = m_position >= size ? 0 : std::min<uint64_t>(count, size - m_position);
    if (n > 0) {
      const char* data = static_cast<const char*>(GlobalLock(m_block));
      if (!data) return E_FAIL;
      std::memcpy(buffer, data + m_position, static_cast<size_t>(n));
      GlobalUnlock(m_block);
    }
    m_position += n;
    if (read) *read = static_cast<ULONG>(n);
    return n < count ? S_FALSE : S_OK;
  }

  HRESULT Write(const void* buffer, ULONG count, ULONG* written) override {
    if (written) *written = 0;
    if (count == 0) return S_OK;
    if (!buffer) return STG_E_INVALIDPOINTER;
    const uint64_t end = m_position + count;
    // Growing must come before locking, since reallocation may move the block or change its
    // handle. If it fails, the position stays where it was.
    if (end > GlobalSize(m_block) && !Grow(end)) return STG_E_MEDIUMFULL;
    char* data = static_cast<char*>(GlobalLock(m_block));
    if (!data) return E_FAIL;
    std::memcpy(data + m_position, buffer, count);
    GlobalUnlock(m_block);
    m_position = end;
    if (written) *written = count;
    return S_OK;
  }

  HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) override {
    int64_t base;
    switch (origin) {
      case STREAM_SEEK_SET: base = 0; break;
      case STREAM_SEEK_CUR: base = static_cast<int64_t>(m_position); break;
      case STREAM_SEEK_END: base = static_cast<int64_t>(GlobalSize(m_block)); break;
      default: return STG_E_INVALIDFUNCTION;
    }
    const int64_t target = base + move.QuadPart;
    if (target < 0) return STG_E_INVALIDFUNCTION;
    m_position = static_cast<uint64_t>(target);
    if (newPosition) newPosition->QuadPart = m_position;
    return S_OK;
  }

  // Reallocation sets the exact size, so this shrinks as well as grows. The position is not
  // adjusted and may end up past the new end, where Read yields 0 bytes.
  HRESULT SetSize(ULARGE_INTEGER size) override { return Grow(size.QuadPart) ? S_OK : STG_E_MEDIUMFULL; }

  HRESULT CopyTo(IStream* target, ULARGE_INTEGER count, ULARGE_INTEGER* read, ULARGE_INTEGER* written) override {
    if (read) read->QuadPart = 0;
    if (written) written->QuadPart = 0;
    if (!target) return STG_E_INVALIDPOINTER;
    char buffer[4096];
    uint64_t remaining = count.QuadPart;
    while (remaining > 0) {
      ULONG got = 0, put = 0;
      Read(buffer, static_cast<ULONG>(std::min<uint64_t>(sizeof(buffer), remaining)), &got);
      // Running out of data is not an error: asking for more than the stream holds ends here and
      // returns S_OK, with the smaller totals in read and written.
      if (got == 0) break;
      if (read) read->QuadPart += got;
      const HRESULT hr = target->Write(buffer, got, &put);
      if (written) written->QuadPart += put;
      remaining -= got;
      if (FAILED(hr)) return hr;
    }
    return S_OK;
  }

  HRESULT Commit(DWORD) override { return S_OK; }
  HRESULT Revert() override { return S_OK; }
  HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
  HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }

  HRESULT Stat(STATSTG* stat, DWORD) override {
    if (!stat) return STG_E_INVALIDPOINTER;
    std::memset(stat, 0, sizeof(*stat));
    stat->type = STGTY_STREAM;
    stat->cbSize.QuadPart = GlobalSize(m_block);
    return S_OK;
  }

  HRESULT Clone(IStream** clone) override {
    if (clone) *clone = nullptr;
    return E_NOTIMPL;
  }

  HGLOBAL Block() const { return m_block; }

 private:
  ~HGlobalStream() {
    if (m_owns) GlobalFree(m_block);
  }

  bool Grow(uint64_t size) {
    if (size > SIZE_MAX) return false;
    // GMEM_ZEROINIT clears the added bytes, so a write after a seek past the end leaves zeros in
    // the gap: with 4 bytes in the block, a write at 10 leaves bytes 4 to 9 zero.
    HGLOBAL grown = GlobalReAlloc(m_block, static_cast<SIZE_T>(size), GMEM_MOVEABLE | GMEM_ZEROINIT);
    if (!grown) return false;
    m_block = grown;
    return true;
  }

  // Starts at 1 for the creator, which is why CreateStreamOnHGlobal hands the object out without
  // AddRef.
  std::atomic<ULONG> m_refs{1};
  HGLOBAL m_block;
  bool m_owns;
  uint64_t m_position = 0;
};

}  // namespace

HRESULT CreateStreamOnHGlobal(HGLOBAL block, BOOL deleteOnRelease, IStream** stream) {
  if (!stream) return E_INVALIDARG;
  *stream = nullptr;
  if (!block) {
    block = GlobalAlloc(GMEM_MOVEABLE, 0);
    if (!block) return E_OUTOFMEMORY;
  } else if (GlobalFlags(block) == 0x8000) {
    return E_INVALIDARG;
  }
  auto* s = new (std::nothrow) HGlobalStream(block, deleteOnRelease != FALSE);
  if (!s) return E_OUTOFMEMORY;
  *stream = s;
  return S_OK;
}

IStream* SHCreateMemStream(const BYTE* bytes, UINT size) {
  if (!bytes && size) return nullptr;
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, size);
  if (!block) return nullptr;
  if (size) {
    void* copy = GlobalLock(block);
    if (!copy) {
      GlobalFree(block);
      return nullptr;
    }
    std::memcpy(copy, bytes, size);
    GlobalUnlock(block);
  }
  IStream* stream = nullptr;
  // The stream takes over the block only if it is created; until then the block is this function's
  // to free.
  if (FAILED(CreateStreamOnHGlobal(block, TRUE, &stream))) {
    GlobalFree(block);
    return nullptr;
  }
  return stream;
}

HRESULT GetHGlobalFromStream(IStream* stream, HGLOBAL* block) {
  if (!block) return E_INVALIDARG;
  *block = nullptr;
  if (!stream) return E_INVALIDARG;
  void* object = nullptr;
  if (FAILED(stream->QueryInterface(kIID_HGlobalStream, &object)) || !object) return E_INVALIDARG;
  // The private id stands for this class, which is what makes the downcast valid.
  auto* s = static_cast<HGlobalStream*>(static_cast<IStream*>(object));
  *block = s->Block();
  // Drops the reference QueryInterface added. The caller gets the handle without ownership, and a
  // later write that grows the stream may replace it.
  s->Release();
  return S_OK;
}

// The system's stream interface over any File, with asynchronous transfers
// (IQBOverlappedStream) and the byte-array interface (ILockBytes). A negative
// file result becomes E_FAIL; the stream owns its file.
#pragma once

#include "platform/com/Stream.h"
#include "studio/core/File.h"
#include "studio/core/RefCounted.h"

// {A8B1D63A-A3C4-415C-8B6F-14C11826A159}
inline constexpr IID IID_IQBOverlappedStream = {
    0xA8B1D63A, 0xA3C4, 0x415C, {0x8B, 0x6F, 0x14, 0xC1, 0x18, 0x26, 0xA1, 0x59}};

struct IQBOverlappedStream : IStream {
  // The file's Read with the caller's request: S_OK with the request's count
  // set to the bytes read (0 while pending), E_FAIL (count 0) on failure.
  virtual HRESULT ReadAsync(void* buffer, ULONG count, OverlappedRequest* request) = 0;
  virtual HRESULT WriteAsync(const void* buffer, ULONG count, OverlappedRequest* request) = 0;
  // The request's count (-1 while not complete) into *count when given.
  virtual HRESULT GetAsyncResult(OverlappedRequest* request, LONGLONG* count, BOOL wait) = 0;
  // Waits for the request; without one, cancels the file's transfers.
  virtual HRESULT WaitAsync(OverlappedRequest* request) = 0;

 protected:
  ~IQBOverlappedStream() = default;
};

class MyStream final : public IQBOverlappedStream, public ILockBytes, public RefCounted {
 public:
  // Null when the file is null or its Status is not 0 (the file is then deleted).
  static MyStream* Create(File* file);

  HRESULT QueryInterface(REFIID riid, void** object) override;
  ULONG AddRef() override { return static_cast<ULONG>(RefCounted::AddRef()); }
  ULONG Release() override { return static_cast<ULONG>(RefCounted::Release()); }

  HRESULT Read(void* buffer, ULONG count, ULONG* read) override;
  HRESULT Write(const void* buffer, ULONG count, ULONG* written) override;
  HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) override;
  HRESULT SetSize(ULARGE_INTEGER newSize) override;
  HRESULT CopyTo(IStream* target, ULARGE_INTEGER count, ULARGE_INTEGER* read, ULARGE_INTEGER* written) override;
  HRESULT Commit(DWORD flags) override;
  HRESULT Revert() override { return E_FAIL; }
  HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_FAIL; }
  HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_FAIL; }
  HRESULT Stat(STATSTG* stat, DWORD flags) override;
  HRESULT Clone(IStream** clone) override;

  HRESULT ReadAsync(void* buffer, ULONG count, OverlappedRequest* request) override;
  HRESULT WriteAsync(const void* buffer, ULONG count, OverlappedRequest* request) override;
  HRESULT GetAsyncResult(OverlappedRequest* request, LONGLONG* count, BOOL wait) override;
  HRESULT WaitAsync(OverlappedRequest* request) override;

  // ILockBytes: transfers at an offset, leaving the position behind them.
  HRESULT ReadAt(ULARGE_INTEGER offset, void* buffer, ULONG count, ULONG* read) override;
  HRESULT WriteAt(ULARGE_INTEGER offset, const void* buffer, ULONG count, ULONG* written) override;
  HRESULT Flush() override;

  File* GetFile() const { return m_file; }

 private:
  explicit MyStream(File* file) : m_file(file) {}
  ~MyStream() override;
  HRESULT StartAsync(bool write, void* buffer, ULONG count, OverlappedRequest* request);

  File* m_file;
};

// Storage mode bits read by OpenStreamOnFile: 0x1 write (else read only, 0x2
// alone too), 0x1000 create (replacing), 0x20000 overlapped.
constexpr DWORD STGM_OVERLAPPED = 0x20000;

// File::Open with the mapped flags, then MyStream::Create: S_OK with the
// stream (one reference), or E_FAIL with a null stream.
HRESULT OpenStreamOnFile(const WCHAR* name, DWORD storageMode, IStream** stream);

/*
 * Serves COM stream and byte-array calls by passing them to one File and turning its signed
 * results into HRESULTs. Create takes the file over, and OpenStreamOnFile goes through it.
 * Sequential reads and writes, CopyTo, ReadAt and WriteAt share the file's single position, so a
 * transfer at an offset also moves the place where the next sequential one starts. ReadAsync and
 * WriteAsync meet in StartAsync, and their requests are completed through GetAsyncResult or
 * WaitAsync.
 */
#include "studio/core/MyStream.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "platform/win32/WideChar.h"

namespace {

// The file counts in int32_t, so a larger count must be cut or it would turn negative:
// 3,000,000,000 becomes 2,147,483,647.
int32_t ClampCount(ULONG count) { return count > static_cast<ULONG>(INT32_MAX) ? INT32_MAX : static_cast<int32_t>(count); }

}  // namespace

// Takes ownership of the file whatever the outcome: each failing path deletes it, so a caller must
// not touch or delete the file after a null result.
MyStream* MyStream::Create(File* file) {
  if (!file) return nullptr;
  if (file->Status() != 0) {
    delete file;
    return nullptr;
  }
  auto* stream = new (std::nothrow) MyStream(file);
  if (!stream) delete file;
  return stream;
}

MyStream::~MyStream() { delete m_file; }

HRESULT MyStream::QueryInterface(REFIID riid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  // Both COM bases bring their own IUnknown. Answering IUnknown through the IQBOverlappedStream
  // base each time keeps the pointer the same, which COM uses to compare object identity.
  if (riid == IID_IUnknown || riid == IID_ISequentialStream || riid == IID_IStream ||
      riid == IID_IQBOverlappedStream) {
    *object = static_cast<IQBOverlappedStream*>(this);
  } else if (riid == IID_ILockBytes) {
    *object = static_cast<ILockBytes*>(this);
  } else {
    return E_FAIL;
  }
  AddRef();
  return S_OK;
}

HRESULT MyStream::Read(void* buffer, ULONG count, ULONG* read) {
  if (read) *read = 0;
  const int32_t asked = ClampCount(count);
  const int32_t n = m_file->Read(buffer, asked);
  if (n < 0) return E_FAIL;
  if (read) *read = static_cast<ULONG>(n);
  // S_FALSE tells of a short read, such as 30 bytes when 100 were asked; *read holds the real
  // number.
  return n < asked ? S_FALSE : S_OK;
}

HRESULT MyStream::Write(const void* buffer, ULONG count, ULONG* written) {
  if (written) *written = 0;
  const int32_t n = m_file->Write(buffer, ClampCount(count));
  if (n < 0) return E_FAIL;
  if (written) *written = static_cast<ULONG>(n);
  // A short write is still S_OK here, so callers must compare *written with what they asked.
  // WriteAt reports the same case as STG_E_MEDIUMFULL.
  return S_OK;
}

HRESULT MyStream::Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) {
  const int64_t position = m_file->Seek(move.QuadPart, static_cast<int32_t>(origin));
  if (position < 0) return E_FAIL;
  if (newPosition) newPosition->QuadPart = static_cast<ULONGLONG>(position);
  return S_OK;
}

HRESULT MyStream::SetSize(ULARGE_INTEGER newSize) {
  // A size above INT64_MAX would become negative in the cast below, so it is refused first.
  if (newSize.QuadPart > static_cast<ULONGLONG>(INT64_MAX)) return E_FAIL;
  const int32_t r = m_file->SetSize(static_cast<int64_t>(newSize.QuadPart));
  if (r < 0) return E_FAIL;
  // A memory file that could not grow reports 1: the size asked is not there.
  return r == 0 ? S_OK : STG_E_MEDIUMFULL;
}

// Copies from the current position in blocks of up to 4096 bytes: 10,000 bytes go as 4096, 4096
// and 1808. S_OK means the whole count reached the target; a source that ends early gives E_FAIL,
// with both totals still filled in.
HRESULT MyStream::CopyTo(IStream* target, ULARGE_INTEGER count, ULARGE_INTEGER* read, ULARGE_INTEGER* written) {
  if (read) read->QuadPart = 0;
  if (written) written->QuadPart = 0;
  if (!target) return E_FAIL;
  char buffer[4096];
  ULONGLONG remaining = count.QuadPart, totalRead = 0, totalWritten = 0;
  while (remaining > 0) {
    const int32_t want = static_cast<int32_t>(std::min<ULONGLONG>(sizeof(buffer), remaining));
    const int32_t got = m_file->Read(buffer, want);
    if (got <= 0) break;
    totalRead += static_cast<ULONGLONG>(got);
    ULONG put = 0;
    const HRESULT hr = target->Write(buffer, static_cast<ULONG>(got), &put);
    totalWritten += put;
    // Counts down by what the target took, not by what was read. The min keeps the unsigned value
    // from wrapping should the target report more than it was given.
    remaining -= std::min<ULONGLONG>(put, remaining);
    if (FAILED(hr) || put < static_cast<ULONG>(got)) break;
  }
  if (read) read->QuadPart = totalRead;
  if (written) written->QuadPart = totalWritten;
  return remaining == 0 ? S_OK : E_FAIL;
}

HRESULT MyStream::Commit(DWORD) { return m_file->Flush() < 0 ? E_FAIL : S_OK; }

HRESULT MyStream::Stat(STATSTG* stat, DWORD flags) {
  if (!stat) return E_FAIL;
  std::memset(stat, 0, sizeof(*stat));
  if (!(flags & STATFLAG_NONAME)) {
    const size_t n = WcsLen(m_file->GetName());
    // COM expects the receiver to free this name with CoTaskMemFree, so it must come from the
    // matching allocator. With STATFLAG_NONAME the pointer stays null from the memset.
    auto* name = static_cast<WCHAR*>(CoTaskMemAlloc((n + 1) * sizeof(WCHAR)));
    if (!name) return E_OUTOFMEMORY;
    std::memcpy(name, m_file->GetName(), (n + 1) * sizeof(WCHAR));
    stat->pwcsName = name;
  }
  stat->type = STGTY_STREAM;
  const int64_t size = m_file->GetSize();
  stat->cbSize.QuadPart = size > 0 ? static_cast<ULONGLONG>(size) : 0;
  stat->grfLocksSupported = 1;
  return S_OK;
}

HRESULT MyStream::Clone(IStream** clone) {
  if (clone) *clone = nullptr;
  return E_FAIL;
}

// Shared start of both asynchronous calls. The request is optional here; when given, its count is
// never left negative, so failure shows only in the returned code.
HRESULT MyStream::StartAsync(bool write, void* buffer, ULONG count, OverlappedRequest* request) {
  const int32_t n = write ? m_file->Write(buffer, ClampCount(count), request)
                          : m_file->Read(buffer, ClampCount(count), request);
  if (request) request->count = n < 0 ? 0 : n;
  return n < 0 ? E_FAIL : S_OK;
}

HRESULT MyStream::ReadAsync(void* buffer, ULONG count, OverlappedRequest* request) {
  return StartAsync(false, buffer, count, request);
}

HRESULT MyStream::WriteAsync(const void* buffer, ULONG count, OverlappedRequest* request) {
  // The const is cast away just to fit the shared signature; with write set, the buffer is only
  // handed to the file's Write.
  return StartAsync(true, const_cast<void*>(buffer), count, request);
}

HRESULT MyStream::GetAsyncResult(OverlappedRequest* request, LONGLONG* count, BOOL wait) {
  const int32_t n = m_file->GetOverlappedResult(request, wait != FALSE);
  // With a count pointer the call answers S_OK even for a negative result, so such callers must
  // test *count. Without one, the HRESULT carries the failure.
  if (!count) return n < 0 ? E_FAIL : S_OK;
  *count = n;
  return S_OK;
}

HRESULT MyStream::WaitAsync(OverlappedRequest* request) {
  if (request) return m_file->GetOverlappedResult(request, true) < 0 ? E_FAIL : S_OK;
  return m_file->Cancel() < 0 ? E_FAIL : S_OK;
}

// Seeks from the start, then reads. Unlike Read, a short transfer gives S_OK, and only *read tells
// how much arrived.
HRESULT MyStream::ReadAt(ULARGE_INTEGER offset, void* buffer, ULONG count, ULONG* read) {
  if (read) *read = 0;
  if (offset.QuadPart > static_cast<ULONGLONG>(INT64_MAX)) return E_FAIL;
  if (m_file->Seek(static_cast<int64_t>(offset.QuadPart), 0) < 0) return E_FAIL;
  const int32_t n = m_file->Read(buffer, ClampCount(count));
  // Reading at or behind the end is no error for a byte array.
  if (n < 0) return offset.QuadPart >= static_cast<ULONGLONG>(std::max<int64_t>(m_file->GetSize(), 0)) ? S_OK : E_FAIL;
  if (read) *read = static_cast<ULONG>(n);
  return S_OK;
}

HRESULT MyStream::WriteAt(ULARGE_INTEGER offset, const void* buffer, ULONG count, ULONG* written) {
  if (written) *written = 0;
  if (offset.QuadPart > static_cast<ULONGLONG>(INT64_MAX)) return E_FAIL;
  if (m_file->Seek(static_cast<int64_t>(offset.QuadPart), 0) < 0) return E_FAIL;
  const int32_t n = m_file->Write(buffer, ClampCount(count));
  if (n < 0) return E_FAIL;
  if (written) *written = static_cast<ULONG>(n);
  // Compares with the count before clamping, so a request cut down by ClampCount also counts as
  // incomplete.
  return static_cast<ULONG>(n) == count ? S_OK : STG_E_MEDIUMFULL;
}

HRESULT MyStream::Flush() { return m_file->Flush() < 0 ? E_FAIL : S_OK; }

HRESULT OpenStreamOnFile(const WCHAR* name, DWORD storageMode, IStream** stream) {
  if (!stream) return E_FAIL;
  *stream = nullptr;
  int32_t mode = (storageMode & STGM_WRITE) ? 0 : FILE_MODE_READONLY;
  if (storageMode & STGM_CREATE) mode |= FILE_MODE_CREATE;
  if (storageMode & STGM_OVERLAPPED) mode |= FILE_MODE_OVERLAPPED;
  MyStream* s = MyStream::Create(File::Open(name, mode));
  // Nothing needs closing here: Create has already deleted a file it could not use.
  if (!s) return E_FAIL;
  *stream = s;
  return S_OK;
}

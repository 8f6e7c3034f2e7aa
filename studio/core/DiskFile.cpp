/*
 * Reads, writes and seeks in a Win32 file at a position the object keeps itself. Without
 * overlapped mode the system's file pointer is used, and ReadLine serves lines from a cache that
 * reads ahead of m_position, so other operations call SyncPosition first to drop the cache and
 * move the pointer back. In overlapped mode the position goes into each request, which belongs to
 * the file through its owner field until the transfer is found finished.
 */
#include "studio/core/DiskFile.h"

#include <cstring>

#include "platform/win32/Sync.h"
#include "studio/core/FileBytes.h"
#include "studio/core/LineEnd.h"

DiskFile::DiskFile(const WCHAR* name, int32_t mode) : File(name, mode) {
  const bool readOnly = (mode & FILE_MODE_READONLY) != 0;
  const DWORD access = readOnly ? GENERIC_READ : (GENERIC_READ | GENERIC_WRITE);
  // A reader lets others write the file meanwhile; a writer lets others only read it.
  const DWORD share = readOnly ? (FILE_SHARE_READ | FILE_SHARE_WRITE) : FILE_SHARE_READ;
  const DWORD creation = (mode & FILE_MODE_CREATE) ? CREATE_ALWAYS : OPEN_EXISTING;
  DWORD flags = FILE_ATTRIBUTE_NORMAL;
  if (mode & FILE_MODE_OVERLAPPED) flags |= FILE_FLAG_OVERLAPPED;
  // Unbuffered access obliges the caller to use sector-aligned buffers, counts and positions.
  if (mode & FILE_MODE_WRITETHROUGH) flags |= FILE_FLAG_WRITE_THROUGH | FILE_FLAG_NO_BUFFERING;
  HANDLE h = CreateFileW(GetName(), access, share, nullptr, creation, flags, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    m_handle = h;
    m_overlapped = (mode & FILE_MODE_OVERLAPPED) != 0;
  }
}

DiskFile::~DiskFile() {
  if (m_handle) CloseHandle(m_handle);
}

bool DiskFile::SyncPosition() {
  // A filled cache means the system's pointer is ahead: after a fill of 50 bytes at 100 and a line
  // of 20, it stands at 150 and m_position at 120. With no fill there is nothing to undo.
  if (m_lineFill == 0) return true;
  m_lineFill = 0;
  LARGE_INTEGER move;
  move.QuadPart = m_position;
  return SetFilePointerEx(m_handle, move, nullptr, FILE_BEGIN) != FALSE;
}

int32_t DiskFile::Transfer(bool write, void* buffer, int32_t count, OverlappedRequest* request) {
  if (!m_handle || count < 0) return -1;
  if (!m_overlapped) {
    if (!SyncPosition()) return -1;
    DWORD done = 0;
    const BOOL ok = write ? WriteFile(m_handle, buffer, static_cast<DWORD>(count), &done, nullptr)
                          : ReadFile(m_handle, buffer, static_cast<DWORD>(count), &done, nullptr);
    if (!ok) return -1;
    m_position += done;
    return static_cast<int32_t>(done);
  }
  OverlappedRequest local;
  OverlappedRequest* r = request ? request : &local;
  // A request still in flight is refused, since the system may still write to its OVERLAPPED.
  if (r->owner) return -1;
  if (r->overlapped.hEvent) {
    ResetEvent(r->overlapped.hEvent);
  } else {
    r->overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!r->overlapped.hEvent) return -1;
  }
  const int64_t start = m_position;
  r->owner = this;
  r->count = 0;
  r->overlapped.Offset = static_cast<DWORD>(static_cast<uint64_t>(start) & 0xFFFFFFFFu);
  r->overlapped.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(start) >> 32);
  DWORD done = 0;
  const BOOL ok = write ? WriteFile(m_handle, buffer, static_cast<DWORD>(count), &done, &r->overlapped)
                        : ReadFile(m_handle, buffer, static_cast<DWORD>(count), &done, &r->overlapped);
  int32_t result;
  if (ok) {
    r->owner = nullptr;
    r->count = static_cast<int32_t>(done);
    m_position += done;
    result = static_cast<int32_t>(done);
  } else if (GetLastError() == ERROR_IO_PENDING) {
    // Counts the whole request as done, so the next one queued starts behind it. The caller gets 0
    // for now and the real count from GetOverlappedResult.
    m_position += count;
    result = 0;
  } else {
    r->owner = nullptr;
    return -1;
  }
  // Without a caller's request the call waits, as local must not end while the transfer uses it.
  // The position then follows what was moved: from 100 with 50 asked and 30 moved it becomes 130,
  // after a failure 100.
  if (r == &local) {
    result = GetOverlappedResult(r, true);
    m_position = start + (result > 0 ? result : 0);
  }
  return result;
}

int32_t DiskFile::Read(void* buffer, int32_t count, OverlappedRequest* request) {
  return Transfer(false, buffer, count, request);
}

int32_t DiskFile::Write(const void* buffer, int32_t count, OverlappedRequest* request) {
  return Transfer(true, const_cast<void*>(buffer), count, request);
}

int32_t DiskFile::GetOverlappedResult(OverlappedRequest* request, bool wait) {
  if (!request) return -1;
  if (!request->owner) return request->count;
  DWORD done = 0;
  if (::GetOverlappedResult(m_handle, &request->overlapped, &done, wait ? TRUE : FALSE)) {
    request->owner = nullptr;
    request->count = static_cast<int32_t>(done);
    return request->count;
  }
  switch (GetLastError()) {
    // The owner stays set, which tells a request still running from a failed one, as both return
    // -1.
    case ERROR_IO_INCOMPLETE: return -1;
    case ERROR_HANDLE_EOF:
      // A read at the end: complete, nothing transferred.
      request->owner = nullptr;
      request->count = 0;
      return 0;
    default:
      // Aborted or failed: the request is free again.
      request->owner = nullptr;
      request->count = 0;
      return -1;
  }
}

int32_t DiskFile::Cancel() {
  if (!m_handle) return -1;
  // CancelIo reaches the requests this thread issued; a cancelled one still keeps its owner until
  // GetOverlappedResult is called for it.
  return CancelIo(m_handle) ? 0 : -1;
}

int64_t DiskFile::Seek(int64_t offset, int32_t origin) {
  if (!m_handle) return -1;
  if (!m_overlapped) {
    if (origin < 0 || origin > 2 || !SyncPosition()) return -1;
    LARGE_INTEGER move, now;
    move.QuadPart = offset;
    if (!SetFilePointerEx(m_handle, move, &now, static_cast<DWORD>(origin))) return -1;
    m_position = now.QuadPart;
    return m_position;
  }
  const int64_t size = origin == 2 ? GetSize() : 0;
  int64_t target;
  if (size < 0 || !filebytes::SeekTarget(m_position, size, offset, origin, &target)) return -1;
  if (target < 0) return -1;
  m_position = target;
  return m_position;
}

int64_t DiskFile::GetSize() {
  LARGE_INTEGER size;
  if (!m_handle || !GetFileSizeEx(m_handle, &size)) return -1;
  return size.QuadPart;
}

int32_t DiskFile::SetSize(int64_t size) {
  if (!m_handle || size < 0 || !SyncPosition()) return -1;
  LARGE_INTEGER move;
  move.QuadPart = size;
  if (!SetFilePointerEx(m_handle, move, nullptr, FILE_BEGIN) || !SetEndOfFile(m_handle)) return -1;
  // In overlapped mode the system's pointer is not the position, so m_position stays.
  if (!m_overlapped) m_position = size;
  return 0;
}

int32_t DiskFile::Flush() {
  if (!m_handle) return -1;
  // FlushFileBuffers needs write access and would fail on this handle.
  if (GetMode() & FILE_MODE_READONLY) return 0;
  return FlushFileBuffers(m_handle) ? 0 : -1;
}

// The line in src[0, got): it ends at CR, LF or a zero byte (or after `got`
// bytes); the next line starts behind that end and every CR and LF behind it.
// Returns the next line's offset; `end` receives the line's length.
int32_t DiskFile::SplitLine(const char* src, int32_t got, int32_t* end) {
  // For "ab", CR, LF, CR, LF, "cd" the length is 2 and the next line starts at 6, so empty lines
  // are skipped. Behind a zero byte just that byte is passed over.
  const int32_t length = lineend::Find(src, got);
  *end = length;
  int32_t next = length;
  if (next < got) {
    const bool zero = src[next] == 0;
    ++next;
    if (!zero) {
      while (next < got && (src[next] == '\n' || src[next] == '\r')) ++next;
    }
  }
  return next;
}

int32_t DiskFile::ReadLine(char* buffer, int32_t size) {
  if (!m_handle || !buffer || size < 1) return -1;
  const int32_t want = size - 1;
  if (m_overlapped || want > kLineCacheSize) {
    const int64_t start = m_position;
    const int32_t got = want > 0 ? Read(buffer, want) : 0;
    if (got <= 0) {
      buffer[0] = 0;
      return -1;
    }
    int32_t end = 0;
    const int32_t next = SplitLine(buffer, got, &end);
    buffer[end] = 0;
    // Read took a whole block, so the position goes back to the start of the next line.
    return Seek(start + next, 0) < 0 ? -1 : 0;
  }
  // From the cache, refilled at the position when it does not hold `want`
  // bytes there and the file may have more.
  int64_t available = (m_lineFill > 0 && m_position >= m_lineStart) ? m_lineStart + m_lineFill - m_position : -1;
  // A fill shorter than the cache met the end of the file, so the bytes left are served without
  // another read.
  const bool cacheReachedEnd = m_lineFill > 0 && m_lineFill < kLineCacheSize;
  if (available < 0 || (available < want && !cacheReachedEnd)) {
    if (!SyncPosition()) return -1;
    m_lineCache.resize(kLineCacheSize);
    DWORD got = 0;
    if (!ReadFile(m_handle, m_lineCache.data(), kLineCacheSize, &got, nullptr)) return -1;
    m_lineStart = m_position;
    m_lineFill = static_cast<int32_t>(got);
    available = got;
    if (got == 0) SyncPosition();
  }
  // A line longer than want comes in pieces: without an end in these bytes, the next call goes on
  // right behind them.
  const int32_t got = static_cast<int32_t>(available < want ? available : want);
  if (got <= 0) {
    buffer[0] = 0;
    return -1;
  }
  // The line is found in the cache and only its own bytes are copied.
  const char* src = m_lineCache.data() + (m_position - m_lineStart);
  int32_t end = 0;
  const int32_t next = SplitLine(src, got, &end);
  std::memcpy(buffer, src, static_cast<size_t>(end));
  buffer[end] = 0;
  m_position += next;
  return 0;
}
